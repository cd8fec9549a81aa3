// Starting the file batch and cleaning up failed groups, against an HTTP
// server inside the test.
#include "transfer/file_downloads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "config/destination_paths.h"
#include "log/text.h"
#include "platform/folder_lock.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "support/download_log_capture.h"
#include "support/download_scenario.h"
#include "support/fault_file_system.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "transfer/download_history.h"

namespace {

// Checks how StartFileDownloads builds and skips requests and how CleanupFailedDownloads removes
// failed groups, using an HTTP server inside the test process. A typical test fills a context,
// places or records some files, starts the batch, waits for it and only then cleans up, because
// the clean-up judges finished results. The server's handler notes each requested path under a
// mutex that Requested also takes. Count steps on by one character after a match, so overlapping
// matches count as well.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// Serves "served:<path>" for every path, 404 for paths containing "missing".
class FileDownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler is registered before the server starts. It runs on the server's threads, hence
    // the lock around the shared list.
    http_.server().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requested_.push_back(req.path);
      }
      // Checked after the path was noted, so a request answered with 404 still shows up in
      // Requested().
      if (req.path.find("missing") != std::string::npos) {
        res.status = 404;
        return;
      }
      // The content carries the path, so a file on disk tells which URL it was fetched from.
      res.set_content("served:" + req.path, "application/octet-stream");
    });
    ASSERT_TRUE(http_.Start());
  }

  // Usable only after SetUp has started the server, as the URL depends on it.
  std::wstring Cdn(const std::string& prefix) const { return ToWide(http_.Url(prefix)); }
  std::string Dest(const std::string& name) const { return project_.File("main/extvex/" + name); }
  // Returns a copy made under the lock, so a test can search it while the server goes on.
  std::vector<std::string> Requested() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requested_;
  }
  // Only writes the file. A test that wants it to count as in place must also add its path to the
  // history.
  void Put(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(Dest(name)).parent_path());
    WriteFileBytes(Dest(name), content);
  }

  TempDir project_;
  HttpTestServer http_;
  std::mutex mutex_;
  std::vector<std::string> requested_;
};

struct UrlCase {
  std::string cdnPrefix;
  std::string name;
  std::string requestedPath;
};

// No slash is added between the two parts: "/base" and "1/a.bin" give "/base1/a.bin", so a CDN URL
// has to bring its own trailing slash.
TEST_F(FileDownloadsTest, UrlIsCdnUrlFollowedByTheName) {
  const std::vector<UrlCase> cases = {
      {"/base/", "1/a.bin", "/base/1/a.bin"},
      {"/base", "1/a.bin", "/base1/a.bin"},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.cdnPrefix);
    ProcessingContext context;
    FillContext(context, {ScenarioEntry{ScenarioConfig("core", project_.wpath(), Cdn(c.cdnPrefix)), 1, false,
                                        {c.name}, {}}});
    // New for each case. The first case leaves 1/a.bin on disk at the same destination, and only
    // the missing record makes the second case request it again.
    PersistentData history;
    ASSERT_TRUE(StartFileDownloads(context, history));
    WaitForBatch(*context.fileRequests);
    auto result = context.fileRequests->GetResultAt(0);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->url, http_.Url(c.cdnPrefix) + c.name);
    // The list grows over both cases, so the last element belongs to the current one.
    EXPECT_EQ(Requested().back(), c.requestedPath);
    EXPECT_EQ(result->destination, GetDestinationPath(context.entries[0], c.name));
  }
}

