// One batch of HTTP(S) transfers over one libcurl multi handle.
//
// Single-threaded: the manager, its requests and libcurl's handles are used
// only from the pipeline's thread. Completion callbacks run inside
// AddRequest (set-up failures) or inside Poll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "transfer/http_request.h"

struct HttpRequest;

class HttpRequestManager {
 public:
  HttpRequestManager();
  ~HttpRequestManager();
  HttpRequestManager(const HttpRequestManager&) = delete;
  HttpRequestManager& operator=(const HttpRequestManager&) = delete;

  // The new request's id, or nothing when it could not be started.
  std::optional<int32_t> AddRequest(const HttpRequestParams& params, HttpCompletionCallback callback);
  // One curl_multi_perform, then finishes the transfers that ended.
  void Poll();
  // True when empty or every request is HC_DONE or HC_FAILED.
  bool AllFinished() const;
  size_t GetRequestCount() const;
  std::optional<HttpRequestResult> GetResultAt(size_t position) const;
  std::optional<HttpRequestResult> GetResultById(int32_t id) const;

 private:
  void* multi_ = nullptr;  // CURLM*
  std::vector<std::unique_ptr<HttpRequest>> requests_;
  int32_t nextId_ = 1;
};
