// Whole-file replacement that never leaves a truncated file behind.
//
// The new bytes go to a temporary file in the target's folder (the target's
// name + ".new", created afresh without following a link and locked, so a
// second writer fails with 32), are synced to disk and then moved over the
// target while still open. A link at the target is replaced, never
// followed. On any failure the temporary file is removed and the previous
// target stays whole, but for one: when only the folder's sync after the
// rename fails, the new contents are in place and still reported as
// kWriteFailed, since they may not survive a crash. Built on
// platform::Files(), so a test's fake file system sees every step.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class ReplaceResult {
  kOk,
  kCreateFailed,  // the temporary file could not be created, or a folder
                  // has the target's name (5)
  kWriteFailed,   // writing, syncing or moving it into place failed
};

// The last error names the failing step's cause when the result is not kOk.
ReplaceResult ReplaceFileContents(const std::wstring& path, std::string_view bytes);

// The temporary file ReplaceFileContents uses for `path`.
std::wstring ReplacementFileName(const std::wstring& path);

}  // namespace platform
