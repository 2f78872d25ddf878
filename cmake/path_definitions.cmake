# Compile definitions that hold absolute paths of this checkout (its source and build folders,
# the programs it builds), given only to the sources that name them.
#
# A definition on a whole target is on every file's command line: a second checkout of the same
# commit compiles each of those files differently and misses the compiler cache it shares with
# the first. Given to the few files that use them, every other file compiles alike in any
# checkout. A file that uses one is found by its text, which is why each source is also a
# configure dependency: an edit that starts using one reruns the (fast) configure.
#
# velorin_path_definitions(TARGET NAME=VALUE...): VALUE may hold generator expressions.
function(velorin_path_definitions target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    if(NOT path MATCHES "\\.(cpp|cc)$" OR NOT EXISTS ${path})
      continue()
    endif()
    file(READ ${path} text)
    set(definitions)
    foreach(definition IN LISTS ARGN)
      string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" name "${definition}")
      if(text MATCHES "(^|[^A-Za-z0-9_])${name}([^A-Za-z0-9_]|$)")
        list(APPEND definitions "${definition}")
      endif()
    endforeach()
    if(definitions)
      set_property(SOURCE ${path} TARGET_DIRECTORY ${target} APPEND
                   PROPERTY COMPILE_DEFINITIONS ${definitions})
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  endforeach()
endfunction()
