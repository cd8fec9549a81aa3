/*
 * Collects the failed requests of both batches and the run's timing into one event, and sends it
 * once sampling has been decided. Results are copied out of each manager and then filtered by
 * status. The managers must still be in the context at that time, because a missing one just adds
 * no errors.
 */
#include "app/shutdown_event.h"

#include "log/text.h"
#include "transfer/http_request_manager.h"

namespace {

constexpr size_t kFilenameSize = 256;

std::vector<HttpRequestResult> Snapshot(const HttpRequestManager* requests) {
  std::vector<HttpRequestResult> results;
  if (requests == nullptr) return results;
  size_t count = requests->GetRequestCount();
  for (size_t i = 0; i < count; ++i) {
    std::optional<HttpRequestResult> result = requests->GetResultAt(i);
    if (result) results.push_back(std::move(*result));
  }
  return results;
}

}  // namespace

void AppendShutdownErrors(const std::vector<HttpRequestResult>& results, ShutdownErrorSource source,
                          std::vector<ShutdownErrorRecord>& errors) {
  for (const HttpRequestResult& result : results) {
    // This is narrower than the download-complete event, which counts each status other than
    // HC_DONE as failed.
    if (result.status != HC_FAILED) continue;
    ShutdownErrorRecord record;
    record.url = result.url;
    char filename[kFilenameSize] = {};
    ToUtf8Buffer(filename, sizeof filename, result.destination.c_str());
    record.filename = filename;
    record.message = result.errorText;
    record.code = static_cast<uint32_t>(result.errorCode);
    record.source = source;
    errors.push_back(std::move(record));
  }
}

ShutdownEventData BuildShutdownEvent(const ProcessingContext& context, const RunTiming& timing, uint64_t endTime) {
  ShutdownEventData event;
  // Nanoseconds become whole milliseconds, so 2,500,999,999 gives 2500. endTime must not precede
  // startTime, as the unsigned difference would wrap.
  event.total_ms = static_cast<uint32_t>((endTime - timing.startTime) / 1000000u);
  event.total_sleep_ms = static_cast<uint32_t>(timing.sleepTotalMs & 0xFFFFFFFFu);
  AppendShutdownErrors(Snapshot(context.gvsRequests.get()), ShutdownErrorSource::GVS, event.errors);
  AppendShutdownErrors(Snapshot(context.fileRequests.get()), ShutdownErrorSource::FILE_DOWNLOAD, event.errors);
  return event;
}

void SendShutdownEvent(const ProcessingContext& context, const RunTiming& timing, uint64_t endTime) {
  // NotSampled still sends; only a run that never reached the decision stays silent.
  if (context.samplingDecision == SamplingDecision::Undecided) return;
  BuildShutdownEvent(context, timing, endTime).Send();
}
