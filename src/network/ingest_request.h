// One telemetry upload: an HTTPS POST of a serialized messageEnvelope to
// https://<host>:<port>/messages?client=hlr-vexdownloader&env=prod&
// format=proto&target=datalake&project=hlrhq.
//
// Host and port are deployment settings: the environment variables
// VEX_INGEST_HOST and VEX_INGEST_PORT, else the build's defaults. The
// transport, its certificate checks, protocol versions and timeouts are the
// platform's upload client (platform/upload_transport.h); the steps and
// their log lines are the same on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "network/mote_event_kind.h"
#include "platform/auto_reset_event.h"
#include "platform/upload_transport.h"

struct IngestRequest {
  wchar_t verb[16] = {};
  wchar_t host[64] = {};
  wchar_t headers[512] = {};
  wchar_t path[512] = {};
  uint16_t port = 0;
  uint32_t openFlags = 0;  // secure | refresh, as the Windows client records it
  MoteEventKind kind = MoteEventKind::DownloadStart;
};

inline constexpr uint64_t kMaxIngestBodySize = 0x3C0000;  // bodies must be smaller
inline constexpr uint32_t kIngestOpenFlags = 0x00800100;
inline constexpr uint32_t kStatusRequestError = platform::kUploadStatusRequestError;
inline constexpr uint32_t kStatusSendRequestComplete = platform::kUploadStatusSendRequestComplete;
inline constexpr uint32_t kStatusHeadersAvailable = platform::kUploadStatusHeadersAvailable;

// The wait of one upload: the callback records the status, then signals
// the auto-reset event; the sender reads the status after its wait.
struct IngestWaitContext {
  platform::AutoResetEvent event;
  uint32_t status = 0;
};

// Fails (logged) without an open session or with a host the URL cannot
// carry.
std::optional<IngestRequest> PrepareIngestRequest(MoteEventKind kind);

// Sends `body` and waits for the answer; true exactly on status 200.
// Every failure before the status is logged once. Once the run is asked to
// stop, the upload is given up when network/upload_abandon.h says so, and
// fails as a transfer without an answer does (REQUEST_ERROR).
bool SendIngestRequest(const IngestRequest& request, const uint8_t* body, uint64_t size);

// The ingest URL of the current settings.
std::wstring IngestUrl();

// The status of an answered request (WINHTTP_QUERY_STATUS_CODE): true
// exactly on 200; an unreadable status is logged.
bool ReadIngestStatus(platform::UploadRequest& request);

// The status callback: records HEADERS_AVAILABLE, REQUEST_ERROR and
// SENDREQUEST_COMPLETE in the IngestWaitContext at `context` and signals
// it; every other notification is ignored.
void OnIngestStatus(void* handle, uintptr_t context, uint32_t status, void* information,
                    uint32_t informationLength);
