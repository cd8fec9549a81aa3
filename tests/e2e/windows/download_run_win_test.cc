// Whole runs of vexdownloader.exe under Wine: what a first run fetches, what
// a second one skips, and a failed group.
#include "e2e/windows/windows_run_world.h"

namespace winrun {
namespace {

TEST_F(WindowsDownloadRun, FirstRunFetchesEverythingAndTheSecondSkipsIt) {
  Entry first{"alpha", "winfirst", "7"};
  Entry second{"beta", "winsecond", "-3"};
  Publish(first);
  Publish(second);
  Configure({first, second});

  std::string log = Run();
  ExpectInstalled(first);
  ExpectInstalled(second);
  std::string expected = "[";
  for (const Entry& e : {first, second}) {
    for (const std::string& name : NamesOf(e)) expected += (expected.size() > 1 ? ",\"" : "\"") + Escaped(Destination(e, name)) + "\"";
  }
  for (const Entry& e : {first, second}) expected += ",\"" + Escaped(VersionFile(e)) + "\"";
  EXPECT_EQ(History(), expected + "]");
  EXPECT_TRUE(Contains(log, "== Closing the logfile ==\r\n")) << log;

  // What is in place is neither fetched nor touched: with the CDN emptied
  // the second run still ends with everything installed.
  std::string historyBefore = History();
  for (size_t i = 0; i < 4; ++i) {
    Unpublish(first, i);
    Unpublish(second, i);
  }
  log = Run();
  EXPECT_FALSE(Contains(log, "HTTP Req[")) << log;
  ExpectInstalled(first);
  ExpectInstalled(second);
  EXPECT_EQ(History(), historyBefore);
}

TEST_F(WindowsDownloadRun, OneMissingFileRemovesItsGroupAndKeepsTheOther) {
  Entry e{"alpha", "wingroups", "7"};
  Publish(e);
  Unpublish(e, 3);  // the dev pack answers 404
  Configure({e});

  std::string log = Run();
  std::vector<std::string> names = NamesOf(e);
  EXPECT_TRUE(FileExists(Destination(e, names[0])));
  EXPECT_TRUE(FileExists(Destination(e, names[1])));
  EXPECT_FALSE(FileExists(Destination(e, names[2])));
  EXPECT_FALSE(FileExists(Destination(e, names[3])));
  EXPECT_FALSE(FileExists(Destination(e, names[3]) + ".tmp"));
  EXPECT_TRUE(FileExists(VersionFile(e)));
  EXPECT_TRUE(Contains(log, "Cleaning up all Dev files for project 'alpha' due to failed downloads")) << log;
  std::string history = History();
  EXPECT_TRUE(Contains(history, Escaped(Destination(e, names[0])))) << history;
  EXPECT_FALSE(Contains(history, Escaped(Destination(e, names[2])))) << history;
  EXPECT_TRUE(Contains(history, Escaped(VersionFile(e)))) << history;
}

}  // namespace
}  // namespace winrun
