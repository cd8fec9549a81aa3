// The log of a window test run, written into a temporary folder so a test
// can read what one case wrote. Register once per test program:
//   ::testing::AddGlobalTestEnvironment(new WindowLogCapture);
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "log/log.h"
#include "platform/process.h"
#include "support/temp_dir.h"

class WindowLogCapture : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    previous_ = platform::CurrentDirectory();
    platform::SetCurrentDirectory(dir_->wpath());
    OpenLog();
  }
  void TearDown() override {
    CloseLog();
    platform::SetCurrentDirectory(previous_);
    dir_.reset();
  }
  static std::string Text() {
    if (dir_ == nullptr) return {};
    FlushLog();
    return ReadFileBytes(dir_->File(kLogFileName));
  }

 private:
  static inline std::unique_ptr<TempDir> dir_;
  std::wstring previous_;
};

// Log text written since construction.
class LogMark {
 public:
  LogMark() : start_(WindowLogCapture::Text().size()) {}
  std::string Since() const { return WindowLogCapture::Text().substr(start_); }

 private:
  size_t start_;
};
