// Reading back what the program logged during a test. The log file is
// opened once per test process in a temporary folder.
#pragma once

#include <string>
#include <vector>

class GvsLogCapture {
 public:
  // Marks the current end of the log.
  GvsLogCapture();

  // Lines logged since construction, each as "LEVEL CATEGORY: message"
  // (category omitted when empty), without the time and the line end.
  std::vector<std::string> Lines() const;

 private:
  size_t start_ = 0;
};
