#include "support/download_log_capture.h"

#include <string>

#include "log/log.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

// The folder lives until the process ends; the log stays open in it.
const std::string& LogPath() {
  static TempDir* folder = new TempDir();
  static const std::string path = [] {
    std::wstring previous = platform::CurrentDirectory();
    platform::SetCurrentDirectory(folder->wpath());
    OpenLog();
    platform::SetCurrentDirectory(previous);
    return folder->File(kLogFileName);
  }();
  return path;
}

}  // namespace

LogCapture::LogCapture() {
  FlushLog();
  start_ = ReadFileBytes(LogPath()).size();
}

std::string LogCapture::Text() const {
  FlushLog();
  std::string all = ReadFileBytes(LogPath());
  return start_ < all.size() ? all.substr(start_) : std::string();
}
