// Interim: Windows runs exception handlers on the faulting thread's stack.
#include "platform/signal_stack.h"

namespace platform {

bool InstallAlternateSignalStack() { return true; }

}  // namespace platform
