#include "network/ingest_request.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cwchar>
#include <memory>

#include "log/log.h"
#include "log/text.h"
#include "network/curl_error_text.h"
#include "network/network_session.h"
#include "platform/process.h"

namespace {

constexpr const wchar_t* kPathTemplate = L"/messages?client=%ls&env=%ls&format=proto&target=datalake&project=%ls";
constexpr const wchar_t* kHeaderLine = L"Content-type: application/octet-stream";
constexpr const wchar_t* kVersion = L"HTTP/1.1";
constexpr long kConnectTimeoutSeconds = 60;
constexpr long kStallTimeoutSeconds = 30;

std::string Setting(const char* name, const char* fallback) {
  std::optional<std::string> value = platform::GetEnvironment(name);
  return value.has_value() ? *value : std::string(fallback);
}

uint16_t IngestPort() {
  std::string text = Setting("VEX_INGEST_PORT", VEX_DEFAULT_INGEST_PORT);
  char* end = nullptr;
  long port = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || port <= 0 || port > 65535) return 443;
  return static_cast<uint16_t>(port);
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// The answer's body is never read: refusing its first bytes ends the
// transfer once the status has arrived, however long a broken endpoint
// would go on sending.
size_t RefuseBody(char*, size_t, size_t, void*) { return 0; }

// The usual proxy variables apply, but loopback is never sent to a proxy.
std::string NoProxyList() {
  std::optional<std::string> list = platform::GetEnvironment("no_proxy");
  if (!list.has_value()) list = platform::GetEnvironment("NO_PROXY");
  std::string out = list.value_or("");
  if (!out.empty()) out += ",";
  return out + "localhost,127.0.0.1,::1";
}

// Splits "https://host/path?query" like WinHttpCrackUrl asked for host and
// path: a ":port" after the host is not part of either.
struct UrlParts {
  std::wstring host;
  std::wstring path;
  std::wstring fromHost;
};

UrlParts CrackUrl(const std::wstring& url) {
  UrlParts parts;
  const std::wstring scheme = L"https://";
  std::wstring rest = url.compare(0, scheme.size(), scheme) == 0 ? url.substr(scheme.size()) : url;
  parts.fromHost = rest;
  size_t slash = rest.find(L'/');
  std::wstring authority = slash == std::wstring::npos ? rest : rest.substr(0, slash);
  parts.path = slash == std::wstring::npos ? std::wstring() : rest.substr(slash);
  // An IPv6 literal keeps its brackets; the port colon comes after them.
  size_t bracket = authority.rfind(L']');
  size_t colon = authority.find(L':', bracket == std::wstring::npos ? 0 : bracket);
  parts.host = colon == std::wstring::npos ? authority : authority.substr(0, colon);
  return parts;
}

// One libcurl option that must hold; logs like the failed request open.
bool SetOption(bool ok, const IngestRequest& request, CURLcode rc) {
  if (ok) return true;
  Log(LOG_ERROR, LOG_NETWORK, L"Open %ls request to [%ls] at port %u failed. (%ls)", kVersion, request.host,
      static_cast<unsigned>(request.port), CurlErrorText(rc).c_str());
  return false;
}

bool ConfigureTransfer(CURL* curl, const IngestRequest& request, const std::string& url, const uint8_t* body,
                       uint64_t size) {
  const TelemetrySession* session = CurrentTelemetrySession();
  std::string agent = ToUtf8(session != nullptr ? session->userAgent : std::wstring());
  std::string caBundle = Setting("VEX_CA_BUNDLE", VEX_DEFAULT_CA_BUNDLE);
  std::string noProxy = NoProxyList();
  struct StringOption {
    CURLoption option;
    const char* value;
  };
  const StringOption strings[] = {
      {CURLOPT_URL, url.c_str()},
      {CURLOPT_USERAGENT, agent.c_str()},
      {CURLOPT_PROTOCOLS_STR, "https"},
      {CURLOPT_NOPROXY, noProxy.c_str()},
  };
  for (const StringOption& s : strings) {
    CURLcode rc = curl_easy_setopt(curl, s.option, s.value);
    if (!SetOption(rc == CURLE_OK, request, rc)) return false;
  }
  if (!caBundle.empty()) {
    CURLcode rc = curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str());
    if (!SetOption(rc == CURLE_OK, request, rc)) return false;
  }
  struct LongOption {
    CURLoption option;
    long value;
  };
  const LongOption longs[] = {
      {CURLOPT_POST, 1L},
      {CURLOPT_NOSIGNAL, 1L},
      {CURLOPT_SSL_VERIFYPEER, 1L},
      {CURLOPT_SSL_VERIFYHOST, 2L},
      {CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)},
      {CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)},
      {CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds},
      {CURLOPT_LOW_SPEED_LIMIT, 1L},
      {CURLOPT_LOW_SPEED_TIME, kStallTimeoutSeconds},
      {CURLOPT_FOLLOWLOCATION, 0L},
      {CURLOPT_FRESH_CONNECT, 1L},
      {CURLOPT_FORBID_REUSE, 1L},
  };
  for (const LongOption& o : longs) {
    CURLcode rc = curl_easy_setopt(curl, o.option, o.value);
    if (!SetOption(rc == CURLE_OK, request, rc)) return false;
  }
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, RefuseBody);
  return SetOption(rc == CURLE_OK, request, rc);
}

}  // namespace

