/*
 * Notes the log's position at construction and later reshapes what was written after it into short
 * lines without the time.
 */
#include "support/gvs_log_capture.h"

#include <sstream>

#include "support/log_capture.h"

namespace {

constexpr size_t kPrefixLength = 34;  // "[hh:mm:ss][  LEVEL][   CATEGORY]: "

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  return begin == std::string::npos ? std::string() : text.substr(begin);
}

}  // namespace

GvsLogCapture::GvsLogCapture() : start_(logcapture::Mark()) {}

std::vector<std::string> GvsLogCapture::Lines() const {
  std::istringstream in(logcapture::BytesSince(start_));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Keeps the fixed offsets below inside the line; anything shorter than a full prefix is
    // dropped.
    if (line.size() < kPrefixLength) continue;
    // The time takes columns 0 to 9 and a bracket column 10, so the level fills 11 to 17 and the
    // category 20 to 30.
    std::string level = Trim(line.substr(11, 7));
    std::string category = Trim(line.substr(20, 11));
    std::string head = category.empty() ? level : level + " " + category;
    lines.push_back(head + ": " + line.substr(kPrefixLength));
  }
  return lines;
}
