// Whole-process tests of the crash path on Windows: the probe faults with
// the exception codes Windows gives, hlrCrashHandler.exe (or a stand-in)
// takes over, and the files, the exit code and the report are checked.
//
// Each run gets its own temporary folder (TMP and TEMP), so its run folder
// is private. The crash-reports folder is the user's local application-data
// folder, which no environment variable moves: a run's report is the
// folder "<time code>-<pid>" there, and the test removes it afterwards.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "log/text.h"
#include "crash/probe/handler_wait.h"
#include "platform/process.h"
#include "support/foreign_mutex.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The programs sit beside the test program.
const fs::path kBin = fs::path(platform::ExecutablePath(32768)).parent_path();
const wchar_t kProduct[] = L"Brevandyne\\Hollow Ridge Patch Downloader";
// The probe faults only once the handler waits on the mutex.
const std::pair<std::string, std::string> kAwaitHandler = {"VEX_PROBE_AWAIT_HANDLER", "1"};
constexpr int kCrashExitCode = -1;  // 0xFFFFFFFF

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string Utf8(const fs::path& path) { return ToUtf8(path.wstring()); }

struct ProbeRun {
  int pid = -1;
  bool ended = false;
  int exitCode = 0;
};

// A scratch home for one run: the probe's working directory and its
// temporary folder.
class CrashSandbox {
 public:
  explicit CrashSandbox(std::wstring tempName = L"tmp") : tempName_(std::move(tempName)) {
    fs::create_directories(work());
    fs::create_directories(temp());
  }
  ~CrashSandbox() {
    std::error_code error;
    for (const fs::path& report : reports_) fs::remove_all(report, error);
  }
  CrashSandbox(const CrashSandbox&) = delete;
  CrashSandbox& operator=(const CrashSandbox&) = delete;

  fs::path root() const { return fs::path(dir_.wpath()); }
  fs::path work() const { return root() / L"work"; }
  fs::path temp() const { return root() / tempName_; }
  fs::path runsParent() const { return temp() / kProduct; }
  fs::path record() const { return root() / L"standin.txt"; }
  static fs::path crashReports() { return fs::path(platform::LocalAppDataFolder()) / kProduct / L"crash_reports"; }

  // Copies `program` into a folder of its own as the downloader would be
  // installed, with `handler` (if any) beside it as hlrCrashHandler.exe.
  fs::path Install(const std::wstring& program, const std::wstring& handler) {
    fs::path folder = root() / L"install";
    fs::create_directories(folder);
    fs::copy_file(kBin / program, folder / program, fs::copy_options::overwrite_existing);
    if (!handler.empty()) {
      fs::copy_file(kBin / handler, folder / L"hlrCrashHandler.exe", fs::copy_options::overwrite_existing);
    }
    return folder / program;
  }

  EnvList Env(const EnvList& extra = {}) const {
    EnvList env = {{"TMP", Utf8(temp())}, {"TEMP", Utf8(temp())}};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  ProbeRun Run(const fs::path& exe, const std::vector<std::string>& args, const EnvList& extra = {},
               int timeoutMs = 90000) {
    std::vector<std::string> argv = {Utf8(exe)};
    argv.insert(argv.end(), args.begin(), args.end());
    BackgroundProcess process;
    ProbeRun run;
    // No output file: a child that inherits no handle of ours cannot keep
    // the test runner's output pipe open after the test has ended.
    if (!process.Start(argv, Utf8(work()), Env(extra))) return run;
    run.pid = process.pid();
    int status = 0;
    run.ended = process.Wait(timeoutMs, &status);
    if (!run.ended) {
      process.Stop();
      return run;
    }
    run.exitCode = status;
    return run;
  }

  // The one run folder the probe created.
  fs::path RunFolder() const {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(runsParent(), error)) {
      if (entry.is_directory()) found.push_back(entry.path());
    }
    return found.size() == 1 ? found.front() : fs::path();
  }
  // The report the handler wrote for process `pid`, empty when none; it is
  // removed when the sandbox goes.
  fs::path ReportFolder(int pid) {
    std::wstring suffix = L"-" + std::to_wstring(pid);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(crashReports(), error)) {
      std::wstring name = entry.path().filename().wstring();
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        reports_.insert(entry.path());
        return entry.path();
      }
    }
    return {};
  }
  std::string Log() const { return ReadFileBytes(Utf8(work() / L"vexdownloader.log")); }
  // What the stand-in recorded (in text mode: without the carriage returns).
  std::string Record() const {
    std::string text = ReadFileBytes(Utf8(record()));
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  }

 private:
  std::wstring tempName_;
  TempDir dir_;
  std::set<fs::path> reports_;
};

