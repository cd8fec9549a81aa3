// The closing summary of a run: one INFO line in category CORE, logged
// before the closing line, computed from what the pipeline left behind
// (entries, their groups, the results of the file batch).
#pragma once

#include <cstdint>
#include <vector>

#include "app/pipeline.h"
#include "app/processing_context.h"

struct RunSummary {
  uint64_t entriesSeen = 0;
  // Entries that needed nothing: every file of both groups already in place.
  uint64_t entriesUpToDate = 0;
  // Downloads that finished and stayed (a failed group loses all its files).
  uint64_t filesPlaced = 0;
  // Files already in place, which got no request.
  uint64_t filesSkipped = 0;
  // Requests that did not finish with the whole file.
  uint64_t filesFailed = 0;
  uint64_t bytesReceived = 0;
};

RunSummary SummarizeRun(const std::vector<DynamicRuntimeEntry>& entries, const RequestLookup& lookup);

// The summary of `context`'s run, `elapsedNs` since start-up.
void LogRunSummary(const ProcessingContext& context, uint64_t elapsedNs);
