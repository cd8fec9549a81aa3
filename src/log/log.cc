#include "log/log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "log/safe_format.h"
#include "log/text.h"
#include "log/utf8_format.h"
#include "platform/clock.h"
#include "platform/raw_file.h"
#include "platform/standard_streams.h"
#include "platform/text_locale.h"

namespace {

constexpr size_t kLineBuffer = 2048;
constexpr size_t kMaxLine = 2046;  // characters before the line feed

constexpr const char* kLevels[] = {"INFO", "WARNING", "ERROR"};
constexpr const char* kCategories[] = {
    "",     "CORE", "MAIN",   "WINDOW", "JSON",  "CURL", "REGISTRY", "SYNC",    "CMDLINE",
    "GVS",  "JWT",  "BASE64", "QK",     "EXTCH", "MOTE", "NETWORK",  "SERIALIZER",
};

constexpr const char* kClosingText = "== Closing the logfile ==";

std::atomic<platform::RawFile> g_file{platform::kInvalidRawFile};
std::atomic<bool> g_closedForGood{false};
// The log file could not be made: the lines go to standard error instead.
std::atomic<bool> g_onStandardError{false};
// Where this run's first line went.
uint64_t g_ownStart = 0;
wchar_t g_fileName[256] = {};
// The local time's offset from UTC at the last line: the crash path's
// closing line may not read the time-zone rules (the C library takes a lock
// for them), so it adds this to the raw clock.
std::atomic<int64_t> g_utcOffsetSeconds{0};

// The local time of a line, remembering its offset from UTC.
platform::CalendarTime LocalTimeOfLine() {
  const int64_t utc = static_cast<int64_t>(platform::UtcTicks100ns() / 10000000ULL);
  platform::CalendarTime local = platform::LocalTimeOf(utc);
  g_utcOffsetSeconds.store(platform::SecondsOfCalendarTime(local) - utc, std::memory_order_relaxed);
  return local;
}

// The local time from the raw clock and the remembered offset;
// async-signal-safe.
platform::CalendarTime LocalTimeAfterCrash() {
  const int64_t utc = static_cast<int64_t>(platform::UtcTicks100ns() / 10000000ULL);
  return platform::CalendarTimeOfSeconds(utc + g_utcOffsetSeconds.load(std::memory_order_relaxed), 0);
}

// "[%02d:%02d:%02d][%7s][%11s]: " into `buffer`; async-signal-safe.
size_t FormatLinePrefix(char* buffer, size_t capacity, const platform::CalendarTime& now, int level, int category) {
  SafeFormatBuffer out = MakeSafeFormatBuffer(buffer, capacity);
  SafeAppendText(&out, "[");
  SafeAppendSigned(&out, now.hour, 2);
  SafeAppendText(&out, ":");
  SafeAppendSigned(&out, now.minute, 2);
  SafeAppendText(&out, ":");
  SafeAppendSigned(&out, now.second, 2);
  SafeAppendText(&out, "][");
  SafeAppendRightAligned(&out, LogLevelText(level), 7);
  SafeAppendText(&out, "][");
  SafeAppendRightAligned(&out, LogCategoryText(category), 11);
  SafeAppendText(&out, "]: ");
  return out.length;
}

// Writes `line` (ending in LF) with every LF turned into CR LF, in one call.
void WriteTextLineTo(platform::RawFile file, const char* line, size_t length) {
  if (file == platform::kInvalidRawFile) return;
  char stackBuffer[kLineBuffer * 2 + 2];
  std::vector<char> heapBuffer;
  char* out = stackBuffer;
  if (length * 2 > sizeof stackBuffer) {
    heapBuffer.resize(length * 2);
    out = heapBuffer.data();
  }
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    if (line[i] == '\n') out[n++] = '\r';
    out[n++] = line[i];
  }
  platform::WriteRaw(file, out, n);
}

void WriteTextLine(const char* line, size_t length) {
  WriteTextLineTo(g_file.load(std::memory_order_acquire), line, length);
}

// Puts the line feed after at most kMaxLine characters and terminates.
size_t FinishLine(char* buffer, size_t length) {
  size_t end = length <= kMaxLine - 1 ? length : kMaxLine;
  buffer[end] = '\n';
  buffer[end + 1] = '\0';
  return end + 1;
}

