#include "platform/atomic_file.h"

#include <cstdint>
#include <limits>

#include "platform/file_system.h"
#include "platform/last_error.h"

namespace platform {

std::wstring ReplacementFileName(const std::wstring& path) { return path + L".new"; }

ReplaceResult ReplaceFileContents(const std::wstring& path, std::string_view bytes) {
  FileSystem& files = Files();
  const std::wstring temporary = ReplacementFileName(path);
  auto file = files.Open(temporary, FileAccess::kWrite, FileShare::kNone, FileDisposition::kCreateAlways);
  if (!file) return ReplaceResult::kCreateFailed;

  bool ok = bytes.size() <= std::numeric_limits<uint32_t>::max();
  if (!ok) SetLastError(kErrorInvalidParameter);
  uint32_t written = 0;
  if (ok) ok = file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written) && written == bytes.size();
  if (ok) ok = file->Sync();
  file.reset();
  if (ok) ok = files.Move(temporary, path);
  if (ok) return ReplaceResult::kOk;

  uint32_t error = GetLastError();
  files.Delete(temporary);
  SetLastError(error);
  return ReplaceResult::kWriteFailed;
}

}  // namespace platform
