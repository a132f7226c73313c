#!/usr/bin/env bash
# Windows: the 64-bit DLLs cross-built with MinGW-w64, their export and import tables checked,
# and the portable tests run under wine64; then the 32-bit DLLs built and checked, cdecl and
# stdcall (a 32-bit Windows loader is not available here). The number of tests run under wine
# must equal the number of portable tests of the Linux build, so a program wine silently did not
# run shows.
set -euo pipefail
expected=$(bash .ci/count-tests build/release portable)

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$JOBS"
bash .ci/check-windows-dll x86_64-w64-mingw32-objdump build/windows

# One wine server for the whole run, started before ctest (a server started inside a test
# would hold ctest's output open) and stopped after it.
export WINEPREFIX="$PWD/build/windows/wine" WINEDEBUG=-all
export HOME="$WINEPREFIX/home" WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
setarch "$(uname -m)" -R /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
ctest --preset windows -j "$JOBS" --output-junit junit.xml
bash .ci/check-tests-ran build/windows/junit.xml "$expected" windows

# The tests themselves are compiled for 32 bits by the linux32 stage; here the modules and the
# test host's Windows loader.
cmake --preset windows32 >/dev/null
cmake --build --preset windows32 -j "$JOBS" --target qivPcx qivPltfm qivTestHost
bash .ci/check-windows-dll i686-w64-mingw32-objdump build/windows32

# The same 32-bit modules with every interface function stdcall: the exported and imported names
# must come out undecorated all the same.
cmake --preset windows32-stdcall >/dev/null
cmake --build --preset windows32-stdcall -j "$JOBS" --target qivPcx qivPltfm
bash .ci/check-windows-dll i686-w64-mingw32-objdump build/windows32-stdcall
