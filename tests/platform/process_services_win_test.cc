// The smaller Windows services: the program's own facts and folders, the
// clocks, the random source, the auto-reset event, raw files and the
// directory-owner check.
#include <gtest/gtest.h>

#include <windows.h>
// The service's name, not the A/W macro of <windows.h>.
#undef SetCurrentDirectory

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "log/text.h"
#include "platform/auto_reset_event.h"
#include "platform/clock.h"
#include "platform/directory_owner.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/raw_file.h"
#include "support/temp_dir.h"

namespace {

// The size given counts the terminator, so 8 leaves room for 7 characters: C:\tools\a.exe would
// come back as C:\tool. The shortened text is still returned, and the last error is what tells
// that it was cut.
TEST(Win32Process, ExecutablePathIsCutLikeGetModuleFileNameW) {
  std::wstring full = platform::ExecutablePath(32768);
  // Guards the subtraction below, which would wrap around for a shorter string.
  ASSERT_GT(full.size(), 4u);
  EXPECT_EQ(full.substr(full.size() - 4), L".exe");
  EXPECT_EQ(full.find(L'/'), std::wstring::npos) << "a Windows path";
  std::wstring cut = platform::ExecutablePath(8);
  EXPECT_EQ(cut, full.substr(0, 7));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInsufficientBuffer);
}

TEST(Win32Process, FoldersComeFromTheEnvironmentAndTheKnownFolders) {
  TempDir dir;
  // GetTempPathW looks at TMP before the other variables, so setting this one is enough to choose
  // the folder.
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", dir.wpath().c_str()));
  EXPECT_EQ(platform::TemporaryFolder(), dir.wpath()) << "GetTempPathW, without the trailing backslash";
  SetEnvironmentVariableW(L"TMP", nullptr);
  EXPECT_FALSE(platform::LocalAppDataFolder().empty());
  EXPECT_NE(platform::LocalAppDataFolder(), platform::ConfigFolder());

  ASSERT_TRUE(SetEnvironmentVariableW(L"VEX_TEST_VALUE", L"gr\u00fcn"));
  // The variable is set as UTF-16 and read back as UTF-8, where U+00FC becomes the two bytes c3
  // bc.
  EXPECT_EQ(platform::GetEnvironment("VEX_TEST_VALUE"), "gr\xc3\xbcn");
  SetEnvironmentVariableW(L"VEX_TEST_VALUE", nullptr);
  // A removed variable gives no value at all, which callers can tell from an empty one.
  EXPECT_FALSE(platform::GetEnvironment("VEX_TEST_VALUE").has_value());

  EXPECT_EQ(platform::CurrentProcessId(), GetCurrentProcessId());
  EXPECT_EQ(platform::CurrentModule(), GetModuleHandleW(nullptr));
}

TEST(Win32Process, CurrentDirectoryFollowsSetCurrentDirectory) {
  TempDir dir;
  std::wstring before = platform::CurrentDirectory();
  ASSERT_TRUE(platform::SetCurrentDirectory(dir.wpath()));
  EXPECT_EQ(platform::CurrentDirectory(), dir.wpath());
  // A failed change must leave the current directory where it was, which the check two lines down
  // confirms.
  EXPECT_FALSE(platform::SetCurrentDirectory(dir.wpath() + L"\\absent"));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
  EXPECT_EQ(platform::CurrentDirectory(), dir.wpath());
  // The current directory belongs to the whole process, and Windows does not remove a directory
  // that is some process's current one. Going back comes before dir is destroyed.
  platform::SetCurrentDirectory(before);
}

TEST(Win32Clock, MonotonicClockAgreesWithSleepAndTheTickCount) {
  uint64_t start = platform::MonotonicNanoseconds();
  uint64_t ticks = platform::TickCount64();
  platform::SleepMilliseconds(50);
  uint64_t elapsedMs = (platform::MonotonicNanoseconds() - start) / 1000000;
  // Five milliseconds of slack, because a sleep may end slightly early by this clock. The wide
  // upper bound allows for a busy machine.
  EXPECT_GE(elapsedMs, 45u);
  EXPECT_LT(elapsedMs, 5000u);
  // The tick count moves in steps of the system timer (about 16 ms), and
  // under Wine on a busy machine its updates may lag: it catches up with the
  // time slept, and never runs ahead of the monotonic clock.
  uint64_t tickMs = platform::TickCount64() - ticks;
  // Waits at most 500 times 10 ms, about five seconds, for the tick count to catch up.
  for (int i = 0; i < 500 && tickMs < 50; ++i) {
    platform::SleepMilliseconds(10);
    tickMs = platform::TickCount64() - ticks;
  }
  EXPECT_GE(tickMs, 50u);
  // The 17 covers one timer step of about 16 ms plus the millisecond lost when the division
  // truncates.
  EXPECT_LE(tickMs, (platform::MonotonicNanoseconds() - start) / 1000000 + 17);

  // The wall clocks in their two units agree to the second.
  int64_t seconds = platform::CalendarSeconds();
  // Ten million ticks of 100 ns make a second. The two clocks are read one after the other, so a
  // second may turn in between, and a difference of 1 is accepted.
  EXPECT_LE(std::llabs(static_cast<long long>(platform::UtcTicks100ns() / 10000000) - seconds), 1);
  platform::CalendarTime utc = platform::UtcTimeNow();
  EXPECT_GE(utc.year, 2024);
  EXPECT_GE(utc.month, 1);
  EXPECT_LE(utc.month, 12);
  platform::CalendarTime epoch = platform::LocalTimeOf(0);
  // West of Greenwich the local time of second 0 still falls on the last day of 1969.
  EXPECT_TRUE(epoch.year == 1970 || epoch.year == 1969);
}

