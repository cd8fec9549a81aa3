// Alternate signal stacks.
//
// The fault hooks run on an alternate stack so that a stack overflow can
// still be reported. Every thread the program starts must have one; threads
// started through platform/thread.h get it automatically.
#pragma once

namespace platform {

// Gives the calling thread an alternate signal stack (once; later calls do
// nothing). The stack is freed when the thread ends.
bool InstallAlternateSignalStack();

}  // namespace platform
