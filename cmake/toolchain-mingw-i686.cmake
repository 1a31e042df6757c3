# 32-bit Windows with Debian's MinGW-w64 (the posix thread-model variant, which has std::mutex
# and std::thread; linked with -static the results import only system DLLs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# SSE2 arithmetic: float and double results do not depend on the calling thread's x87 precision
# (Visual C++ programs run at 53 bits, MinGW programs at 64). Every Pentium 4 and later has SSE2.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
