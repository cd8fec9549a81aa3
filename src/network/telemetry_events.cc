/*
 * Sends each telemetry event through one shared template: prepare the request, serialize the
 * event, wrap it in an envelope, upload. Each Send pairs its data type with the matching kind, and
 * any step that yields nothing ends the attempt with false.
 */
#include "network/telemetry_events.h"

#include <optional>

#include "network/envelope.h"
#include "network/event_bytes.h"
#include "network/ingest_request.h"

namespace {

template <typename Data>
bool SendEvent(const Data& data, MoteEventKind kind) {
  std::optional<IngestRequest> request = PrepareIngestRequest(kind);
  if (!request.has_value()) return false;
  SerializedBuffer eventBytes;
  BuildEventBytes(data, &eventBytes);
  // The builders return no status, so an empty buffer is the sign of failure. Both buffers free
  // themselves on every return path.
  if (eventBytes.empty()) return false;
  SerializedBuffer envelopeBytes;
  BuildEnvelope(kind, eventBytes, &envelopeBytes);
  if (envelopeBytes.empty()) return false;
  return SendIngestRequest(*request, envelopeBytes.data(), envelopeBytes.size());
}

}  // namespace

bool DownloadStartEventData::Send() const { return SendEvent(*this, MoteEventKind::DownloadStart); }
bool DownloadCompleteEventData::Send() const { return SendEvent(*this, MoteEventKind::DownloadComplete); }
bool ShutdownEventData::Send() const { return SendEvent(*this, MoteEventKind::Shutdown); }
bool ConfigErrorEventData::Send() const { return SendEvent(*this, MoteEventKind::ConfigError); }
