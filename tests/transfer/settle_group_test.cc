// The settler's group step on the real file system: every file of a group
// reaches its destination, a refused move keeps the old file, and each
// folder is synced once, after the last rename into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log/text.h"
#include "platform/last_error.h"
#include "support/move_recorder.h"
#include "support/temp_dir.h"
#include "transfer/file_settler.h"

namespace {

const std::string kOldContent = "the previous file";

// One group: each file moved, each folder synced once after its last
// rename; a refused move deletes its temporary file and keeps the old
// destination.
TEST(SettleGroupTest, MovesTheGroupAndSyncsEachFolderOnce) {
  TempDir dir;
  std::filesystem::create_directories(std::filesystem::path(ToWide(dir.File("a"))));
  std::filesystem::create_directories(std::filesystem::path(ToWide(dir.File("b"))));
  const std::vector<std::string> names = {"a/1.bin", "b/2.bin", "a/3.bin", "a/refused.bin", "b/4.bin"};
  MoveRecorder recorder;
  recorder.failMove = platform::kErrorAccessDenied;
  recorder.failPathPart = L"refused";
  std::vector<SettleJob> jobs;
  for (const std::string& name : names) {
    WriteFileBytes(dir.File(name), kOldContent);
    SettleJob job;
    job.destination = ToWide(dir.File(name));
    job.temporaryPath = job.destination + L".tmp";
    job.file = platform::Files().Open(job.temporaryPath, platform::FileAccess::kWrite, platform::FileShare::kNone,
                                      platform::FileDisposition::kCreateFresh);
    ASSERT_TRUE(job.file);
    uint32_t written = 0;
    ASSERT_TRUE(job.file->Write(name.data(), static_cast<uint32_t>(name.size()), &written));
    jobs.push_back(std::move(job));
  }
  SettleGroup(jobs);

  const std::wstring a = ToWide(dir.File("a"));
  const std::wstring b = ToWide(dir.File("b"));
  auto path = [&](const char* name) { return ToWide(dir.File(name)); };
  const std::vector<std::wstring> expected = {
      L"move " + path("a/1.bin"), L"move " + path("b/2.bin"), L"move " + path("a/3.bin"),
      L"move " + path("b/4.bin"), L"folder " + a,             L"folder " + b,
  };
  EXPECT_EQ(recorder.Events(), expected);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const bool refused = names[i] == "a/refused.bin";
    EXPECT_EQ(jobs[i].moved, !refused);
    EXPECT_EQ(jobs[i].error, refused ? platform::kErrorAccessDenied : 0u);
    EXPECT_FALSE(jobs[i].file) << "closed once settled";
    EXPECT_EQ(ReadFileBytes(dir.File(names[i])), refused ? kOldContent : names[i]);
    EXPECT_FALSE(FileExists(dir.File(names[i]) + ".tmp"));
  }
}

}  // namespace
