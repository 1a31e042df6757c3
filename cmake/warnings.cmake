# Warnings are errors everywhere. The library and the forwarder also take the conversion
# warnings: every narrowing to a wire byte is written out on purpose.
# GCC 12 reports -Wrestrict inside libstdc++ for "text" + std::string (a known false positive of
# that release), so that one warning stays off for GCC.
set(BOARDLINK_BASE_WARNINGS -Wall -Wextra -Wpedantic -Werror $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
set(BOARDLINK_STRICT_WARNINGS ${BOARDLINK_BASE_WARNINGS} -Wconversion -Wsign-conversion -Wshadow
    -Wcast-qual -Wold-style-cast -Wundef)

function(boardlink_strict target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${BOARDLINK_STRICT_WARNINGS}>
    $<$<COMPILE_LANGUAGE:C>:${BOARDLINK_BASE_WARNINGS}>)
endfunction()

function(boardlink_relaxed target)
  target_compile_options(${target} PRIVATE
    $<$<OR:$<COMPILE_LANGUAGE:CXX>,$<COMPILE_LANGUAGE:C>>:${BOARDLINK_BASE_WARNINGS}>)
endfunction()
