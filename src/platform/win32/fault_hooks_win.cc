#include "platform/fault_hooks.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/last_error.h"

namespace platform {
namespace {

constexpr size_t kMaxVectoredHandlers = 8;
constexpr UINT kCrashExitCode = 0xFFFFFFFFu;
// The fault path's file names are at most this long (UTF-8 bytes, so wide
// characters too).
constexpr int kFaultPathBufferChars = 1024;

std::atomic<ExceptionHandler> g_filter{nullptr};
std::atomic<ExceptionHandler> g_vectored[kMaxVectoredHandlers];
std::atomic<size_t> g_vectoredCount{0};
std::atomic<bool> g_vectoredInstalled{false};
std::atomic<bool> g_filterInstalled{false};
// Marks a thread that runs the hooks. A Win32 TLS slot, not thread_local:
// MinGW's emulated TLS may allocate and lock, which a fault path must not.
const DWORD g_inHooksSlot = TlsAlloc();

bool InHooks() { return g_inHooksSlot != TLS_OUT_OF_INDEXES && TlsGetValue(g_inHooksSlot) != nullptr; }

void SetInHooks(bool in) {
  if (g_inHooksSlot != TLS_OUT_OF_INDEXES) TlsSetValue(g_inHooksSlot, in ? reinterpret_cast<void*>(1) : nullptr);
}

[[noreturn]] void EndNow() {
  TerminateProcess(GetCurrentProcess(), kCrashExitCode);
  ExitProcess(kCrashExitCode);
}

// Errors and warnings (breakpoints) are faults; C++ throws, debug-print
// notifications and other informational codes pass through untouched.
bool IsFaultCode(DWORD code) { return (code & 0x80000000u) != 0; }

LONG WINAPI VectoredDispatch(EXCEPTION_POINTERS* ep) {
  DWORD code = ep != nullptr && ep->ExceptionRecord != nullptr ? ep->ExceptionRecord->ExceptionCode : 0;
  if (InHooks()) {
    // A fault inside the hooks themselves: nothing more can be reported.
    if (IsFaultCode(code)) EndNow();
    return EXCEPTION_CONTINUE_SEARCH;
  }
  ExceptionPointers pointers{ep->ExceptionRecord, ep->ContextRecord};
  size_t count = g_vectoredCount.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    ExceptionHandler handler = g_vectored[i].load(std::memory_order_acquire);
    if (handler == nullptr) continue;
    SetInHooks(true);
    long result = handler(&pointers);
    SetInHooks(false);
    if (result != 0) return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI TopLevelDispatch(EXCEPTION_POINTERS* ep) {
  if (InHooks()) EndNow();
  ExceptionHandler filter = g_filter.load(std::memory_order_acquire);
  if (filter == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  ExceptionPointers pointers{ep != nullptr ? ep->ExceptionRecord : nullptr, ep != nullptr ? ep->ContextRecord : nullptr};
  SetInHooks(true);
  long result = filter(&pointers);
  SetInHooks(false);
  return result != 0 ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}

// abort() (and std::terminate, which calls it) never reaches the filter: the
// C runtime raises SIGABRT and exits with 3. The signal handler turns it into
// the exception the stack-protection fail-fast would give, 0xC0000409, on the
// aborting thread, so it takes the same path as every other fault.
void OnAbortSignal(int) { RaiseException(kExceptionStackBufferOverrun); }

void InstallAbortHook() {
  // abort() of a GUI program shows its "abnormal program termination" box
  // before it raises the signal; the text goes to the (absent) standard
  // error stream instead.
  _set_error_mode(_OUT_TO_STDERR);
  std::signal(SIGABRT, OnAbortSignal);
}

}  // namespace

void SetUnhandledExceptionFilter(ExceptionHandler filter) {
  g_filter.store(filter, std::memory_order_release);
  if (g_filterInstalled.exchange(true)) return;
  ::SetUnhandledExceptionFilter(TopLevelDispatch);
  InstallAbortHook();
}

bool AddFirstVectoredExceptionHandler(ExceptionHandler handler) {
  size_t count = g_vectoredCount.load();
  if (count >= kMaxVectoredHandlers) return false;
  for (size_t i = count; i > 0; --i) g_vectored[i].store(g_vectored[i - 1].load());
  g_vectored[0].store(handler);
  g_vectoredCount.store(count + 1, std::memory_order_release);
  if (!g_vectoredInstalled.exchange(true) && AddVectoredExceptionHandler(1, VectoredDispatch) == nullptr) {
    g_vectoredInstalled.store(false);
    SetLastError(kErrorNotEnoughMemory);
    return false;
  }
  return true;
}

uint32_t ExceptionCodeOf(const void* exceptionRecord) {
  if (exceptionRecord == nullptr) return 0xFFFFFFFFu;
  return static_cast<const EXCEPTION_RECORD*>(exceptionRecord)->ExceptionCode;
}

uint32_t ExceptionCodeOfProcess(const void* exceptionRecord, int) { return ExceptionCodeOf(exceptionRecord); }

void RaiseException(uint32_t code) {
  ::RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  EndNow();
}

void TerminateProcessNow(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

// Any process of the same user may read this one's memory.
void AllowMemoryReadsBy(int) {}

int CreateFileForFault(const char* path, bool removeStale) {
  wchar_t wide[kFaultPathBufferChars];
  if (path == nullptr || MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, kFaultPathBufferChars) == 0) {
    SetLastError(kErrorInvalidParameter);
    return -1;
  }
  if (removeStale) DeleteFileW(wide);
  // CREATE_NEW fails on anything already there, a link included, so nothing
  // planted at the path is written through.
  HANDLE file = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    SetLastError(::GetLastError());
    return -1;
  }
  // Kernel handles fit in 32 bits on 64-bit Windows.
  return static_cast<int>(reinterpret_cast<intptr_t>(file));
}

bool SyncFileForFault(int file) {
  return file >= 0 && FlushFileBuffers(reinterpret_cast<HANDLE>(static_cast<intptr_t>(file))) != 0;
}

bool WriteFileForFault(int file, const void* data, size_t size) {
  if (file < 0) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(file));
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, p, chunk, &written, nullptr)) {
      SetLastError(::GetLastError());
      return false;
    }
    p += written;
    size -= written;
  }
  return true;
}

void CloseFileForFault(int file) {
  if (file >= 0) CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(file)));
}

// The C runtime's text for the errno the failed open would have set.
const char* LastErrnoTextForFault() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
      return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return std::strerror(EACCES);
    case ERROR_TOO_MANY_OPEN_FILES:
      return std::strerror(EMFILE);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::strerror(ENOMEM);
    case ERROR_DISK_FULL:
      return std::strerror(ENOSPC);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::strerror(EEXIST);
    default:
      return std::strerror(EINVAL);
  }
}

}  // namespace platform
