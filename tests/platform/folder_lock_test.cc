// Folder locks: one holder at a time, a folder under any spelling is one
// lock, and what is not a folder cannot be locked. The other holder runs
// on a thread of its own, which on Windows (mutex ownership belongs to the
// thread) and on Linux (flock belongs to the descriptor) alike is another
// holder.
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "log/text.h"
#include "platform/last_error.h"
#include "support/temp_dir.h"

namespace {

using platform::FolderLockResult;
using platform::FolderLocks;

// What a fresh holder on another thread gets for `path`; it lets go at once.
FolderLockResult LockElsewhere(const std::wstring& path) {
  FolderLockResult result = FolderLockResult::kUnavailable;
  std::thread other([&] {
    FolderLocks locks;
    result = locks.Lock(path);
  });
  other.join();
  return result;
}

class FolderLockTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.File("game/main/extvex"));
    std::filesystem::create_directories(dir_.File("other"));
  }
  std::wstring Path(const std::string& name) const { return ToWide(dir_.File(name)); }

  TempDir dir_;
};

TEST_F(FolderLockTest, OneHolderAtATime) {
  const std::wstring folder = Path("game/main/extvex");
  {
    FolderLocks locks;
    ASSERT_EQ(locks.Lock(folder), FolderLockResult::kHeld);
    EXPECT_EQ(LockElsewhere(folder), FolderLockResult::kBusy);
    // Another folder, even the one above, is another lock.
    EXPECT_EQ(LockElsewhere(Path("game")), FolderLockResult::kHeld);
    EXPECT_EQ(LockElsewhere(Path("other")), FolderLockResult::kHeld);
  }
  // Gone with its holder.
  EXPECT_EQ(LockElsewhere(folder), FolderLockResult::kHeld);
}

TEST_F(FolderLockTest, OneFolderUnderTwoSpellingsIsOneLock) {
  const std::wstring folder = Path("game/main/extvex");
  const std::wstring detour = Path("game/main/../main/extvex");
  FolderLocks locks;
  ASSERT_EQ(locks.Lock(folder), FolderLockResult::kHeld);
  EXPECT_EQ(locks.Lock(detour), FolderLockResult::kHeld) << "its own lock must not stand in its way";
  EXPECT_EQ(locks.Lock(folder), FolderLockResult::kHeld);
  EXPECT_EQ(LockElsewhere(detour), FolderLockResult::kBusy);
}

TEST_F(FolderLockTest, WhatIsNotAFolderCannotBeLocked) {
  WriteFileBytes(dir_.File("file"), "x");
  struct Case {
    const char* name;
    std::wstring path;
  } cases[] = {
      {"missing", Path("missing")},
      {"below a missing folder", Path("missing/below")},
      {"a file", Path("file")},
      {"a NUL in the path", Path("game") + std::wstring(1, L'\0') + L"x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderLocks locks;
    EXPECT_EQ(locks.Lock(c.path), FolderLockResult::kUnavailable);
    EXPECT_NE(platform::GetLastError(), platform::kErrorSuccess);
  }
}

}  // namespace
