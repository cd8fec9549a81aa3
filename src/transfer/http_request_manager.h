// One batch of HTTP(S) transfers over one libcurl multi handle.
//
// Single-threaded: the manager, its requests and libcurl's handles are used
// only from the pipeline's thread. Completion callbacks run inside
// AddRequest (set-up failures) or inside Poll.
//
// At most kMaxActiveTransfers requests are in the multi at once; the rest
// wait in the order they were added and enter as places free up, inside
// Poll. A waiting request already has its id and its libcurl handle, but
// opens its temporary file only when it enters, and its time-outs count
// from then. So a batch of any size needs a bounded number of descriptors,
// and connections are reused by the requests that follow on them. A
// request whose file cannot be opened when it enters fails then ("Failed
// to open file for writing"), with its callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "transfer/http_request.h"

struct HttpRequest;

// curl's own --parallel-max default: enough to keep a link busy with small
// files, few enough that a run needs no more than a few dozen descriptors
// and reuses its connections (fewer TLS handshakes).
inline constexpr size_t kMaxActiveTransfers = 50;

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
  // Stops every request that has not finished: transfers in flight leave
  // the multi and their temporary files are deleted (the destinations stay
  // as they were), waiting ones never start. Each ends HC_CANCELLED with
  // the error text "Transfer cancelled"; no callback runs, as the caller
  // asked for it.
  void Cancel();
  // True when empty or every request has finished (HC_DONE, HC_FAILED, or
  // HC_CANCELLED after Cancel).
  bool AllFinished() const;
  size_t GetRequestCount() const;
  std::optional<HttpRequestResult> GetResultAt(size_t position) const;
  std::optional<HttpRequestResult> GetResultById(int32_t id) const;

 private:
  // Moves waiting requests into the multi while there is room.
  void StartWaitingRequests();
  // Settles a transfer libcurl reported done and runs its callback.
  void FinishTransfer(HttpRequest& request, int resultCode);

  void* multi_ = nullptr;  // CURLM*
  std::vector<std::unique_ptr<HttpRequest>> requests_;
  std::vector<HttpRequest*> active_;   // in the multi
  std::deque<HttpRequest*> waiting_;   // not yet started, in request order
  int32_t nextId_ = 1;
};
