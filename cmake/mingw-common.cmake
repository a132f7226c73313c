# Shared part of the MinGW-w64 toolchains: QIVPCX_MINGW_TRIPLE names the compiler set. The -posix
# compilers are the ones whose C++ library has std::mutex and std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QIVPCX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QIVPCX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QIVPCX_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${QIVPCX_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${QIVPCX_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${QIVPCX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and DLL carries its own C++ runtime, libgcc and winpthread: nothing to ship
# beside them but qivPltfm.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