// Another run holds one entry's download folder: that entry gets no
// request, no clean-up and no version-file change, and keeps every record;
// the other entry is installed as usual.
TEST_F(FileDownloadsTest, EntryInAFolderAnotherRunHoldsIsLeftAlone) {
  TempDir freeProject;
  const std::string held = project_.File("main/extvex");
  Put("6/pack_core_9.1.pc.bin", "an older version");
  Put("version_core_9.1.pc.json", "old");
  std::filesystem::create_directories(freeProject.File("main/extvex"));
  platform::FolderLocks otherRun;
  ASSERT_EQ(otherRun.Lock(ToWide(held)), platform::FolderLockResult::kHeld);

  ProcessingContext context;
  FillContext(context, {ScenarioEntry{ScenarioConfig("core", project_.wpath(), Cdn("/")), 7, false,
                                      {"7/pack_core_9.1.pc.bin"}, {"7/dev_pack_core_9.1.pc.bin"}},
                        ScenarioEntry{ScenarioConfig("core", freeProject.wpath(), Cdn("/")), 7, false,
                                      {"7/pack_core_9.1.pc.bin"}, {}}});
  DynamicRuntimeEntry& left = context.entries[0];
  left.standardGroup.failed = true;  // would have its files deleted
  PersistentData history;
  const std::vector<std::wstring> recorded = {
      ToWide(Dest("6/pack_core_9.1.pc.bin")),      // an orphan
      ToWide(Dest("7/dev_pack_core_9.1.pc.bin")),  // recorded, gone from disk
      GetVersionFilePath(left),
  };
  for (const std::wstring& path : recorded) history.Add(path);

  LogCapture log;
  ScenarioRun run = RunFileStates(context, history, ToWide(project_.File("history.json")));
  EXPECT_EQ(run.requestCount, 1u);
  EXPECT_EQ(Requested(), std::vector<std::string>{"/7/pack_core_9.1.pc.bin"});
  EXPECT_EQ(ReadFileBytes(Dest("6/pack_core_9.1.pc.bin")), "an older version");
  EXPECT_EQ(ReadFileBytes(Dest("version_core_9.1.pc.json")), "old");
  EXPECT_EQ(Count(log.Text(), "Another downloader is using the folder " + held + "; this run changes nothing in it\r\n"),
            1u)
      << log.Text();
  const DynamicRuntimeEntry& installed = context.entries[1];
  std::vector<std::wstring> expected = recorded;
  expected.push_back(GetDestinationPath(installed, "7/pack_core_9.1.pc.bin"));
  expected.push_back(GetVersionFilePath(installed));
  EXPECT_EQ(history.Paths(), expected);
  EXPECT_EQ(ReadFileBytes(freeProject.File("main/extvex/7/pack_core_9.1.pc.bin")), "served:/7/pack_core_9.1.pc.bin");
}

// The four rows are the combinations of on disk and recorded. Only the one with both set is left
// alone; the other three are requested.
struct PlacementCase {
  const char* name;
  bool onDisk;
  bool recorded;
  bool requested;
  bool recordedAfterStart;
};

TEST_F(FileDownloadsTest, WhatIsInPlaceIsSkipped) {
  const std::vector<PlacementCase> cases = {
      {"present_and_recorded.bin", true, true, false, true},
      {"recorded_but_deleted.bin", false, true, true, false},
      {"present_not_recorded.bin", true, false, true, false},
      {"new.bin", false, false, true, false},
  };
  ProcessingContext context;
  ScenarioEntry entry{ScenarioConfig("core", project_.wpath(), Cdn("/")), 1, false, {}, {}};
  for (const PlacementCase& c : cases) entry.standardFiles.push_back(std::string("1/") + c.name);
  FillContext(context, {entry});
  PersistentData history;
  for (const PlacementCase& c : cases) {
    if (c.onDisk) Put(std::string("1/") + c.name, "local copy");
    if (c.recorded) history.Add(ToWide(Dest(std::string("1/") + c.name)));
  }

  ASSERT_TRUE(StartFileDownloads(context, history));
  // One file is skipped and three get a request id, so a skipped file leaves no trace in
  // requestIds.
  EXPECT_EQ(context.skippedFileCount, 1u);
  EXPECT_EQ(context.entries[0].standardGroup.requestIds.size(), 3u);
  for (const PlacementCase& c : cases) {
    // Starting the batch already drops the record of recorded_but_deleted.bin. No new record is
    // made here, not even for files that download well; UpdateDownloadHistory does that.
    EXPECT_EQ(history.Contains(ToWide(Dest(std::string("1/") + c.name))), c.recordedAfterStart) << c.name;
  }
  WaitForBatch(*context.fileRequests);
  std::vector<std::string> requested = Requested();
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/1/") + c.name;
    EXPECT_EQ(std::count(requested.begin(), requested.end(), path), c.requested ? 1 : 0);
    // present_not_recorded.bin must hold the served content, which shows that the local copy was
    // replaced.
    EXPECT_EQ(ReadFileBytes(Dest(std::string("1/") + c.name)), c.requested ? "served:" + path : "local copy");
  }
}

