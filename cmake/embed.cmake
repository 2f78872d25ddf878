# Files in any folder named "data" under src/ are compiled into the program, looked up by their
# path below src/ through embedded_file() (src/base/embedded.h).
function(velorin_embed_all target)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*/data/*)
  set(out ${CMAKE_BINARY_DIR}/generated/embedded_files.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DROOT=${CMAKE_SOURCE_DIR}/src "-DFILES=${files}"
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Embedding data files"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
