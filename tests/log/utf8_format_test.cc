// The logger's own printf for C libraries without UTF-8 locales: the same
// text as a UTF-8 C library gives, wide arguments always in UTF-8.
#include "log/utf8_format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

#include "log/log.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

// Wraps the va_list entry point so that a case can be written like a printf call. The result is
// kept in a local so that va_end runs before the return.
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatUtf8V(format, args);
  va_end(args);
  return text;
}

// The cases differ in the number and types of their arguments, so each one stores a deferred call
// instead of the arguments themselves. The name only labels a failure.
struct FormatCase {
  const char* name;
  std::function<std::string()> run;
  std::string expected;
};

TEST(Utf8Format, MatchesPrintfAndWritesWideArgumentsInUtf8) {
  // Two of the wide cases turn on the two bytes that U+00E9 takes in UTF-8. "[%6ls]" pads those
  // two bytes with four spaces to reach six. "%.3ls" has room for three bytes of the four in the
  // text, but the third would cut the second character in half, so one character comes out.
  const FormatCase cases[] = {
      {"plain", [] { return Format("no conversions"); }, "no conversions"},
      {"percent", [] { return Format("100%% sure"); }, "100% sure"},
      {"log prefix", [] { return Format("[%02d:%02d:%02d][%7s][%11s]: ", 9, 5, 0, "INFO", ""); },
       "[09:05:00][   INFO][           ]: "},
      {"signed and unsigned",
       [] { return Format("%i %d %u %lu %llu %zu", -7, 42, 3000000000u, 4294967295ul, 18446744073709551615ull,
                          static_cast<size_t>(12)); },
       "-7 42 3000000000 4294967295 18446744073709551615 12"},
      {"hex and octal", [] { return Format("0x%X %x %#o %08X", 0x200000u, 255u, 8u, 0xC0000005u); },
       "0x200000 ff 010 C0000005"},
      {"star width and precision", [] { return Format("[%*d][%-*d][%.*s]", 4, 7, 3, 1, 2, "abc"); },
       "[   7][1  ][ab]"},
      {"negative star width left-aligns", [] { return Format("[%*s]", -4, "ab"); }, "[ab  ]"},
      {"narrow text byte for byte", [] { return Format("%s|%5s|%-5s|%.2s", "caf\xc3\xa9", "ab", "ab", "abc"); },
       "caf\xc3\xa9|   ab|ab   |ab"},
      {"wide text in UTF-8", [] { return Format("Path: %ls", L"/home/jos\u00e9/gr\u00fcn"); },
       "Path: /home/jos\xc3\xa9/gr\xc3\xbcn"},
      {"wide text beyond the basic plane", [] { return Format("%ls", L"\U0001F600"); }, "\xf0\x9f\x98\x80"},
      {"wide width counts bytes", [] { return Format("[%6ls]", L"\u00e9"); }, "[    \xc3\xa9]"},
      {"wide precision keeps whole characters", [] { return Format("[%.3ls]", L"\u00e9\u00e9"); }, "[\xc3\xa9]"},
      {"characters", [] { return Format("%c%lc", 'a', static_cast<wint_t>(L'\u00fc')); }, "a\xc3\xbc"},
      {"floating point", [] { return Format("%.2f %g %e", 1.5, 0.25, 1000.0); }, "1.50 0.25 1.000000e+03"},
      {"null strings", [] { return Format("%s %ls", static_cast<const char*>(nullptr),
                                          static_cast<const wchar_t*>(nullptr)); },
       "(null) (null)"},
      {"unknown conversion ends the text", [] { return Format("before %y after", 1); }, "before "},
      {"a lone percent at the end", [] { return Format("50%"); }, "50"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(c.run(), c.expected) << c.name;
  }
}

// Whatever the C library's locale, a narrow line's wide argument reaches the
// log file in UTF-8.
TEST(Utf8Format, LogLinesCarryWideArgumentsInUtf8) {
  TempDir dir;
  const std::wstring before = platform::CurrentDirectory();
  // The log file is looked up in this directory further down, so the change must come before
  // OpenLog.
  ASSERT_TRUE(platform::SetCurrentDirectory(dir.wpath()));
  OpenLog();
  Log(LOG_ERROR, LOG_CORE, "Project directory does not exist: %ls. Skipping downloads for project '%s'.",
      L"C:\\Users\\Jos\u00e9\\gr\u00fcn", "Ridge");
  // The log is closed before its file is read back.
  CloseLog();
  // The current directory belongs to the whole process, so it is put back for the tests that
  // follow.
  platform::SetCurrentDirectory(before);
  const std::string log = ReadFileBytes(dir.File("vexdownloader.log"));
  // A search, not a comparison of the whole file, because more text may stand around this part.
  // Level and category are padded to 7 and 11 characters, and the line ends in "\r\n".
  EXPECT_NE(log.find("[  ERROR][       CORE]: Project directory does not exist: C:\\Users\\Jos\xc3\xa9\\gr\xc3\xbcn. "
                     "Skipping downloads for project 'Ridge'.\r\n"),
            std::string::npos)
      << log;
}

}  // namespace
