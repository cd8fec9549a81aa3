// The one-run lock of the working directory: held by this run whatever
// stands at the lock file's place, busy when another run holds the folder
// or a downloader of an earlier release holds only the lock file.
#include "app/run_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "log/text.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// Holds a folder from a thread of its own (on Windows a mutex belongs to
// its thread) until destroyed.
class OtherRun {
 public:
  explicit OtherRun(const std::wstring& folder)
      : thread_([this, folder] {
          platform::FolderLocks locks;
          held_.set_value(locks.Lock(folder) == platform::FolderLockResult::kHeld);
          release_.get_future().wait();
        }) {}
  ~OtherRun() {
    release_.set_value();
    thread_.join();
  }
  bool Holds() { return held_.get_future().get(); }

 private:
  std::promise<bool> held_;
  std::promise<void> release_;
  std::thread thread_;
};

class RunLockTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::CurrentDirectory();
    ASSERT_TRUE(platform::SetCurrentDirectory(work_.wpath()));
  }
  void TearDown() override { platform::SetCurrentDirectory(previous_); }

  std::string BusyLine() const {
    return "[  ERROR][       CORE]: Another downloader is using the folder " + ToUtf8(platform::CurrentDirectory()) +
           " (vex_history.json.lock is locked); this run changes nothing";
  }

  TempDir work_;
  std::wstring previous_;
};

TEST_F(RunLockTest, HeldWithTheLockFileOrAFolderInItsPlace) {
  struct Case {
    const char* name;
    bool folderInPlace;
  } cases[] = {
      {"nothing there: the lock file is made", false},
      {"a folder at the lock file's place", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(work_.File("vex_history.json.lock"));
    if (c.folderInPlace) std::filesystem::create_directories(work_.File("vex_history.json.lock/inside"));
    const size_t mark = logcapture::Mark();
    platform::FolderLocks locks;
    RunLock lock = LockWorkingDirectory(locks);
    EXPECT_EQ(lock.state, RunLockState::kHeld);
    EXPECT_EQ(lock.file != nullptr, !c.folderInPlace);
    EXPECT_EQ(logcapture::LinesSince(mark), std::vector<std::string>{});
    // While it lives, the folder is this run's.
    OtherRun other(platform::CurrentDirectory());
    EXPECT_FALSE(other.Holds());
  }
}

TEST_F(RunLockTest, BusyWhenAnotherRunHoldsTheFolderOrTheLockFile) {
  {
    SCOPED_TRACE("another run holds the folder");
    OtherRun other(platform::CurrentDirectory());
    ASSERT_TRUE(other.Holds());
    const size_t mark = logcapture::Mark();
    platform::FolderLocks locks;
    RunLock lock = LockWorkingDirectory(locks);
    EXPECT_EQ(lock.state, RunLockState::kBusy);
    EXPECT_EQ(logcapture::LinesSince(mark), std::vector<std::string>{BusyLine()});
  }
  {
    SCOPED_TRACE("an earlier release holds only the lock file");
    auto earlier = platform::Files().Open(kRunLockFileName, platform::FileAccess::kReadWrite,
                                          platform::FileShare::kNone, platform::FileDisposition::kOpenAlways);
    ASSERT_NE(earlier, nullptr);
    const size_t mark = logcapture::Mark();
    platform::FolderLocks locks;
    RunLock lock = LockWorkingDirectory(locks);
    EXPECT_EQ(lock.state, RunLockState::kBusy);
    EXPECT_EQ(lock.file, nullptr);
    EXPECT_EQ(logcapture::LinesSince(mark), std::vector<std::string>{BusyLine()});
  }
}

}  // namespace
