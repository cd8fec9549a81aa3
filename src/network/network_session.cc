#include "network/network_session.h"

#include <curl/curl.h>

#include <cwchar>
#include <memory>

#include "log/log.h"
#include "network/curl_error_text.h"
#include "network/serializer_handler.h"

namespace {

std::unique_ptr<TelemetrySession> g_session;

std::wstring FormatUserAgent() {
  wchar_t agent[64] = {};
  std::swprintf(agent, 64, L"%ls_crashhandler %ls", L"vexdownloader", L"HTTP/1.1");
  return agent;
}

// WinHTTP's protocol restriction has no libcurl counterpart at session
// level: each upload asks for TLS 1.2 or newer. What can fail here is a
// libcurl built without TLS.
bool TlsAvailable() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && (info->features & CURL_VERSION_SSL) != 0;
}

}  // namespace

bool Network_OpenSession() {
  Serializer_Init();
  std::wstring agent = FormatUserAgent();
  CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    Log(LOG_ERROR, LOG_NETWORK, L"User agent %ls: Failed to create a HTTP session (%ls).", agent.c_str(),
        CurlErrorText(rc).c_str());
    return false;
  }
  if (!TlsAvailable()) {
    Log(LOG_ERROR, LOG_NETWORK, L"Failed to set a valid secure protocol for current HTTP session. (%ls)",
        L"The requested protocol is not supported.");
    curl_global_cleanup();
    return false;
  }
  g_session = std::make_unique<TelemetrySession>();
  g_session->userAgent = agent;
  return true;
}

void Network_CloseSession() {
  if (g_session != nullptr) {
    g_session.reset();
    curl_global_cleanup();
  }
  Serializer_Shutdown();
}

const TelemetrySession* CurrentTelemetrySession() { return g_session.get(); }
