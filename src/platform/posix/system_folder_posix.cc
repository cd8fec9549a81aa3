/*
 * Decides by text alone whether a path is, or lies under, a listed root directory.
 */
#include "platform/system_folder.h"

namespace platform {

bool IsSystemFolder(const std::wstring& directory) {
  static constexpr const wchar_t* kRoots[] = {L"/usr",   L"/bin",   L"/sbin", L"/lib", L"/lib32",
                                              L"/lib64", L"/libx32", L"/etc",  L"/boot"};
  for (const wchar_t* root : kRoots) {
    std::wstring prefix = root;
    if (directory.compare(0, prefix.size(), prefix) != 0) continue;
    // Requiring a slash here keeps /usrlocal from matching /usr, while /usr/bin still does.
    if (directory.size() == prefix.size() || directory[prefix.size()] == L'/') return true;
  }
  return false;
}

}  // namespace platform
