// printf for narrow formats whose wide arguments must come out as UTF-8
// whatever the C library's locale.
//
// The Windows C runtime that MinGW links has no UTF-8 locale: its vsnprintf
// writes a %ls argument in the user's ANSI code page, and its vswprintf reads
// a narrow %s argument in it. The logger uses this formatter there instead:
// each conversion is taken from the format and the argument list one by one;
// numbers are printed by the C library (they are ASCII), strings and
// characters are copied (narrow ones byte for byte, wide ones converted with
// ToValidUtf8). Widths and precisions count bytes, as C's narrow printf does.
//
// Understood: flags "-+ #0", a width and precision (digits or '*'), the
// length modifiers hh h l ll j z t L, and the conversions d i u o x X c s p
// f F e E g G a A and "%%". Anything else ends the output there (the result
// holds what came before), and a failed numeric conversion does the same.
#pragma once

#include <cstdarg>
#include <string>

std::string FormatUtf8V(const char* format, va_list args);