// Handler processes still running that process `pid` started.
int LiveHandlersOf(int pid) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  int count = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != static_cast<DWORD>(pid)) continue;
    if (lstrcmpiW(entry.szExeFile, L"hlrCrashHandler.exe") == 0) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// Accepts connections on a loopback port and never answers: a game-variables
// request to it keeps the downloader waiting.
class SilentServer {
 public:
  SilentServer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    if (socket_ == INVALID_SOCKET || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(socket_, 8) != 0 || getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    WSACleanup();
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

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

std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '/') {
      out += "\\/";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ExpectedDataFile(const fs::path& runFolder) {
  return "{\r\n\"session_id\": 0,\r\n\"dcontext_gameexe\": \"vexdownloader\",\r\n\"crashfiles\": [\r\n"
         "{\r\n\"zipname\": \"vexdownloader.log\",\r\n\"fullpath\": \"vexdownloader.log\",\r\n"
         "\"mark_delete\": false,\r\n\"archive_target\": \"all_dumps\",\r\n\"priority\": \"high\"},\r\n"
         "{\r\n\"zipname\": \"info.json\",\r\n\"fullpath\": \"" +
         JsonEscaped(Utf8(runFolder / L"info.json")) +
         "\",\r\n\"mark_delete\": false,\r\n\"archive_target\": \"all_dumps\",\r\n\"priority\": \"mandatory\"}]\r\n"
         "}\r\n";
}

// The files the client leaves in the run folder at every fault.
void ExpectClientFiles(const CrashSandbox& box, const std::string& exe, uint32_t exceptionCode) {
  fs::path run = box.RunFolder();
  ASSERT_FALSE(run.empty());
  std::string info = ReadFileBytes(Utf8(run / L"info.json"));
  EXPECT_EQ(info.rfind("{\"changelist\":", 0), 0u) << info;
  EXPECT_NE(info.find("\"executable_name\":\"" + exe + "\","), std::string::npos) << info;
  EXPECT_NE(info.find("\"exception_code\":" + std::to_string(exceptionCode) + ","), std::string::npos) << info;
  EXPECT_EQ(info.find('\n'), std::string::npos);
  EXPECT_TRUE(fs::exists(run / L"~crashed"));
  EXPECT_EQ(fs::file_size(run / L"~crashed"), 0u);
  std::string data = ReadFileBytes(Utf8(run / L"datafile.json"));
  size_t id = data.find("\"session_id\": ");
  if (id != std::string::npos) {
    size_t end = data.find(',', id);
    data.replace(id, end - id, "\"session_id\": 0");
  }
  EXPECT_EQ(data, ExpectedDataFile(run));
  std::string log = box.Log();
  const std::string closing = "== Closing the logfile ==\r\n";
  ASSERT_GE(log.size(), closing.size());
  EXPECT_EQ(log.substr(log.size() - closing.size()), closing);
}

// The handler's report of a fault, against what the probe noted.
void ExpectReport(CrashSandbox& box, const ProbeRun& run, uint32_t exceptionCode, int signal,
                  const std::string& faultAddress) {
  fs::path report = box.ReportFolder(run.pid);
  ASSERT_FALSE(report.empty());
  rapidjson::Document doc;
  std::string text = ReadFileBytes(Utf8(report / L"report.json"));
  doc.Parse(text.c_str());
  ASSERT_FALSE(doc.HasParseError()) << text;
  ASSERT_TRUE(doc.HasMember("thread_id") && doc.HasMember("exception_code")) << text;
  EXPECT_EQ(std::to_string(doc["thread_id"].GetUint()), ReadFileBytes(Utf8(box.work() / L"fault_thread.txt")));
  EXPECT_EQ(doc["exception_code"].GetUint(), exceptionCode);
  EXPECT_EQ(doc["signal"].GetInt(), signal);
  EXPECT_EQ(doc["client_pointers"].GetUint(), 1u);
  EXPECT_EQ(doc["engine_pid"].GetInt(), run.pid);
  // Byte 4 of the block points at byte 16 of it.
  uint64_t block = std::stoull(doc["exception_info_addr"].GetString(), nullptr, 16);
  EXPECT_EQ(std::stoull(doc["exception_pointers_address"].GetString(), nullptr, 16), block + 16);
  ASSERT_TRUE(doc["registers"].IsObject());
  EXPECT_TRUE(doc["registers"].HasMember("rip"));
  if (!faultAddress.empty()) {
    EXPECT_EQ(std::string(doc["fault_address"].GetString()), faultAddress);
  }
  // Every file of "crashfiles" is copied as it was at the crash.
  EXPECT_EQ(ReadFileBytes(Utf8(report / L"vexdownloader.log")), box.Log());
  EXPECT_EQ(ReadFileBytes(Utf8(report / L"info.json")), ReadFileBytes(Utf8(box.RunFolder() / L"info.json")));
}

// The probe faults in `mode` once its handler waits: the run ends with -1,
// the client's files are in place and the handler reported the fault.
void ExpectHandedOver(CrashSandbox& box, const char* mode, uint32_t exceptionCode, int signal,
                      const std::string& faultAddress) {
  ProbeRun run = box.Run(kBin / L"crash_probe.exe", {mode}, {kAwaitHandler});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, kCrashExitCode);
  ExpectClientFiles(box, "crash_probe.exe", exceptionCode);
  ExpectReport(box, run, exceptionCode, signal, faultAddress);
  EXPECT_TRUE(WaitUntil([&] { return LiveHandlersOf(run.pid) == 0; }, 10000));
}

struct FaultCase {
  const char* mode;
  uint32_t exceptionCode;
  int signal;  // the C runtime's signal of the code
  const char* faultAddress;
};

const FaultCase kFaults[] = {
    {"segv", 0xC0000005u, 11, "0x0000000000000010"},  // the address written to
    {"divzero", 0xC0000094u, 8, ""},
    {"illegal", 0xC000001Du, 4, ""},
    {"breakpoint", 0x80000003u, 5, ""},
    {"abort", 0xC0000409u, 22, ""},  // abort() raised through SIGABRT
    {"heap", 0xC0000374u, 22, ""},   // raised by the allocation tracker
    {"thread", 0xC0000005u, 11, "0x0000000000000010"},  // on a second thread
};

TEST(CrashProcessWin, EveryFaultIsHandedToTheHandler) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.mode);
    CrashSandbox box;
    ExpectHandedOver(box, c.mode, c.exceptionCode, c.signal, c.faultAddress);
  }
}

