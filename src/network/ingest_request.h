// One telemetry upload: an HTTPS POST of a serialized messageEnvelope to
// https://<host>:<port>/messages?client=hlr-vexdownloader&env=prod&
// format=proto&target=datalake&project=hlrhq.
//
// Host, port and an extra CA file are deployment settings: the environment
// variables VEX_INGEST_HOST, VEX_INGEST_PORT and VEX_CA_BUNDLE, else the
// build's defaults. The CA file is added to the system's store; peer and
// host verification are always on; TLS 1.2 or newer; HTTP/1.1 only (no
// HTTP/2 offered in the handshake); connect time-out
// 60 s, and a transfer that moves nothing for 30 s ends (WinHTTP's send and
// receive defaults). Proxies come from the usual proxy environment
// variables, as the system setting would, except for loopback addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "network/mote_event_kind.h"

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
inline constexpr uint32_t kStatusRequestError = 0x00200000;
inline constexpr uint32_t kStatusSendRequestComplete = 0x00400000;
inline constexpr uint32_t kStatusHeadersAvailable = 0x00020000;

// Fails (logged) without an open session or with a host the URL cannot
// carry.
std::optional<IngestRequest> PrepareIngestRequest(MoteEventKind kind);

// Sends `body` and waits for the answer; true exactly on status 200.
// Every failure before the status is logged once.
bool SendIngestRequest(const IngestRequest& request, const uint8_t* body, uint64_t size);

// The ingest URL of the current settings.
std::wstring IngestUrl();

// The status of an answered request (WINHTTP_QUERY_STATUS_CODE): true
// exactly on 200; an unreadable status is logged.
bool ReadIngestStatus(void* curlHandle);