TEST_F(FileDownloadsTest, EmptyGroupsStartNothingAndClearOldFailures) {
  ProcessingContext context;
  FillContext(context, {ScenarioEntry{ScenarioConfig("core", project_.wpath(), Cdn("/")), 1, false, {}, {}}});
  context.entries[0].standardGroup.failed = true;  // e.g. switched off earlier
  PersistentData history;
  // False means that no request was added. The batch object is created all the same, and with no
  // requests it counts as finished, so later steps can use it without a special case.
  EXPECT_FALSE(StartFileDownloads(context, history));
  ASSERT_TRUE(context.fileRequests);
  EXPECT_EQ(context.fileRequests->GetRequestCount(), 0u);
  EXPECT_TRUE(context.fileRequests->AllFinished());
  EXPECT_FALSE(context.entries[0].standardGroup.failed);
  EXPECT_FALSE(context.entries[0].devGroup.failed);
  LogCapture log;
  // Silent because the start cleared the old failure mark; a mark left set would have logged a
  // clean-up of the Standard group.
  CleanupFailedDownloads(context);
  EXPECT_EQ(log.Text().find("Cleaning up"), std::string::npos);
}

TEST_F(FileDownloadsTest, MissingProjectDirectorySkipsTheEntryWithOneMessage) {
  const std::wstring missing = project_.wpath() + L"/not-there";
  ProcessingContext context;
  FillContext(context, {ScenarioEntry{ScenarioConfig("ghost", missing, Cdn("/")), 1, false, {"1/a", "1/b"}, {"1/c"}},
                        ScenarioEntry{ScenarioConfig("core", project_.wpath(), Cdn("/")), 1, false, {"1/d"}, {}}});
  PersistentData history;
  LogCapture log;
  // True although the first entry is skipped, because the second still adds its one request.
  EXPECT_TRUE(StartFileDownloads(context, history));
  WaitForBatch(*context.fileRequests);
  CleanupFailedDownloads(context);
  // The skipped entry counts once, not three times for its three names.
  EXPECT_EQ(context.skippedFileCount, 1u);
  // Both groups are marked as failed, which is why the clean-up logs a line for each of them
  // below.
  EXPECT_TRUE(context.entries[0].standardGroup.failed);
  EXPECT_TRUE(context.entries[0].devGroup.failed);
  EXPECT_FALSE(context.entries[1].standardGroup.failed);
  EXPECT_EQ(Requested(), std::vector<std::string>{"/1/d"});
  const std::string text = log.Text();
  // Exactly one message for three names in two groups: the directory is reported per entry, not
  // per file.
  EXPECT_EQ(Count(text, "[  ERROR][       CORE]: Project directory does not exist: " + ToUtf8(missing) +
                            ". Skipping downloads for project 'ghost'.\r\n"),
            1u)
      << text;
  EXPECT_EQ(Count(text, "[WARNING][       CORE]: Cleaning up all Standard files for project 'ghost' due to failed "
                        "downloads\r\n"),
            1u);
  EXPECT_EQ(Count(text, "Cleaning up all Dev files for project 'ghost'"), 1u);
  EXPECT_EQ(Count(text, "project 'core'"), 0u);
}

