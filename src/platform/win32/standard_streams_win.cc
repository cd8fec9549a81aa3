#include "platform/standard_streams.h"

#include <windows.h>

namespace platform {

namespace {

RawFile OpenStream(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return kInvalidRawFile;
  return reinterpret_cast<RawFile>(handle);
}

}  // namespace

RawFile StandardOutput() { return OpenStream(STD_OUTPUT_HANDLE); }
RawFile StandardError() { return OpenStream(STD_ERROR_HANDLE); }

bool WriteStandardOutput(const std::string& text) {
  RawFile out = StandardOutput();
  if (out == kInvalidRawFile) return false;
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return WriteRaw(out, crlf.data(), crlf.size());
}

}  // namespace platform
