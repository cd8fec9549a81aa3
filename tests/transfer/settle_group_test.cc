// The settler's group step on the real file system: every file of a group
// reaches its destination, a refused move keeps the old file, and each
// folder is synced once, after the last rename into it. A sync that fails
// leaves no file in place that is not on the disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log/text.h"
#include "platform/last_error.h"
#include "support/fault_file_system.h"
#include "support/move_recorder.h"
#include "support/temp_dir.h"
#include "transfer/file_settler.h"

namespace {

const std::string kOldContent = "the previous file";

// Folders "a" and "b" below `dir`, the old content at every name, and one
// job per name whose temporary file, still open, holds the name.
std::vector<SettleJob> JobsOverOldFiles(const TempDir& dir, const std::vector<std::string>& names) {
  for (const char* folder : {"a", "b"}) {
    std::filesystem::create_directories(std::filesystem::path(ToWide(dir.File(folder))));
  }
  std::vector<SettleJob> jobs;
  for (const std::string& name : names) {
    WriteFileBytes(dir.File(name), kOldContent);
    SettleJob job;
    job.destination = ToWide(dir.File(name));
    job.temporaryPath = job.destination + L".tmp";
    job.file = platform::Files().Open(job.temporaryPath, platform::FileAccess::kWrite, platform::FileShare::kNone,
                                      platform::FileDisposition::kCreateFresh);
    uint32_t written = 0;
    if (!job.file || !job.file->Write(name.data(), static_cast<uint32_t>(name.size()), &written)) {
      ADD_FAILURE() << "cannot write the temporary file of " << name;
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// One group: each file moved, each folder synced once after its last
// rename; a refused move deletes its temporary file and keeps the old
// destination.
TEST(SettleGroupTest, MovesTheGroupAndSyncsEachFolderOnce) {
  TempDir dir;
  const std::vector<std::string> names = {"a/1.bin", "b/2.bin", "a/3.bin", "a/refused.bin", "b/4.bin"};
  MoveRecorder recorder;
  recorder.failMove = platform::kErrorAccessDenied;
  recorder.failPathPart = L"refused";
  std::vector<SettleJob> jobs = JobsOverOldFiles(dir, names);
  for (const SettleJob& job : jobs) ASSERT_TRUE(job.file);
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

// An I/O error from a file's sync or from a folder's: the file is not
// renamed, or its new name is taken back; either way nothing that may not
// be on the disk stays at a destination, no temporary file is left, and
// the other folder's files are placed.
TEST(SettleGroupTest, FailedSyncLeavesNothingInPlace) {
  struct Case {
    const char* name;
    uint32_t FaultFileSystem::*fault;
    const char* filter;           // which paths fail
    SettleFailure failure;        // of the failing jobs
    std::string failedContent;    // of a failing job's destination; "" gone
  } cases[] = {
      {"file sync", &FaultFileSystem::failSync, "a/bad", SettleFailure::kSync, kOldContent},
      {"folder sync", &FaultFileSystem::failFolderSync, "a", SettleFailure::kFolderSync, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Failing: "a/bad.bin" for the file's sync, everything in "a" for the
    // folder's.
    const std::vector<std::string> names = {"a/bad.bin", "b/1.bin", "a/2.bin"};
    FaultFileSystem faults;
    faults.*c.fault = platform::kErrorIoDevice;
    faults.pathFilter = ToWide(dir.File(c.filter));
    std::vector<SettleJob> jobs = JobsOverOldFiles(dir, names);
    for (const SettleJob& job : jobs) ASSERT_TRUE(job.file);
    SettleGroup(jobs);

    for (size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const bool fails = c.failure == SettleFailure::kSync ? names[i] == "a/bad.bin" : names[i].rfind("a/", 0) == 0;
      EXPECT_EQ(jobs[i].moved, !fails);
      EXPECT_EQ(jobs[i].failure, fails ? c.failure : SettleFailure::kNone);
      EXPECT_EQ(jobs[i].error, fails ? platform::kErrorIoDevice : 0u);
      // The system's words for the error, whichever system it is.
      EXPECT_EQ(jobs[i].reason, fails ? platform::SystemErrorMessage(platform::kErrorIoDevice) : L"");
      EXPECT_FALSE(jobs[i].file);
      EXPECT_FALSE(FileExists(dir.File(names[i]) + ".tmp"));
      if (!fails) {
        EXPECT_EQ(ReadFileBytes(dir.File(names[i])), names[i]);
      } else if (c.failedContent.empty()) {
        EXPECT_FALSE(FileExists(dir.File(names[i])));
      } else {
        EXPECT_EQ(ReadFileBytes(dir.File(names[i])), c.failedContent);
      }
    }
  }
}

}  // namespace
