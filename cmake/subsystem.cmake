# Include roots: each folder is reachable only through its own root, a build-tree folder that
# holds one link named after the folder. A library puts its own root on its include path and
# hands it on to whoever links it, so a file can include "x/y.h" only when its target links x
# (directly or through the layers below). tools/check_includes.py holds the rules themselves.
function(bc_include_root TARGET FOLDER)
  set(_root ${CMAKE_BINARY_DIR}/include_roots/${FOLDER})
  string(REPLACE "/" ";" _parts "${FOLDER}")
  list(GET _parts -1 _leaf)
  if(NOT IS_SYMLINK ${_root}/${_leaf})
    file(MAKE_DIRECTORY ${_root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${FOLDER} ${_root}/${_leaf} SYMBOLIC)
  endif()
  get_target_property(_type ${TARGET} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${TARGET} INTERFACE ${_root})
  elseif(_type MATCHES "LIBRARY")
    target_include_directories(${TARGET} PUBLIC ${_root})
  else()
    target_include_directories(${TARGET} PRIVATE ${_root})
  endif()
endfunction()

# bc_add_library(NAME name DEPS ...): a static library from every .cpp directly in the
# calling folder. Headers are included by folder ("platform/path.h"); the library sees its own
# folder and those of the libraries it links.
function(bc_add_library)
  cmake_parse_arguments(A "" "NAME" "DEPS;SOURCES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(APPEND _srcs ${A_SOURCES})
  if(NOT _srcs)  # a folder whose code has not arrived yet
    set(_srcs ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_empty.cpp)
    file(WRITE ${_srcs} "")
  endif()
  add_library(${A_NAME} STATIC ${_srcs})
  file(RELATIVE_PATH _folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  bc_include_root(${A_NAME} ${_folder})
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
  bc_use_pch(${A_NAME})
endfunction()

# The test-time helpers under tools/ (the stand-in web service) that tests include as
# "tools/...".
if(NOT TARGET bc_test_tools)
  add_library(bc_test_tools INTERFACE)
  bc_include_root(bc_test_tools tools)
  # The stand-in web service speaks HTTPS with a certificate it makes.
  target_link_libraries(bc_test_tools INTERFACE OpenSSL::SSL OpenSSL::Crypto)
endif()

include(GoogleTest)

# bc_add_tests(NAME name DEPS ... [FIXTURES folder ...]): one GoogleTest executable from every
# .cpp in the calling folder, run as one ctest entry whose output (--output-on-failure) names each
# failing case; `bin/name --gtest_filter=Suite.Case` runs one case. A process per case would cost
# several times the CPU of the cases themselves, most of it in starting the process. PER_CASE runs
# each case in a process of its own (a ctest entry "name/Suite.Case"), for tests that start
# process-wide state once (libvips) or race child processes against the process's own state.
# FIXTURES names the test folders (tests/<folder>) of lower layers whose fixture headers these
# tests share. SHARDS n splits a long program into n entries "name/i" (GoogleTest's own sharding,
# each a share of the cases), so that the processors stay busy while it runs; COST, about the
# seconds it takes, lets ctest start the long entries first even without the timings of a
# previous run.
# The sanitizer build runs every program once whole instead, its cases in a random order, so that
# a case passing only after (or only without) another fails there; the run's full output gives
# the order and the seed that repeats it (--gtest_random_seed). A sharded program is sharded
# there too, each share in a random order: whole, the longest one was the last few minutes of a
# two-processor run with one processor idle.
# Each program runs once in `make test`: under the sanitizers, whose run checks everything the
# optimised run would and more (the published model's path, which only the optimised build
# serves, is the photo cut-out test's). The optimised build makes them with
# BC_OPTIMISED_UNIT_TESTS=ON. Building and running each program in both builds was about a third
# of a two-processor `make test`.
option(BC_OPTIMISED_UNIT_TESTS "Build and run every unit test program in the optimised build too" OFF)
function(bc_add_tests)
  cmake_parse_arguments(A "PER_CASE" "NAME;SHARDS;COST" "DEPS;LABELS;FIXTURES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  if(NOT BC_SANITIZE AND NOT BC_OPTIMISED_UNIT_TESTS)
    return()
  endif()
  add_executable(${A_NAME} ${_srcs})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} bc_test_support bc_test_tools GTest::gtest GTest::gmock
                                          GTest::gtest_main)
  foreach(f ${A_FIXTURES})
    target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/${f})
  endforeach()
  target_compile_definitions(${A_NAME} PRIVATE BC_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
                                               BC_BINARY_DIR="${CMAKE_BINARY_DIR}")
  bc_use_pch(${A_NAME})
  bc_test_code_options(${A_NAME})
  if(BC_SANITIZE)
    set(_args --gtest_shuffle)
  else()
    set(_args --gtest_brief=1)
  endif()
  if(A_PER_CASE AND NOT BC_SANITIZE)
    gtest_discover_tests(${A_NAME}
      TEST_PREFIX "${A_NAME}/"
      EXTRA_ARGS --gtest_brief=1
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS "unit;${A_LABELS}" TIMEOUT 900)
  elseif(A_SHARDS)
    math(EXPR _last "${A_SHARDS} - 1")
    foreach(i RANGE ${_last})
      add_test(NAME ${A_NAME}/${i} COMMAND ${A_NAME} ${_args})
      set_tests_properties(${A_NAME}/${i} PROPERTIES LABELS "unit;${A_LABELS}" TIMEOUT 900
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${i}")
      if(A_COST)
        math(EXPR _cost "${A_COST} / ${A_SHARDS}")
        set_tests_properties(${A_NAME}/${i} PROPERTIES COST ${_cost})
      endif()
    endforeach()
  else()
    add_test(NAME ${A_NAME} COMMAND ${A_NAME} ${_args})
    set_tests_properties(${A_NAME} PROPERTIES LABELS "unit;${A_LABELS}" TIMEOUT 900)
    if(A_COST)
      set_tests_properties(${A_NAME} PROPERTIES COST ${A_COST})
    endif()
  endif()
endfunction()

# bc_unity_skip(file ...): files of the calling folder compiled on their own in the batched
# build, because a file-local name of theirs is also defined by a neighbour.
function(bc_unity_skip)
  foreach(f ${ARGN})
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
