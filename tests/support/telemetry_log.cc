#include "support/telemetry_log.h"


#include "log/log.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

const std::string& LogPath() {
  static TempDir* dir = nullptr;
  static std::string path;
  if (dir == nullptr) {
    dir = new TempDir();  // lives for the whole process, like the log
    std::wstring previous = platform::CurrentDirectory();
    platform::SetCurrentDirectory(dir->wpath());
    OpenLog();
    platform::SetCurrentDirectory(previous);
    path = dir->File(kLogFileName);
  }
  return path;
}

std::string Pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace

TelemetryLogWatch::TelemetryLogWatch() {
  FlushLog();
  start_ = ReadFileBytes(LogPath()).size();
}

std::string TelemetryLogWatch::Text() const {
  FlushLog();
  std::string all = ReadFileBytes(LogPath());
  return start_ <= all.size() ? all.substr(start_) : std::string();
}

bool TelemetryLogWatch::Has(const std::string& level, const std::string& category,
                            const std::string& message) const {
  std::string wanted = "][" + Pad(level, 7) + "][" + Pad(category, 11) + "]: " + message + "\r\n";
  return Text().find(wanted) != std::string::npos;
}
