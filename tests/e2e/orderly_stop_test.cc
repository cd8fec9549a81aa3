// Whole runs that are asked to stop (a launcher closing, Ctrl-C, a closed
// terminal), whatever the telemetry endpoint does, and a run whose working
// directory the user cannot write.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/downloader_world.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "support/silent_listener.h"
#include "support/unprivileged_user.h"

namespace e2e {
namespace {

class OrderlyStop : public DownloaderWorld {
 protected:
  // Temporary files anywhere below the game folders.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(Work() + "/games", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".tmp" || it->path().extension() == ".new") found.push_back(it->path());
    }
    for (const char* name : {"vex_history.json.new"}) {
      if (FileExists(Work() + "/" + name)) found.push_back(name);
    }
    return found;
  }
};

// Stopped while the packs download: the files that arrived are in place
// and recorded, nothing half-written remains, a version file exists only
// when the files of a group are all there, the history names only files
// that exist, and the next run finishes the job.
TEST_F(OrderlyStop, SignalDuringTheDownloadsEndsTheRunInOrder) {
  struct Case {
    const char* name;
    int signal;
    bool update;       // version 6 installed before, 7 on its way
    bool devComplete;  // the dev pack is small: the dev group is all there at the stop
  } cases[] = {
      {"SIGTERM during a first installation", SIGTERM, false, false},
      {"SIGINT during an update", SIGINT, true, false},
      {"SIGHUP during a first installation", SIGHUP, false, false},
      // Last: it leaves the small dev pack published.
      {"SIGTERM during an update, one group complete", SIGTERM, true, true},
  };
  StartCdn(512 << 10);
  StartGvs({{"cfg6", "6"}, {"cfg7", "7"}});
  Publish("alpha", "6");
  Publish("alpha", "7", 2 << 20);  // about four seconds a pack
  const std::vector<std::string> names = Names("alpha", "7");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Work());
    std::filesystem::create_directories(Work());
    if (c.devComplete) {
      for (const std::string& path : {Served(names[3]), dir_.File("published/" + names[3])}) {
        WriteFileBytes(path, "a small dev pack");
      }
    }
    Entry entry;
    if (c.update) {
      entry.configId = "cfg6";
      Configure({entry});
      Run();
      ExpectInstalled("alpha", "cfg6", "6");
    }
    entry.configId = "cfg7";
    Configure({entry});

    // In place at the stop, in the order they are recorded.
    const std::vector<size_t> arrived = c.devComplete ? std::vector<size_t>{0, 2, 3} : std::vector<size_t>{0, 2};
    BackgroundProcess run;
    ASSERT_TRUE(run.Start(Argv(), dir_.File("start"), Environment(), dir_.File("run.out")));
    ASSERT_TRUE(WaitFor(
        [&] {
          for (size_t i : arrived) {
            if (!FileExists(Destination("alpha", names[i]))) return false;
          }
          return SizeOf(Destination("alpha", names[1]) + ".tmp") > 0;
        },
        30000))
        << "the downloads never got going";
    run.Signal(c.signal);
    int status = 0;
    ASSERT_TRUE(run.Wait(20000, &status)) << "the run did not stop";
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::vector<std::string> lines = logcapture::SplitLogLines(ReadFileBytes(dir_.File("start/vexdownloader.log")));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[   INFO][           ]: == Closing the logfile ==");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[   INFO][       MAIN]: Stop requested: stopping the transfers and ending the run"),
              lines.end());
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    for (size_t i = 0; i < names.size(); ++i) {
      const bool there = std::find(arrived.begin(), arrived.end(), i) != arrived.end();
      if (there) {
        EXPECT_EQ(ReadFileBytes(Destination("alpha", names[i])), Published(names[i])) << names[i];
      } else {
        EXPECT_FALSE(FileExists(Destination("alpha", names[i]))) << names[i];
      }
    }
    for (const std::string& name : Names("alpha", "6")) EXPECT_FALSE(FileExists(Destination("alpha", name)));
    // An update's version file went with the old version's files and keeps
    // its recorded place only when it is written again.
    std::string history = "[";
    if (c.devComplete) {
      EXPECT_EQ(ReadFileBytes(VersionFile("alpha")), VersionFileText("cfg7", "7")) << "the dev group is all there";
      history += "\"" + VersionFile("alpha") + "\",";
    } else {
      EXPECT_FALSE(FileExists(VersionFile("alpha"))) << "no group is all there";
    }
    for (size_t i : arrived) history += "\"" + Destination("alpha", names[i]) + "\",";
    history.back() = ']';
    EXPECT_EQ(History(), history);
    for (const std::string& path : HistoryPaths()) EXPECT_TRUE(FileExists(path)) << path;

    // The next run fetches only what is missing and completes.
    Run();
    ExpectInstalled("alpha", "cfg7", "7");
    history.pop_back();
    for (size_t i : {1, 3}) {
      if (std::find(arrived.begin(), arrived.end(), i) == arrived.end()) {
        history += ",\"" + Destination("alpha", names[i]) + "\"";
      }
    }
    if (!c.devComplete) history += ",\"" + VersionFile("alpha") + "\"";
    EXPECT_EQ(History(), history + "]");
  }
}