std::wstring IngestUrl() {
  wchar_t path[1024] = {};
  std::swprintf(path, 1024, kPathTemplate, L"hlr-vexdownloader", L"prod", L"hlrhq");
  std::wstring host = ToWide(Setting("VEX_INGEST_HOST", VEX_DEFAULT_INGEST_HOST));
  wchar_t url[1024] = {};
  std::swprintf(url, 1024, L"https://%ls%ls", host.c_str(), path);
  return url;
}

std::optional<IngestRequest> PrepareIngestRequest(MoteEventKind kind) {
  if (CurrentTelemetrySession() == nullptr) {
    Log(LOG_ERROR, LOG_NETWORK, "HTTP session is not initialized.");
    return std::nullopt;
  }
  IngestRequest request;
  request.kind = kind;
  std::wcsncpy(request.verb, L"POST", 15);
  std::wcsncpy(request.headers, kHeaderLine, 511);
  request.port = IngestPort();
  request.openFlags = kIngestOpenFlags;

  std::wstring url = IngestUrl();
  UrlParts parts = CrackUrl(url);
  if (parts.host.empty()) {
    Log(LOG_ERROR, LOG_NETWORK, "The hostname extracted from the given url is null.");
    return std::nullopt;
  }
  if (parts.host.size() >= 64) {
    Log(LOG_ERROR, LOG_NETWORK, L"The hostname extracted from the given url is invalid. (%ls)",
        parts.fromHost.c_str());
    return std::nullopt;
  }
  if (parts.path.empty()) {
    Log(LOG_ERROR, LOG_NETWORK, "The url path extracted from the given url is null.");
    return std::nullopt;
  }
  if (parts.path.size() >= 512) {
    Log(LOG_ERROR, LOG_NETWORK, L"The url path extracted from the given url is invalid. (%ls)", parts.path.c_str());
    return std::nullopt;
  }
  std::wcsncpy(request.host, parts.host.c_str(), 63);
  std::wcsncpy(request.path, parts.path.c_str(), 511);

  // WinHttpConnect makes no traffic; the counterpart check is that a
  // transfer handle can be made at all.
  CurlHandle probe(curl_easy_init());
  if (probe == nullptr) {
    Log(LOG_ERROR, LOG_NETWORK, L"Impossible to connect to the targeted server. (%lu: %ls)", 8ul,
        L"Not enough memory resources are available to process this command.");
    return std::nullopt;
  }
  return request;
}

bool ReadIngestStatus(void* curlHandle) {
  long status = 0;
  CURLcode rc = curl_easy_getinfo(static_cast<CURL*>(curlHandle), CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK || status == 0) {
    Log(LOG_ERROR, LOG_NETWORK, L"Failed to retrieve the status code from headers. (%ls)",
        CurlErrorText(rc).c_str());
    return false;
  }
  return status == 200;
}

bool SendIngestRequest(const IngestRequest& request, const uint8_t* body, uint64_t size) {
  if (size >= kMaxIngestBodySize) {
    Log(LOG_ERROR, LOG_NETWORK, "Final buffer size is too big to be uploaded.");
    return false;
  }
  CurlHandle curl(curl_easy_init());
  if (curl == nullptr) {
    Log(LOG_ERROR, LOG_NETWORK, L"Connection to [%ls] at port %u failed. (%ls)", request.host,
        static_cast<unsigned>(request.port), CurlErrorText(CURLE_OUT_OF_MEMORY).c_str());
    return false;
  }
  std::string url = "https://" + ToUtf8(request.host) + ":" + std::to_string(request.port) + ToUtf8(request.path);
  if (!ConfigureTransfer(curl.get(), request, url, body, size)) return false;

  // The header line, and nothing of libcurl's own making beside it: no
  // accepted-types list and no 100-continue wait before the body.
  HeaderList headers(curl_slist_append(nullptr, ToUtf8(request.headers).c_str()));
  for (const char* removed : {"Accept:", "Expect:"}) {
    if (headers == nullptr) break;
    curl_slist* grown = curl_slist_append(headers.get(), removed);
    if (grown == nullptr) headers.reset();
  }
  CURLcode rc = CURLE_OUT_OF_MEMORY;
  if (headers != nullptr) rc = curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  if (rc != CURLE_OK) {
    Log(LOG_ERROR, LOG_NETWORK, L"Failed to add HTTP request headers [%ls]. (%ls)", request.headers,
        CurlErrorText(rc).c_str());
    return false;
  }

  rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // Without a status line the transfer failed before any answer: the
    // REQUEST_ERROR of the send wait. A failure while the (never used) body
    // arrives comes after the headers, where the status stands.
    if (status == 0) {
      Log(LOG_ERROR, LOG_NETWORK, "The request to the server has failed with the code 0x%X.", kStatusRequestError);
      return false;
    }
  }
  return ReadIngestStatus(curl.get());
}