// The downloader itself, with hlrCrashHandler.exe beside it, while it waits
// for a game-variables answer: a thread started in it at an address where
// nothing is mapped faults with an access violation.
TEST(CrashProcessWin, AccessViolationInTheDownloaderEndsWithMinusOne) {
  CrashSandbox box;
  SilentServer server;
  ASSERT_GT(server.port(), 0);
  fs::path program = box.Install(L"vexdownloader.exe", L"hlrCrashHandler.exe");
  std::string entry = R"({"project":"P","gvsURL":"http://localhost:)" + std::to_string(server.port()) +
                      R"(/gvs","configId":"cfg","basefilename":"base","vexRestrict":"r","engineVersion":"1.0",)"
                      R"("versionVariable":"ver","cdnURL":"http://localhost:1/cdn","gvsTimeoutMilliseconds":60000,)"
                      R"("gvsConnectTimeoutMilliseconds":60000})";
  WriteFileBytes(Utf8(program.parent_path() / L"vexconfig.json"), R"({"downloadsubconfigs":[)" + entry + "]}");

  BackgroundProcess process;
  ASSERT_TRUE(process.Start({Utf8(program)}, Utf8(box.work()), box.Env({{"VEX_INGEST_HOST", ""}})));
  ASSERT_TRUE(WaitUntil([&] { return HandlerOfIsWaiting(static_cast<uint32_t>(process.pid())); }, 30000));
  HANDLE target = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                  PROCESS_VM_WRITE | PROCESS_VM_READ,
                              FALSE, static_cast<DWORD>(process.pid()));
  ASSERT_NE(target, nullptr);
  DWORD faultingThread = 0;
  HANDLE thread = CreateRemoteThread(target, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(uintptr_t{16}),
                                     nullptr, 0, &faultingThread);
  ASSERT_NE(thread, nullptr);
  CloseHandle(thread);
  CloseHandle(target);
  ProbeRun run;
  run.pid = process.pid();
  int status = 0;
  run.ended = process.Wait(60000, &status);
  run.exitCode = status;
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(static_cast<uint32_t>(run.exitCode), 0xFFFFFFFFu);

  ExpectClientFiles(box, "vexdownloader.exe", 0xC0000005u);
  WriteFileBytes(Utf8(box.work() / L"fault_thread.txt"), std::to_string(faultingThread));
  // Executing at 16: the address that faulted is the one run.
  ExpectReport(box, run, 0xC0000005u, 11, "0x0000000000000010");
  EXPECT_TRUE(WaitUntil([&] { return LiveHandlersOf(run.pid) == 0; }, 10000));
}