size_t FinishWideLine(wchar_t* buffer, size_t length) {
  size_t end = length <= kMaxLine - 1 ? length : kMaxLine;
  buffer[end] = L'\n';
  buffer[end + 1] = L'\0';
  return end + 1;
}

// The C library refuses to truncate wide output: a text longer than the
// buffer is formatted again into larger ones. Empty when every size fails.
std::optional<std::wstring> FormatWide(const wchar_t* format, va_list args) {
  for (size_t capacity = kLineBuffer * 8; capacity <= (1u << 20); capacity *= 8) {
    std::vector<wchar_t> big(capacity);
    va_list copy;
    va_copy(copy, args);
    int n = std::vswprintf(big.data(), capacity, format, copy);
    va_end(copy);
    if (n >= 0) return std::wstring(big.data(), static_cast<size_t>(n));
  }
  return std::nullopt;
}

// A narrow format the C library could not print: a wide argument holds what
// UTF-8 cannot encode (a file name's carried byte, log/text.h). Printed in
// wide characters, where wide arguments are copied as they are, and shown in
// valid UTF-8.
std::optional<std::string> FormatNarrowThroughWide(const char* format, va_list args) {
  std::wstring wideFormat = ToWide(format);
  std::optional<std::wstring> text = FormatWide(wideFormat.c_str(), args);
  if (!text) return std::nullopt;
  return ToValidUtf8(*text);
}

// True when the format converts a wide argument (%ls, %lc), which a C
// library without UTF-8 locales would write in another code page.
bool HasWideConversion(const char* format) {
  for (const char* p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p, '%')) {
    ++p;
    if (*p == '%') {
      ++p;
      continue;
    }
    while (*p != '\0' && std::strchr("-+ #0123456789.*", *p) != nullptr) ++p;
    if (*p == 'l' && (p[1] == 's' || p[1] == 'c')) return true;
  }
  return false;
}

}  // namespace

const char* LogLevelText(int level) {
  return level >= 0 && level < 3 ? kLevels[level] : "";
}

const char* LogCategoryText(int category) {
  return category >= 0 && category < 17 ? kCategories[category] : "";
}

void OpenLog() {
  platform::UseUtf8TextEncoding();
  if (g_file.load() != platform::kInvalidRawFile || g_closedForGood.load()) return;
  std::wcsncpy(g_fileName, L"vexdownloader.log", 255);
  platform::RawFile file = platform::CreateRawFile(g_fileName);
  // A start folder the file cannot be made in: the run still says what it
  // does, on standard error.
  g_onStandardError.store(file == platform::kInvalidRawFile);
  if (file == platform::kInvalidRawFile) file = platform::StandardError();
  if (file == platform::kInvalidRawFile) return;
  if (!g_onStandardError.load()) g_ownStart = platform::RawFileSize(file);
  g_file.store(file, std::memory_order_release);
  platform::CalendarTime now = platform::LocalTimeNow();
  Log(LOG_INFO, LOG_NONE, "== Initialization - VEX Downloader v%s - %04d-%02d-%02d ==", kLogVersionText, now.year,
      now.month, now.day);
}

void TruncateLogForThisRun() {
  if (g_onStandardError.load()) return;
  platform::RawFile file = g_file.load(std::memory_order_acquire);
  if (file == platform::kInvalidRawFile) return;
  if (platform::StartRawFileAfresh(file, g_ownStart)) g_ownStart = 0;
}

namespace {

// The finished line of the narrow form in `buffer`; its length with the
// line feed, 0 when not even the prefix could be made.
size_t FormatLine(char (&buffer)[kLineBuffer], LogLevel level, LogCategory category, const char* format,
                  va_list args) {
  const bool utf8 = platform::UseUtf8TextEncoding();
  platform::CalendarTime now = LocalTimeOfLine();
  size_t length = FormatLinePrefix(buffer, sizeof buffer, now, level, category);
  va_list retry;
  va_copy(retry, args);
  std::optional<std::string> text;
  if (!utf8 && HasWideConversion(format)) {
    // The C library would write wide arguments in another code page.
    text = FormatUtf8V(format, args);
  } else {
    int written = std::vsnprintf(buffer + length, sizeof buffer - length, format, args);
    if (written >= 0) {
      length += static_cast<size_t>(written);
      if (length > sizeof buffer - 1) length = sizeof buffer - 1;
    } else {
      text = FormatNarrowThroughWide(format, retry);
    }
  }
  if (text) {
    size_t copy = std::min(text->size(), sizeof buffer - 1 - length);
    std::memcpy(buffer + length, text->data(), copy);
    length += copy;
  }
  va_end(retry);
  buffer[length] = '\0';
  return FinishLine(buffer, length);
}

}  // namespace

