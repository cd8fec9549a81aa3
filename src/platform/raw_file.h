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

// Opens `path` for writing, creating it (relative to the current
// directory). A link at `path` is not followed and anything but a regular
// file is refused (5), without waiting. A file another live process has
// open through this call is never emptied under it:
// - POSIX: the file is opened for appending and emptied only when this
//   process gets the exclusive lock on it; otherwise the lines go after the
//   other one's, each write landing whole at the end. Every opener keeps a
//   shared lock until it closes.
// - Windows: the share mode keeps a second writer out; its open fails.
// kInvalidRawFile on failure, with the last error set.
RawFile CreateRawFile(const std::wstring& path);
// Writes all bytes; false on error. Async-signal-safe.
bool WriteRaw(RawFile file, const void* data, size_t size);
// Async-signal-safe.
void CloseRaw(RawFile file);

}  // namespace platform