TEST(Win32Random, SourceMustBeOpenAndGivesDistinctDraws) {
  uint8_t byte = 0;
  // Establishes the closed state whatever ran earlier in this process, so the result is not
  // checked.
  platform::CloseRandomSource();
  EXPECT_FALSE(platform::FillRandom(&byte, 1)) << "nothing is drawn before the provider is acquired";
  ASSERT_TRUE(platform::OpenRandomSource());
  std::set<uint64_t> draws;
  for (int i = 0; i < 16; ++i) {
    uint64_t value = 0;
    ASSERT_TRUE(platform::FillRandom(&value, sizeof value));
    draws.insert(value);
  }
  // A set drops duplicates, so 16 entries mean 16 different draws. Two equal 64-bit values among
  // so few are too unlikely to matter.
  EXPECT_EQ(draws.size(), 16u);
  EXPECT_TRUE(platform::CloseRandomSource());
}

// Wait(0) polls without blocking. A successful wait resets the event, so one Set satisfies one
// Wait and the next one times out.
TEST(Win32Event, OneSetWakesOneWait) {
  platform::AutoResetEvent event;
  ASSERT_TRUE(event.Valid());
  EXPECT_FALSE(event.Wait(0));
  EXPECT_TRUE(event.Set());
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(10)) << "the signal was consumed";

  std::thread setter([&event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    event.Set();
  });
  // It does not matter which thread comes first: a Set made before this wait begins stays pending
  // until the wait consumes it.
  EXPECT_TRUE(event.Wait(platform::kWaitInfinite));
  // The thread uses event by reference and must end before event is destroyed.
  setter.join();
}

// Two openers stand for two runs: the byte-range locks are per handle.
TEST(Win32RawFile, AppendsAndStartsAfreshOnlyWhenAlone) {
  TempDir dir;
  const std::string path = dir.File("raw.log");
  WriteFileBytes(path, "an older run\r\n");
  platform::RawFile first = platform::CreateRawFile(ToWide(path));
  ASSERT_NE(first, platform::kInvalidRawFile);
  const uint64_t ownStart = platform::RawFileSize(first);
  EXPECT_EQ(ownStart, 14u);
  EXPECT_TRUE(platform::WriteRaw(first, "a1\r\n", 4));
  platform::RawFile second = platform::CreateRawFile(ToWide(path));
  ASSERT_NE(second, platform::kInvalidRawFile);
  EXPECT_TRUE(platform::WriteRaw(second, "b1\r\n", 4));

  // Someone else writes the file: nothing goes.
  EXPECT_TRUE(platform::StartRawFileAfresh(first, ownStart));
  EXPECT_EQ(ReadFileBytes(path), "an older run\r\na1\r\nb1\r\n");
  platform::CloseRaw(second);
  // Alone: what precedes this opener's start goes, the rest moves up and
  // later lines follow it.
  EXPECT_TRUE(platform::StartRawFileAfresh(first, ownStart));
  EXPECT_TRUE(platform::WriteRaw(first, "a2\r\n", 4));
  platform::CloseRaw(first);
  EXPECT_EQ(ReadFileBytes(path), "a1\r\nb1\r\na2\r\n");

  EXPECT_EQ(platform::CreateRawFile(ToWide(dir.File("absent\\raw.log"))), platform::kInvalidRawFile);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
}

// Wine's appending handles seek to the end and then write: without the
// write gate two writers overwrite each other's lines.
TEST(Win32RawFile, LinesOfTwoWritersLandWhole) {
  TempDir dir;
  const std::string path = dir.File("raw.log");
  constexpr int kLines = 2000;
  const std::string lines[] = {std::string(100, 'a') + "\r\n", std::string(150, 'b') + "\r\n"};
  std::vector<std::thread> writers;
  for (const std::string& line : lines) {
    writers.emplace_back([&path, &line] {
      platform::RawFile file = platform::CreateRawFile(ToWide(path));
      for (int i = 0; i < kLines; ++i) platform::WriteRaw(file, line.data(), line.size());
      platform::CloseRaw(file);
    });
  }
  for (std::thread& writer : writers) writer.join();
  const std::string text = ReadFileBytes(path);
  EXPECT_EQ(text.size(), kLines * (lines[0].size() + lines[1].size()));
  std::map<std::string, int> seen;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find("\r\n", at), text.size() - 2) + 2;
    ++seen[text.substr(at, end - at)];
    at = end;
  }
  EXPECT_EQ(seen, (std::map<std::string, int>{{lines[0], kLines}, {lines[1], kLines}}));
}

TEST(Win32DirectoryOwner, OwnFolderYesFileAndMissingNo) {
  TempDir dir;
  EXPECT_TRUE(platform::IsPrivateDirectory(dir.wpath()));
  WriteFileBytes(dir.File("file"), "x");
  // Made by the same process as the folder, yet refused because it is not a directory.
  EXPECT_FALSE(platform::IsPrivateDirectory(ToWide(dir.File("file"))));
  EXPECT_FALSE(platform::IsPrivateDirectory(ToWide(dir.File("absent"))));
}

}  // namespace
