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
