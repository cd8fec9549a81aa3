#include "platform/signal_stack.h"

#include <windows.h>

namespace platform {
namespace {

// Room for the fault hooks' fixed buffers and their calls after a stack
// overflow.
constexpr ULONG kGuaranteedStackBytes = 64 * 1024;

}  // namespace

// Windows runs the exception filter and the vectored handlers on the
// faulting thread's own stack; what stands in for an alternate stack is a
// reserve that stays usable once the stack has overflowed.
bool InstallAlternateSignalStack() {
  ULONG size = kGuaranteedStackBytes;
  return SetThreadStackGuarantee(&size) != 0;
}

}  // namespace platform
