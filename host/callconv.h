// The calling convention of every function that crosses the boundary between the host, the
// plug-in and the platform library. One macro, so that a 32-bit build chooses it in one place.
//
// The default is the C convention (cdecl). A 32-bit Windows build may define
// QIV_USE_STDCALL to select stdcall instead; the exported names stay undecorated either way
// because the module-definition files map them. On x64 and on Linux there is only one
// convention and the macro is empty.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#  if defined(QIV_USE_STDCALL)
#    define QIV_CALL __stdcall
#  else
#    define QIV_CALL __cdecl
#  endif
#else
#  define QIV_CALL
#endif
