// The shared tables write expected paths with '/'; these give the same path
// with the platform's separator ('\' on Windows), as the code under test
// builds it.
#pragma once

#include <algorithm>
#include <string>

#include "platform/file_system.h"

inline std::wstring NativePath(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', platform::kPathSeparator);
  return path;
}

inline std::string NativePath(std::string path) {
  std::replace(path.begin(), path.end(), '/', static_cast<char>(platform::kPathSeparator));
  return path;
}
