// Alternate signal stacks.
//
// The fault hooks run on an alternate stack so that a stack overflow can
// still be reported. Every thread the program starts must have one; threads
// started through platform/thread.h get it automatically. Windows runs the
// hooks on the faulting thread's own stack: there the call reserves room
// for them that stays usable after an overflow (SetThreadStackGuarantee).
#pragma once

namespace platform {

// Gives the calling thread an alternate signal stack, or the reserve on
// Windows (once; later calls do nothing). The stack is freed when the
// thread ends.
bool InstallAlternateSignalStack();

}  // namespace platform
