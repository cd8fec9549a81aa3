#include "platform/text_locale.h"

#include <clocale>

namespace platform {

void UseUtf8TextEncoding() {
  static const bool done = [] {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "C.utf8");
    return true;
  }();
  (void)done;
}

}  // namespace platform
