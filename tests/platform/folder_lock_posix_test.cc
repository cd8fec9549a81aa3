// The Linux form of the folder lock: what stands inside a folder never
// takes its place, the descriptor is not inherited by a program started
// later, and locks leave room for the files a run needs.
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "log/text.h"
#include "platform/last_error.h"
#include "support/temp_dir.h"

namespace {

using platform::FolderLockResult;
using platform::FolderLocks;

// The descriptor of this process open on `folder`, -1 when there is none.
int DescriptorOn(const std::string& folder) {
  const std::string wanted = std::filesystem::canonical(folder).string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec).string() == wanted) {
      return std::stoi(entry.path().filename().string());
    }
  }
  return -1;
}

// What a forked child, another process, gets for `folder`.
FolderLockResult LockInChild(const std::wstring& folder) {
  pid_t child = fork();
  if (child == 0) {
    FolderLocks locks;
    _exit(static_cast<int>(locks.Lock(folder)));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? static_cast<FolderLockResult>(WEXITSTATUS(status)) : FolderLockResult::kUnavailable;
}

TEST(FolderLockPosixTest, EntriesPlantedInsideDoNotMatter) {
  TempDir dir;
  const std::string folder = dir.File("work");
  std::filesystem::create_directories(folder);
  ASSERT_EQ(mkfifo((folder + "/vex_history.json.lock").c_str(), 0666), 0);
  std::filesystem::create_symlink(dir.File("nowhere"), folder + "/link");
  FolderLocks locks;
  ASSERT_EQ(locks.Lock(ToWide(folder)), FolderLockResult::kHeld);
  EXPECT_EQ(LockInChild(ToWide(folder)), FolderLockResult::kBusy);
  // Reached through a link, it is the same folder.
  std::filesystem::create_directory_symlink(folder, dir.File("alias"));
  EXPECT_EQ(LockInChild(ToWide(dir.File("alias"))), FolderLockResult::kBusy);
  EXPECT_EQ(locks.Lock(ToWide(dir.File("alias"))), FolderLockResult::kHeld);
  // A FIFO is no folder, and nothing waits on it.
  EXPECT_EQ(locks.Lock(ToWide(folder + "/vex_history.json.lock")), FolderLockResult::kUnavailable);
}

TEST(FolderLockPosixTest, DescriptorIsCloseOnExec) {
  TempDir dir;
  FolderLocks locks;
  ASSERT_EQ(locks.Lock(dir.wpath()), FolderLockResult::kHeld);
  const int fd = DescriptorOn(dir.path());
  ASSERT_GE(fd, 0) << "no descriptor holds the folder";
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}

// Under a limit of 64 open files, at most 8 folders are held; the next one
// is refused as too many open files (4), and a folder held already still
// counts as held.
TEST(FolderLockPosixTest, LocksTakeAtMostAnEighthOfTheOpenFileLimit) {
  TempDir dir;
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit tight = saved;
  tight.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  {
    FolderLocks locks;
    for (int i = 0; i < 9; ++i) {
      SCOPED_TRACE(i);
      const std::string folder = dir.File(std::to_string(i));
      std::filesystem::create_directories(folder);
      const FolderLockResult result = locks.Lock(ToWide(folder));
      EXPECT_EQ(result, i < 8 ? FolderLockResult::kHeld : FolderLockResult::kUnavailable);
      if (i == 8) {
        EXPECT_EQ(platform::GetLastError(), platform::kErrorTooManyOpenFiles);
      }
    }
    EXPECT_EQ(locks.Lock(ToWide(dir.File("0"))), FolderLockResult::kHeld);
  }
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
