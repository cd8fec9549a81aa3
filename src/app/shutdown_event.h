// The shutdown event: run time, sleep time and every failed request.
#pragma once

#include <cstdint>
#include <vector>

#include "app/processing_context.h"
#include "app/run_loop.h"
#include "network/telemetry_events.h"
#include "transfer/http_request.h"

// One record per HC_FAILED result, in order, with `source`.
void AppendShutdownErrors(const std::vector<HttpRequestResult>& results, ShutdownErrorSource source,
                          std::vector<ShutdownErrorRecord>& errors);

// The event's values: total and sleep time, then the failed requests of the
// GVS batch followed by those of the file batch.
ShutdownEventData BuildShutdownEvent(const ProcessingContext& context, const RunTiming& timing, uint64_t endTime);

// Sends the event unless the sampling decision is still Undecided.
void SendShutdownEvent(const ProcessingContext& context, const RunTiming& timing, uint64_t endTime);
