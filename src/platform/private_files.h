// Whole-file reads and writes for programs that handle another process's
// files in folders an attacker may reach (the crash handler).
//
// Reads never follow a link in the last path element and accept only
// regular files; writes only create new files of mode 0600.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The bytes of the regular file at the UTF-8 `path`, opened with O_NOFOLLOW
// (and without blocking, so a FIFO put in its place cannot hold the
// caller). Nothing, with the last error set, for a link, a device, a FIFO,
// a folder or an unreadable file.
std::optional<std::string> ReadRegularFileNoFollow(const std::string& path);

// Creates the UTF-8 `path` as a new file of mode 0600 (O_CREAT | O_EXCL |
// O_NOFOLLOW) holding `bytes`. False with the last error set when anything
// already exists there or the write fails; a partly written file is removed.
bool WriteNewPrivateFile(const std::string& path, const std::string& bytes);

}  // namespace platform
