#include "platform/fault_hooks.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/last_error.h"

namespace platform {
namespace {

constexpr int kHookedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
constexpr size_t kMaxVectoredHandlers = 8;
// Marks a raised exception: its code travels in the signal's value.
constexpr int kRaisedSignal = SIGABRT;

std::atomic<ExceptionHandler> g_filter{nullptr};
std::atomic<ExceptionHandler> g_vectored[kMaxVectoredHandlers];
std::atomic<size_t> g_vectoredCount{0};
std::atomic<bool> g_installed{false};
thread_local bool t_inHooks = false;

void OnFault(int signal, siginfo_t* info, void* context) {
  if (t_inHooks) _exit(255);  // a fault inside the hooks themselves
  t_inHooks = true;
  ExceptionPointers pointers{info, context};
  size_t count = g_vectoredCount.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    ExceptionHandler handler = g_vectored[i].load(std::memory_order_acquire);
    if (handler != nullptr && handler(&pointers) != 0) {
      t_inHooks = false;
      return;
    }
  }
  ExceptionHandler filter = g_filter.load(std::memory_order_acquire);
  if (filter != nullptr) filter(&pointers);
  // Nobody took it: the default action ends the process once the handler
  // returns and the fault repeats (or, for a sent signal, at once).
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  t_inHooks = false;
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

void InstallSignalHandlers() {
  if (g_installed.exchange(true)) return;
  for (int signal : kHookedSignals) {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    // SA_NODEFER: a fault inside the hooks must reach OnFault again (and end
    // with 255) instead of meeting a blocked signal, which the kernel turns
    // into death by that signal with no crash data.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace

void SetUnhandledExceptionFilter(ExceptionHandler filter) {
  g_filter.store(filter, std::memory_order_release);
  InstallSignalHandlers();
}

bool AddFirstVectoredExceptionHandler(ExceptionHandler handler) {
  size_t count = g_vectoredCount.load();
  if (count >= kMaxVectoredHandlers) return false;
  for (size_t i = count; i > 0; --i) g_vectored[i].store(g_vectored[i - 1].load());
  g_vectored[0].store(handler);
  g_vectoredCount.store(count + 1, std::memory_order_release);
  InstallSignalHandlers();
  return true;
}

uint32_t ExceptionCodeOf(const void* exceptionRecord) { return ExceptionCodeOfProcess(exceptionRecord, getpid()); }

uint32_t ExceptionCodeOfProcess(const void* exceptionRecord, int pid) {
  if (exceptionRecord == nullptr) return 0xFFFFFFFFu;
  const siginfo_t* info = static_cast<const siginfo_t*>(exceptionRecord);
  switch (info->si_signo) {
    case SIGSEGV:
    case SIGBUS:
      return kExceptionAccessViolation;
    case SIGFPE:
      return info->si_code == FPE_INTDIV ? kExceptionIntDivideByZero : kExceptionFloat;
    case SIGILL:
    case SIGSYS:
      return kExceptionIllegalInstruction;
    case SIGTRAP:
      return kExceptionBreakpoint;
    case SIGABRT:
      if (info->si_code == SI_QUEUE && info->si_pid == pid) {
        return static_cast<uint32_t>(info->si_value.sival_int);
      }
      return kExceptionStackBufferOverrun;
    default:
      return 0xFFFFFFFFu;
  }
}

void RaiseException(uint32_t code) {
  sigval value {};
  value.sival_int = static_cast<int>(code);
  // Directed at this thread so that the record names the raising thread.
  pthread_sigqueue(pthread_self(), kRaisedSignal, value);
  // Delivered before pthread_sigqueue returns unless the signal is blocked.
  _exit(255);
}

void TerminateProcessNow(int code) { _exit(code); }

void AllowMemoryReadsBy(int pid) { prctl(PR_SET_PTRACER, static_cast<unsigned long>(pid), 0, 0, 0); }

int CreateFileForFault(const char* path, bool removeStale) {
  if (removeStale) unlink(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) SetLastErrorFromErrno(errno);
  return fd;
}

bool SyncFileForFault(int file) { return fsync(file) == 0; }

bool WriteFileForFault(int file, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(file, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void CloseFileForFault(int file) {
  if (file >= 0) close(file);
}

const char* LastErrnoTextForFault() {
  const char* text = strerrordesc_np(GetLastErrno());
  return text != nullptr ? text : "Unknown error";
}

}  // namespace platform
