/*
 * Closes the progress window when the context is destroyed, and visits both download groups of
 * each entry through a read-only and a mutable walk.
 */
#include "app/processing_context.h"

ProcessingContext::~ProcessingContext() {
  if (progressWindow) {
    progressWindow->Close();
    progressWindow.reset();
  }
}

void ProcessingContext::ForEachDynamicEntryGroup(
    const std::function<void(const DynamicRuntimeEntry&, const DownloadGroupInfo&)>& callback) const {
  for (const DynamicRuntimeEntry& entry : entries) {
    callback(entry, entry.standardGroup);
    callback(entry, entry.devGroup);
  }
}

void ProcessingContext::ForEachDynamicEntryGroup(
    const std::function<void(DynamicRuntimeEntry&, DownloadGroupInfo&)>& callback) {
  // The callback must not add or remove entries, since that could invalidate this loop's
  // iterators.
  for (DynamicRuntimeEntry& entry : entries) {
    callback(entry, entry.standardGroup);
    callback(entry, entry.devGroup);
  }
}
