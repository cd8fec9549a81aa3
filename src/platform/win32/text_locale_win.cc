#include "platform/text_locale.h"

#include <clocale>

namespace platform {

// The C library converts %ls arguments of narrow formats with the locale's
// code page: UTF-8 where the runtime offers it (the universal C runtime),
// else the user's ANSI code page, which the logger then avoids.
bool UseUtf8TextEncoding() {
  static const bool utf8 = [] {
    if (std::setlocale(LC_CTYPE, ".UTF-8") != nullptr) return true;
    std::setlocale(LC_CTYPE, "");
    return false;
  }();
  return utf8;
}

}  // namespace platform
