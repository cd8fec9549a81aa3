#include "transfer/http_request_manager.h"

#include "log/log.h"

// Placeholder until the transfer layer lands: no request is ever started.
struct HttpRequest {};

HttpRequestManager::HttpRequestManager() = default;
HttpRequestManager::~HttpRequestManager() = default;
std::optional<int32_t> HttpRequestManager::AddRequest(const HttpRequestParams&, HttpCompletionCallback) {
  ++nextId_;
  return std::nullopt;
}
void HttpRequestManager::Poll() {}
bool HttpRequestManager::AllFinished() const { return true; }
size_t HttpRequestManager::GetRequestCount() const { return requests_.size(); }
std::optional<HttpRequestResult> HttpRequestManager::GetResultAt(size_t) const { return std::nullopt; }
std::optional<HttpRequestResult> HttpRequestManager::GetResultById(int32_t) const { return std::nullopt; }

void OnTransferFinished(const HttpRequestResult& result) {
  if (result.status != HC_DONE) {
    Log(LOG_ERROR, LOG_CURL, "Download failed: %s Error: %s", result.url.c_str(), result.errorText.c_str());
  }
}
