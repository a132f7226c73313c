# 64-bit Windows from Linux with MinGW-w64; the programs run under wine64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QIVPCX_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# The wrapper runs wine headless in a prefix of its own in the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine)
