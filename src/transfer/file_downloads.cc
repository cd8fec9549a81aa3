#include "transfer/file_downloads.h"

#include <memory>

#include "app/processing_context.h"

// Placeholder until file downloads land: an empty batch, nothing started.
bool StartFileDownloads(ProcessingContext& context, PersistentData&) {
  context.fileRequests = std::make_unique<HttpRequestManager>();
  context.skippedFileCount = 0;
  return false;
}
void CleanupFailedDownloads(ProcessingContext&) {}
