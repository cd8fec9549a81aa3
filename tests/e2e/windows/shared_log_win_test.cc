// Two runs of vexdownloader.exe from one folder under Wine: the second,
// started while the first downloads, finds the folder busy, and both runs'
// lines end up whole in the one log.
#include <algorithm>
#include <regex>

#include "e2e/windows/windows_run_world.h"
#include "support/log_capture.h"

namespace winrun {
namespace {

size_t IndexOf(const std::vector<std::string>& lines, const std::string& part, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i) {
    if (Contains(lines[i], part)) return i;
  }
  return lines.size();
}

class SharedLog : public WindowsDownloadRun {};

TEST_F(SharedLog, BusySecondRunAppendsItsLinesAndTheNextRunStartsAfresh) {
  constexpr size_t kPack = 3 << 20;  // about six seconds a pack
  Entry e{"alpha", "winfirst", "7"};
  UseCdn("slow_cdn_url");
  Publish(e, kPack);
  Configure({e});
  const std::vector<std::string> names = NamesOf(e);

  BackgroundProcess first;
  ASSERT_TRUE(first.Start(Argv(), dir_.path(), Environment(), dir_.File("first.out")));
  ASSERT_TRUE(WaitFor([&] { return SizeOf(Destination(e, names[1]) + ".tmp") > 0; }, 60000))
      << "the first run's downloads never got going";
  ProcessResult second = RunProcess(Argv(), dir_.path(), Environment(), 60000);
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_TRUE(first.Running()) << "the first run ended before the second did: the test shows nothing";
  int status = -1;
  ASSERT_TRUE(first.Wait(60000, &status));
  EXPECT_EQ(status, 0);

  const std::string log = Log();
  const std::vector<std::string> lines = logcapture::SplitLogLines(log);
  // A line cut by another one's write loses its CR LF or its prefix.
  const std::regex whole(R"(\[ *[A-Z]+\]\[ *[A-Z]*\]: [^\r\n]*)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << "not a whole line: " << line;
  const std::regex time(R"(\[\d\d:\d\d:\d\d\])");
  for (size_t at = 0, end = 0; at < log.size(); at = end + 2) {
    end = std::min(log.find("\r\n", at), log.size());
    EXPECT_TRUE(std::regex_match(log.substr(at, 10), time)) << "not a whole line: " << log.substr(at, end - at);
  }
  const std::string banner = "[           ]: == Initialization - VEX Downloader v0.02 - ";
  const std::string closing = "[   INFO][           ]: == Closing the logfile ==";
  const size_t firstBanner = IndexOf(lines, banner);
  const size_t secondBanner = IndexOf(lines, banner, firstBanner + 1);
  const size_t busy = IndexOf(lines, "[  ERROR][       CORE]: Another downloader is using the folder ");
  const size_t secondClosing = IndexOf(lines, closing, secondBanner);
  ASSERT_EQ(firstBanner, 0u) << log;
  ASSERT_LT(secondBanner, lines.size()) << log;
  EXPECT_LT(secondBanner, busy) << log;
  EXPECT_TRUE(Contains(lines[busy], "(vex_history.json.lock is locked); this run changes nothing")) << log;
  EXPECT_LT(busy, secondClosing) << log;
  EXPECT_LT(secondClosing, lines.size() - 1) << "the first run's lines go on after the second's:\n" << log;
  EXPECT_EQ(lines.back(), closing) << log;
  EXPECT_EQ(IndexOf(lines, banner, secondBanner + 1), lines.size()) << log;

  // The folder is whole: everything in place, recorded once, no temporary.
  ExpectInstalled(e, kPack);
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  std::string expected = "[";
  for (size_t i : {0, 1, 2, 3}) expected += "\"" + Escaped(Destination(e, names[i])) + "\",";
  EXPECT_EQ(History(), expected + "\"" + Escaped(VersionFile(e)) + "\"]");

  // Alone again, a run's log holds its own lines only.
  const std::string next = Run();
  EXPECT_EQ(next.rfind("[", 0), 0u) << next;
  EXPECT_EQ(IndexOf(logcapture::SplitLogLines(next), banner), 0u) << next;
  EXPECT_EQ(IndexOf(logcapture::SplitLogLines(next), banner, 1), logcapture::SplitLogLines(next).size()) << next;
  EXPECT_FALSE(Contains(next, "Another downloader")) << next;
}

}  // namespace
}  // namespace winrun
