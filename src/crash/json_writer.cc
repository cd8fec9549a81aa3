#include "crash/json_writer.h"

#include "crash/crash_log.h"
#include "log/safe_format.h"
#include "platform/fault_hooks.h"

size_t EscapeJsonString(const char* text, char* out, size_t capacity) {
  // One byte is kept for the terminator. Capacity must not be 0, or the subtraction wraps around.
  size_t limit = capacity - 1 < kJsonStringLimit ? capacity - 1 : kJsonStringLimit;
  size_t n = 0;
  bool cut = false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0 && !cut; ++p) {
    char escaped = 0;
    switch (*p) {
      case '"': escaped = '"'; break;
      case '\\': escaped = '\\'; break;
      case '/': escaped = '/'; break;
      case '\n': escaped = 'n'; break;
      case '\r': escaped = 'r'; break;
      case '\b': escaped = 'b'; break;
      case '\t': escaped = 't'; break;
      case '\f': escaped = 'f'; break;
      default: break;
    }
    // The unsigned pointer matters here: bytes from 0x80 up, which make up UTF-8 sequences,
    // compare as large values and pass unchanged.
    if (escaped == 0 && *p < 0x20) continue;
    char bytes[2] = {escaped != 0 ? '\\' : static_cast<char>(*p), escaped};
    size_t count = escaped != 0 ? 2 : 1;
    for (size_t i = 0; i < count; ++i) {
      if (n >= limit) {
        cut = true;
        break;
      }
      out[n++] = bytes[i];
    }
  }
  if (cut) {
    size_t backslashes = 0;
    while (backslashes < n && out[n - 1 - backslashes] == '\\') ++backslashes;
    // Whole escaped backslashes come in pairs, so an odd run at the end means the cut split an
    // escape. Of three trailing backslashes one is dropped, and the remaining two form a complete
    // escape.
    if (backslashes % 2 == 1) --n;
  }
  out[n] = '\0';
  return n;
}

JsonWriter::JsonWriter(const char* path) {
  file_ = platform::CreateFileForFault(path, false);
  if (file_ < 0) {
    CrashLog(kCrashLogError, "%s: Errno error: %.255s\n", "JsonWriter::JsonWriter", platform::LastErrnoTextForFault());
  }
}

JsonWriter::~JsonWriter() { platform::CloseFileForFault(file_); }

void JsonWriter::Raw(const char* text) {
  if (!CanWrite()) return;
  char chunk[512];
  size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // One character may need two bytes because LF grows to CR LF, so the chunk is flushed once
    // fewer than two are free.
    if (n + 2 > sizeof(chunk)) {
      platform::WriteFileForFault(file_, chunk, n);
      n = 0;
    }
    if (*p == '\n') chunk[n++] = '\r';
    chunk[n++] = *p;
  }
  if (n > 0) platform::WriteFileForFault(file_, chunk, n);
}

void JsonWriter::Separator() {
  if (!CanWrite()) return;
  Raw(hasValue_[depth_] ? ",\n" : "\n");
  hasValue_[depth_] = true;
}

void JsonWriter::Key(const char* key) {
  if (!CanWrite()) return;
  Separator();
  char text[96];
  SafeFormatBuffer out = MakeSafeFormatBuffer(text, sizeof text);
  SafeAppendText(&out, "\"");
  SafeAppendText(&out, key, 63);
  SafeAppendText(&out, "\": ");
  Raw(text);
}

void JsonWriter::OpenLevel(char bracket) {
  if (!CanWrite()) return;
  char text[2] = {bracket, '\0'};
  Raw(text);
  if (depth_ + 1 > kJsonMaxDepth) {
    CrashLog(kCrashLogError,
             "Json: Limit of %u depth levels has been reached. Following values won't be written as long as the depth "
             "will be too high.\n",
             kJsonMaxDepth + 1);
    return;
  }
  ++depth_;
  // An earlier level at this depth may have left the mark set, which would put a comma before the
  // first member.
  hasValue_[depth_] = false;
}

void JsonWriter::CloseLevel(char bracket) {
  if (!CanWrite()) return;
  char text[2] = {bracket, '\0'};
  Raw(text);
  // depth_ is unsigned, so going below 0 would wrap and index far outside hasValue_.
  if (depth_ == 0) {
    CrashLog(kCrashLogError, "Json: Impossible to decrement the depth level as it is already at 0.\n");
    return;
  }
  --depth_;
}

void JsonWriter::Bool(bool value) { Raw(value ? "true" : "false"); }

// Numbers go through the signal-safe formatter: the file is written at a
// fault, where printf could take the locale's lock or the heap.
void JsonWriter::Int32(int32_t value) { Int64(value); }

void JsonWriter::Int64(int64_t value) {
  char text[32];
  SafeFormatBuffer out = MakeSafeFormatBuffer(text, sizeof text);
  SafeAppendSigned(&out, value);
  Raw(text);
}

void JsonWriter::Uint32(uint32_t value) { Uint64(value); }

void JsonWriter::Uint64(uint64_t value) {
  char text[32];
  SafeFormatBuffer out = MakeSafeFormatBuffer(text, sizeof text);
  SafeAppendUnsigned(&out, value);
  Raw(text);
}

// "%f": six decimals.
void JsonWriter::Float(float value) {
  char text[64];
  SafeFormatBuffer out = MakeSafeFormatBuffer(text, sizeof text);
  SafeAppendFixed(&out, static_cast<double>(value), 6);
  Raw(text);
}

void JsonWriter::String(const char* utf8) {
  if (!CanWrite()) return;
  char escaped[kJsonStringLimit + 1];
  EscapeJsonString(utf8, escaped, sizeof(escaped));
  Raw("\"");
  Raw(escaped);
  Raw("\"");
}

void JsonWriter::Finish() {
  if (file_ < 0) return;
  if (depth_ != 0) {
    CrashLog(kCrashLogWarning,
             "Closing the file with a depth actual to %u instead of 0. It means that an array or an object is "
             "ill-formatted and will break the json parsing.\n",
             depth_);
  }
  platform::SyncFileForFault(file_);
  platform::CloseFileForFault(file_);
  // Makes a second Finish and later writes do nothing, and keeps the destructor from closing a
  // descriptor number that may have been reused.
  file_ = -1;
}
