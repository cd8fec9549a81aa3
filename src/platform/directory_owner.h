// Whether a folder belongs to the running user.
//
// The temporary folder may be shared by every user of the machine (/tmp):
// a folder below it that another user created, or a symbolic link put in
// its place, must not receive files or have its contents pruned.
#pragma once

#include <string>

namespace platform {

// True when `path` itself (not followed if it is a symbolic link) is a
// directory owned by the running user.
bool IsOwnDirectory(const std::wstring& path);

}  // namespace platform
