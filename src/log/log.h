// The log file "vexdownloader.log".
//
// One process-wide logger; every line is "[hh:mm:ss][  LEVEL][   CATEGORY]: "
// followed by the message, at most 2046 characters before its line end, and
// is written with one write call. The file behaves as a text-mode stream:
// every LF (the line end and any LF inside a message) reaches the disk as
// CR LF.
//
// Formats follow the C library of the platform: in both forms "%ls" prints
// a wide text and "%s" a narrow one. A wide argument carrying bytes that are
// not UTF-8 (a file name, see log/text.h) shows them as U+FFFD; narrow
// arguments are written byte for byte. The logger takes no lock; lines from
// different threads never interleave within a line.
#pragma once

#include <cstdarg>

#include "log/printf_format.h"

enum LogLevel : int {
  LOG_INFO = 0,
  LOG_WARNING = 1,
  LOG_ERROR = 2,
};

enum LogCategory : int {
  LOG_NONE = 0,
  LOG_CORE = 1,
  LOG_MAIN = 2,
  LOG_WINDOW = 3,
  LOG_JSON = 4,
  LOG_CURL = 5,
  LOG_REGISTRY = 6,
  LOG_SYNC = 7,
  LOG_CMDLINE = 8,
  LOG_GVS = 9,
  LOG_JWT = 10,
  LOG_BASE64 = 11,
  LOG_QK = 12,
  LOG_EXTCH = 13,
  LOG_MOTE = 14,
  LOG_NETWORK = 15,
  LOG_SERIALIZER = 16,
};

inline constexpr const char* kLogFileName = "vexdownloader.log";
inline constexpr const char* kLogVersionText = "0.02";

// Opens the file in the current directory for appending and writes the
// start banner. When the file cannot be made (a folder that is not
// writable, a folder of that name) the lines go to standard error in the
// same format, or nowhere when there is none (a Windows program started
// without redirection). Does nothing when a file is open or after CloseLog.
void OpenLog();
// Called once the run holds its folder: the file now starts with this run's
// banner, unless another run still writes to it (then this run's lines stay
// after that one's). On Linux OpenLog already did this for a file nobody
// else had open.
void TruncateLogForThisRun();

// Narrow form.
void Log(LogLevel level, LogCategory category, const char* format, ...)
    VEX_PRINTF_FORMAT(3, 4);
void LogV(LogLevel level, LogCategory category, const char* format, va_list args);

// The narrow form for a line the person who started the program must see:
// written to the log and to standard error (once when the log is there).
void LogAlsoToStandardError(LogLevel level, LogCategory category, const char* format, ...)
    VEX_PRINTF_FORMAT(3, 4);

// Wide form (the system uses it at ERROR): formatted in wide characters, the
// line converted to UTF-8.
void Log(LogLevel level, LogCategory category, const wchar_t* format, ...);

void FlushLog();
// Final close: writes "== Closing the logfile ==" and refuses any reopen.
void CloseLog();
// The same close for the crash path, without refusing a reopen.
// Async-signal-safe: the closing line's local time is the raw clock moved by
// the offset from UTC that the last line saw (a change of that offset since,
// such as the start of summer time, does not show in it).
void CloseLogAfterCrash();
// "vexdownloader.log" once OpenLog ran.
const wchar_t* GetLogFileName();

// Text of a level or category index ("Unknown" levels print empty).
const char* LogLevelText(int level);
const char* LogCategoryText(int category);
