#!/bin/sh
# wine-run.sh PREFIX PROGRAM [ARGS...]: runs a Windows program under wine64, headless, in the wine
# prefix PREFIX (created on first use). Wine's own messages are silenced and its desktop
# integration is switched off; HOME points into the prefix because wine writes files there.
prefix="$1"
shift
export WINEPREFIX="$prefix"
export HOME="$prefix/home"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
# A wine server that wine starts by itself inherits the caller's output, and ctest then waits
# for it to exit. One started here has none of it and lingers a few seconds for the next test;
# when a server already runs for this prefix, this returns at once.
/usr/lib/wine/wineserver -p10 </dev/null >/dev/null 2>&1 || true
# With a randomised address space, now and then something already sits where wine must map
# Windows' shared user data page, and wine exits 1 before the program runs ("failed to map the
# shared user data"; about one full test run in forty here). A fixed layout never collides.
exec setarch "$(uname -m)" -R /usr/lib/wine/wine64 "$@"
