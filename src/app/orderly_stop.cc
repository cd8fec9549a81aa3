#include "app/orderly_stop.h"

#include "app/pipeline.h"
#include "app/processing_context.h"
#include "config/version_files.h"
#include "log/log.h"
#include "transfer/download_history.h"
#include "transfer/file_downloads.h"
#include "transfer/http_request_manager.h"
#include "transfer/persistent_data.h"

void StopPipeline(PersistentData& history, ProcessingContext& context) {
  Log(LOG_INFO, LOG_MAIN, "Stop requested: stopping the transfers and ending the run");
  if (context.gvsRequests) context.gvsRequests->Cancel();
  if (context.fileRequests) context.fileRequests->Cancel();
  const bool filesTouched =
      context.state == PipelineState::StartDownloads || context.state == PipelineState::WaitDownloads;
  context.state = PipelineState::Done;
  if (!filesTouched) return;
  CleanupFailedDownloads(context);
  UpdateDownloadHistory(context, history);
  UpdateVersionFiles(context, history);
  ForgetVanishedFiles(context, history);
  history.Save(kHistoryFileName);
}
