# How a test program of any component runs a program of this build: natively,
# or for a cross build under the emulator that CTest also runs the test
# programs under.

# toolkit_pass_emulator(<target>): compiles <target> with TOOLKIT_EMULATOR, the
# command that runs a program of this build here as C string literals, each
# followed by a comma: nothing for a native build; for a cross build the
# toolchain's CMAKE_CROSSCOMPILING_EMULATOR with its program as an absolute
# path, found even from an empty environment.
function(toolkit_pass_emulator target)
  set(emulator "")
  if(CMAKE_CROSSCOMPILING)
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
      message(FATAL_ERROR "A cross build runs its tests under CMAKE_CROSSCOMPILING_EMULATOR; "
                          "the toolchain file sets none.")
    endif()
    list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 program)
    find_program(TOOLKIT_EMULATOR_PROGRAM ${program} REQUIRED)
    list(SUBLIST CMAKE_CROSSCOMPILING_EMULATOR 1 -1 arguments)
    set(emulator ${TOOLKIT_EMULATOR_PROGRAM} ${arguments})
  endif()
  set(literals "")
  foreach(word IN LISTS emulator)
    string(APPEND literals "\"${word}\",")
  endforeach()
  target_compile_definitions(${target} PRIVATE "TOOLKIT_EMULATOR=${literals}")
endfunction()

# Test code is compiled for a short build: in optimised builds without debug
# information and unoptimised where it runs natively (a third of the time of
# -O2 -g), at -O1 where it runs under an emulator, which would run unoptimised
# test code several times slower (-O1 still compiles in half the time of -O2 -g
# and keeps the C library's checked functions, which need the optimiser). The
# code under test keeps the build's optimisation and debug information. With
# 64-bit file offsets as the tarnwick units it tests have them (and every
# 32-bit build).
# In the sanitizer build, test code is checked by AddressSanitizer only: the
# code under test keeps both sanitizers, and UndefinedBehaviorSanitizer's
# checks of every step of GoogleTest's macros would make the test files half
# again as slow to compile.
set(test_code_options "")
if(TOOLKIT_SANITIZE)
  set(test_code_options -fno-sanitize=undefined)
elseif(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  if(CMAKE_CROSSCOMPILING)
    set(test_code_options -O1 -g0)
  else()
    set(test_code_options -O0 -g0 -U_FORTIFY_SOURCE)
  endif()
endif()
set(TOOLKIT_TEST_CODE_OPTIONS "${test_code_options}" CACHE STRING
    "Compile options of the test code, after the build type's (for instance -O2 -g to debug a test)")

# GoogleTest itself, where this build compiles it from its sources, is test
# code too.
if(TARGET gtest)
  get_target_property(gtest_imported gtest IMPORTED)
  if(NOT gtest_imported)
    set_property(TARGET gtest gtest_main APPEND PROPERTY COMPILE_OPTIONS ${TOOLKIT_TEST_CODE_OPTIONS})
  endif()
endif()

# GoogleTest's header, precompiled once for the test code of the build:
# parsing it costs each test file about two seconds.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/toolkit_gtest_header.cpp
     CONTENT "// The precompiled GoogleTest header's own translation unit.\n")
add_library(toolkit_gtest_header OBJECT ${CMAKE_BINARY_DIR}/toolkit_gtest_header.cpp)
target_link_libraries(toolkit_gtest_header PRIVATE GTest::gtest)
target_compile_options(toolkit_gtest_header PRIVATE ${TOOLKIT_WARNINGS} ${TOOLKIT_TEST_CODE_OPTIONS})
target_compile_definitions(toolkit_gtest_header PRIVATE _FILE_OFFSET_BITS=64)
target_precompile_headers(toolkit_gtest_header PRIVATE <gtest/gtest.h>)

# toolkit_test_code(<target> [OPTIMISED]): a target of test code (a test
# program, a test helper program or library), compiled as above. OPTIMISED
# keeps the build's optimisation for test code whose own loops must be fast
# (exact references over millions of cases); such a target parses
# GoogleTest's header itself (a header precompiled at one optimisation level
# must not be used at another).
function(toolkit_test_code target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OPTIMISED" "" "")
  toolkit_target(${target})
  target_compile_definitions(${target} PRIVATE _FILE_OFFSET_BITS=64)
  if(NOT arg_OPTIMISED)
    target_compile_options(${target} PRIVATE ${TOOLKIT_TEST_CODE_OPTIONS})
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(libraries MATCHES "GTest::|boardsim_run")
      target_precompile_headers(${target} REUSE_FROM toolkit_gtest_header)
    endif()
  endif()
endfunction()
