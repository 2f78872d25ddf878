# Addresses and identities of this build, compiled into one generated source. Override any of
# them with -D on the cmake command line.
set(VELORIN_APP_ID "com.lurvik.velorin" CACHE STRING "Application identifier")
set(VELORIN_PRODUCT_NAME "Velorin" CACHE STRING "Product name")
set(VELORIN_GEMINI_API_BASE "https://generativelanguage.googleapis.com/v1beta" CACHE STRING
    "Gemini API base address")
set(VELORIN_SERVICE_BASES "https://lurvik.com/velorin;https://api.lurvik.com/velorin" CACHE STRING
    "Service bases, web host first, then service host")
set(VELORIN_UPDATE_PUBLIC_KEY "" CACHE STRING
    "Public half of the update-signing key: Base64 of the minisign public-key file")
set(VELORIN_UPDATE_MANIFESTS "" CACHE STRING
    "Update manifest addresses, tried in order; empty: each service base + /updates/latest.json")
set(VELORIN_WEB_BASE "https://lurvik.com/velorin" CACHE STRING "The maker's web page")
set(VELORIN_DONATION_URL "https://lurvik.com/velorin/kava" CACHE STRING "Donation page")
set(VELORIN_REPORT_MAILBOX "mailto:velorin@lurvik.com" CACHE STRING "Report mailbox")
set(VELORIN_API_KEY_PAGE "https://aistudio.google.com/app/apikey" CACHE STRING
    "Where a Gemini API key is made")
set(VELORIN_CALENDAR_TEMPLATE "https://calendar.google.com/calendar/render?action=TEMPLATE"
    CACHE STRING "Calendar event template")
set(VELORIN_WEB_SEARCH "https://www.google.com/search" CACHE STRING "Web search")
set(VELORIN_VIDEO_SCHEME "https" CACHE STRING "The only scheme the transcript window loads")
set(VELORIN_VIDEO_DOMAIN "youtube.com" CACHE STRING "The video site's main domain")
set(VELORIN_VIDEO_MUSIC_DOMAIN "music.youtube.com" CACHE STRING "The video site's music domain")
set(VELORIN_VIDEO_SHORT_DOMAIN "youtu.be" CACHE STRING "The video site's short-link domain")
set(VELORIN_CONSENT_DOMAIN "google.com" CACHE STRING "Where the video site's consent pages live")
set(VELORIN_TRANSCRIPT_REPORT_HOST "transcript.kestrix.invalid" CACHE STRING
    "Where the transcript script reports to: a name under .invalid, never resolved")

set(_bases ${VELORIN_SERVICE_BASES})
set(_manifests ${VELORIN_UPDATE_MANIFESTS})
if(NOT _manifests)
  foreach(base IN LISTS _bases)
    list(APPEND _manifests "${base}/updates/latest.json")
  endforeach()
endif()

# A released program installs only packages signed by its maker, so it cannot be built without
# the public half of the maker's key (its secret half never comes near the repository). The key
# is Base64 of the 113 or 114 bytes of a minisign public-key file: a comment line, then a key
# line of 56 characters that always starts "RW" (the Ed25519 tag "Ed" in Base64).
function(_velorin_check_update_key key out)
  set(${out} FALSE PARENT_SCOPE)
  string(LENGTH "${key}" length)
  if(NOT length EQUAL 152 OR NOT key MATCHES "^[A-Za-z0-9+/]+=?$")
    return()
  endif()
  find_program(VELORIN_BASE64 base64 REQUIRED)
  set(encoded ${CMAKE_BINARY_DIR}/generated/update_key.b64)
  file(WRITE ${encoded} "${key}")
  execute_process(COMMAND ${VELORIN_BASE64} -d ${encoded}
                  OUTPUT_VARIABLE file RESULT_VARIABLE failed ERROR_QUIET)
  file(REMOVE ${encoded})
  if(failed)
    return()
  endif()
  if(file MATCHES "^untrusted comment: [^\n]*\nRW[A-Za-z0-9+/]+\n$")
    string(REGEX REPLACE "^[^\n]*\n([^\n]*)\n$" "\\1" key_line "${file}")
    string(LENGTH "${key_line}" key_length)
    if(key_length EQUAL 56)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

if(CMAKE_BUILD_TYPE STREQUAL "Release")
  _velorin_check_update_key("${VELORIN_UPDATE_PUBLIC_KEY}" _key_ok)
  if(NOT _key_ok)
    message(FATAL_ERROR "A release build needs VELORIN_UPDATE_PUBLIC_KEY: the Base64 form of "
                        "the maker's minisign public-key file (base64 -w0 minisign.pub)")
  endif()
  foreach(address IN LISTS _bases _manifests ITEMS ${VELORIN_GEMINI_API_BASE})
    if(NOT address MATCHES "^https://")
      message(FATAL_ERROR "A release build takes only https addresses, not ${address}")
    endif()
  endforeach()
  if(NOT VELORIN_VIDEO_SCHEME STREQUAL "https")
    message(FATAL_ERROR "A release build reads video pages over https only")
  endif()
endif()

function(_velorin_cxx_list out)
  set(text "")
  foreach(item IN LISTS ARGN)
    string(APPEND text "\"${item}\", ")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
_velorin_cxx_list(VELORIN_SERVICE_BASES_CXX ${_bases})
_velorin_cxx_list(VELORIN_UPDATE_MANIFESTS_CXX ${_manifests})

configure_file(${CMAKE_CURRENT_LIST_DIR}/config_values.cpp.in
               ${CMAKE_BINARY_DIR}/generated/config_values.cpp @ONLY)
set(VELORIN_GENERATED_SOURCES ${CMAKE_BINARY_DIR}/generated/config_values.cpp)