TEST(CrashProcessWin, StackOverflowIsHandedToTheHandler) {
  if (UnderWine()) {
    GTEST_SKIP() << "Wine limit: Wine ends a thread whose stack overflows before any exception handler runs "
                    "(no room for the exception frame below the guard page, SetThreadStackGuarantee is not "
                    "honoured), so the process never reaches its filter";
  }
  CrashSandbox box;
  ExpectHandedOver(box, "overflow", 0xC00000FDu, 11, "");
}

// Characters that no single code page holds together in the folders of the
// crash data: wide all the way to the handler's copies.
TEST(CrashProcessWin, FoldersBeyondTheCodePageReachTheReport) {
  CrashSandbox box(L"tmp-\u0416\u0151\u4E2D");
  ExpectHandedOver(box, "segv", 0xC0000005u, 11, "0x0000000000000010");
}

// A second fault while the hooks run (here in a vectored handler, before the
// filter), an access violation or an abort, still ends the process with -1.
TEST(CrashProcessWin, FaultInsideTheHooksEndsWithMinusOne) {
  for (const char* mode : {"hooksegv", "hookabort"}) {
    SCOPED_TRACE(mode);
    CrashSandbox box;
    ProbeRun run = box.Run(kBin / L"crash_probe.exe", {mode}, {}, 60000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, kCrashExitCode);
  }
}

TEST(CrashProcessWin, HandlerFindsTheLogAfterTheProcessMoved) {
  CrashSandbox box;
  ProbeRun run = box.Run(kBin / L"crash_probe.exe", {"moved"}, {kAwaitHandler});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, kCrashExitCode);
  fs::path report = box.ReportFolder(run.pid);
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(ReadFileBytes(Utf8(report / L"vexdownloader.log")), box.Log());
}

TEST(CrashProcessWin, MissingHandlerStillLeavesTheCrashFiles) {
  CrashSandbox box;
  fs::path probe = box.Install(L"crash_probe.exe", L"");
  ProbeRun run = box.Run(probe, {"segv"});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, kCrashExitCode);
  ExpectClientFiles(box, "crash_probe.exe", 0xC0000005u);
  std::string handler = Utf8(probe.parent_path() / L"hlrCrashHandler.exe");
  std::string log = box.Log();
  EXPECT_EQ(CountOf(log, "][  ERROR][      EXTCH]: The external crash handler exec at [" + handler +
                             "] hasn't been found.\r\n"),
            1u)
      << log;
  EXPECT_EQ(CountOf(log, "][  ERROR][      EXTCH]: Failed to start crash handler\r\n"), 1u) << log;
  EXPECT_TRUE(box.ReportFolder(run.pid).empty());
}

