// The processing pipeline: one call of RunPipelineStep runs the handler of
// the context's current state once and returns the next state. Waiting
// states poll their request manager once and return themselves; no handler
// blocks on the network.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "app/command_line_options.h"
#include "app/processing_context.h"
#include "network/telemetry_events.h"
#include "transfer/http_request.h"
#include "transfer/persistent_data.h"

inline constexpr const wchar_t* kHistoryFileName = L"vex_history.json";
inline constexpr const wchar_t* kProgressWindowTitle = L"Patch Downloader";

// Does not store the returned state in `context.state`; the caller does.
PipelineState RunPipelineStep(const CommandLineOptions& options, PersistentData& history,
                              ProcessingContext& context);

// Back to a fresh run: LoadConfig, no configuration, no request managers,
// Undecided, counters 0, progress window closed. Keeps gvsGroupIdOverride
// and moduleInstance.
void ResetContext(ProcessingContext& context);

// The run's sampling decision over the resolved entries: Sampled with no
// entries; otherwise the smallest samplingPercent (starting from 100)
// decides, 0 NotSampled, 100 Sampled, anything between by rand() % 100.
SamplingDecision DecideSampling(const std::vector<DynamicRuntimeEntry>& entries);

// Whether StartDownloads opens the progress window: downloads started, no
// window yet, a module instance, and a window mode other than hidden.
bool ShouldOpenProgressWindow(bool started, const ProcessingContext& context, const CommandLineOptions& options);
// The window's mode flags: the tray icon alone for trayonly, else all three.
uint32_t ProgressWindowFlags(int32_t windowMode);

// Finds a request of the file batch by id.
using RequestLookup = std::function<std::optional<HttpRequestResult>(int32_t id)>;

// The lookup over `context.fileRequests` (nothing without a file batch).
RequestLookup FileRequestLookup(const ProcessingContext& context);

// The download-complete event of `entries`, standard group before dev group.
DownloadCompleteEventData BuildDownloadCompleteEvent(const std::vector<DynamicRuntimeEntry>& entries,
                                                     const RequestLookup& lookup);

// Builds the download-complete event over `context.fileRequests` and sends
// it; the result of Send is ignored.
void SendDownloadCompleteMoteEvent(const ProcessingContext& context);