void LogV(LogLevel level, LogCategory category, const char* format, va_list args) {
  if (g_file.load(std::memory_order_acquire) == platform::kInvalidRawFile) return;
  char buffer[kLineBuffer];
  size_t total = FormatLine(buffer, level, category, format, args);
  if (total > 0) WriteTextLine(buffer, total);
}

void LogAlsoToStandardError(LogLevel level, LogCategory category, const char* format, ...) {
  char buffer[kLineBuffer];
  va_list args;
  va_start(args, format);
  size_t total = FormatLine(buffer, level, category, format, args);
  va_end(args);
  if (total == 0) return;
  WriteTextLine(buffer, total);
  if (!g_onStandardError.load() || g_file.load() == platform::kInvalidRawFile) {
    WriteTextLineTo(platform::StandardError(), buffer, total);
  }
}

void Log(LogLevel level, LogCategory category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(level, category, format, args);
  va_end(args);
}

void Log(LogLevel level, LogCategory category, const wchar_t* format, ...) {
  if (g_file.load(std::memory_order_acquire) == platform::kInvalidRawFile) return;
  platform::UseUtf8TextEncoding();
  platform::CalendarTime now = LocalTimeOfLine();
  wchar_t buffer[kLineBuffer];
  int prefix = std::swprintf(buffer, kLineBuffer, L"[%02d:%02d:%02d][%7s][%11s]: ", now.hour, now.minute,
                             now.second, LogLevelText(level), LogCategoryText(category));
  if (prefix < 0) return;
  size_t length = static_cast<size_t>(prefix);

  va_list args;
  va_start(args, format);
  int written = std::vswprintf(buffer + length, kLineBuffer - length, format, args);
  va_end(args);
  if (written >= 0) {
    length += static_cast<size_t>(written);
  } else {
    va_start(args, format);
    std::optional<std::wstring> text = FormatWide(format, args);
    va_end(args);
    if (text) {
      size_t copy = std::min(text->size(), kLineBuffer - 1 - length);
      std::wmemcpy(buffer + length, text->data(), copy);
      length += copy;
    }
    buffer[length] = L'\0';
  }
  size_t total = FinishWideLine(buffer, length);
  // A path's carried bytes show as U+FFFD: the log stays valid UTF-8.
  std::string utf8 = ToValidUtf8(std::wstring_view(buffer, total));
  WriteTextLine(utf8.data(), utf8.size());
}

void FlushLog() {
  // Lines go straight to the file with one write each; nothing is buffered.
}

void CloseLogAfterCrash() {
  if (g_file.load(std::memory_order_acquire) != platform::kInvalidRawFile) {
    char line[128];
    size_t length = FormatLinePrefix(line, sizeof line, LocalTimeAfterCrash(), LOG_INFO, LOG_NONE);
    SafeFormatBuffer out{line, sizeof line, length};
    SafeAppendText(&out, kClosingText);
    SafeAppendText(&out, "\n");
    WriteTextLine(line, out.length);
    platform::RawFile file = g_file.exchange(platform::kInvalidRawFile);
    if (!g_onStandardError.load()) platform::CloseRaw(file);
  }
}

void CloseLog() {
  if (g_file.load(std::memory_order_acquire) != platform::kInvalidRawFile) {
    Log(LOG_INFO, LOG_NONE, "%s", kClosingText);
    platform::RawFile file = g_file.exchange(platform::kInvalidRawFile);
    platform::CloseRaw(file);
  }
  g_closedForGood.store(true);
}

const wchar_t* GetLogFileName() { return g_fileName; }
