# Precompiled headers. The C++ library, JSON, fmt and GoogleTest headers take a large share of
# every batch's unoptimised compile; in that build each is compiled once instead and reused by
# every library and test program (bc_use_pch). The compiler takes a precompiled header only where
# the position-independence flag and the predefined macros match those it was made with, so there
# is one small anchor target per combination that occurs: library or program, with or without fmt
# (FMT_SHARED), with GoogleTest (GTEST_HAS_PTHREAD) for the test programs, with or without
# -pthread. A header that does not match is read as ordinary text (-Winvalid-pch names it), which
# is slower but compiles the same code.
option(BC_PCH "Precompile the shared third-party and C++ library headers" ON)
if(BC_FUZZ)
  set(BC_PCH OFF)
endif()
# ccache caches compiles that use a precompiled header only when told to accept them.
if(BC_PCH AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

set(BC_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <expected> <filesystem> <functional> <map> <memory> <mutex> <optional> <span> <string>
  <string_view> <utility> <vector>)

# The targets linked directly or through a dependency's public interface.
function(_bc_link_closure OUT)
  set(_seen "")
  set(_todo ${ARGN})
  while(_todo)
    list(POP_FRONT _todo _t)
    if(NOT TARGET "${_t}" OR "${_t}" IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_t})
    get_target_property(_type ${_t} TYPE)
    get_target_property(_deps ${_t} INTERFACE_LINK_LIBRARIES)
    if(_deps)
      list(APPEND _todo ${_deps})
    endif()
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_deps ${_t} LINK_LIBRARIES)
      if(_deps)
        list(APPEND _todo ${_deps})
      endif()
    endif()
  endwhile()
  set(${OUT} ${_seen} PARENT_SCOPE)
endfunction()

# bc_use_pch(target): compile the target's files with the precompiled header that fits it. Call
# it once the target's libraries are linked.
function(bc_use_pch TARGET)
  if(NOT BC_PCH)
    return()
  endif()
  get_target_property(_type ${TARGET} TYPE)
  get_target_property(_libs ${TARGET} LINK_LIBRARIES)
  _bc_link_closure(_closure ${_libs})
  # An optimised batch spends nearly all its time generating code: reading the headers
  # precompiled saved a library batch 0-2 s of 25-60 and a test program's batch -2 to +2 s of
  # 30, less than compiling them once per flag set costs. The optimised build reads them as
  # text; the unoptimised build, where reading headers is a larger share, keeps them.
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  set(_key lib)
  if(_type STREQUAL "EXECUTABLE")
    set(_key exe)
  endif()
  set(_headers ${BC_PCH_STD_HEADERS} <nlohmann/json.hpp>)
  set(_links nlohmann_json::nlohmann_json)
  if("GTest::gtest" IN_LIST _closure)
    # One header for every test program, with or without fmt (fmt's headers are not in it).
    string(APPEND _key _gtest)
    list(APPEND _headers <gtest/gtest.h> <gmock/gmock.h>)
    list(APPEND _links GTest::gtest GTest::gmock)
  elseif("fmt::fmt" IN_LIST _closure)
    string(APPEND _key _fmt)
    list(APPEND _headers <fmt/format.h>)
    list(APPEND _links fmt::fmt)
  endif()
  # -pthread (from the GTK, GLib and libvips packages) defines _REENTRANT.
  set(_options "")
  foreach(_t ${_closure})
    get_target_property(_opts ${_t} INTERFACE_COMPILE_OPTIONS)
    if(_opts AND "-pthread" IN_LIST _opts)
      string(APPEND _key _pthread)
      set(_options -pthread)
      break()
    endif()
  endforeach()
  set(_anchor bc_pch_${_key})
  if(NOT TARGET ${_anchor})
    set(_src ${CMAKE_BINARY_DIR}/pch/${_anchor}.cpp)
    file(CONFIGURE OUTPUT ${_src} CONTENT "// Compiles the precompiled header ${_anchor}.\n")
    add_library(${_anchor} OBJECT ${_src})
    if(_type STREQUAL "EXECUTABLE")
      # Programs compile with -fPIE; an object library would take -fPIC.
      set_target_properties(${_anchor} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${_anchor} PRIVATE -fPIE)
    endif()
    set_target_properties(${_anchor} PROPERTIES UNITY_BUILD OFF)
    target_compile_options(${_anchor} PRIVATE ${_options})
    target_link_libraries(${_anchor} PRIVATE ${_links})
    target_precompile_headers(${_anchor} PRIVATE ${_headers})
    if(_key MATCHES "_gtest")
      bc_test_code_options(${_anchor})
    endif()
  endif()
  target_precompile_headers(${TARGET} REUSE_FROM ${_anchor})
endfunction()

# bc_test_code_options(target): in the optimised build the test programs' own code carries line
# tables only (-g1), enough for a backtrace or a sanitizer report and far less for the compiler to
# write, and is optimised less (BC_TEST_OPT): the work the tests time or repeat runs in the
# libraries, which keep the build's flags like the program that ships them.
set(BC_TEST_OPT -Og)
function(bc_test_code_options TARGET)
  target_compile_options(${TARGET} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-g1;${BC_TEST_OPT}>")
endfunction()