// Stopped while it waits for the game-variables service: nothing on disk
// has changed yet, and nothing is written.
TEST_F(OrderlyStop, StopBeforeTheDownloadsChangesNothing) {
  StartCdn();
  StartGvs({{"cfg", "6"}});
  Publish("alpha", "6");
  Configure({Entry{}});
  Run();
  ExpectInstalled("alpha", "cfg", "6");
  const std::string history = History();

  std::atomic<bool> asked{false};
  HttpTestServer slow;
  slow.server().Get(R"(/gvs/.*)", [&asked](const httplib::Request&, httplib::Response& res) {
    asked = true;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    res.status = 404;
  });
  ASSERT_TRUE(slow.Start());
  Entry entry;
  entry.gvsUrl = slow.Url("/gvs/");
  Configure({entry});
  BackgroundProcess run;
  ASSERT_TRUE(run.Start(Argv(), dir_.File("start"), Environment(), dir_.File("run.out")));
  ASSERT_TRUE(WaitFor([&] { return asked.load(); }, 30000));
  run.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(run.Wait(2000, &status)) << "the stop waited for the service";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(History(), history);
  EXPECT_EQ(ReadFileBytes(VersionFile("alpha")), VersionFileText("cfg", "6"));
  for (const std::string& name : Names("alpha", "6")) EXPECT_TRUE(FileExists(Destination("alpha", name)));
  EXPECT_EQ(logcapture::SplitLogLines(ReadFileBytes(dir_.File("start/vexdownloader.log"))).back(),
            "[   INFO][           ]: == Closing the logfile ==");
}

// Asked to stop while a telemetry upload waits on an endpoint that takes
// the connection and never answers (its TLS handshake never ends): the
// upload in progress is given up, the shutdown event goes only as long as
// the stop's bound allows, and the run ends in order within 3 s, also when
// more signals come while it stops.
TEST_F(OrderlyStop, StopWhileTelemetryWaitsEndsWithinTheBound) {
  struct Case {
    const char* name;
    bool downloads;  // false: no GVS answer, so the run goes straight to its end
    const char* waitingEvent;
    std::vector<int> later;  // signals sent while the run stops
  } cases[] = {
      {"SIGTERM while the download-start event waits", true, "download_start", {}},
      {"SIGTERM while the shutdown event waits", false, "shutdown", {}},
      {"SIGTERM, then SIGINT, SIGHUP and SIGTERM while it stops", true, "download_start", {SIGINT, SIGHUP, SIGTERM}},
  };
  StartCdn(512 << 10);
  StartGvs({{"cfg", "7"}});
  Publish("alpha", "7", 1 << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Work());
    std::filesystem::create_directories(Work());
    std::filesystem::remove(dir_.File("start/vexdownloader.log"));
    Entry entry;
    if (!c.downloads) entry.configId = "unknown";  // the service answers 404
    Configure({entry});
    SilentListener ingest;
    ASSERT_TRUE(ingest.ok());
    EnvList environment = Environment();
    environment.push_back({"VEX_INGEST_HOST", "127.0.0.1"});
    environment.push_back({"VEX_INGEST_PORT", std::to_string(ingest.port())});

    BackgroundProcess run;
    ASSERT_TRUE(run.Start(Argv(), dir_.File("start"), environment, dir_.File("run.out")));
    ASSERT_TRUE(WaitFor([&] { return ingest.Connected(); }, 30000)) << "no telemetry upload began";
    const auto signalled = std::chrono::steady_clock::now();
    run.Signal(SIGTERM);
    for (int signal : c.later) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_TRUE(run.Running()) << "the run ended before the later signal";
      run.Signal(signal);
    }
    const auto bound = std::chrono::milliseconds(3000) - (std::chrono::steady_clock::now() - signalled);
    ASSERT_TRUE(run.Wait(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count()),
                         nullptr))
        << "the run did not end within 3 s of the signal";
    const int status = run.exitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeWaitStatus(status);

    const std::string log = ReadFileBytes(dir_.File("start/vexdownloader.log"));
    std::vector<std::string> lines = logcapture::SplitLogLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[   INFO][           ]: == Closing the logfile ==");
    EXPECT_EQ(CountOf(log, "[   INFO][       MAIN]: Stop requested: stopping the transfers and ending the run"),
              c.downloads ? 1u : 0u)
        << log;
    EXPECT_TRUE(Contains(log, std::string("[   INFO][    NETWORK]: Stop requested: abandoning the upload of "
                                          "mote_event_vex_downloader_") +
                                  c.waitingEvent))
        << log;
    EXPECT_TRUE(Contains(log, "[  ERROR][    NETWORK]: The request to the server has failed with the code 0x200000."))
        << log;
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    if (c.downloads) {
      // Nothing was fetched while the event waited; what the history lists
      // is there in full.
      ASSERT_TRUE(FileExists(HistoryFile()));
      const std::vector<std::string> names = Names("alpha", "7");
      for (const std::string& name : names) {
        const std::string path = Destination("alpha", name);
        if (Contains(History(), "\"" + path + "\"")) {
          EXPECT_EQ(ReadFileBytes(path), Published(name)) << name;
        }
      }
      EXPECT_FALSE(FileExists(VersionFile("alpha")));
    }
  }
}

