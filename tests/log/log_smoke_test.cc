/*
 * Opens the log in a temporary directory, writes one line, closes it and looks for all three parts
 * in the file; it needs a process whose log was never closed.
 */
#include <gtest/gtest.h>

#include "log/log.h"
#include "support/temp_dir.h"
#include "platform/process.h"

TEST(LogSmoke, BannerAndClosingLineWithCrLf) {
  TempDir dir;
  // OpenLog creates its file in the current directory.
  std::wstring previous = platform::CurrentDirectory();
  ASSERT_TRUE(platform::SetCurrentDirectory(dir.wpath()));
  OpenLog();
  Log(LOG_ERROR, LOG_JSON, "value %d", 7);
  CloseLog();
  platform::SetCurrentDirectory(previous);
  std::string text = ReadFileBytes(dir.File("vexdownloader.log"));
  EXPECT_NE(text.find("][   INFO][           ]: == Initialization - VEX Downloader v0.02 - "), std::string::npos);
  EXPECT_NE(text.find("][  ERROR][       JSON]: value 7\r\n"), std::string::npos);
  EXPECT_NE(text.find("== Closing the logfile ==\r\n"), std::string::npos);
}
