// Reads what the program logged since the capture began. The log file is
// opened once per test process in a folder of its own.
#pragma once

#include <string>

class LogCapture {
 public:
  LogCapture();
  // The log text written since construction.
  std::string Text() const;
  bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

 private:
  size_t start_ = 0;
};
