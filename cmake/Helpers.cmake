# Small helpers that keep the per-folder CMakeLists short and alike.

# Adds the folder DIR when it holds a CMakeLists.txt itself; otherwise every
# direct sub-folder of it that holds one, in name order, so a new folder
# needs no edit of its parent. Use "." from inside a folder's own
# CMakeLists.txt to add its children.
function(vd_add_subdirectories dir)
  if(NOT dir STREQUAL "." AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
    add_subdirectory(${dir})
    return()
  endif()
  file(GLOB lists CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}/${dir}"
       "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*/CMakeLists.txt")
  list(SORT lists)
  foreach(list_file IN LISTS lists)
    get_filename_component(child "${list_file}" DIRECTORY)
    add_subdirectory(${dir}/${child})
  endforeach()
endfunction()

# vd_unity_skip(FILE ...)
# Unity builds compile a folder's sources in batches of eight; a source whose
# file-local names clash with a neighbour's is compiled on its own instead.
# Call it in the folder that defines the target.
function(vd_unity_skip)
  set_source_files_properties(${ARGN} DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# vd_library(NAME SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library for one folder; its headers are included as
# "<folder path from the repository root>/Header.hpp".
function(vd_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  if(ARG_PUBLIC_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS})
  endif()
  if(ARG_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LIBS})
  endif()
endfunction()

# vd_test(NAME SOURCES ... LIBS ... [OWN_MAIN] [ENVIRONMENT ...])
# One test executable (a group of test files), registered as one ctest test:
# most executables load libtorch, whose start-up costs about a second, so one
# process per executable keeps the suite fast; GoogleTest's own output names
# every failing case. Without OWN_MAIN the executable gets the shared main,
# which also points HOME and the XDG folders at a fresh temporary home.
function(vd_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Test code compiles a third faster unoptimised; the code under test keeps
  # its own flags in its libraries.
  target_compile_options(${name} PRIVATE -O0)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vd_test_support GTest::gtest GTest::gmock)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE vd_test_main)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()
