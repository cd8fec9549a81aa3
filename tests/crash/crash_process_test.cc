// Whole-process tests of the crash path: the probe faults, the handler (or a
// stand-in) takes over, and the files and reports are checked.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <rapidjson/document.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <ctime>

#include "platform/named_mutex.h"
#include "support/process.h"
#include "support/unprivileged_user.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = VEX_BIN_DIR;
const char kProduct[] = "Brevandyne/Hollow Ridge Patch Downloader";
// The probe faults only once the handler waits on the mutex.
const std::pair<std::string, std::string> kAwaitHandler = {"VEX_PROBE_AWAIT_HANDLER", "1"};

// Whether the mutex of the run `timeCode` still has its name, looked up as
// the run's own processes find it.
bool MutexNameExists(const std::string& timeCode) {
  return platform::NamedMutex::Open("namedMutex-" + timeCode) != nullptr;
}

struct ProbeRun {
  int pid = -1;
  bool ended = false;
  int exitCode = -1;
  int termSignal = 0;
};

// A scratch home for one run: the probe's working directory, its temporary
// folder and its application-data folder.
class CrashSandbox {
 public:
  CrashSandbox() {
    fs::create_directories(work());
    fs::create_directories(temp());
    fs::create_directories(data());
  }

  fs::path work() const { return fs::path(dir_.path()) / "work"; }
  fs::path temp() const { return fs::path(dir_.path()) / "tmp"; }
  fs::path data() const { return fs::path(dir_.path()) / "data"; }
  fs::path runsParent() const { return temp() / kProduct; }
  fs::path crashReports() const { return data() / kProduct / "crash_reports"; }
  fs::path record() const { return fs::path(dir_.path()) / "standin.txt"; }

  // Copies `program` into its own folder as the downloader would be
  // installed, with `handler` (if any) beside it as hlrCrashHandler.
  std::string Install(const std::string& program, const std::string& handler) {
    fs::path folder = fs::path(dir_.path()) / "install";
    fs::create_directories(folder);
    fs::copy_file(kBin + "/" + program, folder / program, fs::copy_options::overwrite_existing);
    if (!handler.empty()) {
      fs::copy_file(kBin + "/" + handler, folder / "hlrCrashHandler", fs::copy_options::overwrite_existing);
    }
    return (folder / program).string();
  }

  EnvList Env(const EnvList& extra = {}) const {
    EnvList env = {{"TMPDIR", temp().string()}, {"XDG_DATA_HOME", data().string()}};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  ProbeRun Run(const std::string& exe, const std::vector<std::string>& args, const EnvList& extra = {},
               int timeoutMs = 120000) {
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    BackgroundProcess process;
    ProbeRun run;
    if (!process.Start(argv, work().string(), Env(extra), (fs::path(dir_.path()) / "probe.out").string())) return run;
    run.pid = process.pid();
    int status = 0;
    run.ended = process.Wait(timeoutMs, &status);
    if (!run.ended) {
      process.Stop();
      return run;
    }
    if ((status & 0x7f) == 0) {
      run.exitCode = (status >> 8) & 0xff;
    } else {
      run.termSignal = status & 0x7f;
    }
    return run;
  }

  // The one run folder the probe created.
  fs::path RunFolder() const { return OnlyFolder(runsParent(), {}); }
  // The one report folder the handler wrote.
  fs::path ReportFolder() const { return OnlyFolder(crashReports(), {"fulldump", "uploaded"}); }
  std::string Log() const { return ReadFileBytes((work() / "vexdownloader.log").string()); }
  // What the probe printed, for the failure messages.
  std::string Output() const { return ReadFileBytes((fs::path(dir_.path()) / "probe.out").string()); }

 private:
  static fs::path OnlyFolder(const fs::path& parent, const std::vector<std::string>& skip) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(parent, error)) {
      std::string name = entry.path().filename().string();
      if (entry.is_directory() && std::find(skip.begin(), skip.end(), name) == skip.end()) found.push_back(entry.path());
    }
    return found.size() == 1 ? found.front() : fs::path();
  }

  TempDir dir_;
};

// The /proc folders of the processes alive now. Processes end while the
// folder is read: the non-throwing steps keep that from failing a test.
std::vector<fs::path> ProcessFolders() {
  std::vector<fs::path> folders;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) folders.push_back(it->path());
  }
  return folders;
}

