// For the sanitizer build: leaks of the libraries the program uses that are
// theirs, not ours, so LeakSanitizer does not fail the test programs that
// reach them. Include in exactly one file of such a test program.
//
// fontconfig 2.14.1 (Debian 12) keeps part of its parsed configuration
// unreachable after FcInit; the tooltip's Xft font loads it.
#pragma once

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
