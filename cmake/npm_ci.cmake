# Installs the page build's npm packages (npm ci) when node_modules is missing or older than
# package-lock.json or package.json, then touches STAMP.
#   cmake -DNPM=npm -DWEB=<web folder> -DSTAMP=<file> -P npm_ci.cmake
set(installed ${WEB}/node_modules/.package-lock.json)
if(NOT EXISTS "${installed}" OR "${WEB}/package-lock.json" IS_NEWER_THAN "${installed}"
   OR "${WEB}/package.json" IS_NEWER_THAN "${installed}")
  message(STATUS "Installing the page build's npm packages")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WEB}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${status})")
  endif()
  file(TOUCH ${installed})
endif()
file(TOUCH ${STAMP})
