// Orphan clean-up and the recording of completed downloads.
#include "transfer/download_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log/text.h"
#include "platform/last_error.h"
#include "support/download_log_capture.h"
#include "support/download_scenario.h"
#include "support/fault_file_system.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace {

void Touch(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteFileBytes(path, "bytes of " + path);
}

struct OrphanCase {
  const char* name;
  std::string relative;  // below the project directory
  bool onDisk;
  bool staysRecorded;
  bool staysOnDisk;
};

TEST(DownloadHistoryTest, CleanupOrphanedFiles) {
  TempDir project;
  const std::vector<OrphanCase> cases = {
      {"named by the standard group", "main/extvex/1/a.bin", true, true, true},
      {"named by the dev group", "main/extvex/1/dev.bin", true, true, true},
      {"version file, not on disk", "main/extvex/version_core_9.1.pc.json", false, true, false},
      {"orphan on disk", "main/extvex/0/old.bin", true, false, false},
      {"orphan deleted by hand", "main/extvex/0/gone.bin", false, false, false},
      {"orphan whose folder is gone", "nofolder/x.bin", false, false, false},
      // Paths compare exactly: a case variant is an orphan of its own.
      {"differs only in case", "main/extvex/1/A.bin", true, false, false},
      {"cannot be deleted", "main/extvex/0/stuck.bin", true, true, true},
  };
  ProcessingContext context;
  ScenarioEntry entry{ScenarioConfig("core", project.wpath(), L"http://127.0.0.1:1/"), 1, false,
                      {"1/a.bin"}, {"1/dev.bin"}};
  FillContext(context, {entry});
  PersistentData history;
  for (const OrphanCase& c : cases) {
    if (c.onDisk) Touch(project.File(c.relative));
    history.Add(ToWide(project.File(c.relative)));
  }

  LogCapture log;
  {
    FaultFileSystem faults;
    faults.failDelete = platform::kErrorAccessDenied;
    faults.pathFilter = L"stuck";
    CleanupOrphanedFiles(history, context);
  }
  std::vector<std::wstring> expectedHistory;
  for (const OrphanCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(history.Contains(ToWide(project.File(c.relative))), c.staysRecorded);
    EXPECT_EQ(FileExists(project.File(c.relative)), c.staysOnDisk);
    if (c.staysRecorded) expectedHistory.push_back(ToWide(project.File(c.relative)));
  }
  EXPECT_EQ(history.Paths(), expectedHistory);
  const std::string text = log.Text();
  EXPECT_NE(text.find("[  ERROR][       CORE]: Failed to delete file: " + project.File("main/extvex/0/stuck.bin") +
                      " (Error: 5)\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("gone.bin"), std::string::npos) << "a missing orphan goes without a message";
}

TEST(DownloadHistoryTest, EntryWithoutNamesLosesAllItsRecordedFiles) {
  TempDir project;
  ProcessingContext context;
  FillContext(context, {ScenarioEntry{ScenarioConfig("core", project.wpath(), L""), std::nullopt, false, {}, {}}});
  PersistentData history;
  for (const char* name : {"main/extvex/1/a.bin", "main/extvex/1/dev.bin"}) {
    Touch(project.File(name));
    history.Add(ToWide(project.File(name)));
  }
  CleanupOrphanedFiles(history, context);
  EXPECT_TRUE(history.Paths().empty());
  EXPECT_FALSE(FileExists(project.File("main/extvex/1/a.bin")));
  EXPECT_FALSE(FileExists(project.File("main/extvex/1/dev.bin")));

  // With no entries at all, every recorded file is an orphan.
  ProcessingContext empty;
  Touch(project.File("x.bin"));
  history.Add(ToWide(project.File("x.bin")));
  CleanupOrphanedFiles(history, empty);
  EXPECT_TRUE(history.Paths().empty());
  EXPECT_FALSE(FileExists(project.File("x.bin")));
}

TEST(DownloadHistoryTest, UpdateDownloadHistoryRecordsCompletedFilesOfGroupsThatDidNotFail) {
  HttpTestServer http;
  http.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("b", "text/plain"); });
  ASSERT_TRUE(http.Start());
  TempDir dir;
  auto download = [&](HttpRequestManager& batch, const char* path, const std::string& file) {
    return *batch.AddRequest(HttpRequestParams(http.Url(path), ToWide(dir.File(file)), 0), nullptr);
  };

  ProcessingContext context;
  PersistentData history;
  UpdateDownloadHistory(context, history);  // no file batch: nothing to do
  EXPECT_TRUE(history.Paths().empty());

  FillContext(context, {ScenarioEntry{ScenarioConfig("one", dir.wpath(), L""), 1, false, {}, {}},
                        ScenarioEntry{ScenarioConfig("two", dir.wpath(), L""), 1, false, {}, {}}});
  context.fileRequests = std::make_unique<HttpRequestManager>();
  HttpRequestManager& batch = *context.fileRequests;
  DynamicRuntimeEntry& one = context.entries[0];
  DynamicRuntimeEntry& two = context.entries[1];
  one.standardGroup.requestIds = {download(batch, "/ok", "s1.bin"), download(batch, "/missing", "s2.bin"), 99};
  one.devGroup.requestIds = {download(batch, "/ok", "d1.bin")};
  one.devGroup.failed = true;
  two.standardGroup.requestIds = {download(batch, "/ok", "known.bin")};
  history.Add(ToWide(dir.File("known.bin")));
  WaitForBatch(batch);

  UpdateDownloadHistory(context, history);
  EXPECT_EQ(history.Paths(), (std::vector<std::wstring>{ToWide(dir.File("known.bin")), ToWide(dir.File("s1.bin"))}));
}

}  // namespace
