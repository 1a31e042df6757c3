# The shipped DLLs and the forwarder link nothing but what their code calls and the C runtime's
# start-up: no thread runtime, no emulated thread-local storage, no C++ exception machinery or
# RTTI or unwind tables, and no guards around local statics (they are set up while the module
# loads). They are optimised for size: a request's own cost is a few dozen instructions either
# way, far below the microseconds of a USB transfer. The GCC runtime and libstdc++ are linked
# statically, so the results import only system DLLs; symbols are stripped. The link map beside
# the output lets scripts/check-lean.sh name any runtime piece that comes back.
function(boardlink_lean_compile target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables -Os>)
endfunction()

function(boardlink_lean target map)
  boardlink_lean_compile(${target})
  target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -s "LINKER:-Map=${map}")
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES ${map})
endfunction()
