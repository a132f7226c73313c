# 32-bit Windows from Linux with MinGW-w64. Built and checked only: running it needs a 32-bit
# Windows loader, which this machine does not have.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QIVPCX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