TEST_F(FileDownloadsTest, RequestThatCannotBeAddedFailsItsGroupOnly) {
  // A plain file takes the place of the folder that blocked/x.bin needs, so the folder cannot be
  // created and the request is refused before anything is sent.
  Put("blocked", "a file where a folder should be");
  ProcessingContext context;
  FillContext(context, {ScenarioEntry{ScenarioConfig("core", project_.wpath(), Cdn("/")), 1, false,
                                      {"blocked/x.bin", "1/ok.bin"}, {"1/dev.bin"}}});
  PersistentData history;
  LogCapture log;
  EXPECT_TRUE(StartFileDownloads(context, history));
  const DynamicRuntimeEntry& entry = context.entries[0];
  EXPECT_TRUE(entry.standardGroup.failed);
  // Only 1/ok.bin has an id. The group goes on adding its remaining files after one was refused.
  EXPECT_EQ(entry.standardGroup.requestIds.size(), 1u);
  EXPECT_FALSE(entry.devGroup.failed);
  EXPECT_NE(log.Text().find("[  ERROR][       CORE]: Failed to add download request for Standard file: " +
                            Dest("blocked/x.bin") + "\r\n"),
            std::string::npos)
      << log.Text();
  WaitForBatch(*context.fileRequests);
  CleanupFailedDownloads(context);
  // The download itself worked, but its group had failed from the start, so the clean-up removes
  // it.
  EXPECT_FALSE(FileExists(Dest("1/ok.bin")));
  EXPECT_TRUE(FileExists(Dest("1/dev.bin")));
}

