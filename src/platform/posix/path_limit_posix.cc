/*
 * Measures a path as the UTF-8 bytes the system sees, not as wide characters, whole and then per
 * slash-separated component.
 */
#include "platform/path_limit.h"

#include <climits>

#include "log/text.h"

namespace platform {

bool IsPathTooLong(const std::wstring& path) {
  const std::string bytes = ToUtf8(path);
  // PATH_MAX counts the terminating null, NAME_MAX does not.
  if (bytes.size() >= PATH_MAX) return true;
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('/', start);
    if (end == std::string::npos) end = bytes.size();
    if (end - start > NAME_MAX) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace platform
