#include "support/gvs_log_capture.h"

#include <memory>
#include <sstream>

#include "log/log.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

constexpr size_t kPrefixLength = 34;  // "[hh:mm:ss][  LEVEL][   CATEGORY]: "

const std::string& LogPath() {
  static TempDir dir;
  static const std::string path = [] {
    std::wstring previous = platform::CurrentDirectory();
    platform::SetCurrentDirectory(dir.wpath());
    OpenLog();
    platform::SetCurrentDirectory(previous);
    return dir.File(kLogFileName);
  }();
  return path;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  return begin == std::string::npos ? std::string() : text.substr(begin);
}

}  // namespace

GvsLogCapture::GvsLogCapture() { start_ = ReadFileBytes(LogPath()).size(); }

std::vector<std::string> GvsLogCapture::Lines() const {
  FlushLog();
  std::string text = ReadFileBytes(LogPath()).substr(start_);
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < kPrefixLength) continue;
    std::string level = Trim(line.substr(11, 7));
    std::string category = Trim(line.substr(20, 11));
    std::string head = category.empty() ? level : level + " " + category;
    lines.push_back(head + ": " + line.substr(kPrefixLength));
  }
  return lines;
}