// Handler processes still alive (not zombies) that watch process `pid`.
int LiveHandlersWatching(int pid) {
  int count = 0;
  std::string needle = std::string("--engine_pid") + '\0' + std::to_string(pid) + '\0';
  for (const fs::path& folder : ProcessFolders()) {
    std::string cmdline = ReadFileBytes((folder / "cmdline").string());
    if (cmdline.find(needle) == std::string::npos) continue;
    std::string stat = ReadFileBytes((folder / "stat").string());
    size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') ++count;
  }
  return count;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string ExpectedDataFile(const fs::path& runFolder) {
  std::string info = (runFolder / "info.json").string();
  std::string escaped;
  for (char c : info) escaped += (c == '/') ? std::string("\\/") : std::string(1, c);
  return "{\r\n\"session_id\": 0,\r\n\"dcontext_gameexe\": \"vexdownloader\",\r\n\"crashfiles\": [\r\n"
         "{\r\n\"zipname\": \"vexdownloader.log\",\r\n\"fullpath\": \"vexdownloader.log\",\r\n"
         "\"mark_delete\": false,\r\n\"archive_target\": \"all_dumps\",\r\n\"priority\": \"high\"},\r\n"
         "{\r\n\"zipname\": \"info.json\",\r\n\"fullpath\": \"" +
         escaped +
         "\",\r\n\"mark_delete\": false,\r\n\"archive_target\": \"all_dumps\",\r\n\"priority\": \"mandatory\"}]\r\n"
         "}\r\n";
}

constexpr fs::perms kFolderMode = fs::perms::owner_all;
constexpr fs::perms kFileMode = fs::perms::owner_read | fs::perms::owner_write;

fs::perms ModeOf(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

// The report folder and everything the handler put in it are private.
void ExpectPrivateReport(const fs::path& report) {
  EXPECT_EQ(ModeOf(report), kFolderMode);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(report)) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry.path()))) << entry.path();
    EXPECT_EQ(ModeOf(entry.path()), kFileMode) << entry.path();
    ++files;
  }
  EXPECT_GE(files, 2u);
}

// The files the client leaves in the run folder at every fault.
void ExpectClientFiles(const CrashSandbox& box, uint32_t exceptionCode) {
  fs::path run = box.RunFolder();
  ASSERT_FALSE(run.empty());
  std::string info = ReadFileBytes((run / "info.json").string());
  EXPECT_EQ(info.rfind("{\"changelist\":", 0), 0u) << info;
  EXPECT_NE(info.find("\"executable_name\":\"crash_probe"), std::string::npos) << info;
  EXPECT_NE(info.find("\"exception_code\":" + std::to_string(exceptionCode) + ","), std::string::npos) << info;
  EXPECT_EQ(info.find('\n'), std::string::npos);
  EXPECT_TRUE(fs::exists(run / "~crashed"));
  EXPECT_EQ(fs::file_size(run / "~crashed"), 0u);
  EXPECT_EQ(ModeOf(run), kFolderMode);
  for (const char* file : {"info.json", "~crashed", "datafile.json"}) EXPECT_EQ(ModeOf(run / file), kFileMode) << file;
  // The session id is 0 while the random source is not in place.
  std::string data = ReadFileBytes((run / "datafile.json").string());
  std::string expected = ExpectedDataFile(run);
  size_t id = data.find("\"session_id\": ");
  if (id != std::string::npos) {
    size_t end = data.find(',', id);
    data.replace(id, end - id, "\"session_id\": 0");
  }
  EXPECT_EQ(data, expected);
  std::string log = box.Log();
  const std::string closing = "== Closing the logfile ==\r\n";
  ASSERT_GE(log.size(), closing.size());
  EXPECT_EQ(log.substr(log.size() - closing.size()), closing);
}

struct FaultCase {
  const char* mode;
  uint32_t exceptionCode;
  int signal;
};

const FaultCase kFaults[] = {
    {"segv", 3221225477u, 11},      // 0xC0000005
    {"divzero", 3221225620u, 8},    // 0xC0000094
    {"illegal", 3221225501u, 4},    // 0xC000001D
    {"breakpoint", 2147483651u, 5}, // 0x80000003
    {"abort", 3221226505u, 6},      // 0xC0000409
    {"heap", 3221226356u, 6},       // 0xC0000374, raised through SIGABRT
    {"thread", 3221225477u, 11},    // on a second thread
    {"overflow", 3221225477u, 11},  // on the alternate stack
    {"zonelock", 3221225477u, 11},  // while another thread holds the time-zone lock
};

