#include "platform/atomic_file.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "platform/file_system.h"
#include "platform/last_error.h"

namespace platform {

std::wstring ReplacementFileName(const std::wstring& path) { return path + L".new"; }

ReplaceResult ReplaceFileContents(const std::wstring& path, std::string_view bytes) {
  FileSystem& files = Files();
  // A folder at the target's name is not a file to create, as CreateFileW
  // would say; nothing is made beside it.
  const std::optional<FileAttributes> target = files.Attributes(path);
  if (target && target->isDirectory) {
    SetLastError(kErrorAccessDenied);
    return ReplaceResult::kCreateFailed;
  }
  const std::wstring temporary = ReplacementFileName(path);
  auto file = files.Open(temporary, FileAccess::kWrite, FileShare::kNone, FileDisposition::kCreateFresh);
  if (!file) return ReplaceResult::kCreateFailed;

  bool ok = bytes.size() <= std::numeric_limits<uint32_t>::max();
  if (!ok) SetLastError(kErrorInvalidParameter);
  uint32_t written = 0;
  if (ok) ok = file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written) && written == bytes.size();
  if (ok) ok = file->Sync();
  // Still open and locked while it takes the target's name: nobody else can
  // empty or rewrite it between its last byte and the move.
  if (ok) ok = files.Move(temporary, path);
  if (ok) return ReplaceResult::kOk;

  uint32_t error = GetLastError();
  files.Delete(temporary);
  file.reset();
  SetLastError(error);
  return ReplaceResult::kWriteFailed;
}

}  // namespace platform
