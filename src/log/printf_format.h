// Format checking for the program's printf-style functions.
//
// Every build uses C99 formats (%zu, %lld, %ls): on Windows the C library is
// asked for them (__USE_MINGW_ANSI_STDIO), and GCC checks them there only
// under the name gnu_printf, which clang does not know.
#pragma once

#if defined(__clang__)
#define VEX_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#else
#define VEX_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(gnu_printf, format_index, first_argument)))
#endif
