#include "app/run_summary.h"

#include <cinttypes>

#include "log/log.h"

namespace {

void AddGroup(const DownloadGroupInfo& group, const RequestLookup& lookup, RunSummary& summary) {
  if (group.files.size() > group.requestIds.size()) summary.filesSkipped += group.files.size() - group.requestIds.size();
  for (int32_t id : group.requestIds) {
    std::optional<HttpRequestResult> result = lookup(id);
    if (!result) continue;
    if (result->bytesReceived > 0) summary.bytesReceived += static_cast<uint64_t>(result->bytesReceived);
    if (result->status != HC_DONE) {
      ++summary.filesFailed;
    } else if (!group.failed) {
      ++summary.filesPlaced;
    }
  }
}

bool UpToDate(const DynamicRuntimeEntry& entry) {
  const size_t files = entry.standardGroup.files.size() + entry.devGroup.files.size();
  return files > 0 && entry.standardGroup.requestIds.empty() && entry.devGroup.requestIds.empty() &&
         !entry.standardGroup.failed && !entry.devGroup.failed;
}

}  // namespace

RunSummary SummarizeRun(const std::vector<DynamicRuntimeEntry>& entries, const RequestLookup& lookup) {
  RunSummary summary;
  for (const DynamicRuntimeEntry& entry : entries) {
    ++summary.entriesSeen;
    if (UpToDate(entry)) ++summary.entriesUpToDate;
    AddGroup(entry.standardGroup, lookup, summary);
    AddGroup(entry.devGroup, lookup, summary);
  }
  return summary;
}

void LogRunSummary(const ProcessingContext& context, uint64_t elapsedNs) {
  RunSummary s = SummarizeRun(context.entries, FileRequestLookup(context));
  Log(LOG_INFO, LOG_CORE,
      "Run summary: %" PRIu64 " entries seen, %" PRIu64 " up to date, %" PRIu64 " files placed, %" PRIu64
      " skipped, %" PRIu64 " failed, %" PRIu64 " bytes received, %.2f seconds",
      s.entriesSeen, s.entriesUpToDate, s.filesPlaced, s.filesSkipped, s.filesFailed, s.bytesReceived,
      static_cast<double>(elapsedNs) / 1e9);
}
