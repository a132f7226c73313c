# 64-bit ARM Linux (aarch64) from an x86-64 machine: clang for the aarch64 target, linked by lld
# over Debian's cross C and C++ libraries in /usr/aarch64-linux-gnu (the -arm64-cross packages),
# which install beside g++-multilib where a cross gcc would not. The programs run under
# qemu-aarch64, which takes its loader and libraries from the same folder.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QIVPCX_ARM64_TRIPLE aarch64-linux-gnu)
set(QIVPCX_ARM64_ROOT /usr/${QIVPCX_ARM64_TRIPLE})

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${QIVPCX_ARM64_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${QIVPCX_ARM64_TRIPLE})
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld")
# Archives indexed by the aarch64 binutils: this machine's ar does not read aarch64 objects.
set(CMAKE_AR /usr/bin/${QIVPCX_ARM64_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${QIVPCX_ARM64_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_LIBRARY_ARCHITECTURE ${QIVPCX_ARM64_TRIPLE})

set(CMAKE_FIND_ROOT_PATH ${QIVPCX_ARM64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees aarch64 libraries only, never this machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QIVPCX_ARM64_TRIPLE}/pkgconfig:${QIVPCX_ARM64_ROOT}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${QIVPCX_ARM64_ROOT})