TEST(CrashProcessWin, HandlerWithoutVersionResourceIsReported) {
  CrashSandbox box;
  fs::path probe = box.Install(L"crash_probe.exe", L"crash_handler_standin.exe");
  ProbeRun run = box.Run(probe, {"exit"}, {{"VEX_STANDIN_MODE", "exit"}});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0);
  std::string log = box.Log();
  EXPECT_EQ(CountOf(log, "][  ERROR][      EXTCH]: Couldn't retrieve the crash handler's information: '"), 1u) << log;
  // The stand-in has resources but no version: Windows names the missing
  // resource type (1813); Wine reports every image without a version
  // resource as one without resources (1812).
  if (!UnderWine()) {
    EXPECT_NE(log.find("The specified resource type cannot be found in the image file."), std::string::npos) << log;
  }
}

TEST(CrashProcessWin, HandlerThatExitsAtOnceIsRestartedFiveTimes) {
  CrashSandbox box;
  fs::path probe = box.Install(L"crash_probe.exe", L"crash_handler_standin.exe");
  EnvList env = box.Env({{"VEX_STANDIN_MODE", "exit"}, {"VEX_STANDIN_RECORD", Utf8(box.record())}});
  BackgroundProcess process;
  ASSERT_TRUE(process.Start({Utf8(probe), "exit", "120000"}, Utf8(box.work()), env));
  const std::string last = "Crash handler app isn't running. Maximum attempts reached. Clearing the thread.\r\n";
  bool gaveUp = WaitUntil([&] { return box.Log().find(last) != std::string::npos; }, 90000);
  std::string runFolder = Utf8(box.RunFolder().filename());
  process.Stop();
  ASSERT_TRUE(gaveUp) << box.Log();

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
  std::istringstream starts(box.Record());
  std::vector<std::string> lines;
  for (std::string line; std::getline(starts, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u);
  for (const std::string& line : lines) EXPECT_EQ(line, lines.front());
  EXPECT_NE(lines.front().find("|--time_code|" + runFolder + "|"), std::string::npos) << lines.front();
  // The quoted texts of the command line arrive as single arguments.
  EXPECT_NE(lines.front().find("|--project_description_wide|Hollow Ridge"), std::string::npos) << lines.front();
  EXPECT_NE(lines.front().find("|--folder_temp|" + Utf8(box.RunFolder()) + "|"), std::string::npos) << lines.front();
}

TEST(CrashProcessWin, HandlerThatNeverReleasesOnlyDelaysTheEnd) {
  CrashSandbox box;
  fs::path probe = box.Install(L"crash_probe_short_wait.exe", L"crash_handler_standin.exe");
  ProbeRun run = box.Run(
      probe, {"segv"}, {{"VEX_STANDIN_MODE", "hold"}, {"VEX_STANDIN_RECORD", Utf8(box.record())}, kAwaitHandler});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, kCrashExitCode);
  EXPECT_NE(box.Record().find("\nholding\n"), std::string::npos) << box.Record();
  // The stand-in lets go once the crashed process is gone.
  EXPECT_TRUE(WaitUntil([&] { return LiveHandlersOf(run.pid) == 0; }, 10000));
}

