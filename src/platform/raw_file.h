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

// Opens `path` for appending, creating it (relative to the current
// directory). A link at `path` is not followed and anything but a regular
// file is refused (5), without waiting. Several processes may have the
// file open at once: each write lands whole at the end, after the other
// ones' lines. A file another live process has open through this call is
// never emptied under it:
// - POSIX: the file is emptied here when this process gets the exclusive
//   lock on it. Every opener keeps a shared lock until it closes.
// - Windows: nothing is emptied here; see StartRawFileAfresh.
// kInvalidRawFile on failure, with the last error set.
RawFile CreateRawFile(const std::wstring& path);
// The file's size now (0 on failure): taken right after CreateRawFile, the
// place where this process's first line goes.
uint64_t RawFileSize(RawFile file);
// Drops what precedes `ownStart` (what earlier runs wrote) when no other
// process has the file open; what this process wrote stays and moves to
// the start. False when that move failed (the file then stays as it was
// or, should the system fail half-way, holds this process's lines).
// - POSIX: nothing to do; CreateRawFile already emptied a file nobody
//   else had open.
// - Windows: under the write gate, so no line of any process is lost.
bool StartRawFileAfresh(RawFile file, uint64_t ownStart);
// Writes all bytes; false on error. Async-signal-safe on POSIX.
bool WriteRaw(RawFile file, const void* data, size_t size);
// Async-signal-safe.
void CloseRaw(RawFile file);

}  // namespace platform
