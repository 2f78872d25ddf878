# The web pages: built from web/ with npm and Vite, then compiled into the program as the asset
# table (Brotli streams and script hashes). Nothing is read from disk at run time, so there is
# no build of the program without its pages.
#
# Provides the INTERFACE library `velorin_web`: linking it compiles the asset table into the
# consumer and brings libbrotlidec.
option(VELORIN_WEB "Build the web pages with npm; OFF takes a finished page build from VELORIN_WEB_DIST" ON)
set(VELORIN_WEB_DIST "" CACHE PATH "A finished page build to compile in when VELORIN_WEB is OFF")

find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)

set(_web_dir ${CMAKE_SOURCE_DIR}/web)
set(_web_out ${CMAKE_BINARY_DIR}/web)
set(VELORIN_ASSET_TABLE ${CMAKE_BINARY_DIR}/generated/asset_table.cpp)

find_program(VELORIN_NODE node)
if(NOT VELORIN_NODE)
  message(FATAL_ERROR "node was not found: it builds the web pages and the asset table "
                      "(install Node.js 20 or later, e.g. scripts/install-deps.sh)")
endif()
execute_process(COMMAND ${VELORIN_NODE} --version OUTPUT_VARIABLE _node_version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "^v([0-9]+)" _ "${_node_version}")
if(NOT CMAKE_MATCH_1 OR CMAKE_MATCH_1 LESS 20)
  message(FATAL_ERROR "node ${_node_version} is too old for the page build: 20 or later is needed")
endif()

if(VELORIN_WEB)
  find_program(VELORIN_NPM npm)
  if(NOT VELORIN_NPM)
    message(FATAL_ERROR "npm was not found: it builds the web pages "
                        "(or configure with -DVELORIN_WEB=OFF -DVELORIN_WEB_DIST=<page build>)")
  endif()
  if(NOT EXISTS ${_web_dir}/package-lock.json)
    message(FATAL_ERROR "web/package-lock.json is missing: the page build installs only from it")
  endif()

  # npm ci again only when node_modules is missing or older than the lock file; npm writes its
  # own copy of the lock into node_modules, which stands for the installed tree. The script
  # decides by those files, not by this build folder's record, which a new build folder lacks:
  # the build folders of one checkout share node_modules, and one must not reinstall it under
  # another that is using it.
  set(_installed ${_web_dir}/node_modules/.package-lock.json)
  add_custom_command(
    OUTPUT ${_web_out}/npm-ci.stamp
    BYPRODUCTS ${_installed}
    COMMAND ${CMAKE_COMMAND} -DNPM=${VELORIN_NPM} -DWEB=${_web_dir}
            -DSTAMP=${_web_out}/npm-ci.stamp -P ${CMAKE_SOURCE_DIR}/cmake/npm_ci.cmake
    DEPENDS ${_web_dir}/package-lock.json ${_web_dir}/package.json
            ${CMAKE_SOURCE_DIR}/cmake/npm_ci.cmake
    WORKING_DIRECTORY ${_web_dir}
    COMMENT "Checking the page build's npm packages"
    VERBATIM)

  file(GLOB_RECURSE _web_sources CONFIGURE_DEPENDS ${_web_dir}/src/* ${_web_dir}/public/*)
  set(_dist ${_web_out}/dist)
  set(_built ${_web_out}/dist.stamp)
  add_custom_command(
    OUTPUT ${_built}
    COMMAND ${CMAKE_COMMAND} -E env
            VELORIN_DONATION_URL=${VELORIN_DONATION_URL}
            VELORIN_API_KEY_PAGE=${VELORIN_API_KEY_PAGE}
            VELORIN_WEB_BASE=${VELORIN_WEB_BASE}
            VELORIN_REPORT_MAILBOX=${VELORIN_REPORT_MAILBOX}
            VELORIN_CALENDAR_TEMPLATE=${VELORIN_CALENDAR_TEMPLATE}
            VELORIN_WEB_SEARCH=${VELORIN_WEB_SEARCH}
            ${VELORIN_NPM} run --silent build -- --outDir ${_dist} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${_built}
    DEPENDS ${_web_out}/npm-ci.stamp ${_installed} ${_web_sources} ${_web_dir}/index.html
            ${_web_dir}/vite.config.js
    WORKING_DIRECTORY ${_web_dir}
    COMMENT "Building the web pages"
    VERBATIM)
else()
  if(NOT VELORIN_WEB_DIST OR NOT EXISTS ${VELORIN_WEB_DIST}/index.html)
    message(FATAL_ERROR "VELORIN_WEB is OFF but VELORIN_WEB_DIST (\"${VELORIN_WEB_DIST}\") holds "
                        "no page build: the program cannot be built without its pages")
  endif()
  set(_dist ${VELORIN_WEB_DIST})
  file(GLOB_RECURSE _built CONFIGURE_DEPENDS ${_dist}/*)
endif()

add_custom_command(
  OUTPUT ${VELORIN_ASSET_TABLE}
  COMMAND ${VELORIN_NODE} ${_web_dir}/tools/asset-table.mjs ${_dist} ${VELORIN_ASSET_TABLE}
  DEPENDS ${_built} ${_web_dir}/tools/asset-table.mjs
  COMMENT "Compiling the web pages into the asset table"
  VERBATIM)

add_library(velorin_web INTERFACE)
target_sources(velorin_web INTERFACE ${VELORIN_ASSET_TABLE})
target_link_libraries(velorin_web INTERFACE PkgConfig::BROTLI)
