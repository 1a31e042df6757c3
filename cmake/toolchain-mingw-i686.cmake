# 32-bit Windows with Debian's MinGW-w64 (the posix thread-model variant, which has std::mutex
# and std::thread; linked with -static the results import only system DLLs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
