/*
 * Checks the bytes the logger writes: prefix columns, text encoding, line ends, the length limit,
 * and what opening and closing do to the file. Most tests take a mark, call Log and read back what
 * was added since. BytesSince returns the raw bytes, while the lines from LinesSince come without
 * the time and the line end. Tests that close the log run that part in a child process, because
 * closing cannot be undone within a process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "log/log.h"
#include "log/text.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// The level is padded to 7 characters and the category to 11, both on the left. With brackets and
// the closing colon and space that makes 9 + 13 + 2 = 24 characters after the 10 of the time.
TEST(LogLine, PrefixHasTimeAndRightAlignedColumns) {
  struct Case {
    LogLevel level;
    LogCategory category;
    const char* columns;
  } cases[] = {
      {LOG_INFO, LOG_NONE, "[   INFO][           ]: "},   {LOG_WARNING, LOG_CORE, "[WARNING][       CORE]: "},
      {LOG_ERROR, LOG_MAIN, "[  ERROR][       MAIN]: "},   {LOG_INFO, LOG_WINDOW, "[   INFO][     WINDOW]: "},
      {LOG_INFO, LOG_JSON, "[   INFO][       JSON]: "},     {LOG_INFO, LOG_CURL, "[   INFO][       CURL]: "},
      {LOG_INFO, LOG_REGISTRY, "[   INFO][   REGISTRY]: "}, {LOG_INFO, LOG_SYNC, "[   INFO][       SYNC]: "},
      {LOG_INFO, LOG_CMDLINE, "[   INFO][    CMDLINE]: "},  {LOG_INFO, LOG_GVS, "[   INFO][        GVS]: "},
      {LOG_INFO, LOG_JWT, "[   INFO][        JWT]: "},      {LOG_INFO, LOG_BASE64, "[   INFO][     BASE64]: "},
      {LOG_INFO, LOG_QK, "[   INFO][         QK]: "},       {LOG_INFO, LOG_EXTCH, "[   INFO][      EXTCH]: "},
      {LOG_INFO, LOG_MOTE, "[   INFO][       MOTE]: "},     {LOG_INFO, LOG_NETWORK, "[   INFO][    NETWORK]: "},
      {LOG_INFO, LOG_SERIALIZER, "[   INFO][ SERIALIZER]: "},
  };
  // Accepts hours 00 to 23 and minutes and seconds 00 to 59; brackets included, the time takes 10
  // characters.
  const std::regex time(R"(^\[([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\]$)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    size_t mark = logcapture::Mark();
    Log(c.level, c.category, "message %d", 5);
    std::string bytes = logcapture::BytesSince(mark);
    // substr(10) below throws on a shorter string, so stop here if nothing was logged.
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_TRUE(std::regex_match(bytes.substr(0, 10), time)) << bytes;
    EXPECT_EQ(bytes.substr(10), std::string(c.columns) + "message 5\r\n");
  }
}

TEST(LogLine, WideFormHasTheSamePrefixAndWritesUtf8) {
  size_t mark = logcapture::Mark();
  // In a wide format %ls means a wide argument everywhere, whereas plain %s does so only on
  // Windows by default.
  Log(LOG_ERROR, LOG_WINDOW, L"Pfad %ls: %d", L"C:\\Sp\u00e4ter\\\u6e38\u620f", 3);
  EXPECT_EQ(logcapture::LinesSince(mark),
            std::vector<std::string>{"[  ERROR][     WINDOW]: Pfad C:\\Sp\xc3\xa4ter\\\xe6\xb8\xb8\xe6\x88\x8f: 3"});
}

TEST(LogLine, NarrowFormatPrintsWideArgumentsWithLs) {
  size_t mark = logcapture::Mark();
  Log(LOG_ERROR, LOG_JSON, "Failed to load download history from %ls", L"vex_history.json");
  EXPECT_EQ(logcapture::LinesSince(mark),
            std::vector<std::string>{"[  ERROR][       JSON]: Failed to load download history from vex_history.json"});
}

// A file name whose bytes are not UTF-8 travels with them carried
// (log/text.h); its line keeps the message and shows them as U+FFFD.
TEST(LogLine, PathsWithBytesThatAreNotUtf8KeepTheirLine) {
  // ToWide turns the byte E9 into the lone surrogate U+DCE9. That is no character, so a C
  // library's own %ls conversion may fail on it and lose the whole message.
  const std::wstring path = ToWide("/games/caf\xe9/vex_history.json");
  const std::string shown = "/games/caf\xef\xbf\xbd/vex_history.json";
  size_t mark = logcapture::Mark();
  Log(LOG_ERROR, LOG_JSON, "Failed to read file: %ls", path.c_str());
  Log(LOG_ERROR, LOG_JSON, "Persistent data JSON parse error: %ls (%s) %d", path.c_str(), "Invalid value.", 7);
  Log(LOG_ERROR, LOG_CORE, L"Failed to delete file: %ls (Error: %lu)", path.c_str(), 5ul);
  // Here the path lies beyond the cut and must not show; in the next call it comes first and must
  // survive whole.
  Log(LOG_ERROR, LOG_CORE, L"%ls", (std::wstring(3000, L'y') + path).c_str());
  Log(LOG_ERROR, LOG_CORE, "%ls", (path + std::wstring(3000, L'y')).c_str());
  std::vector<std::string> lines = logcapture::LinesSince(mark);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "[  ERROR][       JSON]: Failed to read file: " + shown);
  EXPECT_EQ(lines[1], "[  ERROR][       JSON]: Persistent data JSON parse error: " + shown + " (Invalid value.) 7");
  EXPECT_EQ(lines[2], "[  ERROR][       CORE]: Failed to delete file: " + shown + " (Error: 5)");
  // Long lines are still cut to 2046 characters (the time, 10, is not
  // part of these), whatever form printed them.
  EXPECT_TRUE(lines[3] == "[  ERROR][       CORE]: " + std::string(2046 - 10 - 24, 'y'));
  // The replacement character counts as its three UTF-8 bytes, so the line is still 2036 bytes
  // without the time.
  EXPECT_EQ(lines[4].size(), 2046u - 10);
  EXPECT_EQ(lines[4].substr(0, 24 + shown.size()), "[  ERROR][       CORE]: " + shown);
}

// The line feed ending the first message is kept as a line end of its own, and Log adds another,
// which leaves an empty line. The last check finds no line feed directly after another, as there
// is a carriage return between them.
TEST(LogLine, LineFeedsInsideAMessageReachTheFileAsCrLf) {
  size_t mark = logcapture::Mark();
  Log(LOG_INFO, LOG_MAIN, "one\ntwo\n");
  Log(LOG_ERROR, LOG_MAIN, L"three\nfour");
  std::string bytes = logcapture::BytesSince(mark);
  EXPECT_NE(bytes.find("]: one\r\ntwo\r\n\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("]: three\r\nfour\r\n"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("\n\n"), std::string::npos);
}

// The prefix is 34 characters; a line holds at most 2046 before its end.
TEST(LogLine, LongMessagesAreCutTo2046Characters) {
  constexpr size_t kPrefix = 34;
  // lineLength includes the prefix but not the line end. A message of 2047 - 34 = 2013 characters
  // would make a line of 2047 and loses its last character; one of 2012 fits exactly.
  struct Case {
    size_t messageLength;
    size_t lineLength;
  } cases[] = {
      {2044 - kPrefix, 2044}, {2045 - kPrefix, 2045}, {2046 - kPrefix, 2046},
      {2047 - kPrefix, 2046}, {3000, 2046},           {10000, 2046},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageLength);
    std::string message(c.messageLength, 'x');
    std::wstring wideMessage(c.messageLength, L'y');
    for (bool wide : {false, true}) {
      size_t mark = logcapture::Mark();
      if (wide) {
        Log(LOG_ERROR, LOG_CORE, L"%ls", wideMessage.c_str());
      } else {
        Log(LOG_ERROR, LOG_CORE, "%s", message.c_str());
      }
      std::string bytes = logcapture::BytesSince(mark);
      // Keeps size() - 2 below from wrapping around on an empty result.
      ASSERT_GE(bytes.size(), 2u);
      EXPECT_EQ(bytes.size(), c.lineLength + 2) << (wide ? "wide" : "narrow");
      EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
      // The first carriage return found is the final one, so a cut line still ends once and
      // properly.
      EXPECT_EQ(bytes.find('\r'), bytes.size() - 2);
    }
  }
}

// Closing is final for the process, so it runs in a child.
TEST(LogClose, NothingIsWrittenAfterCloseAndOpenDoesNothing) {
  TempDir elsewhere;
  size_t mark = logcapture::Mark();
  // The child moves to another directory before OpenLog, so a log opened again by mistake would
  // appear there as a new file. _exit skips the exit handlers and destructors of the test program
  // copied into the child.
  EXPECT_EXIT(
      {
        CloseLog();
        Log(LOG_ERROR, LOG_MAIN, "after close");
        Log(LOG_ERROR, LOG_MAIN, L"wide after close");
        platform::SetCurrentDirectory(elsewhere.wpath());
        OpenLog();
        Log(LOG_ERROR, LOG_MAIN, "after reopen");
        CloseLog();
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
  // One line in all: the messages after closing leave no trace, and the second CloseLog adds no
  // second closing line.
  EXPECT_EQ(logcapture::LinesSince(mark), std::vector<std::string>{"[   INFO][           ]: == Closing the logfile =="});
  EXPECT_FALSE(FileExists(elsewhere.File("vexdownloader.log")));
}

TEST(LogFile, IsRecreatedAndStartsWithTheBanner) {
  TempDir dir;
  // Old content longer than the new log, so that appending or overwriting in place would leave
  // some of it behind.
  WriteFileBytes(dir.File("vexdownloader.log"), std::string(5000, 'o'));
  // The child inherits the parent's open log. CloseLogAfterCrash drops it in a way that lets
  // OpenLog work again, which CloseLog would not.
  EXPECT_EXIT(
      {
        // A fresh process: no log open yet.
        CloseLogAfterCrash();
        platform::SetCurrentDirectory(dir.wpath());
        OpenLog();
        Log(LOG_INFO, LOG_MAIN, "body");
        CloseLog();
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::string text = ReadFileBytes(dir.File("vexdownloader.log"));
  const std::regex shape(
      R"(\[\d\d:\d\d:\d\d\]\[   INFO\]\[           \]: == Initialization - VEX Downloader v0\.02 - \d{4}-\d\d-\d\d ==\r\n)"
      R"(\[\d\d:\d\d:\d\d\]\[   INFO\]\[       MAIN\]: body\r\n)"
      R"(\[\d\d:\d\d:\d\d\]\[   INFO\]\[           \]: == Closing the logfile ==\r\n)");
  // regex_match has to cover the whole file, so leftovers of the old content or an extra line fail
  // the test.
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

}  // namespace
