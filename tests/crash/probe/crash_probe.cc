// A small program that starts crash reporting like the downloader does and
// then faults on request, for the crash process tests.
//
//   crash_probe <mode> [delay-ms]
//
// Modes: segv, divzero, illegal, breakpoint, abort, heap (a corrupted
// tracked block), thread, overflow (faults); exit (ends normally after the delay); twice
// (starts crash reporting again, then ends); moved (changes to the folder
// "moved", then faults); hooksegv and hookabort (a first vectored handler
// that itself faults or aborts, then a write fault); zonelock (a write
// fault while another thread holds the C library's time-zone lock). The faulting thread's id is
// written to "fault_thread.txt" in the current directory first.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "crash/crash_reporting.h"
#include "handler_wait.h"
#include "zone_lock.h"
#include "log/log.h"
#include "network/allocation_tracker.h"
#include "platform/clock.h"
#include "platform/fault_hooks.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace {

// With VEX_PROBE_AWAIT_HANDLER set, a fault waits (up to 60 s) for the
// handler, so a slow start on a busy machine cannot miss the hand-over.
void AwaitHandlerWhenAsked() {
  if (!platform::GetEnvironment("VEX_PROBE_AWAIT_HANDLER")) return;
  for (int i = 0; i < 3000 && !HandlerIsWaiting(); ++i) platform::SleepMilliseconds(20);
}

// With VEX_PROBE_AWAIT_FILE set, a fault also waits (up to 60 s) until that
// file exists, so a test can stage the crash's surroundings first.
void AwaitFileWhenAsked() {
  std::optional<std::string> path = platform::GetEnvironment("VEX_PROBE_AWAIT_FILE");
  if (!path) return;
  std::error_code error;
  for (int i = 0; i < 3000 && !std::filesystem::exists(*path, error); ++i) platform::SleepMilliseconds(20);
}

void NoteFaultingThread() {
  std::FILE* f = std::fopen("fault_thread.txt", "w");
  if (f == nullptr) return;
  std::fprintf(f, "%u", platform::CurrentThreadId());
  std::fclose(f);
}

// Kept in a variable so the compiler cannot see the bad address.
volatile uintptr_t g_badAddress = 16;

void WriteFault() {
  NoteFaultingThread();
  *reinterpret_cast<volatile int*>(g_badAddress) = 1;
}

__attribute__((no_sanitize("undefined"))) int DivideByZero() {
  NoteFaultingThread();
  volatile int zero = 0;
  volatile int one = 1;
  return one / zero;
}

volatile bool g_keepGoing = true;

long FaultingHandler(platform::ExceptionPointers*) {
  *reinterpret_cast<volatile int*>(g_badAddress) = 2;
  return 0;
}

long AbortingHandler(platform::ExceptionPointers*) { std::abort(); }

__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (!g_keepGoing) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: crash_probe <mode> [delay-ms]\n");
    return 2;
  }
  // An exception of the probe's own would end it by SIGABRT before the fault
  // it was asked for: say which one in its output.
  std::set_terminate([] {
    try {
      if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
      std::fprintf(stderr, "crash_probe: terminate without an exception\n");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "crash_probe: uncaught exception: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "crash_probe: uncaught exception\n");
    }
    std::abort();
  });
  std::string mode = argv[1];
  uint32_t delayMs = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 0;
  OpenLog();
  StartCrashReporting();
  if (delayMs > 0) platform::SleepMilliseconds(delayMs);
  if (mode != "exit" && mode != "twice" && mode != "moved") {
    AwaitHandlerWhenAsked();
    AwaitFileWhenAsked();
  }

  if (mode == "segv") {
    WriteFault();
  } else if (mode == "zonelock") {
    if (!HoldTimeZoneLock()) {
      std::fprintf(stderr, "crash_probe: no time-zone lock to hold here\n");
      return 4;
    }
    WriteFault();
  } else if (mode == "divzero") {
    return DivideByZero();
  } else if (mode == "hooksegv" || mode == "hookabort") {
    platform::AddFirstVectoredExceptionHandler(mode == "hooksegv" ? FaultingHandler : AbortingHandler);
    WriteFault();
  } else if (mode == "moved") {
    // The downloader moves to its working directory right after start-up.
    platform::Files().CreateDirectory(L"moved");
    platform::SetCurrentDirectory(L"moved");
    AwaitHandlerWhenAsked();
    WriteFault();
  } else if (mode == "illegal") {
    NoteFaultingThread();
    __builtin_trap();
  } else if (mode == "breakpoint") {
    NoteFaultingThread();
    asm volatile("int3");
  } else if (mode == "abort") {
    NoteFaultingThread();
    std::abort();
  } else if (mode == "heap") {
    // A tracked block whose header was overwritten: freeing it raises the
    // heap-corruption fault.
    NoteFaultingThread();
    void* block = TrackedAllocate(32, 0, 0);
    reinterpret_cast<volatile uint8_t*>(block)[-static_cast<int>(sizeof(TrackedBlockHeader))] = 0;
    TrackedFree(block);
  } else if (mode == "thread") {
    std::optional<std::thread> thread = platform::StartThread(WriteFault);
    if (thread) thread->join();
  } else if (mode == "overflow") {
    NoteFaultingThread();
    return Recurse(0);
  } else if (mode == "twice") {
    StartCrashReporting();
    CloseLog();
    return 0;
  } else if (mode == "exit") {
    CloseLog();
    return 0;
  }
  std::fprintf(stderr, "crash_probe: mode %s did not fault\n", mode.c_str());
  return 3;
}
