/*
 * Selects a UTF-8 character locale once per process, trying two spellings of its name.
 */
#include "platform/text_locale.h"

#include <clocale>

namespace platform {

bool UseUtf8TextEncoding() {
  static const bool utf8 = [] {
    return std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr || std::setlocale(LC_CTYPE, "C.utf8") != nullptr;
  }();
  return utf8;
}

}  // namespace platform
