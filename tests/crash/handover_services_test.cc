// The platform services the crash hand-over stands on: the auto-reset
// event, the robust named mutex, detached process start and the signal
// stack.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <string>
#include <thread>

#include "platform/auto_reset_event.h"
#include "platform/last_error.h"
#include "platform/named_mutex.h"
#include "platform/process_spawn.h"
#include "platform/signal_stack.h"
#include "platform/thread.h"
#include "support/temp_dir.h"
#include "support/unprivileged_user.h"

namespace {

// The pid separates test programs running side by side, and the clock separates calls within one,
// so a name left behind by an earlier run is not met again.
std::string UniqueName(const char* what) {
  return std::string("vexTest-") + what + "-" + std::to_string(getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Polls for up to 200 times 25 ms, about 5 seconds, and returns false if the child is still
// running then.
bool WaitForExit(platform::ChildProcess* child) {
  for (int i = 0; i < 200; ++i) {
    if (!platform::ChildIsRunning(child)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

TEST(AutoResetEventTest, OneSetWakesOneWait) {
  platform::AutoResetEvent event;
  ASSERT_TRUE(event.Valid());
  EXPECT_FALSE(event.Wait(0));
  EXPECT_TRUE(event.Set());
  EXPECT_TRUE(event.Set());  // signalling twice still leaves one signal
  EXPECT_TRUE(event.Wait(0));
  // The wait before this one consumed the only signal, so this one must run into its timeout.
  EXPECT_FALSE(event.Wait(10));
}

TEST(AutoResetEventTest, WakesAWaiterOnAnotherThread) {
  platform::AutoResetEvent event;
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = event.Wait(platform::kWaitInfinite); });
  // May run before the thread has begun to wait. The test holds in either order, because the
  // signal stays set until a wait takes it.
  event.Set();
  waiter.join();
  EXPECT_TRUE(woke);
}

TEST(NamedMutexTest, OwnerAndWaiterAcrossMappings) {
  std::string name = UniqueName("owned");
  auto owner = platform::NamedMutex::Create(name, true);
  ASSERT_TRUE(owner);
  // Stays -1 if the thread cannot open the mutex, which then fails the comparison after the join.
  std::atomic<int> result{-1};
  // Ownership belongs to a thread, so the contender has to be another thread. Opening by name also
  // gives it an object of its own.
  std::thread other([&] {
    auto opened = platform::NamedMutex::Open(name);
    if (!opened) return;
    result = static_cast<int>(opened->Wait(50));
  });
  other.join();
  EXPECT_EQ(result.load(), static_cast<int>(platform::MutexWait::kTimedOut));
  EXPECT_TRUE(owner->Release());
  std::thread taker([&] {
    auto opened = platform::NamedMutex::Open(name);
    if (!opened) return;
    result = static_cast<int>(opened->Wait(1000));
    opened->Release();
  });
  taker.join();
  EXPECT_EQ(result.load(), static_cast<int>(platform::MutexWait::kAcquired));
  // Removes the name although the owner object still exists, so a later Open finds nothing.
  owner->Unlink();
  EXPECT_FALSE(platform::NamedMutex::Open(name));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
}

TEST(NamedMutexTest, OwnerThatEndsLeavesItAbandoned) {
  std::string name = UniqueName("abandoned");
  // Declared outside the thread so that the mutex object outlives its owner. Only the thread ends,
  // without a Release.
  std::unique_ptr<platform::NamedMutex> held;
  std::thread owner([&] {
    // Ends holding it, with the object still mapped.
    held = platform::NamedMutex::Create(name, true);
  });
  owner.join();
  ASSERT_TRUE(held);
  auto waiter = platform::NamedMutex::Open(name);
  ASSERT_TRUE(waiter);
  // An abandoned wait still hands over ownership, which is why the Release after it succeeds.
  EXPECT_EQ(waiter->Wait(1000), platform::MutexWait::kAbandoned);
  // Made consistent: usable again.
  EXPECT_TRUE(waiter->Release());
  EXPECT_EQ(waiter->Wait(1000), platform::MutexWait::kAcquired);
  EXPECT_TRUE(waiter->Release());
  EXPECT_TRUE(platform::UnlinkNamedMutex(name));
  // The first call removed the name, so the second has nothing to remove.
  EXPECT_FALSE(platform::UnlinkNamedMutex(name));
}

TEST(NamedMutexTest, CreateNewRefusesATakenName) {
  std::string name = UniqueName("new");
  auto first = platform::NamedMutex::CreateNew(name);
  ASSERT_TRUE(first);
  EXPECT_FALSE(platform::NamedMutex::CreateNew(name));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAlreadyExists);
  // The plain form opens it, and can own it.
  auto owner = platform::NamedMutex::Create(name, true);
  ASSERT_TRUE(owner);
  EXPECT_TRUE(owner->Release());
  first->Unlink();
}

TEST(NamedMutexTest, ReleaseByANonOwnerFails) {
  std::string name = UniqueName("foreign");
  auto mutex = platform::NamedMutex::Create(name, false);
  ASSERT_TRUE(mutex);
  // The mutex was created unowned and never waited on, so this thread has nothing to release.
  EXPECT_FALSE(mutex->Release());
  mutex->Unlink();
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The names live in a folder of the user's own below $XDG_RUNTIME_DIR, and
// an object there that is not the user's private one is never used: not
// opened, not waited on, and its name counts as taken.
TEST(NamedMutexTest, OnlyTheUsersPrivateObjectsAreUsed) {
  TempDir runtime;
  chmod(runtime.path().c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const std::string folder = runtime.File("named-mutexes");

  struct Case {
    const char* what;
    std::function<bool(const std::string& path)> spoil;  // false when it cannot be staged
  };
  const Case cases[] = {
      {"open to others", [](const std::string& path) { return chmod(path.c_str(), 0666) == 0; }},
      {"another user's",
       [](const std::string& path) { return CanSwitchUsers() ? chown(path.c_str(), kOtherUid, kOtherGid) == 0 : true; }},
      {"a link to the user's own", [](const std::string& path) {
         return rename(path.c_str(), (path + "-target").c_str()) == 0 && symlink((path + "-target").c_str(), path.c_str()) == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = UniqueName("private");
    auto mutex = platform::NamedMutex::CreateNew(name);
    ASSERT_TRUE(mutex);
    std::string path = folder + "/" + name;
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_TRUE(platform::NamedMutex::Open(name));
    ASSERT_TRUE(c.spoil(path));
    if (std::string(c.what) == "another user's" && !CanSwitchUsers()) continue;
    EXPECT_FALSE(platform::NamedMutex::Open(name));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    EXPECT_FALSE(platform::NamedMutex::Create(name, true));
    EXPECT_FALSE(platform::NamedMutex::CreateNew(name));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAlreadyExists);
    unlink(path.c_str());
    unlink((path + "-target").c_str());
  }

  // A runtime folder others may write into is passed over for the next place.
  chmod(runtime.path().c_str(), 0777);
  std::string name = UniqueName("elsewhere");
  auto elsewhere = platform::NamedMutex::CreateNew(name);
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(FileExists(folder + "/" + name));
  EXPECT_TRUE(platform::NamedMutex::Open(name));
  EXPECT_TRUE(platform::UnlinkNamedMutex(name));
  chmod(runtime.path().c_str(), 0700);

  // A name is one file name.
  EXPECT_FALSE(platform::NamedMutex::CreateNew("../" + name));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
  unsetenv("XDG_RUNTIME_DIR");
}

TEST(ProcessSpawnTest, ArgumentsArriveUnquotedInANewSessionWithoutOurDescriptors) {
  TempDir dir;
  // A descriptor without close-on-exec must not reach the child.
  int file = open(dir.File("leak").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  // Far above anything the listing itself opens.
  int leaked = fcntl(file, F_DUPFD, 57);
  // The duplicate stays open, and F_DUPFD leaves close-on-exec off, so only the spawn itself can
  // keep it from the child.
  close(file);
  ASSERT_GE(leaked, 57);
  std::string out = dir.File("out.txt");
  // With sh -c the first argument after the script becomes $0, here the output file, and the rest
  // become "$@". printf repeats its format for each of them, giving a b|"q"|| with the empty
  // argument last. Fields 1 and 6 of the stat line are the pid and the session id.
  std::string script =
      "printf '%s|' \"$@\" > \"$0\"; ls /proc/self/fd >> \"$0\"; "
      "awk '{print \"session=\" $6 \" pid=\" $1}' /proc/$$/stat >> \"$0\"";
  platform::ChildProcess child;
  ASSERT_TRUE(platform::SpawnDetached("/bin/sh", {"sh", "-c", script, out, "a b", "\"q\"", ""}, &child));
  EXPECT_GT(child.pid, 0);
  ASSERT_TRUE(WaitForExit(&child));
  close(leaked);
  std::string text = ReadFileBytes(out);
  // rfind from position 0 is a prefix test: the arguments were written before the descriptor list.
  EXPECT_EQ(text.rfind("a b|\"q\"||", 0), 0u) << text;
  // ls prints one descriptor per line, so the newlines on both sides match the whole number and
  // not part of a longer one.
  EXPECT_EQ(text.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << text;
  // A session leader's session id equals its pid, which proves the child got a session of its own.
  EXPECT_NE(text.find("session=" + std::to_string(child.pid) + " pid=" + std::to_string(child.pid)),
            std::string::npos)
      << text;
  EXPECT_FALSE(platform::ChildIsRunning(&child));  // reaped once
}

// The downloader ignores SIGPIPE; an ignored signal would stay ignored
// across exec, so the crash handler must get the default back.
TEST(ProcessSpawnTest, ChildGetsTheDefaultOfTheIgnoredBrokenPipeSignal) {
  TempDir dir;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  std::string out = dir.File("ignored.txt");
  platform::ChildProcess child;
  const bool spawned =
      platform::SpawnDetached("/bin/sh", {"sh", "-c", "awk '/^SigIgn:/ {print $2}' /proc/$$/status > \"$0\"", out},
                              &child);
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(spawned);
  ASSERT_TRUE(WaitForExit(&child));
  const std::string mask = ReadFileBytes(out);
  ASSERT_FALSE(mask.empty());
  const unsigned long long ignored = std::stoull(mask, nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << mask;
}

TEST(ProcessSpawnTest, MissingProgramFails) {
  platform::ChildProcess child;
  EXPECT_FALSE(platform::SpawnDetached("/nonexistent/hlrCrashHandler", {"x"}, &child));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
  EXPECT_FALSE(platform::ChildIsRunning(&child));
}

TEST(SignalStackTest, EveryStartedThreadGetsOne) {
  EXPECT_TRUE(platform::InstallAlternateSignalStack());
  // A second call on the same thread must succeed too.
  EXPECT_TRUE(platform::InstallAlternateSignalStack());
  std::atomic<bool> installed{false};
  // Uses StartThread because a plain std::thread would not show that the platform's starter sets
  // up the stack.
  std::optional<std::thread> thread = platform::StartThread([&] {
    stack_t current {};
    // A null first argument only queries the current stack and changes nothing.
    sigaltstack(nullptr, &current);
    installed = (current.ss_flags & SS_DISABLE) == 0 && current.ss_size > 0;
  });
  ASSERT_TRUE(thread);
  thread->join();
  EXPECT_TRUE(installed);
}

}  // namespace
