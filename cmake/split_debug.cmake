# Splits a program into a stripped copy and its debug information, as Debian
# packages ship them: the stripped program carries a .gnu_debuglink to the
# debug file, and the debug file is stored under its build id
# (<DEBUG_ROOT>/.build-id/xx/yyyyyyyy.debug), where debuggers look for it.
#
#   cmake -DOBJCOPY=... -DREADELF=... -DINPUT=<program> -DOUTPUT=<stripped copy>
#         -DDEBUG_ROOT=<directory> -P split_debug.cmake
foreach(variable OBJCOPY READELF INPUT OUTPUT DEBUG_ROOT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "split_debug.cmake: ${variable} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "split_debug.cmake: ${command}: ${errors}")
  endif()
endfunction()

execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${READELF} -n ${INPUT}
                OUTPUT_VARIABLE notes RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "split_debug.cmake: ${INPUT} has no build id")
endif()
set(debug_file ${DEBUG_ROOT}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)

# One program per debug root: an older build's file goes.
file(REMOVE_RECURSE ${DEBUG_ROOT})
get_filename_component(debug_dir ${debug_file} DIRECTORY)
file(MAKE_DIRECTORY ${debug_dir})
get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})

run(${OBJCOPY} --only-keep-debug --compress-debug-sections ${INPUT} ${debug_file})
file(CHMOD ${debug_file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# As dh_strip does for programs: every symbol, and the compiler's notes.
run(${OBJCOPY} --strip-all --remove-section=.comment --remove-section=.note ${INPUT} ${OUTPUT}.tmp)
run(${OBJCOPY} --add-gnu-debuglink=${debug_file} ${OUTPUT}.tmp)
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
