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

# vd_keep_library_optimisation()
# For a folder below app/ whose code carries audio or pixels: it and its
# sub-folders compile as the libraries outside app/ do, without the app's
# VD_UI_OPTIMISATION (app/CMakeLists.txt). Removed rather than overridden,
# since CMake keeps only the first of two equal options.
function(vd_keep_library_optimisation)
  get_directory_property(options COMPILE_OPTIONS)
  if(VD_UI_OPTIMISATION)
    list(REMOVE_ITEM options ${VD_UI_OPTIMISATION})
  endif()
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${options}")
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
  # moc's output compiles in the library's last unity batch, which has parsed
  # the same Qt and class headers already, rather than in a unit of its own
  # (AUTOMOC keeps its mocs_compilation.cpp out of unity batches): about six
  # of the seven seconds such a unit took in each app room.
  get_target_property(automoc ${name} AUTOMOC)
  if(automoc AND CMAKE_UNITY_BUILD)
    set(mocs "${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp")
    set(batched "${CMAKE_CURRENT_BINARY_DIR}/${name}_mocs.cpp")
    file(CONFIGURE OUTPUT "${batched}" CONTENT "#include \"${mocs}\"\n")
    set_source_files_properties("${mocs}" PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${name} PRIVATE "${batched}")
  endif()
endfunction()

# vd_test(NAME SOURCES ... LIBS ... [OWN_MAIN] [ENVIRONMENT ...] [SHARDS FILTER ...])
# One test executable (a group of test files), registered as one ctest test:
# most executables load libtorch, whose start-up costs about a second, so one
# process per executable keeps the suite fast; GoogleTest's own output names
# every failing case. Without OWN_MAIN the executable gets the shared main,
# which also points HOME and the XDG folders at a fresh temporary home.
#
# A test listed in tests/test-costs.txt gets its seconds there as its COST.
#
# SHARDS splits an executable whose cases take minutes into ctest tests that
# run side by side: NAME/1 … runs the cases of each GoogleTest filter given
# (e.g. "Parity.*:Mel.*"), and a last one every case that no filter names, so
# each case runs exactly once whatever is added later. Properties set on NAME
# afterwards (TIMEOUT, COST) go to every shard through vd_test_properties.
function(vd_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "SOURCES;LIBS;ENVIRONMENT;SHARDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Test code compiles a third faster unoptimised; the code under test keeps
  # its own flags in its libraries.
  target_compile_options(${name} PRIVATE -O0)
  # Unoptimised, a test unit's time goes mostly to the headers it parses and
  # the inline code it emits, which a batch pays once: larger batches than
  # the libraries' (about a sixth less compiler time for the programs that
  # have more than one).
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${VD_TEST_UNITY_BATCH_SIZE})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vd_test_support GTest::gtest GTest::gmock)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE vd_test_main)
  endif()
  # Each runs in a session of its own (tests/support/TestSession.cpp): the
  # programs side by side then share the processors as equals, whatever
  # their thread counts.
  add_dependencies(${name} vd_test_session)
  set(run $<TARGET_FILE:vd_test_session> $<TARGET_FILE:${name}>)
  if(NOT ARG_SHARDS)
    add_test(NAME ${name} COMMAND ${run} --gtest_brief=1)
    set(tests ${name})
  else()
    set(tests)
    set(index 0)
    foreach(filter IN LISTS ARG_SHARDS)
      math(EXPR index "${index} + 1")
      add_test(NAME ${name}/${index} COMMAND ${run} --gtest_brief=1 "--gtest_filter=${filter}")
      list(APPEND tests ${name}/${index})
    endforeach()
    math(EXPR index "${index} + 1")
    list(JOIN ARG_SHARDS ":" named)
    add_test(NAME ${name}/${index} COMMAND ${run} --gtest_brief=1 "--gtest_filter=-${named}")
    list(APPEND tests ${name}/${index})
  endif()
  set_property(GLOBAL PROPERTY VD_TESTS_OF_${name} ${tests})
  set_property(GLOBAL PROPERTY VD_TEST_ENVIRONMENT_OF_${name} "${ARG_ENVIRONMENT}")
  vd_test_cost(${tests})
  if(ARG_ENVIRONMENT)
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()

# vd_test_on_pipewire(NAME FILTER)
# Runs the tests of vd_test NAME that FILTER names once more, as the ctest
# test NAME/pipewire, against PipeWire's sound server rather than PulseAudio
# (VD_TEST_SOUND_SERVER, tests/support/PulseTestServer.hpp): most desktops
# now have it, and its timing and its order of events are its own.
function(vd_test_on_pipewire name filter)
  get_property(environment GLOBAL PROPERTY VD_TEST_ENVIRONMENT_OF_${name})
  add_test(NAME ${name}/pipewire COMMAND $<TARGET_FILE:vd_test_session> $<TARGET_FILE:${name}> --gtest_brief=1
           "--gtest_filter=${filter}")
  set_tests_properties(${name}/pipewire PROPERTIES ENVIRONMENT "${environment};VD_TEST_SOUND_SERVER=pipewire")
  vd_test_cost(${name}/pipewire)
endfunction()

# vd_test_cost(TEST ...)
# Gives each ctest test TEST listed in tests/test-costs.txt its seconds there
# as its COST. vd_test calls it; a folder that registers a long test with
# add_test itself (a script, a real-weights test) calls it after, or the
# configure step stops: without its cost a fresh build would start the
# test in a late turn and the suite would end waiting on it alone.
function(vd_test_cost)
  foreach(test IN LISTS ARGN)
    if(DEFINED VD_TEST_COST_${test})
      set_tests_properties(${test} PROPERTIES COST ${VD_TEST_COST_${test}})
      set_property(GLOBAL APPEND PROPERTY VD_COSTED_TESTS ${test})
    endif()
  endforeach()
endfunction()

# vd_test_properties(NAME PROPERTY VALUE ...)
# set_tests_properties for the ctest tests of vd_test NAME: the one test, or
# each of its shards.
function(vd_test_properties name)
  get_property(tests GLOBAL PROPERTY VD_TESTS_OF_${name})
  if(NOT tests)
    set(tests ${name})
  endif()
  set_tests_properties(${tests} PROPERTIES ${ARGN})
endfunction()

# vd_test_fixtures(NAME SOURCES ... [LIBS ...])
# A folder's test fixtures (tiny models, recordings, private servers) as one
# static library, compiled once and linked by every test program and
# benchmark that uses them rather than compiled into each. Unoptimised, as
# the test code they serve; LIBS are public, since what the fixtures call
# must be linked wherever they are.
function(vd_test_fixtures name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -O0)
  # No fixture declares a Qt object: no moc unit of its own.
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()
