# The header's deprecation marks, as a host's compiler sees them: a call of each of the eighteen
# deprecated exports warns, naming the export, and a call of a working export does not; with
# BOARDLINK_NO_DEPRECATION defined nothing warns. Run with -DCOMPILER=... -DLANGUAGE=c|c++
# -DINCLUDE=<header folder> -DWORK=<scratch folder>.
set(_deprecated open_usb_board cpu_usb_reset cpu_usb_set_print_begin cpu_usb_y_motor_mulse_reset
    cpu_usb_z_motor_mulse_reset cpu_usb_set_singal_use cpu_usb_get_printhead_param_48
    cpu_usb_get_printhead_pressure_48 cpu_usb_get_printhead_tempreture_48 cpu_usb_set_printhead_param_48
    cpu_usb_set_printhead_tempreture_48 cpu_usb_get_low_bits cpu_usb_set_uv_1_distance cpu_usb_set_uv_2_distance
    cpu_usb_set_uv_command cpu_usb_get_cizhuangji_will_print cpu_usb_set_cizhuangji_online
    cpu_usb_set_cizhuangji_print_flag)
set(_source "#include \"boardlink.h\"\nint host_calls(intptr_t *slot);\nint host_calls(intptr_t *slot) {\n    int sum = 0;\n")
foreach(_name IN LISTS _deprecated)
  if(_name STREQUAL "open_usb_board")
    string(APPEND _source "    sum += open_usb_board();\n")
  else()
    string(APPEND _source "    sum += ${_name}(slot);\n")
  endif()
endforeach()
string(APPEND _source "    sum += cpu_usb_set_pump3(slot, 1) + cpu_usb_set_uv_lamp_high_Left(slot, 1) + (int)open_usb_board_seiko();\n    return sum;\n}\n")
if(LANGUAGE STREQUAL "c")
  set(_file ${WORK}/deprecated_calls.c)
  set(_standard -std=c99)
else()
  set(_file ${WORK}/deprecated_calls.cpp)
  set(_standard -std=c++17)
endif()
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${_file} "${_source}")

execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${COMPILER} ${_standard} -fsyntax-only -Wall -Wextra -I${INCLUDE} ${_file}
                RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
# GCC's C++ front end names the whole declaration ('int32_t open_usb_board()'), the others the name.
string(REGEX MATCHALL "'[^'\n]*' is deprecated" _warnings "${_out}")
list(LENGTH _warnings _count)
list(LENGTH _deprecated _expected)
if(NOT _count EQUAL _expected)
  message(FATAL_ERROR "expected ${_expected} deprecation warnings, got ${_count}:\n${_out}")
endif()
foreach(_name IN LISTS _deprecated)
  if(NOT _warnings MATCHES "'([^' ]* )?${_name}(\\([^']*\\))?' is deprecated")
    message(FATAL_ERROR "no deprecation warning for ${_name}:\n${_out}")
  endif()
endforeach()
# Each warning says what to call instead.
if(NOT _out MATCHES "open_usb_board[^'_]*' is deprecated: opens nothing and returns -1: call open_usb_board_seiko")
  message(FATAL_ERROR "the warning for open_usb_board does not say what to call:\n${_out}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${COMPILER} ${_standard} -fsyntax-only -Wall -Wextra -Werror -DBOARDLINK_NO_DEPRECATION
                        -I${INCLUDE} ${_file}
                RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "with BOARDLINK_NO_DEPRECATION the calls must compile without a warning:\n${_out}")
endif()
message(STATUS "${_expected} deprecated exports warn in ${LANGUAGE}; BOARDLINK_NO_DEPRECATION turns the marks off")
