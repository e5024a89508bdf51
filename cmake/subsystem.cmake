# bc_add_library(NAME name DEPS ...): a static library from every .cpp directly in the
# calling folder. Headers are included from the repository root ("platform/path.h").
function(bc_add_library)
  cmake_parse_arguments(A "" "NAME" "DEPS;SOURCES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(APPEND _srcs ${A_SOURCES})
  if(NOT _srcs)  # a folder whose code has not arrived yet
    set(_srcs ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_empty.cpp)
    file(WRITE ${_srcs} "")
  endif()
  add_library(${A_NAME} STATIC ${_srcs})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
endfunction()

# bc_add_tests(NAME name DEPS ...): one GoogleTest executable from every .cpp in the
# calling folder, registered with ctest as one test.
function(bc_add_tests)
  cmake_parse_arguments(A "" "NAME" "DEPS;LABELS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${A_NAME} ${_srcs})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${A_NAME} PRIVATE BC_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
                                               BC_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${A_NAME} COMMAND ${A_NAME} --gtest_brief=1)
  set_tests_properties(${A_NAME} PROPERTIES LABELS "unit;${A_LABELS}" TIMEOUT 900)
endfunction()
