// The longest path the system takes.
//
// Windows: the directory helper's path buffers hold 256 characters, so a
// path of 256 characters or more is too long there. POSIX: only what the
// system itself refuses with ENAMETOOLONG is too long: a path whose UTF-8
// form, with its terminator, does not fit in PATH_MAX bytes, or one
// component longer than NAME_MAX bytes.
#pragma once

#include <string>

namespace platform {

// True when `path` is longer than the system takes.
bool IsPathTooLong(const std::wstring& path);

}  // namespace platform
