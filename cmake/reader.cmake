# The hidden article reader's script: Mozilla's Readability, installed by the page build's npm
# packages from web/package-lock.json, followed by our formatter of the article. It is compiled
# into the Linux desktop as a resource of its own, never into the app pages' asset table, so no
# page of the program can load it and the reader loads nothing else.
#
# Provides the INTERFACE library `velorin_reader_script`.
set(_readability ${CMAKE_SOURCE_DIR}/web/node_modules/@mozilla/readability/Readability.js)
set(_reader_files ${_readability} ${CMAKE_SOURCE_DIR}/web/reader/read-article.js)
set(VELORIN_READER_SCRIPT ${CMAKE_BINARY_DIR}/generated/reader_script.cpp)
set(_reader_depends ${CMAKE_SOURCE_DIR}/web/reader/read-article.js
    ${CMAKE_SOURCE_DIR}/cmake/embed_script.cmake)
if(VELORIN_WEB)
  # The npm install of the page build brings Readability.
  list(APPEND _reader_depends ${CMAKE_SOURCE_DIR}/web/node_modules/.package-lock.json)
elseif(NOT EXISTS ${_readability})
  message(FATAL_ERROR "${_readability} is missing: run npm ci in web/ for the article reader")
endif()
add_custom_command(
  OUTPUT ${VELORIN_READER_SCRIPT}
  COMMAND ${CMAKE_COMMAND} -DOUT=${VELORIN_READER_SCRIPT} -DFUNCTION=reader_script
          "-DFILES=${_reader_files}" -P ${CMAKE_SOURCE_DIR}/cmake/embed_script.cmake
  DEPENDS ${_reader_depends}
  COMMENT "Embedding the article reader's script"
  VERBATIM)
add_library(velorin_reader_script INTERFACE)
target_sources(velorin_reader_script INTERFACE ${VELORIN_READER_SCRIPT})