TEST(CrashProcess, EveryFaultIsHandedToTheHandler) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.mode);
    CrashSandbox box;
    ProbeRun run = box.Run(kBin + "/crash_probe", {c.mode}, {kAwaitHandler});
    SCOPED_TRACE("probe output: " + box.Output());
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.termSignal, 0);
    ExpectClientFiles(box, c.exceptionCode);

    fs::path report = box.ReportFolder();
    ASSERT_FALSE(report.empty());
    rapidjson::Document doc;
    std::string text = ReadFileBytes((report / "report.json").string());
    doc.Parse(text.c_str());
    ASSERT_FALSE(doc.HasParseError()) << text;
    std::string faultThread = ReadFileBytes((box.work() / "fault_thread.txt").string());
    ASSERT_TRUE(doc.HasMember("thread_id")) << text;
    EXPECT_EQ(std::to_string(doc["thread_id"].GetUint()), faultThread);
    ASSERT_TRUE(doc.HasMember("signal")) << text;
    EXPECT_EQ(doc["signal"].GetInt(), c.signal);
    EXPECT_EQ(doc["exception_code"].GetUint(), c.exceptionCode);
    EXPECT_EQ(doc["client_pointers"].GetUint(), 1u);
    // Byte 4 of the block points at byte 16 of it.
    uint64_t block = std::stoull(doc["exception_info_addr"].GetString(), nullptr, 16);
    EXPECT_EQ(std::stoull(doc["exception_pointers_address"].GetString(), nullptr, 16), block + 16);
    EXPECT_TRUE(doc["registers"].IsObject());
    ExpectPrivateReport(report);
    if (c.signal == 11 && std::string(c.mode) != "overflow") {
      EXPECT_EQ(std::string(doc["fault_address"].GetString()), "0x0000000000000010");
    }
    // Every file of "crashfiles" is copied as it was at the crash.
    EXPECT_EQ(ReadFileBytes((report / "vexdownloader.log").string()), box.Log());
    EXPECT_EQ(ReadFileBytes((report / "info.json").string()),
              ReadFileBytes((box.RunFolder() / "info.json").string()));
    EXPECT_EQ(LiveHandlersWatching(run.pid), 0);
  }
}

// A second fault while the hooks run (here in a vectored handler, before the
// filter) must still end the process with 255, not by the signal.
TEST(CrashProcess, FaultInsideTheHooksEndsWithStatus255) {
  for (const char* mode : {"hooksegv", "hookabort"}) {
    SCOPED_TRACE(mode);
    CrashSandbox box;
    ProbeRun run = box.Run(kBin + "/crash_probe", {mode});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.termSignal, 0);
    EXPECT_EQ(run.exitCode, 255);
  }
}

// The time code of the run that process `pid` watches over, read from its
// handler's command line as any local user can; empty when it does not show
// within 60 s.
std::string TimeCodeOfHandlerFor(int pid) {
  std::string needle = std::string("--engine_pid") + '\0' + std::to_string(pid) + '\0';
  const std::string key = std::string("--time_code") + '\0';
  for (int i = 0; i < 3000; ++i) {
    for (const fs::path& folder : ProcessFolders()) {
      std::string cmdline = ReadFileBytes((folder / "cmdline").string());
      size_t at = cmdline.find(key);
      if (cmdline.find(needle) == std::string::npos || at == std::string::npos) continue;
      size_t start = at + key.size();
      return cmdline.substr(start, cmdline.find('\0', start) - start);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

// Another local user prepares the shared temporary folder for the victim's
// next crash: the runs parent is theirs (or, staged without root, open to
// everyone), and once the run's time code shows they make its run folder
// with the crash files planted as links to the victim's files. The crash
// must leave every victim file and the planted folders as they were and put
// its data into the private fallback.
TEST(CrashProcess, CrashDataIsNeverWrittenIntoAnotherUsersFolders) {
  CrashSandbox box;
  fs::path shared = box.temp();
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  OpenPathForOthers(shared.string());
  fs::path runtime = box.work().parent_path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, kFolderMode);
  fs::path home = box.work().parent_path() / "home";
  fs::create_directories(home);
  OpenPathForOthers(home.string());
  const char* const kCrashFiles[] = {"~crashed", "info.json", "datafile.json"};
  for (const char* file : kCrashFiles) WriteFileBytes((home / (std::string(".victim") + file)).string(), "victim data\n");

  fs::path vendor = shared / "Brevandyne";
  fs::path parent = box.runsParent();
  auto stageFolders = [&] {
    std::error_code error;
    fs::create_directories(parent, error);
    fs::permissions(vendor, fs::perms::all, error);
    fs::permissions(parent, fs::perms::all, error);
    return error ? 1 : 0;
  };
  if (CanSwitchUsers()) {
    ASSERT_EQ(RunAsUser(kOtherUid, kOtherGid, stageFolders), 0);
  } else {
    ASSERT_EQ(stageFolders(), 0);
  }

  fs::path staged = box.work().parent_path() / "staged";
  BackgroundProcess process;
  ASSERT_TRUE(process.Start({kBin + "/crash_probe", "segv"}, box.work().string(),
                            box.Env({{"XDG_RUNTIME_DIR", runtime.string()},
                                     {"VEX_PROBE_AWAIT_FILE", staged.string()},
                                     kAwaitHandler}),
                            (box.work().parent_path() / "probe.out").string()));
  std::string timeCode = TimeCodeOfHandlerFor(process.pid());
  ASSERT_EQ(timeCode.size(), 18u);
  auto plant = [&] {
    std::error_code error;
    fs::create_directory(parent / timeCode, error);
    for (const char* file : kCrashFiles) {
      fs::create_symlink(home / (std::string(".victim") + file), parent / timeCode / file, error);
    }
    return error ? 1 : 0;
  };
  int planted = CanSwitchUsers() ? RunAsUser(kOtherUid, kOtherGid, plant) : plant();
  std::set<std::string> attackerTree;
  for (const auto& entry : fs::recursive_directory_iterator(vendor)) attackerTree.insert(entry.path().string());
  WriteFileBytes(staged.string(), "");
  int status = 0;
  bool ended = process.Wait(120000, &status);
  if (!ended) process.Stop();
  ASSERT_EQ(planted, 0);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);

  for (const char* file : kCrashFiles) {
    EXPECT_EQ(ReadFileBytes((home / (std::string(".victim") + file)).string()), "victim data\n") << file;
  }
  std::set<std::string> after;
  for (const auto& entry : fs::recursive_directory_iterator(vendor)) after.insert(entry.path().string());
  EXPECT_EQ(after, attackerTree);
  // The runs parent, the run folder and the planted links.
  EXPECT_EQ(attackerTree.size(), 2u + std::size(kCrashFiles));

  fs::path fallbackRun = runtime / kProduct / timeCode;
  for (const fs::path& folder : {runtime / "Brevandyne", runtime / kProduct, fallbackRun}) {
    EXPECT_EQ(ModeOf(folder), kFolderMode) << folder;
  }
  for (const char* file : kCrashFiles) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fallbackRun / file))) << file;
    EXPECT_EQ(ModeOf(fallbackRun / file), kFileMode) << file;
  }
  EXPECT_NE(ReadFileBytes((fallbackRun / "info.json").string()).find("\"exception_code\":3221225477,"),
            std::string::npos);
  std::string log = box.Log();
  EXPECT_EQ(CountOf(log, "][WARNING][      EXTCH]: The crash data folder [" + vendor.string() +
                             "] can't be used safely. It is left untouched; this run's crash data goes to [" +
                             fallbackRun.string() + "].\r\n"),
            1u)
      << log;
  fs::path report = box.ReportFolder();
  ASSERT_FALSE(report.empty());
  ExpectPrivateReport(report);
  EXPECT_EQ(ReadFileBytes((report / "info.json").string()), ReadFileBytes((fallbackRun / "info.json").string()));
}

