// The process's standard output and standard error.
//
// - POSIX: descriptors 1 and 2, unless the caller closed them.
// - Windows: the program is a GUI-subsystem executable and has no console of
//   its own: the handles exist only when the caller attached some (a
//   redirection, a pipe). Without them nothing is written, and the calls
//   report it.
#pragma once

#include <string>

#include "platform/raw_file.h"

namespace platform {

// The stream, or kInvalidRawFile when the process has none. The caller
// never closes it.
RawFile StandardOutput();
RawFile StandardError();

// Writes `text` to standard output as a text stream (LF becomes CR LF on
// Windows, as the C library's text mode would write it). False when there
// is no standard output or the write failed.
bool WriteStandardOutput(const std::string& text);

}  // namespace platform
