// The Windows services the crash hand-over stands on: the named mutex
// (CreateMutexW, WAIT_ABANDONED), detached process start (CreateProcessW
// with the command-line text), process memory (ReadProcessMemory) and the
// decoding of Windows' exception records.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/text.h"
#include "platform/fault_hooks.h"
#include "platform/last_error.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/process_memory.h"
#include "platform/process_spawn.h"
#include "support/foreign_mutex.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Built beside the test program.
const std::string kStandIn =
    ToUtf8(fs::path(platform::ExecutablePath(32768)).parent_path().wstring() + L"\\crash_handler_standin.exe");

// The pid separates test programs running side by side, and the clock separates calls within one.
std::string UniqueName(const char* what) {
  return std::string("vexTest-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Polls for up to 400 times 25 ms, about 10 seconds, and returns false if the child is still
// running then.
bool WaitForExit(platform::ChildProcess* child) {
  for (int i = 0; i < 400; ++i) {
    if (!platform::ChildIsRunning(child)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

TEST(NamedMutexWin, OwnerAndWaiterAcrossHandles) {
  std::string name = UniqueName("owned");
  auto owner = platform::NamedMutex::Create(name, true);
  ASSERT_TRUE(owner);
  // Stays -1 if the thread cannot open the mutex, which then fails the comparison after the join.
  std::atomic<int> result{-1};
  std::atomic<uint32_t> error{0};
  // A Windows mutex can be taken again by the thread that owns it, so only another thread can see
  // the timeout.
  std::thread other([&] {
    auto opened = platform::NamedMutex::Open(name);
    if (!opened) return;
    result = static_cast<int>(opened->Wait(50));
    // The last error is kept per thread, so it has to be picked up here and carried out to the
    // main thread.
    error = platform::GetLastError();
  });
  other.join();
  EXPECT_EQ(result.load(), static_cast<int>(platform::MutexWait::kTimedOut));
  EXPECT_EQ(error.load(), platform::kErrorWaitTimeout);
  EXPECT_TRUE(owner->Release());
  std::thread taker([&] {
    auto opened = platform::NamedMutex::Open(name);
    if (!opened) return;
    result = static_cast<int>(opened->Wait(1000));
    opened->Release();
  });
  taker.join();
  EXPECT_EQ(result.load(), static_cast<int>(platform::MutexWait::kAcquired));
  // The name lives as long as a handle does.
  EXPECT_TRUE(platform::UnlinkNamedMutex(name));
  // The handles opened in the two threads were closed when those threads ended, so this closes the
  // last one and the name disappears with it.
  owner.reset();
  EXPECT_FALSE(platform::NamedMutex::Open(name));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
  // The same call succeeded while the owner's handle was open, so its result tells whether the
  // name exists.
  EXPECT_FALSE(platform::UnlinkNamedMutex(name));
}

TEST(NamedMutexWin, OwnerThatEndsLeavesItAbandoned) {
  std::string name = UniqueName("abandoned");
  // Declared outside the thread so that a handle stays open after the owner ends. Otherwise the
  // object would vanish with its last handle and the Open below would find nothing.
  std::unique_ptr<platform::NamedMutex> held;
  std::thread owner([&] { held = platform::NamedMutex::Create(name, true); });
  owner.join();
  ASSERT_TRUE(held);
  auto waiter = platform::NamedMutex::Open(name);
  ASSERT_TRUE(waiter);
  // An abandoned wait still hands over ownership, so Release works, and the next wait reports a
  // normal acquisition.
  EXPECT_EQ(waiter->Wait(1000), platform::MutexWait::kAbandoned);
  EXPECT_TRUE(waiter->Release());
  EXPECT_EQ(waiter->Wait(1000), platform::MutexWait::kAcquired);
  EXPECT_TRUE(waiter->Release());
}

TEST(NamedMutexWin, CreateNewRefusesATakenNameAndCreateOwnsAnExistingOne) {
  std::string name = UniqueName("new");
  auto first = platform::NamedMutex::CreateNew(name);
  ASSERT_TRUE(first);
  EXPECT_FALSE(platform::NamedMutex::CreateNew(name));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAlreadyExists);
  // For an existing object CreateMutexW ignores the initial owner: Create
  // still hands it over owned.
  auto owner = platform::NamedMutex::Create(name, true);
  ASSERT_TRUE(owner);
  std::atomic<int> result{-1};
  // Waits through the first handle, from another thread: it times out only if both handles name
  // one mutex and Create really took ownership for the main thread.
  std::thread other([&] { result = static_cast<int>(first->Wait(50)); });
  other.join();
  EXPECT_EQ(result.load(), static_cast<int>(platform::MutexWait::kTimedOut));
  EXPECT_TRUE(owner->Release());
}

TEST(NamedMutexWin, ReleaseByANonOwnerFails) {
  // Created unowned and never waited on, so this thread has nothing to release.
  auto mutex = platform::NamedMutex::Create(UniqueName("foreign"), false);
  ASSERT_TRUE(mutex);
  EXPECT_FALSE(mutex->Release());
  EXPECT_EQ(platform::GetLastError(), static_cast<uint32_t>(ERROR_NOT_OWNER));
}

// A name someone else made first is skipped: the exclusive form counts it
// as taken (so the time code moves on), and nothing opens it or waits on
// it, whether its owner is another account or its access list keeps the
// user out.
TEST(NamedMutexWin, ANameSomeoneElseMadeIsNeverUsed) {
  struct Case {
    const char* what;
    const wchar_t* sddl;
    uint32_t openError;
  };
  const Case cases[] = {
      {"owned by the system account", L"O:SYD:(A;;GA;;;WD)", platform::kErrorAccessDenied},
      {"closed to everyone", L"D:(D;;GA;;;WD)", platform::kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = UniqueName("foreign");
    ForeignMutexes foreign(c.sddl);
    ASSERT_TRUE(foreign.Make(name)) << GetLastError();
    EXPECT_FALSE(platform::NamedMutex::CreateNew(name));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAlreadyExists);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::NamedMutex::Create(name, true));
    EXPECT_FALSE(platform::NamedMutex::Open(name));
    EXPECT_EQ(platform::GetLastError(), c.openError);
    // Held by its maker all along: none of these waited for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  // The user's own object is private to the user and the system.
  std::string name = UniqueName("own");
  auto own = platform::NamedMutex::CreateNew(name);
  ASSERT_TRUE(own);
  HANDLE opened = OpenMutexW(READ_CONTROL, FALSE, (L"Local\\" + ToWide(name)).c_str());
  ASSERT_NE(opened, nullptr);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  ASSERT_EQ(GetSecurityInfo(opened, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(opened);
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 2u);
  LocalFree(descriptor);
  EXPECT_TRUE(platform::NamedMutex::Open(name));
}

// The stand-in records its arguments, joined by '|', in the file named by
// VEX_STANDIN_RECORD; a relative name lands in its current directory.
std::string StartAndRecord(const std::vector<std::string>& argv, const std::wstring& commandLine,
                           const std::string& directory) {
  // The child inherits this process's environment, so both variables are set just before the start
  // and removed right after it, before any check can return early.
  SetEnvironmentVariableW(L"VEX_STANDIN_RECORD", L"record.txt");
  SetEnvironmentVariableW(L"VEX_STANDIN_MODE", L"exit");
  platform::ChildProcess child;
  // The directory becomes the child's current one, which is where the relative record name puts
  // the file. With an empty commandLine the arguments in argv are quoted instead.
  bool started = platform::SpawnDetached(kStandIn, argv, &child, directory, commandLine);
  SetEnvironmentVariableW(L"VEX_STANDIN_RECORD", nullptr);
  SetEnvironmentVariableW(L"VEX_STANDIN_MODE", nullptr);
  // EXPECT with an explicit return, because the ASSERT macros need a function that returns void.
  EXPECT_TRUE(started);
  if (!started) return {};
  EXPECT_GT(child.pid, 0);
  EXPECT_NE(child.handle, 0u);
  EXPECT_TRUE(WaitForExit(&child));
  // Once seen ended, the handle is closed and the child counts as gone.
  EXPECT_EQ(child.handle, 0u);
  EXPECT_FALSE(platform::ChildIsRunning(&child));
  EXPECT_FALSE(platform::ProcessExists(child.pid));
  // The stand-in writes in text mode.
  std::string record = ReadFileBytes(directory + "\\record.txt");
  // Drops the carriage returns of text mode, so callers can compare against a plain newline.
  record.erase(std::remove(record.begin(), record.end(), '\r'), record.end());
  return record;
}

TEST(ProcessSpawnWin, TheCommandLineTextIsPassedAsItIs) {
  TempDir dir;
  // Quoted texts hold blanks; the handler's own parser reads them back.
  std::string record = StartAndRecord({"ignored"}, L"hlrCrashHandler.exe --project \"vex downloader\" --n 5 --e \"\"",
                                      dir.path());
  // The word "ignored" is absent, so the given text wins over argv. The quoted blank survives as
  // one argument, and the empty pair of quotes gives an empty last one after the final bar.
  EXPECT_EQ(record, "start --project|vex downloader|--n|5|--e|\n");
}

TEST(ProcessSpawnWin, ArgumentsWithoutATextAreQuotedToComeBackUnchanged) {
  TempDir dir;
  // The difficult cases of Windows quoting: a blank, plain quotes, an empty argument, a trailing
  // backslash, and a backslash right before a quote. That last one, x\"y, has to be written as
  // x\\\"y on the command line to come back unchanged. The first element is the program's own name
  // and is not recorded.
  std::string record = StartAndRecord({kStandIn, "a b", "\"q\"", "", "back\\slash\\", "x\\\"y"}, L"", dir.path());
  EXPECT_EQ(record, "start a b|\"q\"||back\\slash\\|x\\\"y\n");
}

TEST(ProcessSpawnWin, MissingProgramFails) {
  platform::ChildProcess child;
  EXPECT_FALSE(platform::SpawnDetached("Z:\\nonexistent\\hlrCrashHandler.exe", {"x"}, &child));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
  // After a failed start the child object must still be usable and count as not running.
  EXPECT_FALSE(platform::ChildIsRunning(&child));
  EXPECT_FALSE(platform::ProcessExists(0));
  EXPECT_TRUE(platform::ProcessExists(static_cast<int>(GetCurrentProcessId())));
  EXPECT_STREQ(platform::ExecutableSuffix(), L".exe");
}

TEST(ProcessMemoryWin, ReadsThisProcessAndRefusesUnmappedAddresses) {
  const char text[] = "exception information";
  char copy[sizeof text] = {};
  int pid = static_cast<int>(GetCurrentProcessId());
  ASSERT_TRUE(platform::ReadProcessMemory(pid, reinterpret_cast<uintptr_t>(text), copy, sizeof copy));
  EXPECT_STREQ(copy, text);
  // Windows keeps the lowest 64 KB of the address space unmapped, so address 16 can never be read.
  EXPECT_FALSE(platform::ReadProcessMemory(pid, 16, copy, sizeof copy));
  // The address is good in this process, so only the process id, one expected not to exist, can
  // make this fail.
  EXPECT_FALSE(platform::ReadProcessMemory(0x7FFFFFF0, reinterpret_cast<uintptr_t>(text), copy, sizeof copy));
  EXPECT_EQ(platform::ExceptionRecordSize(), sizeof(EXCEPTION_RECORD));
  EXPECT_EQ(platform::ContextRecordSize(), sizeof(CONTEXT));
}

TEST(ProcessMemoryWin, ExceptionRecordsDecodeAsTheCRuntimeNamesThem) {
  // One exception code with the signal number and name expected for it. The numbers follow the
  // Windows C runtime, where SIGABRT is 22 and not 6 as on Linux.
  struct Case {
    DWORD code;
    int signal;
    const char* name;
  };
  // The last row is a code with no matching signal, which decodes to 0 and the name SIG0.
  const Case cases[] = {
      {EXCEPTION_ACCESS_VIOLATION, 11, "SIGSEGV"},  {EXCEPTION_STACK_OVERFLOW, 11, "SIGSEGV"},
      {EXCEPTION_INT_DIVIDE_BY_ZERO, 8, "SIGFPE"},  {EXCEPTION_ILLEGAL_INSTRUCTION, 4, "SIGILL"},
      {EXCEPTION_BREAKPOINT, 5, "SIGTRAP"},         {platform::kExceptionStackBufferOverrun, 22, "SIGABRT"},
      {platform::kExceptionHeapCorruption, 22, "SIGABRT"}, {0xE0000001u, 0, "SIG0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = c.code;
    record.ExceptionAddress = reinterpret_cast<void*>(0x140001000u);
    CONTEXT context = {};
    context.Rip = 0x140001000u;
    context.Rsp = 0x21F000u;
    platform::FaultSummary fault = platform::DecodeFaultRecords(&record, &context, 0);
    EXPECT_EQ(fault.exceptionCode, c.code);
    EXPECT_EQ(fault.signal, c.signal);
    EXPECT_EQ(platform::SignalName(fault.signal), c.name);
    // The record carries no parameters here, so even the access violation reports the
    // instruction's address as the fault address.
    EXPECT_EQ(fault.faultAddress, 0x140001000u);
    // ASSERT, because front() on an empty list would be undefined.
    ASSERT_FALSE(fault.registers.empty());
    EXPECT_EQ(fault.registers.front(), std::make_pair(std::string("rip"), uint64_t{0x140001000u}));
    EXPECT_EQ(platform::ExceptionCodeOf(&record), c.code);
  }
  // An access violation names what it did where.
  EXCEPTION_RECORD write = {};
  // For an access violation Windows puts the kind of access in the first parameter, where 1 means
  // a write, and the address touched in the second. Here that is a write to 0x10.
  write.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  write.NumberParameters = 2;
  write.ExceptionInformation[0] = 1;
  write.ExceptionInformation[1] = 0x10;
  CONTEXT context = {};
  platform::FaultSummary fault = platform::DecodeFaultRecords(&write, &context, 0);
  EXPECT_EQ(fault.signalCode, 1);
  // Taken from the second parameter, since the record's own ExceptionAddress is left null.
  EXPECT_EQ(fault.faultAddress, 0x10u);
  // A null record gives a value with all bits set instead of being read.
  EXPECT_EQ(platform::ExceptionCodeOf(nullptr), 0xFFFFFFFFu);
}

}  // namespace
