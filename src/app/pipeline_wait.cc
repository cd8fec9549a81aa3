#include "app/pipeline_wait.h"

namespace {

HttpRequestManager* WaitingManager(ProcessingContext& context) {
  switch (context.state) {
    case PipelineState::WaitGvs: return context.gvsRequests.get();
    case PipelineState::WaitDownloads: return context.fileRequests.get();
    default: return nullptr;
  }
}

}  // namespace

bool WaitForWork(ProcessingContext& context, uint32_t maxMs) {
  HttpRequestManager* manager = WaitingManager(context);
  if (manager == nullptr) return false;
  manager->WaitForWork(maxMs);
  return true;
}
