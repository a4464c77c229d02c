# velkor_read_sources(<list file> <variable>): the sources named in a list
# file of the repository (core_sources.txt, files_sources.txt), one a line,
# relative to the repository's root; lines starting with # and empty lines
# are skipped. A source may be followed, on its line and after spaces, by
# compile flags of its own, given to GCC and clang only. A change of the
# list configures the build again.
function(velkor_read_sources list_file variable)
  file(STRINGS ${list_file} lines REGEX "^[^#]")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  set(sources)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX MATCH "^[^ \t]+" source "${line}")
    list(APPEND sources ${source})
    string(LENGTH "${source}" source_length)
    string(SUBSTRING "${line}" ${source_length} -1 source_flags)
    string(STRIP "${source_flags}" source_flags)
    if(NOT source_flags STREQUAL "" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
      separate_arguments(source_flags UNIX_COMMAND "${source_flags}")
      set_source_files_properties(${source} DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTIES COMPILE_OPTIONS
                                  "${source_flags}")
    endif()
  endforeach()
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()
