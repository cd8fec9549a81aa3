// A history file that is there but cannot be read is kept as it is: Load
// says why, and Save never writes over it, so the files it records stay
// known to a later run. Only a file that is not there loads as empty and
// is saved anew. The cases hold on every platform.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log/text.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "support/download_log_capture.h"
#include "support/fault_file_system.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "transfer/persistent_data.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kRecorded = "[\"/game/main/extvex/7/pack_a_1.bin\"]";

struct UnreadableCase {
  const char* name;
  const char* relative;  // the history's path in the test's folder
  // Puts something at `file` that Load meets; returns what must stay alive
  // while it loads (a holder, a fault).
  std::function<std::shared_ptr<void>(const std::string& file)> setUp;
  uint32_t error;  // 0: nothing is there, the history is new
};

std::shared_ptr<void> RecordedFile(const std::string& file) {
  WriteFileBytes(file, kRecorded);
  return nullptr;
}

TEST(UnreadableHistoryTest, IsKeptAndNeverSavedOver) {
  const std::vector<UnreadableCase> cases = {
      {"no file", "vex_history.json", [](const std::string&) { return nullptr; }, 0},
      {"no folder above it", "gone/vex_history.json", [](const std::string&) { return nullptr; }, 0},
      {"a folder in its place", "vex_history.json",
       [](const std::string& file) {
         std::filesystem::create_directories(std::filesystem::path(ToWide(file + "/inside")));
         return nullptr;
       },
       platform::kErrorAccessDenied},
      {"held by another program", "vex_history.json",
       [](const std::string& file) -> std::shared_ptr<void> {
         RecordedFile(file);
         return std::shared_ptr<platform::File>(platform::Files().Open(
             ToWide(file), platform::FileAccess::kReadWrite, platform::FileShare::kNone,
             platform::FileDisposition::kOpenExisting));
       },
       platform::kErrorSharingViolation},
      {"every read fails", "vex_history.json",
       [](const std::string& file) -> std::shared_ptr<void> {
         RecordedFile(file);
         auto faults = std::make_shared<FaultFileSystem>();
         faults->failRead = platform::kErrorIoDevice;
         return faults;
       },
       platform::kErrorIoDevice},
  };
  for (const UnreadableCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.File(c.relative);
    PersistentData history;
    LogCapture log;
    {
      std::shared_ptr<void> hold = c.setUp(file);
      EXPECT_EQ(history.Load(ToWide(file)), c.error == 0);
    }
    EXPECT_TRUE(history.Paths().empty());
    EXPECT_EQ(history.FileKept(), c.error != 0);
    const std::string loaded = log.Text();

    history.Add(ToWide(dir.File("new.bin")));
    LogCapture saveLog;
    if (c.error == 0) {
      EXPECT_FALSE(Contains(loaded, "[       JSON]")) << loaded;
      continue;
    }
    // The stated line, then the folder and the reason in the Save line's words.
    const std::vector<std::string> lines = logcapture::SplitLogLines(loaded);
    ASSERT_EQ(lines.size(), 2u) << loaded;
    EXPECT_EQ(lines[0], "[  ERROR][       JSON]: Failed to read file: " + file);
    EXPECT_TRUE(Contains(lines[1], "[  ERROR][       JSON]: Cannot read the download history in ")) << lines[1];
    EXPECT_TRUE(Contains(lines[1], " (Error: " + std::to_string(c.error) + ", ")) << lines[1];
    EXPECT_TRUE(Contains(lines[1], "); it is kept as it is")) << lines[1];

    EXPECT_FALSE(history.Save(ToWide(file)));
    EXPECT_EQ(logcapture::SplitLogLines(saveLog.Text()),
              std::vector<std::string>{"[WARNING][       JSON]: Not saving the download history over " + file +
                                       ", which could not be read: what this run placed stays unrecorded"});
    if (c.error == platform::kErrorAccessDenied) {
      EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(ToWide(file + "/inside"))));
    } else {
      EXPECT_EQ(ReadFileBytes(file), kRecorded);
    }
    // Only the file that could not be read is refused.
    EXPECT_TRUE(history.Save(ToWide(dir.File("other.json"))));
  }
}

}  // namespace