// The handler process watching `pid` once it waits on the shared mutex; -1
// when none does within 60 s.
int WaitingHandlerOf(int pid) {
  std::string needle = std::string("--engine_pid") + '\0' + std::to_string(pid) + '\0';
  for (int i = 0; i < 3000; ++i) {
    for (const fs::path& folder : ProcessFolders()) {
      if (ReadFileBytes((folder / "cmdline").string()).find(needle) == std::string::npos) continue;
      if (ReadFileBytes((folder / "maps").string()).find("/namedMutex-") != std::string::npos) {
        return std::stoi(folder.filename().string());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// A handler that is stopped through the whole hand-over misses the
// process's memory (nothing keeps it readable once the process has ended),
// but when it runs again it still reports the run folder's files, whether
// it then finds the mutex free or its wait timed out on a process that is
// gone.
TEST(CrashProcess, HandlerThatMissedTheHandOverReportsTheFiles) {
  CrashSandbox box;
  fs::path go = box.work().parent_path() / "go";
  BackgroundProcess process;
  ASSERT_TRUE(process.Start({kBin + "/crash_probe", "segv"}, box.work().string(),
                            box.Env({kAwaitHandler, {"VEX_PROBE_AWAIT_FILE", go.string()}}),
                            (box.work().parent_path() / "probe.out").string()));
  int handler = WaitingHandlerOf(process.pid());
  ASSERT_GT(handler, 0);
  ASSERT_EQ(kill(handler, SIGSTOP), 0);
  WriteFileBytes(go.string(), "");
  int status = 0;
  bool ended = process.Wait(60000, &status);
  kill(handler, SIGCONT);
  if (!ended) process.Stop();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
  // The handler, not the probe: the probe's pid is forgotten once reaped.
  auto handlerEnded = [&] {
    std::string stat = ReadFileBytes("/proc/" + std::to_string(handler) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
  };
  EXPECT_TRUE(WaitUntil(handlerEnded, 15000));

  fs::path report = box.ReportFolder();
  ASSERT_FALSE(report.empty());
  rapidjson::Document doc;
  std::string text = ReadFileBytes((report / "report.json").string());
  doc.Parse(text.c_str());
  ASSERT_TRUE(!doc.HasParseError() && doc.HasMember("error") && doc["error"].IsString()) << text;
  EXPECT_EQ(ReadFileBytes((report / "info.json").string()), ReadFileBytes((box.RunFolder() / "info.json").string()));
  EXPECT_EQ(ReadFileBytes((report / "vexdownloader.log").string()), box.Log());
  ExpectPrivateReport(report);
}

// A handler that starts or wakes after the crashed process and its mutex
// are gone still reports the run folder's files; one for a run that did
// not crash (no "~crashed") writes nothing.
TEST(CrashProcess, LateHandlerReportsOnlyACrashedRun) {
  for (bool crashed : {true, false}) {
    SCOPED_TRACE(crashed);
    CrashSandbox box;
    fs::path run = box.runsParent() / "20260101-000000000";
    fs::create_directories(run);
    fs::create_directories(box.crashReports());
    WriteFileBytes((run / "info.json").string(), "{}");
    WriteFileBytes((run / "datafile.json").string(),
                   "{\"crashfiles\": [{\"zipname\": \"info.json\", \"fullpath\": \"" + (run / "info.json").string() +
                       "\"}]}");
    if (crashed) WriteFileBytes((run / "~crashed").string(), "");
    ProcessResult result = RunProcess(
        {kBin + "/hlrCrashHandler", "--engine_pid", "999999999", "--exception_info_addr", "4096",
         "--shared_mutex_name", "namedMutex-gone-" + std::to_string(getpid()), "--folder_crashreport",
         box.crashReports().string(), "--folder_temp", run.string(), "--fullpath_datafile",
         (run / "datafile.json").string(), "--time_code", "20260101-000000000"},
        box.work().string());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    fs::path report = box.ReportFolder();
    if (!crashed) {
      EXPECT_TRUE(report.empty());
      continue;
    }
    ASSERT_FALSE(report.empty());
    std::string text = ReadFileBytes((report / "report.json").string());
    EXPECT_NE(text.find("the crashed process ended before its exception information could be read"),
              std::string::npos)
        << text;
    EXPECT_EQ(ReadFileBytes((report / "info.json").string()), "{}");
    ExpectPrivateReport(report);
  }
}

TEST(CrashProcess, HandlerFindsTheLogAfterTheProcessMoved) {
  CrashSandbox box;
  ProbeRun run = box.Run(kBin + "/crash_probe", {"moved"}, {kAwaitHandler});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 255);
  fs::path report = box.ReportFolder();
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(ReadFileBytes((report / "vexdownloader.log").string()), box.Log());
  rapidjson::Document doc;
  std::string text = ReadFileBytes((report / "report.json").string());
  doc.Parse(text.c_str());
  ASSERT_TRUE(!doc.HasParseError() && doc.HasMember("thread_id")) << text;
  EXPECT_EQ(std::to_string(doc["thread_id"].GetUint()), ReadFileBytes((box.work() / "moved/fault_thread.txt").string()));
}

TEST(CrashProcess, MissingHandlerStillLeavesTheCrashFiles) {
  CrashSandbox box;
  std::string probe = box.Install("crash_probe", "");
  ProbeRun run = box.Run(probe, {"segv"});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 255);
  ExpectClientFiles(box, 3221225477u);
  std::string handler = (fs::path(probe).parent_path() / "hlrCrashHandler").string();
  std::string log = box.Log();
  EXPECT_EQ(CountOf(log, "][  ERROR][      EXTCH]: The external crash handler exec at [" + handler +
                             "] hasn't been found.\r\n"),
            1u)
      << log;
  EXPECT_EQ(CountOf(log, "][  ERROR][      EXTCH]: Failed to start crash handler\r\n"), 1u) << log;
  EXPECT_TRUE(box.ReportFolder().empty());
}

TEST(CrashProcess, HandlerThatExitsAtOnceIsRestartedFiveTimes) {
  CrashSandbox box;
  std::string probe = box.Install("crash_probe", "crash_handler_standin");
  EnvList env = box.Env({{"VEX_STANDIN_MODE", "exit"}, {"VEX_STANDIN_RECORD", box.record().string()}});
  BackgroundProcess process;
  ASSERT_TRUE(process.Start({probe, "exit", "120000"}, box.work().string(), env));
  const std::string last = "Crash handler app isn't running. Maximum attempts reached. Clearing the thread.\r\n";
  bool gaveUp = WaitUntil([&] { return box.Log().find(last) != std::string::npos; }, 90000);
  std::string runFolder = box.RunFolder().filename().string();
  // The monitor removes the mutex's name once it has given up.
  bool removed = WaitUntil([&] { return !MutexNameExists(runFolder); }, 15000);
  process.Stop();
  ASSERT_TRUE(gaveUp) << box.Log();
  EXPECT_TRUE(removed);

  std::string log = box.Log();
  size_t at = 0;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    std::string warning = "][WARNING][      EXTCH]: Crash handler app isn't running. Attempting to restart it ( " +
                          std::to_string(attempt) + " / 5 attempt(s) ).\r\n";
    size_t found = log.find(warning, at);
    ASSERT_NE(found, std::string::npos) << warning << log;
    at = found;
  }
  EXPECT_NE(log.find("][  ERROR][      EXTCH]: " + last, at), std::string::npos);
  EXPECT_EQ(CountOf(log, "Attempting to restart it"), 5u);

  // Six starts, every one with the same command line.
  std::istringstream starts(ReadFileBytes(box.record().string()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(starts, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u);
  for (const std::string& line : lines) EXPECT_EQ(line, lines.front());
  EXPECT_NE(lines.front().find("|--time_code|" + runFolder + "|"), std::string::npos) << lines.front();
}

TEST(CrashProcess, HandlerThatNeverReleasesOnlyDelaysTheEnd) {
  CrashSandbox box;
  std::string probe = box.Install("crash_probe_short_wait", "crash_handler_standin");
  ProbeRun run = box.Run(probe, {"segv"},
                         {{"VEX_STANDIN_MODE", "hold"}, {"VEX_STANDIN_RECORD", box.record().string()}, kAwaitHandler});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_NE(ReadFileBytes(box.record().string()).find("\nholding\n"), std::string::npos);
  // The stand-in lets go once the crashed process is gone.
  EXPECT_TRUE(WaitUntil([&] { return LiveHandlersWatching(run.pid) == 0; }, 10000));
}

TEST(CrashProcess, NormalExitLeavesNoHandlerAndNoSharedMemory) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  // The probe stays long enough for the handler to be waiting; the
  // downloader without a configuration ends at once.
  const Case cases[] = {{"crash_probe", {"exit", "1000"}}, {"vexdownloader", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    CrashSandbox box;
    ProbeRun run = box.Run(kBin + "/" + c.program, c.args);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0);
    std::string timeCode = box.RunFolder().filename().string();
    ASSERT_EQ(timeCode.size(), 18u);
    EXPECT_TRUE(WaitUntil([&] { return LiveHandlersWatching(run.pid) == 0; }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return !MutexNameExists(timeCode); }, 10000));
    EXPECT_TRUE(box.ReportFolder().empty());
    EXPECT_FALSE(fs::exists(box.RunFolder() / "~crashed"));
    // The crash-reports tree is in place for the handler.
    for (const char* sub : {"fulldump", "uploaded", "uploaded/failed_attempts"}) {
      EXPECT_TRUE(fs::is_directory(box.crashReports() / sub)) << sub;
    }
    EXPECT_EQ(CountOf(box.Log(), "EXTCH"), 0u) << box.Log();
  }
}

TEST(CrashProcess, ProcessesStartedTogetherGetTheirOwnRunFolders) {
  CrashSandbox box;
  constexpr int kProcesses = 8;
  std::vector<std::unique_ptr<BackgroundProcess>> processes;
  for (int i = 0; i < kProcesses; ++i) {
    processes.push_back(std::make_unique<BackgroundProcess>());
    fs::path cwd = box.work() / std::to_string(i);
    fs::create_directories(cwd);
    ASSERT_TRUE(processes.back()->Start({kBin + "/crash_probe", "exit", "500"}, cwd.string(), box.Env()));
  }
  for (auto& process : processes) {
    int status = 0;
    EXPECT_TRUE(process->Wait(60000, &status));
  }
  std::set<std::string> runFolders;
  for (const auto& entry : fs::directory_iterator(box.runsParent())) runFolders.insert(entry.path().filename().string());
  EXPECT_EQ(runFolders.size(), static_cast<size_t>(kProcesses));
  for (const std::string& timeCode : runFolders) {
    EXPECT_TRUE(WaitUntil([&] { return !MutexNameExists(timeCode); }, 10000)) << timeCode;
  }
}

TEST(CrashProcess, SecondStartOnlyWarns) {
  CrashSandbox box;
  ProbeRun run = box.Run(kBin + "/crash_probe", {"twice"});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(CountOf(box.Log(), "][WARNING][      EXTCH]: Attempted to initialize crash handler more than once\r\n"),
            1u);
  EXPECT_EQ(CountOf(box.Log(), "ERROR"), 0u) << box.Log();
  // Ended at once, maybe before the monitor thread made the mutex: no name
  // may be left either way.
  std::string timeCode = box.RunFolder().filename().string();
  EXPECT_TRUE(WaitUntil([&] { return !MutexNameExists(timeCode); }, 10000));
}

// The run of a victim user (an otherwise unused uid when the test runs as
// root, else the test's own user) beside an attacker, another local user.
constexpr uid_t kVictimUid = 65532;
constexpr gid_t kVictimGid = 65532;

// A local user who claims the names a victim's crash client will try: the
// old shared-memory names "namedMutex-<time code>" for every time code of
// the next 30 s, all hard links to one robust mutex the attacker holds
// locked for as long as it lives, and the victim's per-user folder of names
// in /dev/shm, made before the victim made it and open to everyone.
// Without root, the attacker is the test's own user, and the folder counts
// as foreign because others may write into it.
class NameSquatter {
 public:
  explicit NameSquatter(uid_t victim) : folder_("/dev/shm/named-mutexes-" + std::to_string(victim)) {
    object_ = "/dev/shm/vexTest-squat-" + std::to_string(getpid());
    std::time_t now = std::time(nullptr);
    for (int ms = -1000; ms < 30000; ++ms) {
      std::time_t second = now + (ms < 0 ? -1 : ms / 1000);
      std::tm utc {};
      gmtime_r(&second, &utc);
      char code[32];
      std::strftime(code, sizeof code, "%Y%m%d-%H%M%S", &utc);
      links_.push_back("/dev/shm/namedMutex-" + std::string(code) + Milliseconds((ms + 1000) % 1000));
    }
  }
  ~NameSquatter() { Stop(); }
  NameSquatter(const NameSquatter&) = delete;
  NameSquatter& operator=(const NameSquatter&) = delete;

  // True once every name is claimed and the mutex is held.
  bool Start() {
    struct stat st {};
    if (!CanSwitchUsers() && lstat(folder_.c_str(), &st) == 0) {
      // The test user's own folder from earlier runs: opened to everyone.
      restoreFolderMode_ = true;
      chmod(folder_.c_str(), 0777);
    } else if (CanSwitchUsers()) {
      fs::remove_all(folder_);
    }
    int ready[2];
    if (pipe(ready) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (CanSwitchUsers() && (setgid(kOtherGid) != 0 || setuid(kOtherUid) != 0)) _exit(1);
      _exit(Squat(ready[1]));
    }
    close(ready[1]);
    char byte = 0;
    bool started = pid_ > 0 && read(ready[0], &byte, 1) == 1 && byte == '1';
    close(ready[0]);
    return started;
  }

  // The claimed names are all still there, and the folder is the attacker's.
  bool Untouched() const {
    struct stat st {};
    if (lstat(folder_.c_str(), &st) != 0 || (st.st_mode & 0777) != 0777) return false;
    if (CanSwitchUsers() && st.st_uid != kOtherUid) return false;
    if (lstat(object_.c_str(), &st) != 0) return false;
    nlink_t planted = st.st_nlink;
    size_t found = 0;
    for (const std::string& link : links_) {
      struct stat name {};
      if (lstat(link.c_str(), &name) == 0 && name.st_ino == st.st_ino) ++found;
    }
    return planted > links_.size() / 2 && found + 1 == planted;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    struct stat object {};
    if (lstat(object_.c_str(), &object) == 0) {
      for (const std::string& link : links_) {
        struct stat name {};
        if (lstat(link.c_str(), &name) == 0 && name.st_ino == object.st_ino) unlink(link.c_str());
      }
    }
    unlink(object_.c_str());
    if (restoreFolderMode_) {
      chmod(folder_.c_str(), 0700);
      restoreFolderMode_ = false;
    } else if (CanSwitchUsers()) {
      std::error_code error;
      fs::remove_all(folder_, error);
    }
  }

 private:
  // The layout the shared-memory mutex had: the mutex, then a ready flag.
  struct OldSharedMutex {
    pthread_mutex_t mutex;
    volatile int ready;
  };

  static std::string Milliseconds(int ms) {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", ms);
    return text;
  }

  // In the forked attacker: system calls only.
  int Squat(int ready) {
    umask(0);
    int fd = open(object_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || ftruncate(fd, sizeof(OldSharedMutex)) != 0) return 2;
    void* mapping = mmap(nullptr, sizeof(OldSharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) return 3;
    auto* shared = static_cast<OldSharedMutex*>(mapping);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (pthread_mutex_init(&shared->mutex, &attr) != 0 || pthread_mutex_lock(&shared->mutex) != 0) return 4;
    shared->ready = 1;
    // A name some other run on the machine holds right now stays its own.
    for (const std::string& link : links_) {
      if (::link(object_.c_str(), link.c_str()) != 0 && errno != EEXIST) return 5;
    }
    if (!restoreFolderMode_ && mkdir(folder_.c_str(), 0777) != 0) return 6;
    // Names inside it as well, for a victim that would use the folder.
    for (size_t i = 0; i < 100; ++i) {
      std::string inside = folder_ + links_[i].substr(links_[i].rfind('/'));
      int planted = open(inside.c_str(), O_RDWR | O_CREAT, 0666);
      if (planted >= 0) close(planted);
    }
    if (write(ready, "1", 1) != 1) return 7;
    for (;;) pause();
  }

  std::string folder_;
  std::string object_;
  std::vector<std::string> links_;
  pid_t pid_ = -1;
  bool restoreFolderMode_ = false;
};

// A sandbox the victim's processes may use: its folders are the victim's,
// and home and cache folders of the victim's own are added.
struct VictimRun {
  uid_t uid = CanSwitchUsers() ? kVictimUid : geteuid();
  CrashSandbox box;
  fs::path root = box.work().parent_path();
  fs::path home = root / "home";

  VictimRun() {
    fs::create_directories(home);
    OpenPathForOthers(box.work().string());
    if (CanSwitchUsers()) {
      for (const fs::path& folder : {box.work(), box.temp(), box.data(), home}) {
        GiveToUser(folder.string(), kVictimUid, kVictimGid);
      }
    }
  }

  // A folder of the attacker's (or, without root, one open to everyone).
  fs::path AttackerFolder(const char* name) const {
    fs::path folder = root / name;
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all);
    if (CanSwitchUsers()) GiveToUser(folder.string(), kOtherUid, kOtherGid);
    return folder;
  }

  ProbeRun Run(const std::vector<std::string>& args, const EnvList& env) {
    std::vector<std::string> argv;
    if (CanSwitchUsers()) argv = AsUserArgv(kVictimUid, kVictimGid);
    argv.push_back(kBin + "/crash_probe");
    argv.insert(argv.end(), args.begin(), args.end());
    BackgroundProcess process;
    ProbeRun run;
    EnvList all = box.Env(env);
    all.push_back({"HOME", home.string()});
    if (!process.Start(argv, box.work().string(), all, (root / "probe.out").string())) return run;
    run.pid = process.pid();
    int status = 0;
    run.ended = process.Wait(120000, &status);
    if (!run.ended) {
      process.Stop();
      return run;
    }
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.termSignal = WTERMSIG(status);
    return run;
  }
};

// Whatever another user claimed, the victim's fault is handed over to the
// handler, which reads the crashed process and reports it. With no private
// place for names left at all, the run says so in one error and goes on.
// (One test: a second squatter could not claim the same names beside it.)
TEST(CrashProcess, NamesAnotherUserClaimedDoNotStopTheHandOver) {
  struct Case {
    const char* name;
    bool attackersRuntimeFolder;  // else no runtime folder is set
  };
  const Case cases[] = {{"no runtime folder", false}, {"the attacker's runtime folder", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VictimRun victim;
    std::string runtime = c.attackersRuntimeFolder ? victim.AttackerFolder("runtime").string() : "";
    NameSquatter squatter(victim.uid);
    ASSERT_TRUE(squatter.Start());
    ProbeRun run = victim.Run({"segv"}, {{"XDG_RUNTIME_DIR", runtime},
                                         {"XDG_CACHE_HOME", (victim.home / ".cache").string()},
                                         kAwaitHandler});
    bool untouched = squatter.Untouched();
    squatter.Stop();
    SCOPED_TRACE("probe output: " + ReadFileBytes((victim.root / "probe.out").string()));
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(untouched);
    std::string log = victim.box.Log();
    EXPECT_EQ(CountOf(log, "[  ERROR][      EXTCH]"), 0u) << log;
    fs::path report = victim.box.ReportFolder();
    ASSERT_FALSE(report.empty()) << log;
    rapidjson::Document doc;
    std::string text = ReadFileBytes((report / "report.json").string());
    doc.Parse(text.c_str());
    ASSERT_TRUE(!doc.HasParseError() && doc.HasMember("thread_id")) << text;
    EXPECT_EQ(std::to_string(doc["thread_id"].GetUint()),
              ReadFileBytes((victim.box.work() / "fault_thread.txt").string()));
    EXPECT_EQ(doc["exception_code"].GetUint(), 3221225477u);
    // The names went to the victim's cache, and are gone again.
    fs::path names = victim.home / ".cache" / "named-mutexes";
    EXPECT_EQ(ModeOf(names), kFolderMode);
    EXPECT_TRUE(fs::is_empty(names));
  }

  SCOPED_TRACE("no private place");
  VictimRun victim;
  std::string runtime = victim.AttackerFolder("runtime").string();
  std::string cache = victim.AttackerFolder("cache").string();
  NameSquatter squatter(victim.uid);
  ASSERT_TRUE(squatter.Start());
  ProbeRun run = victim.Run({"exit", "1000"}, {{"XDG_RUNTIME_DIR", runtime}, {"XDG_CACHE_HOME", cache}});
  squatter.Stop();
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0);
  std::string log = victim.box.Log();
  EXPECT_EQ(CountOf(log, "][  ERROR][      EXTCH]: Failed to create the shared mutex [namedMutex-"), 1u) << log;
  EXPECT_EQ(CountOf(log, "] ( Code 5 ).\r\n"), 1u) << log;
}

}  // namespace
