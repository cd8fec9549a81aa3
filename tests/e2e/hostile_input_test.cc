// Whole runs against input nobody should send: a history nested a million
// levels deep, an endless answer, redirects to other protocols or in
// circles, and a project directory written the Windows way.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "e2e/downloader_world.h"
#include "support/http_test_server.h"
#include "support/silent_listener.h"

namespace e2e {
namespace {

class HostileInput : public DownloaderWorld {
 protected:
  void SetUp() override {
    DownloaderWorld::SetUp();
    StartCdn();
    StartGvs({{"cfg", "7"}});
    Publish("alpha", "7");
  }
};

TEST_F(HostileInput, HistoryNestedAMillionDeepIsAParseErrorAndTheRunGoesOn) {
  Configure({Entry{}});
  WriteFileBytes(HistoryFile(), std::string(1000000, '['));
  std::string log = Run();
  EXPECT_TRUE(Contains(log, "[  ERROR][       JSON]: Persistent data JSON parse error: vex_history.json (Invalid "
                            "value.)\r\n"))
      << log.substr(0, 2000);
  EXPECT_TRUE(Contains(log, "[  ERROR][       JSON]: Failed to load download history from vex_history.json\r\n"));
  ExpectInstalled("alpha", "cfg", "7");
  EXPECT_EQ(History(), HistoryOf({{"alpha", "7"}}));
}

// The largest resident size of any child this test process has waited for.
long LargestChildKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

TEST_F(HostileInput, EndlessGameVariablesAnswerFailsAtTheBodyLimit) {
  HttpTestServer endless;
  endless.server().Get(R"(/gvs/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      std::string chunk(65536, '[');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  ASSERT_TRUE(endless.Start());
  Entry entry;
  entry.gvsUrl = endless.Url("/gvs/");
  Configure({entry});

  std::string log = Run();
  EXPECT_TRUE(Contains(log, "[  ERROR][        GVS]: GVS request failed: " + endless.Url("/gvs/cfg/") +
                                " Error: Response body larger than 1048576 bytes (ID: 1)\r\n"))
      << log;
  // A run holds far less than the 400 MB an unbounded body reached.
  EXPECT_LT(LargestChildKilobytes(), 200 * 1024);
  for (const std::string& name : Names("alpha", "7")) EXPECT_FALSE(FileExists(Destination("alpha", name)));
}

// A history of a gigabyte (here a sparse file: no disk, all zero bytes) is
// no history this program wrote: it is refused unread, and the run holds
// far less memory than the file's size.
TEST_F(HostileInput, HistoryOfAGigabyteIsRefusedUnread) {
  Configure({Entry{}});
  WriteFileBytes(HistoryFile(), "");
  std::filesystem::resize_file(HistoryFile(), 1u << 30);
  std::string log = Run();
  EXPECT_TRUE(Contains(log, "[  ERROR][       JSON]: Failed to read file: vex_history.json\r\n")) << log;
  // Not a history this program wrote: replaced, not kept like one that
  // cannot be read.
  EXPECT_TRUE(Contains(log, "[  ERROR][       JSON]: The download history vex_history.json holds 1073741824 bytes, "
                            "more than the 67108864 this program reads: it is left unread and this run's history "
                            "replaces it\r\n"))
      << log;
  EXPECT_TRUE(Contains(log, "[  ERROR][       JSON]: Failed to load download history from vex_history.json\r\n"));
  EXPECT_LT(LargestChildKilobytes(), 200 * 1024);
  ExpectInstalled("alpha", "cfg", "7");
  EXPECT_EQ(History(), HistoryOf({{"alpha", "7"}}));
}

// A history just under the 64 MiB the program reads, of half a million
// paths of the game's own files (a damaged or edited history): the run holds
// a small multiple of the file's size (it held 13 times), and the log names
// the first 100 paths and counts the rest instead of growing by a line
// for each of them.
TEST_F(HostileInput, HistoryJustUnder64MiBCostsAboutItsSizeAndAShortLog) {
  Configure({Entry{}});
  const std::string game = GameDir("alpha") + "/main/content/paks/chunk";
  std::string history = "[";
  size_t paths = 0;
  for (;; ++paths) {
    std::string path = "\"" + game + std::to_string(paths) + "-WindowsNoEditor.pak\"";
    if (history.size() + path.size() + 2 > (64u << 20)) break;
    if (paths > 0) history += ',';
    history += path;
  }
  WriteFileBytes(HistoryFile(), history + "]");
  ASSERT_GT(paths, 300000u);
  const std::string log = Run();
#if !defined(__SANITIZE_ADDRESS__)
  // Not in the sanitizer build: its allocator keeps freed blocks in the
  // resident size (a few hundred MiB here), whatever the program holds.
  EXPECT_LT(LargestChildKilobytes(), 3 * 64 * 1024);
#endif
  EXPECT_EQ(CountOf(log, "[WARNING][       CORE]: Not deleting "), 100u);
  EXPECT_TRUE(Contains(log, "[WARNING][       CORE]: Not deleting " + game + "99-WindowsNoEditor.pak: not a file "
                            "this program places; dropped from the history\r\n"));
  EXPECT_TRUE(Contains(log, "[WARNING][       CORE]: ... and " + std::to_string(paths - 100) +
                                " more recorded paths not deleted (not files this program places) and dropped from "
                                "the history, not logged one by one\r\n"))
      << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  EXPECT_LT(log.size(), 64u << 10);
  ExpectInstalled("alpha", "cfg", "7");
  EXPECT_EQ(History(), HistoryOf({{"alpha", "7"}}));
}

// Redirects to another protocol or in circles fail the request, for the
// game-variables service and for file downloads alike; the other protocol's
// server sees no connection.
class Redirects : public HostileInput {
 protected:
  void SetUp() override {
    HostileInput::SetUp();
    ASSERT_TRUE(ftp_.ok());
    const std::string ftp = "ftp://127.0.0.1:" + std::to_string(ftp_.port()) + "/";
    httplib::Server& s = redirector_.server();
    s.Get(R"(/self/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      ++selfRequests_;
      res.set_redirect(req.path);
    });
    s.Get(R"(/ftp/(.*))", [ftp](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(ftp + req.matches[1].str());
    });
    // For files: manifests go round in circles, packs go to ftp.
    s.Get(R"(/cdn/(.*))", [this, ftp](const httplib::Request& req, httplib::Response& res) {
      if (req.path.find("manifest_") != std::string::npos) {
        ++selfRequests_;
        res.set_redirect(req.path);
      } else {
        res.set_redirect(ftp + req.matches[1].str());
      }
    });
    ASSERT_TRUE(redirector_.Start());
  }

  SilentListener ftp_;
  HttpTestServer redirector_;
  std::atomic<int> selfRequests_{0};
};

TEST_F(Redirects, GameVariablesRequestRedirectedInACircleOrToFtpFails) {
  struct Case {
    const char* name;
    const char* prefix;
    const char* reason;
    int selfRequests;
  } cases[] = {
      {"redirect to itself", "/self/", "Number of redirects hit maximum amount", 11},
      {"redirect to ftp", "/ftp/", "Unsupported protocol", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    selfRequests_ = 0;
    Entry entry;
    entry.gvsUrl = redirector_.Url(c.prefix);
    Configure({entry});
    std::string log = Run();
    EXPECT_TRUE(Contains(log, "[  ERROR][        GVS]: GVS request failed: " + redirector_.Url(c.prefix) +
                                  "cfg/ Error: " + c.reason + " (ID: 1)\r\n"))
        << log;
    EXPECT_EQ(selfRequests_, c.selfRequests);
    for (const std::string& name : Names("alpha", "7")) EXPECT_FALSE(FileExists(Destination("alpha", name)));
  }
  EXPECT_FALSE(ftp_.Connected());
}

TEST_F(Redirects, FileRedirectedInACircleOrToFtpFailsItsGroup) {
  Entry entry;
  entry.cdnUrl = redirector_.Url("/cdn/");
  Configure({entry});
  std::string log = Run();
  const std::vector<std::string> names = Names("alpha", "7");
  for (size_t i = 0; i < names.size(); ++i) {
    bool manifest = i % 2 == 0;
    EXPECT_TRUE(Contains(log, "transfer failed for URL '" + redirector_.Url("/cdn/") + names[i] + "': " +
                                  (manifest ? "Number of redirects hit maximum amount" : "Unsupported protocol") +
                                  "\r\n"))
        << names[i] << "\n" << log;
    EXPECT_FALSE(FileExists(Destination("alpha", names[i])));
    EXPECT_FALSE(FileExists(Destination("alpha", names[i]) + ".tmp"));
  }
  EXPECT_EQ(selfRequests_, 2 * 11);
  EXPECT_FALSE(ftp_.Connected());
  EXPECT_FALSE(FileExists(VersionFile("alpha")));
  EXPECT_EQ(History(), "[]");
}

// A configuration written for Windows names its project directory with
// backslashes; it is the same folder for the check and for every use.
TEST_F(HostileInput, ProjectDirectoryWithBackslashesIsFound) {
  Entry entry;
  entry.projectDirectoryText = "games\\\\alpha";  // JSON for games\alpha, relative to the working directory
  Configure({entry});
  std::string log = Run();
  EXPECT_FALSE(Contains(log, "Project directory does not exist")) << log;
  ExpectInstalled("alpha", "cfg", "7");
  std::string history = "[";
  for (const std::string& name : Names("alpha", "7")) {
    history += (history.size() > 1 ? ",\"" : "\"") + std::string("games/alpha/main/extvex/") + name + "\"";
  }
  EXPECT_EQ(History(), history + ",\"games/alpha/main/extvex/version_alphabase_2.1.pc.json\"]");
  // A second run finds it all in place.
  std::filesystem::remove_all(dir_.File("cdn/7"));
  log = Run();
  EXPECT_FALSE(Contains(log, "HTTP Req[")) << log;
  ExpectInstalled("alpha", "cfg", "7");
}

}  // namespace
}  // namespace e2e