TEST_F(FileDownloadsTest, OneFailedFileRemovesItsWholeGroup) {
  Put("1/kept_before.bin", "local copy");
  ProcessingContext context;
  FillContext(context, {ScenarioEntry{ScenarioConfig("core", project_.wpath(), Cdn("/")), 1, false,
                                      {"1/kept_before.bin", "1/a.bin", "1/missing.bin", "1/b.bin"},
                                      {"1/dev.bin"}}});
  PersistentData history;
  // On disk and recorded, so this file is skipped and never requested; it still has to go when its
  // group fails.
  history.Add(ToWide(Dest("1/kept_before.bin")));
  ASSERT_TRUE(StartFileDownloads(context, history));
  WaitForBatch(*context.fileRequests);
  // Opened only after the batch has finished, so the failure line checked below is written by the
  // clean-up and not during the download.
  LogCapture log;
  CleanupFailedDownloads(context);
  for (const char* name : {"1/kept_before.bin", "1/a.bin", "1/missing.bin", "1/b.bin"}) {
    EXPECT_FALSE(FileExists(Dest(name))) << name;
    // No temporary download file may remain either.
    EXPECT_FALSE(FileExists(Dest(name) + ".tmp")) << name;
  }
  EXPECT_TRUE(FileExists(Dest("1/dev.bin")));
  EXPECT_TRUE(context.entries[0].standardGroup.failed);
  EXPECT_FALSE(context.entries[0].devGroup.failed);
  const std::string text = log.Text();
  EXPECT_NE(text.find("[  ERROR][       CORE]: Download failed for project 'core' (Standard group): " +
                      Dest("1/missing.bin") + "\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(Count(text, "Cleaning up all Standard files for project 'core' due to failed downloads"), 1u);
  // The history is not changed here.
  EXPECT_TRUE(history.Contains(ToWide(Dest("1/kept_before.bin"))));
}

// An I/O error from a file's sync or from its folder's after the rename:
// the file is neither in place nor recorded, its group fails and is
// cleaned up, no temporary file is left, and the group in another folder
// is placed and recorded.
TEST_F(FileDownloadsTest, FileThatDidNotReachTheDiskFailsItsGroupAndIsNotRecorded) {
  struct Case {
    const char* name;
    uint32_t FaultFileSystem::*fault;
    std::string filter;                 // below the entry's download folder
    std::vector<std::string> failing;   // downloads that fail
  } cases[] = {
      {"file-sync", &FaultFileSystem::failSync, "1/b.bin", {"1/b.bin"}},
      {"folder-sync", &FaultFileSystem::failFolderSync, "1/", {"1/a.bin", "1/b.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = project_.File(c.name);
    std::filesystem::create_directories(project);
    auto dest = [&](const std::string& name) { return project + "/main/extvex/" + name; };
    FaultFileSystem faults;
    faults.*c.fault = platform::kErrorIoDevice;
    faults.pathFilter = ToWide(dest(c.filter));
    ProcessingContext context;
    FillContext(context, {ScenarioEntry{ScenarioConfig("core", ToWide(project), Cdn("/")), 1, false,
                                        {"1/a.bin", "1/b.bin"}, {"2/dev.bin"}}});
    PersistentData history;
    LogCapture log;
    ASSERT_TRUE(StartFileDownloads(context, history));
    WaitForBatch(*context.fileRequests);
    CleanupFailedDownloads(context);
    UpdateDownloadHistory(context, history);

    EXPECT_TRUE(context.entries[0].standardGroup.failed);
    EXPECT_FALSE(context.entries[0].devGroup.failed);
    for (const char* name : {"1/a.bin", "1/b.bin"}) {
      EXPECT_FALSE(FileExists(dest(name))) << name;
      EXPECT_FALSE(FileExists(dest(name) + ".tmp")) << name;
    }
    EXPECT_EQ(ReadFileBytes(dest("2/dev.bin")), "served:/2/dev.bin");
    EXPECT_EQ(history.Paths(), std::vector<std::wstring>{ToWide(dest("2/dev.bin"))});
    const std::string text = log.Text();
    for (const std::string& name : c.failing) {
      EXPECT_NE(text.find("[  ERROR][       CORE]: Download failed for project 'core' (Standard group): " + dest(name) +
                          "\r\n"),
                std::string::npos)
          << name << "\n" << text;
    }
    EXPECT_EQ(Count(text, " to disk (Error: 1117, The request could not be performed because of an I/O device error.)"),
              c.failing.size())
        << text;
    EXPECT_EQ(Count(text, "Cleaning up all Standard files for project 'core' due to failed downloads"), 1u);
  }
}

TEST_F(FileDownloadsTest, UndeletableFileOfAFailedGroupIsLoggedAndSkipped) {
  ProcessingContext context;
  // The order matters: stuck.bin comes before other.bin, so the check that other.bin is gone shows
  // that the clean-up goes on after a failed delete.
  FillContext(context, {ScenarioEntry{ScenarioConfig("core", project_.wpath(), Cdn("/")), 1, false,
                                      {"1/stuck.bin", "1/missing.bin", "1/other.bin"}, {}}});
  PersistentData history;
  ASSERT_TRUE(StartFileDownloads(context, history));
  WaitForBatch(*context.fileRequests);
  LogCapture log;
  {
    // Installed after the downloads have finished, so it affects only the clean-up.
    FaultFileSystem faults;
    faults.failDelete = platform::kErrorAccessDenied;
    faults.pathFilter = L"stuck";
    CleanupFailedDownloads(context);
  }
  EXPECT_TRUE(FileExists(Dest("1/stuck.bin")));
  EXPECT_FALSE(FileExists(Dest("1/other.bin")));
  EXPECT_NE(log.Text().find("[  ERROR][       CORE]: Failed to delete Standard file: " + Dest("1/stuck.bin") +
                            " (Error: 5)\r\n"),
            std::string::npos)
      << log.Text();
}

TEST_F(FileDownloadsTest, EmptyProjectDirectoryMeansTheWorkingDirectory) {
  const std::wstring previous = platform::CurrentDirectory();
  // The working directory belongs to the whole process, so the previous one is kept and set again
  // below.
  ASSERT_TRUE(platform::SetCurrentDirectory(project_.wpath()));
  ProcessingContext context;
  FillContext(context, {ScenarioEntry{ScenarioConfig("core", L"", Cdn("/")), 1, false, {"1/a.bin"}, {}}});
  EXPECT_EQ(GetDestinationPath(context.entries[0], "1/a.bin"), L"main/extvex/1/a.bin");
  PersistentData history;
  EXPECT_TRUE(StartFileDownloads(context, history));
  // The destination is a relative path, so the downloads have to finish before the working
  // directory changes back.
  WaitForBatch(*context.fileRequests);
  platform::SetCurrentDirectory(previous);
  // Read through the full path, which proves that the relative destination ended up in the project
  // directory.
  EXPECT_EQ(ReadFileBytes(Dest("1/a.bin")), "served:/1/a.bin");
}

}  // namespace
