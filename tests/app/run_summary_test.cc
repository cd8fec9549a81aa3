#include "app/run_summary.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/download_config.h"
#include "support/log_capture.h"

namespace {

HttpRequestResult Result(int32_t status, int64_t bytes) {
  HttpRequestResult result;
  result.status = status;
  result.bytesReceived = bytes;
  return result;
}

struct Expected {
  uint64_t seen, upToDate, placed, skipped, failed, bytes;
};

struct Case {
  const char* name;
  size_t entryCount;
  std::function<void(std::vector<DynamicRuntimeEntry>&)> shape;
  std::map<int32_t, HttpRequestResult> results;
  Expected expected;
};

TEST(SummarizeRun, CountsWhatTheRunLeftInPlace) {
  const Case cases[] = {
      {"no entries", 0, [](auto&) {}, {}, {0, 0, 0, 0, 0, 0}},
      // No version: no files, nothing to be up to date with.
      {"entry without files", 1, [](auto&) {}, {}, {1, 0, 0, 0, 0, 0}},
      {"every file already in place", 1,
       [](auto& e) {
         e[0].standardGroup.files = {"m", "p"};
         e[0].devGroup.files = {"dm", "dp"};
       },
       {},
       {1, 1, 0, 4, 0, 0}},
      {"fresh download of both groups", 1,
       [](auto& e) {
         e[0].standardGroup.files = {"m", "p"};
         e[0].standardGroup.requestIds = {1, 2};
         e[0].devGroup.files = {"dm"};
         e[0].devGroup.requestIds = {3};
       },
       {{1, Result(HC_DONE, 10)}, {2, Result(HC_DONE, 300)}, {3, Result(HC_DONE, 7)}},
       {1, 0, 3, 0, 0, 317}},
      // A failed group loses its finished files too; its bytes were still
      // received, and its files in place were still skipped.
      {"failed dev group", 1,
       [](auto& e) {
         e[0].standardGroup.files = {"m", "p"};
         e[0].standardGroup.requestIds = {1};
         e[0].devGroup.files = {"dm", "dp", "dx"};
         e[0].devGroup.requestIds = {2, 3};
         e[0].devGroup.failed = true;
       },
       {{1, Result(HC_DONE, 5)}, {2, Result(HC_DONE, 40)}, {3, Result(HC_FAILED, 2)}},
       {1, 0, 1, 2, 1, 47}},
      {"cancelled by a stop", 1,
       [](auto& e) {
         e[0].standardGroup.files = {"m"};
         e[0].standardGroup.requestIds = {1};
         e[0].standardGroup.failed = true;
       },
       {{1, Result(HC_CANCELLED, 0)}},
       {1, 0, 0, 0, 1, 0}},
      {"request the batch does not know", 1,
       [](auto& e) {
         e[0].standardGroup.files = {"m"};
         e[0].standardGroup.requestIds = {99};
       },
       {},
       {1, 0, 0, 0, 0, 0}},
      {"one entry up to date, one fetched", 2,
       [](auto& e) {
         e[0].standardGroup.files = {"m"};
         e[1].standardGroup.files = {"m"};
         e[1].standardGroup.requestIds = {1};
       },
       {{1, Result(HC_DONE, 1)}},
       {2, 1, 1, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DownloadSubConfig> configs(c.entryCount);
    std::vector<DynamicRuntimeEntry> entries = BuildRuntimeEntries(configs);
    c.shape(entries);
    RunSummary s = SummarizeRun(entries, [&c](int32_t id) -> std::optional<HttpRequestResult> {
      auto it = c.results.find(id);
      if (it == c.results.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(s.entriesSeen, c.expected.seen);
    EXPECT_EQ(s.entriesUpToDate, c.expected.upToDate);
    EXPECT_EQ(s.filesPlaced, c.expected.placed);
    EXPECT_EQ(s.filesSkipped, c.expected.skipped);
    EXPECT_EQ(s.filesFailed, c.expected.failed);
    EXPECT_EQ(s.bytesReceived, c.expected.bytes);
  }
}

TEST(LogRunSummary, OneCoreLineWithEveryCount) {
  ProcessingContext context;
  context.configs.resize(2);
  context.entries = BuildRuntimeEntries(context.configs);
  context.entries[0].standardGroup.files = {"m", "p"};
  size_t mark = logcapture::Mark();
  LogRunSummary(context, 1'504'000'000);
  EXPECT_EQ(logcapture::LinesSince(mark),
            std::vector<std::string>{"[   INFO][       CORE]: Run summary: 2 entries seen, 1 up to date, 0 files "
                                     "placed, 2 skipped, 0 failed, 0 bytes received, 1.50 seconds"});
}

}  // namespace