TEST(CrashProcessWin, NormalExitLeavesNoHandlerAndNoReport) {
  struct Case {
    const wchar_t* program;
    std::vector<std::string> args;
  };
  // The probe stays long enough for the handler to be waiting; the
  // downloader without a configuration ends at once.
  const Case cases[] = {{L"crash_probe.exe", {"exit", "1500"}}, {L"vexdownloader.exe", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.program));
    CrashSandbox box;
    ProbeRun run = box.Run(kBin / c.program, c.args);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Utf8(box.RunFolder().filename()).size(), 18u);
    // The mutex is abandoned when the process ends: the handler leaves.
    EXPECT_TRUE(WaitUntil([&] { return LiveHandlersOf(run.pid) == 0; }, 10000));
    EXPECT_TRUE(box.ReportFolder(run.pid).empty());
    EXPECT_FALSE(fs::exists(box.RunFolder() / L"~crashed"));
    for (const wchar_t* sub : {L"fulldump", L"uploaded", L"uploaded\\failed_attempts"}) {
      EXPECT_TRUE(fs::is_directory(CrashSandbox::crashReports() / sub)) << Utf8(sub);
    }
    EXPECT_EQ(CountOf(box.Log(), "EXTCH"), 0u) << box.Log();
  }
}

TEST(CrashProcessWin, ProcessesStartedTogetherGetTheirOwnRunFolders) {
  CrashSandbox box;
  constexpr int kProcesses = 6;
  std::vector<std::unique_ptr<BackgroundProcess>> processes;
  for (int i = 0; i < kProcesses; ++i) {
    processes.push_back(std::make_unique<BackgroundProcess>());
    fs::path cwd = box.work() / std::to_wstring(i);
    fs::create_directories(cwd);
    ASSERT_TRUE(processes.back()->Start({Utf8(kBin / L"crash_probe.exe"), "exit", "500"}, Utf8(cwd), box.Env()));
  }
  for (auto& process : processes) {
    int status = 0;
    EXPECT_TRUE(process->Wait(60000, &status));
    EXPECT_EQ(status, 0);
  }
  std::set<std::wstring> runFolders;
  for (const auto& entry : fs::directory_iterator(box.runsParent())) runFolders.insert(entry.path().filename());
  EXPECT_EQ(runFolders.size(), static_cast<size_t>(kProcesses));
}

TEST(CrashProcessWin, SecondStartOnlyWarns) {
  CrashSandbox box;
  ProbeRun run = box.Run(kBin / L"crash_probe.exe", {"twice"});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(CountOf(box.Log(), "][WARNING][      EXTCH]: Attempted to initialize crash handler more than once\r\n"),
            1u);
  EXPECT_EQ(CountOf(box.Log(), "ERROR"), 0u) << box.Log();
}

// Another user of the session made the names of the coming time codes
// first. With a free name among them the run takes it and the fault is
// handed over; with every name taken the run logs one error and goes on,
// never waiting on a mutex it did not make.
TEST(CrashProcessWin, NamesSomeoneElseMadeAreSkipped) {
  {
    SCOPED_TRACE("every other name taken");
    ForeignMutexes foreign(L"O:SYD:(A;;GA;;;WD)");
    for (const std::string& name : ComingMutexNames(500, 5000, 2)) ASSERT_TRUE(foreign.Make(name)) << name;
    CrashSandbox box;
    ExpectHandedOver(box, "segv", 0xC0000005u, 11, "0x0000000000000010");
    EXPECT_EQ(CountOf(box.Log(), "[  ERROR]"), 0u) << box.Log();
  }
  SCOPED_TRACE("every name taken");
  ForeignMutexes foreign(L"D:(D;;GA;;;WD)");
  // Every name is an object of the system's (Wine's server, shared by the
  // tests running beside this one): 10 s of them, not more.
  for (const std::string& name : ComingMutexNames(500, 10000, 1)) ASSERT_TRUE(foreign.Make(name)) << name;
  CrashSandbox box;
  ProbeRun run = box.Run(kBin / L"crash_probe.exe", {"exit", "2000"}, {}, 60000);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0);
  std::string log = box.Log();
  EXPECT_EQ(CountOf(log, "][  ERROR][      EXTCH]: Failed to create the shared mutex [namedMutex-"), 1u) << log;
  EXPECT_EQ(CountOf(log, "] ( Code 183 ).\r\n"), 1u) << log;
}

}  // namespace
