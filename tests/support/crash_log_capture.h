// Collects the crash-reporting library's messages for a test.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CrashLogCapture {
 public:
  CrashLogCapture();
  ~CrashLogCapture();
  CrashLogCapture(const CrashLogCapture&) = delete;
  CrashLogCapture& operator=(const CrashLogCapture&) = delete;

  // The collecting callback, for code that installs its own.
  static void (*Callback())(uint8_t, const char*);

  const std::vector<std::pair<uint8_t, std::string>>& messages() const;
  // How many messages at `level` equal `text`.
  size_t Count(uint8_t level, const std::string& text) const;
  void Clear();
};
