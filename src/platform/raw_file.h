// Unbuffered, lock-free file output for the log and the fault path.
//
// A RawFile is a plain descriptor (a file handle on Windows): writing needs
// no heap and no lock, so the crash hooks can use it from a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using RawFile = intptr_t;
inline constexpr RawFile kInvalidRawFile = -1;

// Creates or truncates `path` for writing (relative to the current
// directory). A link at `path` is not followed and anything but a regular
// file is refused (5), without waiting. kInvalidRawFile on failure, with
// the last error set.
RawFile CreateRawFile(const std::wstring& path);
// Writes all bytes; false on error. Async-signal-safe.
bool WriteRaw(RawFile file, const void* data, size_t size);
// Async-signal-safe.
void CloseRaw(RawFile file);

}  // namespace platform
