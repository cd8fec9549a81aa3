#include "platform/text_locale.h"

#include <clocale>

namespace platform {

// The C library converts %ls arguments of narrow formats with the locale's
// code page: UTF-8 where the runtime offers it, else the user's ANSI code
// page (the program's own conversions never depend on it).
void UseUtf8TextEncoding() {
  static const bool done = [] {
    if (std::setlocale(LC_CTYPE, ".UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
    return true;
  }();
  (void)done;
}

}  // namespace platform
