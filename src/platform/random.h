// Cryptographically strong random bytes from the operating system (the
// legacy Windows cryptography provider's CryptGenRandom on Windows,
// getrandom(2) on Linux).
#pragma once

#include <cstddef>

namespace platform {

// Checks that the source can deliver bytes; there is no handle to hold on
// Linux. False with the last error set when it cannot.
bool OpenRandomSource();
// Releases what OpenRandomSource holds (nothing on Linux); always true.
bool CloseRandomSource();
// Fills `length` bytes; blocks only until the kernel's pool is seeded.
// False with the last error set on failure.
bool FillRandom(void* buffer, size_t length);

}  // namespace platform
