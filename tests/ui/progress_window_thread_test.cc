// A UI thread that cannot be started: logged, nothing shown, Close and
// destruction still return.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>

#include "support/window_log_capture.h"
#include "ui/fake_window_backend.h"
#include "ui/progress_window.h"

namespace {

std::atomic<bool> failThreadCreation{false};

}  // namespace

// Stands in for the C library's thread creation in this test program, so a
// refusal can be had on demand.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  if (failThreadCreation.load()) return EAGAIN;
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attr, start, arg);
}

namespace {

const auto* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new WindowLogCapture);

TEST(ProgressWindowThread, ThreadThatCannotStartIsLoggedAndTheRunGoesOn) {
  for (uint32_t flags : {static_cast<uint32_t>(kProgressWindowTray), 7u}) {
    SCOPED_TRACE(flags);
    LogMark mark;
    auto state = std::make_shared<FakeWindowState>();
    {
      ProgressWindow window(flags, std::make_unique<FakeWindowBackend>(state));
      failThreadCreation = true;
      window.Start(platform::CurrentModule(), L"Patch Downloader");
      failThreadCreation = false;
      window.Close();
      window.Close();
    }
    EXPECT_EQ(state->Calls(), std::vector<std::string>{});
    std::string log = mark.Since();
    EXPECT_NE(log.find("][  ERROR][     WINDOW]: Failed to start the UI thread"), std::string::npos) << log;
  }
}

// The stand-in passes through when not asked to fail.
TEST(ProgressWindowThread, StartedThreadStillRuns) {
  auto state = std::make_shared<FakeWindowState>();
  ProgressWindow window(7, std::make_unique<FakeWindowBackend>(state));
  window.Start(platform::CurrentModule(), L"Patch Downloader");
  state->WaitForCall("loop");
  window.Close();
  EXPECT_TRUE(state->loopFinished);
}

}  // namespace
