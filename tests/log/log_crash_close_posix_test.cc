// The crash path's closing line takes its local time from the raw clock and
// the offset the last line saw: a signal handler must not enter the C
// library's time-zone code, which runs under a lock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>

#include "log/log.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

const std::string kClosing = "][   INFO][           ]: == Closing the logfile ==\r\n";

// Seconds of the day in the closing line, or -1 when the log does not end
// with one.
int ClosingLineSecondOfDay(const std::string& log) {
  static const std::regex shape(R"(\[(\d\d):(\d\d):(\d\d)\]\[   INFO\]\[           \]: == Closing the logfile ==\r\n$)");
  std::smatch match;
  if (!std::regex_search(log, match, shape)) return -1;
  return std::stoi(match[1]) * 3600 + std::stoi(match[2]) * 60 + std::stoi(match[3]);
}

TEST(LogCrashClose, ClosingLineShowsTheLocalTime) {
  struct Case {
    const char* zone;
    int offsetSeconds;
  };
  const Case cases[] = {{"UTC0", 0}, {"ABC-05:30", 19800}, {"XYZ+09:45", -35100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    TempDir dir;
    EXPECT_EXIT(
        {
          setenv("TZ", c.zone, 1);
          tzset();
          platform::SetCurrentDirectory(dir.wpath());
          OpenLog();
          Log(LOG_INFO, LOG_MAIN, "before the fault");
          CloseLogAfterCrash();
          _exit(0);
        },
        testing::ExitedWithCode(0), "");
    int expected = static_cast<int>(((std::time(nullptr) + c.offsetSeconds) % 86400 + 86400) % 86400);
    std::string log = ReadFileBytes(dir.File("vexdownloader.log"));
    int shown = ClosingLineSecondOfDay(log);
    ASSERT_GE(shown, 0) << log;
    int apart = (expected - shown + 86400) % 86400;
    EXPECT_TRUE(apart <= 5 || apart >= 86395) << log << " expected second of day " << expected;
  }
}

// Another thread reads new time-zone rules from a FIFO nobody writes, so
// the C library's time-zone lock stays taken: the closing line must still
// be written, not wait for it.
TEST(LogCrashClose, DoesNotWaitForTheTimeZoneLock) {
  TempDir dir;
  std::string zoneFile = dir.File("zone");
  ASSERT_EQ(mkfifo(zoneFile.c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        platform::SetCurrentDirectory(dir.wpath());
        OpenLog();
        Log(LOG_INFO, LOG_MAIN, "before the fault");
        alarm(20);  // a hang ends by SIGALRM, not with 0
        setenv("TZ", (":" + zoneFile).c_str(), 1);
        std::thread holder([] { tzset(); });
        holder.detach();
        // The holder opens the FIFO under the lock and blocks there.
        usleep(300 * 1000);
        CloseLogAfterCrash();
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::string log = ReadFileBytes(dir.File("vexdownloader.log"));
  EXPECT_GE(ClosingLineSecondOfDay(log), 0) << log;
}

}  // namespace
