#include "app/pipeline_wait.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Only the two waiting states wait on their batch; every other state, and a
// waiting state without its batch, leaves the wait to the caller's sleep.
TEST(PipelineWait, WaitsOnTheBatchOfTheWaitingStateOnly) {
  struct Case {
    PipelineState state;
    bool gvs;    // a GVS batch exists
    bool files;  // a file batch exists
    bool waited;
  } cases[] = {
      {PipelineState::WaitGvs, true, false, true},
      {PipelineState::WaitGvs, false, true, false},
      {PipelineState::WaitDownloads, false, true, true},
      {PipelineState::WaitDownloads, true, false, false},
      {PipelineState::LoadConfig, true, true, false},
      {PipelineState::StartDownloads, true, true, false},
      {PipelineState::Done, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    ProcessingContext context;
    context.state = c.state;
    if (c.gvs) context.gvsRequests = std::make_unique<HttpRequestManager>();
    if (c.files) context.fileRequests = std::make_unique<HttpRequestManager>();
    EXPECT_EQ(WaitForWork(context, 1), c.waited);
  }
}

}  // namespace
