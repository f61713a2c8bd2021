// Calling conventions of the screen reader libraries' exports.
#pragma once

#if defined(_WIN32)
#define TA_STDCALL __stdcall
#define TA_CDECL __cdecl
#else
#define TA_STDCALL
#define TA_CDECL
#endif
