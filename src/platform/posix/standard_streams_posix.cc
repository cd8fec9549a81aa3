/*
 * Hands out the standard descriptors as raw files, or kInvalidRawFile where F_GETFD finds one
 * closed, and writes text to standard output through WriteRaw.
 */
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

RawFile OpenStream(int fd) { return fcntl(fd, F_GETFD) == -1 ? kInvalidRawFile : fd; }

}  // namespace

RawFile StandardOutput() { return OpenStream(STDOUT_FILENO); }
RawFile StandardError() { return OpenStream(STDERR_FILENO); }

bool WriteStandardOutput(const std::string& text) {
  RawFile out = StandardOutput();
  return out != kInvalidRawFile && WriteRaw(out, text.data(), text.size());
}

}  // namespace platform
