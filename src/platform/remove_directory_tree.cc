/*
 * Empties a directory depth first, then removes it; a failed entry does not stop the rest, but
 * makes the result false.
 */
#include "platform/file_system.h"

namespace platform {

bool RemoveDirectoryTree(const std::wstring& path) {
  FileSystem& fs = RealFiles();
  auto entries = fs.ListDirectory(path);
  if (!entries) return false;
  bool ok = true;
  for (const DirectoryEntry& e : *entries) {
    std::wstring child = path + kPathSeparator + e.name;
    if (e.isDirectory) {
      // The call stands before `ok`, so an earlier failure cannot short-circuit it.
      ok = RemoveDirectoryTree(child) && ok;
    } else {
      ok = fs.Delete(child) && ok;
    }
  }
  return fs.RemoveDirectory(path) && ok;
}

}  // namespace platform
