/*
 * Owns the process's single telemetry HTTP session. Network_OpenSession starts the serializer,
 * opens a client and restricts its protocols, and publishes the session in g_session only once
 * every client step has succeeded. Readers get a pointer into that object, which is valid until
 * the session is closed or replaced.
 */
#include "network/network_session.h"

#include <cwchar>
#include <memory>

#include "log/log.h"
#include "network/serializer_handler.h"
#include "platform/upload_transport.h"

namespace {

// The record points at the client beside it, so the pair lives on the heap and must not be copied
// or moved to another address.
struct OpenSession {
  TelemetrySession record;
  platform::UploadSession client;
};

std::unique_ptr<OpenSession> g_session;

std::wstring FormatUserAgent() {
  wchar_t agent[64] = {};
  // The result has 35 characters, which leaves room for the terminator in the 64-element array.
  std::swprintf(agent, 64, L"%ls_crashhandler %ls", L"vexdownloader", L"HTTP/1.1");
  return agent;
}

}  // namespace

bool Network_OpenSession() {
  Serializer_Init();
  std::wstring agent = FormatUserAgent();
  auto session = std::make_unique<OpenSession>();
  platform::UploadFailure failure;
  if (!session->client.Open(agent, &failure)) {
    Log(LOG_ERROR, LOG_NETWORK, L"User agent %ls: Failed to create a HTTP session (%ls).", agent.c_str(),
        failure.text.c_str());
    return false;
  }
  // The first combination the platform accepts stays in force.
  const uint32_t protocols[] = {
      platform::kSecureProtocolTls12 | platform::kSecureProtocolTls13,
      platform::kSecureProtocolTls12,
      platform::kSecureProtocolTls11,
  };
  bool restricted = false;
  // Tries the TLS 1.2 and 1.3 pair first, then 1.2 alone, then 1.1; after a complete miss, failure
  // describes the last attempt.
  for (uint32_t p : protocols) {
    if (session->client.SetSecureProtocols(p, &failure)) {
      restricted = true;
      break;
    }
  }
  if (!restricted) {
    Log(LOG_ERROR, LOG_NETWORK, L"Failed to set a valid secure protocol for current HTTP session. (%ls)",
        failure.text.c_str());
    return false;  // the session closes with its object
  }
  session->record.userAgent = agent;
  session->record.client = &session->client;
  g_session = std::move(session);
  return true;
}

void Network_CloseSession() {
  g_session.reset();
  Serializer_Shutdown();
}

const TelemetrySession* CurrentTelemetrySession() { return g_session != nullptr ? &g_session->record : nullptr; }
