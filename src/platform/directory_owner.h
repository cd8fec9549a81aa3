// Private folders of the running user.
//
// The temporary folder may be shared by every user of the machine (/tmp):
// a folder below it that another user created, that others may write into,
// or a symbolic link put in its place, must not receive files or have its
// contents pruned. Folders the program makes for itself are 0700.
#pragma once

#include <string>

namespace platform {

// True when `path` itself (not followed if it is a symbolic link) is a
// directory owned by the running user that neither its group nor others may
// write into. Otherwise false with the last error set (5 for a folder that
// exists but is not private).
bool IsPrivateDirectory(const std::wstring& path);

// Creates the directory `path` with mode 0700 (as far as the umask allows).
// False with the last error set when it cannot, 183 when anything already
// exists there: the caller decides whether an existing one may be used.
bool CreatePrivateDirectory(const std::wstring& path);
bool CreatePrivateDirectory(const std::string& utf8Path);

// Where a user's private data goes when the temporary folder cannot be
// used: $XDG_RUNTIME_DIR, else ${XDG_CACHE_HOME:-~/.cache}. Empty when none
// of them is known.
std::wstring PrivateFallbackFolder();

}  // namespace platform