// SIGPIPE (a reader of the program's output that went away, say) is not a
// request to stop: the run goes on and completes.
TEST_F(OrderlyStop, BrokenPipeSignalIsIgnored) {
  StartCdn(512 << 10);
  StartGvs({{"cfg", "7"}});
  Publish("alpha", "7", 1 << 20);
  Configure({Entry{}});
  const std::vector<std::string> names = Names("alpha", "7");
  BackgroundProcess run;
  ASSERT_TRUE(run.Start(Argv(), dir_.File("start"), Environment(), dir_.File("run.out")));
  ASSERT_TRUE(WaitFor([&] { return SizeOf(Destination("alpha", names[1]) + ".tmp") > 0; }, 30000))
      << "the downloads never got going";
  run.Signal(SIGPIPE);
  ASSERT_TRUE(run.Wait(60000, nullptr)) << "the run did not end";
  const int status = run.exitStatus();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeWaitStatus(status);
  ExpectInstalled("alpha", "cfg", "7");
  EXPECT_EQ(History(), HistoryOf({{"alpha", "7"}}));
  const std::string log = ReadFileBytes(dir_.File("start/vexdownloader.log"));
  EXPECT_FALSE(Contains(log, "Stop requested")) << log;
  EXPECT_EQ(logcapture::SplitLogLines(log).back(), "[   INFO][           ]: == Closing the logfile ==");
}

// A working directory the user may not write (a system package started
// without -workingdir, say): the run goes on, and the history's failure
// names the folder and the reason.
TEST_F(OrderlyStop, UnwritableWorkingDirectoryIsNamedWithTheReason) {
  StartCdn();
  StartGvs({{"cfg", "7"}});
  Entry entry;
  entry.configId = "unknown";  // the service answers 404: nothing to download
  Configure({entry});
  std::vector<std::string> argv = Argv();
  if (CanSwitchUsers()) {
    OpenPathForOthers(Work());
    for (const char* folder : {"start", "tmp", "data", "cache", "runtime"}) {
      ASSERT_TRUE(GiveToUser(dir_.File(folder), kNobodyUid, kNobodyGid));
    }
    std::vector<std::string> asUser = AsUserArgv(kNobodyUid, kNobodyGid);
    argv.insert(argv.begin(), asUser.begin(), asUser.end());
  }
  std::filesystem::permissions(Work(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  if (!CanSwitchUsers()) std::filesystem::permissions(Work(), std::filesystem::perms::owner_write,
                                                      std::filesystem::perm_options::remove);
  ProcessResult r = RunProcess(argv, dir_.File("start"), Environment(), 60000);
  std::filesystem::permissions(Work(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.output;

  std::vector<std::string> lines = logcapture::SplitLogLines(ReadFileBytes(dir_.File("start/vexdownloader.log")));
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  const auto stated = at("[  ERROR][       JSON]: Failed to open file for writing: vex_history.json");
  const auto reason = at("[  ERROR][       JSON]: Cannot save the download history in " + Work() +
                         " (Error: 5, Permission denied)");
  ASSERT_LT(stated, static_cast<long>(lines.size())) << ReadFileBytes(dir_.File("start/vexdownloader.log"));
  EXPECT_EQ(reason, stated + 1);
  // The folder itself is locked, which needs no write access.
  EXPECT_EQ(at("[WARNING][       CORE]: Cannot create vex_history.json.lock in " + Work() +
               " (Error: 5, Permission denied); running without the one-run lock"),
            static_cast<long>(lines.size()));
  EXPECT_EQ(lines.back(), "[   INFO][           ]: == Closing the logfile ==");
  EXPECT_FALSE(FileExists(HistoryFile()));
}

}  // namespace
}  // namespace e2e
