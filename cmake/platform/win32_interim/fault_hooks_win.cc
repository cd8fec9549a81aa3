// Interim fault hooks: nothing is hooked.
#include "platform/fault_hooks.h"

#include <windows.h>

namespace platform {

void SetUnhandledExceptionFilter(ExceptionHandler) {}
// False reports that no handler was registered.
bool AddFirstVectoredExceptionHandler(ExceptionHandler) { return false; }
uint32_t ExceptionCodeOf(const void*) { return 0xFFFFFFFFu; }
uint32_t ExceptionCodeOfProcess(const void*, int) { return 0xFFFFFFFFu; }
// The leading :: picks the Win32 function; without it the call would recurse into this one. The
// raise is noncontinuable, so a handler cannot resume here, and TerminateProcess covers the case
// that it returns anyway.
void RaiseException(uint32_t code) {
  ::RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  ::TerminateProcess(::GetCurrentProcess(), 0xFFFFFFFFu);
  // Keeps control from getting back to the caller.
  for (;;) {
  }
}
void TerminateProcessNow(int code) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  for (;;) {
  }
}
void AllowMemoryReadsBy(int) {}
int CreateFileForFault(const char*, bool) { return -1; }
bool SyncFileForFault(int) { return false; }
bool WriteFileForFault(int, const void*, size_t) { return false; }
void CloseFileForFault(int) {}
const char* LastErrnoTextForFault() { return ""; }

}  // namespace platform
