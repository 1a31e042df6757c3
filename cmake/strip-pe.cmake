# cmake -DSTRIP=<strip> -DBUILT=<file.exe> -DINSTALLED=<copy.exe> -P strip-pe.cmake
#
# Strips every symbol and debug section from INSTALLED, an installed copy of BUILT, a PE file.
# strip writes the current time into the PE header unless SOURCE_DATE_EPOCH names one, so the
# result would differ from one install to the next; this keeps BUILT's own time stamp, the link's.
foreach(_name IN ITEMS STRIP BUILT INSTALLED)
  if(NOT ${_name})
    message(FATAL_ERROR "strip-pe.cmake: ${_name} is not given")
  endif()
endforeach()

# A little-endian 32-bit number of FILE at OFFSET.
function(read_uint32 file offset out)
  file(READ "${file}" _hex OFFSET ${offset} LIMIT 4 HEX)
  if(NOT _hex MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
    message(FATAL_ERROR "strip-pe.cmake: ${file} is too short for a PE file")
  endif()
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" _hex "${_hex}")
  math(EXPR _value "0x${_hex}")
  set(${out} ${_value} PARENT_SCOPE)
endfunction()

# The DOS header names where the PE header begins; the COFF header's time stamp is 8 bytes in.
read_uint32("${BUILT}" 60 _pe_header)
file(READ "${BUILT}" _signature OFFSET ${_pe_header} LIMIT 4 HEX)
if(NOT _signature STREQUAL "50450000")
  message(FATAL_ERROR "strip-pe.cmake: ${BUILT} is not a PE file")
endif()
math(EXPR _stamp_offset "${_pe_header} + 8")
read_uint32("${BUILT}" ${_stamp_offset} _stamp)

execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${_stamp} ${STRIP} --strip-all ${INSTALLED}
                COMMAND_ERROR_IS_FATAL ANY)
