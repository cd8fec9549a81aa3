/*
 * Carries one telemetry upload through two stages. PrepareIngestRequest turns the environment's
 * host and port into a filled IngestRequest and tries out a connection; SendIngestRequest opens
 * its own connection, posts the body and judges the answer. The transfer is asynchronous:
 * OnIngestStatus stores a status in the sender's IngestWaitContext and signals its event, while
 * the sender blocks in AwaitStatus, once after Send and once after ReceiveResponse. Each stage
 * looks up the telemetry session anew, so it must be open for both.
 */
#include "network/ingest_request.h"

#include <cstdlib>
#include <cwchar>

#include "log/log.h"
#include "log/text.h"
#include "network/network_session.h"
#include "network/upload_abandon.h"
#include "platform/process.h"

namespace {

constexpr const wchar_t* kPathTemplate = L"/messages?client=%ls&env=%ls&format=proto&target=datalake&project=%ls";
constexpr const wchar_t* kHeaderLine = L"Content-type: application/octet-stream";
constexpr const wchar_t* kVersion = L"HTTP/1.1";

// Whatever value the lookup reports wins, even an empty one; the fallback serves only when there
// is none.
std::string Setting(const char* name, const char* fallback) {
  std::optional<std::string> value = platform::GetEnvironment(name);
  return value.has_value() ? *value : std::string(fallback);
}

uint16_t IngestPort() {
  std::string text = Setting("VEX_INGEST_PORT", VEX_DEFAULT_INGEST_PORT);
  char* end = nullptr;
  long port = std::strtol(text.c_str(), &end, 10);
  // The whole text must be one number from 1 to 65535, otherwise 443 is used: "8443" gives 8443,
  // while "8443x" stops at the x and "70000" is out of range, so both give 443. A number too large
  // for long is clamped by strtol and fails the range check too.
  if (text.empty() || *end != '\0' || port <= 0 || port > 65535) return 443;
  return static_cast<uint16_t>(port);
}

// Subtracting 1 flips the lowest set bit and those below it, so the AND is zero only for a single
// bit: 8 & 7 is 0, but 6 & 5 is 4.
bool SingleBit(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Waits for the callback's next status. A request given up meanwhile gets
// REQUEST_ERROR, as a transfer that failed before its answer.
void AwaitStatus(IngestWaitContext& wait, platform::UploadRequest& upload) {
  while (!wait.event.Wait(platform::kUploadAbandonCheckMs)) upload.AbandonIfAsked();
}

// Said before the stated failure line that a given-up upload ends with.
void NoteAbandoned(const platform::UploadRequest& upload, MoteEventKind kind) {
  if (upload.abandoned()) {
    Log(LOG_INFO, LOG_NETWORK, "Stop requested: abandoning the upload of %s", MoteEventMessageName(kind));
  }
}

}  // namespace

void OnIngestStatus(void*, uintptr_t context, uint32_t status, void*, uint32_t) {
  if (!SingleBit(status)) return;
  if (status != kStatusHeadersAvailable && status != kStatusRequestError && status != kStatusSendRequestComplete) {
    return;
  }
  auto* wait = reinterpret_cast<IngestWaitContext*>(context);
  if (wait == nullptr) return;
  // The status is stored before the signal; the other way round, the woken sender could read the
  // previous one.
  wait->status = status;
  wait->event.Set();
}

std::wstring IngestUrl() {
  wchar_t path[1024] = {};
  std::swprintf(path, 1024, kPathTemplate, L"hlr-vexdownloader", L"prod", L"hlrhq");
  std::wstring host = ToWide(Setting("VEX_INGEST_HOST", VEX_DEFAULT_INGEST_HOST));
  wchar_t url[1024] = {};
  // No port is added here; it travels separately in IngestRequest::port.
  std::swprintf(url, 1024, L"https://%ls%ls", host.c_str(), path);
  return url;
}

std::optional<IngestRequest> PrepareIngestRequest(MoteEventKind kind) {
  const TelemetrySession* session = CurrentTelemetrySession();
  if (session == nullptr) {
    Log(LOG_ERROR, LOG_NETWORK, "HTTP session is not initialized.");
    return std::nullopt;
  }
  IngestRequest request;
  request.kind = kind;
  // The copy limits are one below the array sizes, so the last element keeps the zero it was
  // initialised with and the text stays terminated.
  std::wcsncpy(request.verb, L"POST", 15);
  std::wcsncpy(request.headers, kHeaderLine, 511);
  request.port = IngestPort();
  request.openFlags = kIngestOpenFlags;

  platform::UploadUrlParts parts = platform::CrackUploadUrl(IngestUrl());
  if (parts.host.empty()) {
    Log(LOG_ERROR, LOG_NETWORK, "The hostname extracted from the given url is null.");
    return std::nullopt;
  }
  // At most 63 characters fit beside the terminator, so a longer host is refused here rather than
  // cut short by the copy below. The path has the same rule with 511.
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

  // Opening a connection makes no traffic; it only proves one can be made.
  platform::UploadConnection check;
  platform::UploadFailure failure;
  // This connection is not handed on: the request carries only host and port.
  if (!check.Open(*session->client, request.host, request.port, &failure)) {
    Log(LOG_ERROR, LOG_NETWORK, L"Impossible to connect to the targeted server. (%lu: %ls)",
        static_cast<unsigned long>(failure.code), failure.text.c_str());
    return std::nullopt;
  }
  return request;
}

bool ReadIngestStatus(platform::UploadRequest& request) {
  uint32_t status = 0;
  platform::UploadFailure failure;
  if (!request.QueryStatusCode(&status, &failure)) {
    Log(LOG_ERROR, LOG_NETWORK, L"Failed to retrieve the status code from headers. (%ls)", failure.text.c_str());
    return false;
  }
  // Any other answer, 204 included, counts as failure and adds no log line here.
  return status == 200;
}

bool SendIngestRequest(const IngestRequest& request, const uint8_t* body, uint64_t size) {
  // The largest accepted body is 3,932,159 bytes, which also keeps the cast to 32 bits in the Send
  // call lossless.
  if (size >= kMaxIngestBodySize) {
    Log(LOG_ERROR, LOG_NETWORK, "Final buffer size is too big to be uploaded.");
    return false;
  }
  const TelemetrySession* session = CurrentTelemetrySession();
  if (session == nullptr) {
    Log(LOG_ERROR, LOG_NETWORK, "HTTP session is not initialized.");
    return false;
  }
  platform::UploadFailure failure;
  // Declared in this order so that the request closes first, then the
  // connection, and the wait context outlives both.
  IngestWaitContext wait;
  platform::UploadConnection connection;
  if (!connection.Open(*session->client, request.host, request.port, &failure)) {
    Log(LOG_ERROR, LOG_NETWORK, L"Connection to [%ls] at port %u failed. (%ls)", request.host,
        static_cast<unsigned>(request.port), failure.text.c_str());
    return false;
  }
  platform::UploadRequest upload;
  if (!upload.Open(connection, request.verb, request.path, kVersion, request.openFlags, &failure)) {
    Log(LOG_ERROR, LOG_NETWORK, L"Open %ls request to [%ls] at port %u failed. (%ls)", kVersion, request.host,
        static_cast<unsigned>(request.port), failure.text.c_str());
    return false;
  }
  // Set before Send, so that the completion the first wait depends on finds its callback in place.
  if (!upload.SetStatusCallback(OnIngestStatus, &failure)) {
    Log(LOG_ERROR, LOG_NETWORK, L"Failed to set the HTTP status callback (%ls)", failure.text.c_str());
    return false;
  }
  const MoteEventKind kind = request.kind;
  // The check captures its own copy of the kind and so does not depend on the caller's request.
  upload.SetAbandonCheck([kind] { return UploadAbandoned(kind); });
  if (!upload.AddHeaders(request.headers, &failure)) {
    Log(LOG_ERROR, LOG_NETWORK, L"Failed to add HTTP request headers [%ls]. (%ls)", request.headers,
        failure.text.c_str());
    return false;
  }
  // The address of `wait` is the context that OnIngestStatus casts back to reach this call's
  // event.
  if (!upload.Send(body, static_cast<uint32_t>(size), reinterpret_cast<uintptr_t>(&wait), &failure)) {
    Log(LOG_ERROR, LOG_NETWORK, L"Failed to sent the request. (%ls)", failure.text.c_str());
    return false;
  }
  AwaitStatus(wait, upload);
  if (wait.status != kStatusSendRequestComplete) {
    NoteAbandoned(upload, kind);
    Log(LOG_ERROR, LOG_NETWORK, "The request to the server has failed with the code 0x%X.", wait.status);
    return false;
  }
  if (!upload.ReceiveResponse(&failure)) {
    Log(LOG_ERROR, LOG_NETWORK, L"Failed to receive the response for our request. (%ls)", failure.text.c_str());
    return false;
  }
  // The first wait consumed its signal, so this one blocks until a new status arrives; until then
  // `wait.status` still holds the send completion.
  AwaitStatus(wait, upload);
  if (wait.status != kStatusHeadersAvailable) {
    NoteAbandoned(upload, kind);
    Log(LOG_ERROR, LOG_NETWORK, "Retrieving a response from the server has failed with the code 0x%X.",
        wait.status);
    return false;
  }
  return ReadIngestStatus(upload);
}
