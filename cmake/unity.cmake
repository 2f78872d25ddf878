# Unity batches that include their sources by relative paths.
#
# CMake's own unity sources (before 3.32) include every file by its absolute path, which then
# stands in the preprocessed text (line markers, __FILE__): a second checkout of the same commit
# compiles different text and misses the compiler cache it shares with the first. These batches
# name each file relative to the batch, so every checkout with the same build folder name
# compiles the same text.
#
# velorin_unity_build(TARGET BATCH_SIZE): the target's own C++ sources, in their order,
# BATCH_SIZE to a batch. Left out, as CMake's unity build leaves them out: files marked
# SKIP_UNITY_BUILD_INCLUSION or with compile definitions or options of their own, and files
# generated into the build folder.
function(velorin_unity_build target batch_size)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(unity_dir ${CMAKE_BINARY_DIR}/unity/${target})
  set(batched)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    if(NOT path MATCHES "\\.(cpp|cc)$")
      continue()
    endif()
    string(FIND "${path}" "${CMAKE_BINARY_DIR}/" in_build)
    if(in_build EQUAL 0)
      continue()
    endif()
    set(own_settings)
    foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS
                     INCLUDE_DIRECTORIES)
      get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(own_settings TRUE)
      endif()
    endforeach()
    if(NOT own_settings)
      list(APPEND batched ${path})
    endif()
  endforeach()

  set(index 0)
  set(count 0)
  set(content)
  set(batch_files)
  list(LENGTH batched total)
  foreach(path IN LISTS batched)
    file(RELATIVE_PATH relative ${unity_dir} ${path})
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR total "${total} - 1")
    if(count EQUAL batch_size OR total EQUAL 0)
      # Written only when its text changes, so a new configure recompiles nothing by itself.
      set(batch ${unity_dir}/unity_${index}.cpp)
      file(CONFIGURE OUTPUT ${batch} CONTENT "/* generated: a unity batch */\n${content}" @ONLY)
      list(APPEND batch_files ${batch})
      math(EXPR index "${index} + 1")
      set(count 0)
      set(content)
    endif()
  endforeach()
  # The batched files leave the target's own list (a source property would take them from every
  # target of the folder that lists them too: the web views module compiles some on its own).
  if(batched)
    set(remaining)
    foreach(source IN LISTS sources)
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      if(NOT path IN_LIST batched)
        list(APPEND remaining ${source})
      endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY SOURCES ${remaining} ${batch_files})
  endif()
endfunction()
