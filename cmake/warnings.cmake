# Warnings are errors everywhere. The library and the forwarder also take the conversion
# warnings: every narrowing to a wire byte is written out on purpose.
set(BOARDLINK_BASE_WARNINGS -Wall -Wextra -Wpedantic -Werror)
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
