/*
 * Turns the growing log file into slices a test can compare. A mark is the file's size in bytes at
 * that moment; the readers load the whole file again and skip that many bytes. Mark is the call
 * that opens the log, so it comes before any reading.
 */
#include "support/log_capture.h"

#include <algorithm>
#include <memory>

#include "log/log.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace logcapture {
namespace {

TempDir& LogFolder() {
  // Lives until the program ends, then removes the folder.
  static TempDir folder;
  return folder;
}

void EnsureOpen() {
  static bool opened = false;
  if (opened) return;
  opened = true;
  // OpenLog is given no path, so the current directory is switched to make the file land where
  // LogPath looks.
  std::wstring previous = platform::CurrentDirectory();
  platform::SetCurrentDirectory(LogFolder().wpath());
  OpenLog();
  platform::SetCurrentDirectory(previous);
}

}  // namespace

std::string LogPath() { return LogFolder().File("vexdownloader.log"); }

size_t Mark() {
  EnsureOpen();
  return ReadFileBytes(LogPath()).size();
}

std::string BytesSince(size_t mark) {
  std::string all = ReadFileBytes(LogPath());
  return mark < all.size() ? all.substr(mark) : std::string();
}

std::vector<std::string> SplitLogLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    // A last line with no CR LF is kept; start then passes the size and ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // "[hh:mm:ss]" is ten characters.
    lines.push_back(line.size() >= 10 ? line.substr(10) : line);
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> LinesSince(size_t mark) { return SplitLogLines(BytesSince(mark)); }

std::vector<std::string> LinesWithout(size_t mark, const std::string& category) {
  // Right-aligned in 11 characters: "NETWORK" has 7, so 4 spaces go before it. The min keeps a
  // longer name from wrapping the unsigned subtraction.
  std::string column = "[" + std::string(11 - std::min<size_t>(11, category.size()), ' ') + category + "]";
  std::vector<std::string> kept;
  for (std::string& line : LinesSince(mark)) {
    if (line.find(column) == std::string::npos) kept.push_back(std::move(line));
  }
  return kept;
}

}  // namespace logcapture
