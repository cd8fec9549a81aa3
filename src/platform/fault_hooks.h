// Process fault hooks: the unhandled-exception filter and the vectored
// exception handlers.
//
// Windows: SetUnhandledExceptionFilter and AddVectoredExceptionHandler(1);
// the exception record and context record are Windows' own, codes as
// Windows gives them. abort() never reaches the filter there (the C runtime
// raises SIGABRT and exits with 3), so a SIGABRT handler raises 0xC0000409
// on the aborting thread and the fault takes the same path. A fault while a
// thread runs the hooks ends the process at once with 0xFFFFFFFF.
//
// Linux: SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS and SIGABRT are
// caught with sigaction (SA_SIGINFO | SA_ONSTACK | SA_NODEFER). On a fault
// the vectored handlers run first, in order, then the unhandled-exception
// filter. A fault while a thread runs the hooks ends the process at once
// with status 255. The exception record is the siginfo_t and the context
// record the ucontext_t, both on the faulting thread's signal stack and
// valid while the hooks run.
// Exception codes: SIGSEGV and SIGBUS 0xC0000005, SIGFPE integer divide
// 0xC0000094 (other FPE 0xC0000090), SIGILL 0xC000001D, SIGTRAP 0x80000003,
// SIGABRT 0xC0000409, SIGSYS 0xC000001D; a code raised by RaiseException
// travels with the signal and is reported as given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr uint32_t kExceptionAccessViolation = 0xC0000005u;
inline constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094u;
inline constexpr uint32_t kExceptionFloat = 0xC0000090u;
inline constexpr uint32_t kExceptionIllegalInstruction = 0xC000001Du;
inline constexpr uint32_t kExceptionBreakpoint = 0x80000003u;
inline constexpr uint32_t kExceptionStackBufferOverrun = 0xC0000409u;
inline constexpr uint32_t kExceptionHeapCorruption = 0xC0000374u;

struct ExceptionPointers {
  const void* exceptionRecord;  // EXCEPTION_RECORD; siginfo_t on Linux
  const void* contextRecord;    // CONTEXT; ucontext_t on Linux
};

// Returns 0 to continue the search for a handler.
using ExceptionHandler = long (*)(ExceptionPointers*);

// Installs the signal handlers (once) and sets the filter.
void SetUnhandledExceptionFilter(ExceptionHandler filter);
// Adds a vectored handler in front of those already added (at most 8).
bool AddFirstVectoredExceptionHandler(ExceptionHandler handler);

// The exception code of a record; 0xFFFFFFFF for none.
uint32_t ExceptionCodeOf(const void* exceptionRecord);
// The same for a record copied out of process `pid`.
uint32_t ExceptionCodeOfProcess(const void* exceptionRecord, int pid);

// Raises `code` on the calling thread as a fault, with a real record and
// context. Runs the hooks; never returns.
[[noreturn]] void RaiseException(uint32_t code);

// Ends the process at once with `code` (no clean-up, async-signal-safe);
// -1 is the exit code 0xFFFFFFFF on Windows and the status 255 on Linux.
[[noreturn]] void TerminateProcessNow(int code);

// Lets process `pid` read this process's memory (PR_SET_PTRACER). Ignored
// where the system has no such restriction (Windows: any process of the
// same user may).
void AllowMemoryReadsBy(int pid);

// Async-signal-safe file creation for the fault path: creates the UTF-8
// `path` as a new file of mode 0600 (O_CREAT | O_EXCL | O_NOFOLLOW), so a
// file or link planted there is never written through. With `removeStale`
// whatever is at the path is unlinked first; only for a folder the program
// made for itself. -1 on failure with the last error set. Windows: a new
// file (CREATE_NEW) with read and write access and no sharing, in the
// user's own temporary folder; a stale file is deleted first, a reparse
// point at the path is never opened.
int CreateFileForFault(const char* path, bool removeStale);
// Commits written data to the disk; async-signal-safe.
bool SyncFileForFault(int file);
// Writes all bytes; async-signal-safe.
bool WriteFileForFault(int file, const void* data, size_t size);
void CloseFileForFault(int file);
// The system's text for the errno behind the calling thread's last error
// (static text, async-signal-safe).
const char* LastErrnoTextForFault();

}  // namespace platform
