#include "transfer/directory_tree.h"

#include "log/log.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "platform/path_limit.h"

namespace {

bool IsDirectory(const std::wstring& path) {
  auto attributes = platform::Files().Attributes(path);
  return attributes && attributes->isDirectory;
}

}  // namespace

std::wstring RemoveLastPathComponent(const std::wstring& path) {
  size_t end = path.size();
  // A trailing separator is removed first, like the Windows call does.
  if (end > 1 && path[end - 1] == platform::kPathSeparator) --end;
  // With / as separator, /a/b/ is searched from index 3, finds the slash at 2 and gives /a. For an
  // empty path end - 1 wraps to npos and the search finds nothing.
  size_t slash = path.find_last_of(platform::kPathSeparator, end - 1);
  if (slash == std::wstring::npos) return {};
  if (slash == 0) return std::wstring(1, platform::kPathSeparator);
  return path.substr(0, slash);
}

bool EnsureParentDirectory(const std::wstring& path) {
  if (path.empty()) return false;
  if (platform::IsPathTooLong(path)) {
    Log(LOG_ERROR, LOG_MAIN, L"Path too long: %ls", path.c_str());
    return true;
  }
  std::wstring parent = RemoveLastPathComponent(path);
  if (parent.empty()) return true;
  return CreateDirectoryTree(parent);
}

bool CreateDirectoryTree(const std::wstring& dir) {
  if (dir.empty()) return false;
  if (IsDirectory(dir)) return true;
  platform::FileSystem& files = platform::Files();
  if (files.CreateDirectory(dir)) return true;
  uint32_t error = platform::GetLastError();
  if (error == platform::kErrorAlreadyExists) return IsDirectory(dir);
  if (error != platform::kErrorPathNotFound) {
    Log(LOG_ERROR, LOG_MAIN, L"Failed to create directory: %ls (Error: %lu)", dir.c_str(),
        static_cast<unsigned long>(error));
    return false;
  }
  if (platform::IsPathTooLong(dir)) {
    Log(LOG_ERROR, LOG_MAIN, L"Path too long: %ls", dir.c_str());
    Log(LOG_ERROR, LOG_MAIN, L"Failed to find parent directory for: %ls", dir.c_str());
    return false;
  }
  std::wstring parent = RemoveLastPathComponent(dir);
  if (parent.empty() || parent == dir) {
    Log(LOG_ERROR, LOG_MAIN, L"Failed to find parent directory for: %ls", dir.c_str());
    return false;
  }
  if (!CreateDirectoryTree(parent)) return false;
  if (files.CreateDirectory(dir)) return true;
  error = platform::GetLastError();
  if (error == platform::kErrorAlreadyExists) return true;
  Log(LOG_ERROR, LOG_MAIN, L"Failed to create directory: %ls (Error: %lu)", dir.c_str(),
      static_cast<unsigned long>(error));
  return false;
}
