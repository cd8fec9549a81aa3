// One batch of HTTP(S) transfers over one libcurl multi handle.
//
// The manager, its requests and libcurl's handles are used only from the
// pipeline's thread. Completion callbacks run there too, inside AddRequest
// (set-up failures), Poll or Cancel.
//
// A download that ended with 200 is put in place by the manager's settler
// thread (transfer/file_settler.h): the sync, the rename and the folder's
// sync of the write-through move happen there, so Poll never waits for the
// disk. The request stays unfinished (not HC_DONE, AllFinished false) until
// its file is in place; the Poll after that finishes it and runs its
// callback, or fails it when the file's sync, its move or its folder's
// sync failed (HC_FAILED; the destination does not hold the new file).
//
// At most as many requests as the batch's limits allow are in the multi at
// once (transfer/transfer_limits.h: 50, fewer under a low descriptor
// limit, counted when the manager is made), and while as many finished
// downloads wait for the settler no new one enters, so that no more files
// and connections than both together are open; libcurl keeps no more
// connections than transfers either. The rest wait in the order they were
// added and enter as places free up, inside Poll. A waiting request
// already has its id, but gets its libcurl handle and its temporary file
// only when it enters, and its time-outs count from then. So a batch of
// any size needs a bounded number of descriptors and a memory that hardly
// grows with the number of files, and connections are reused by the
// requests that follow on them. A request whose handle cannot be set up or
// whose file cannot be opened when it enters fails then (with the texts of
// AddRequest's set-up failures, or "Failed to open file for writing"), with
// its callback.
//
// A download that broke off for a cause a new connection may cure is tried
// again (transfer/resume_policy.h): it leaves the multi, waits its delay
// beside the queue, keeping its place, its libcurl handle and its open
// file, and enters again before the waiting ones, asking for the rest of
// the file. It stays unfinished meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transfer/file_settler.h"
#include "transfer/http_request.h"
#include "transfer/step_wait.h"
#include "transfer/transfer_limits.h"

struct HttpRequest;

// What a request needs to set up its libcurl handle, kept while it waits.
struct TransferSettings {
  std::vector<std::pair<std::string, std::string>> headers;
  uint32_t maxReceiveSpeed = 0;
  uint32_t timeoutMs = 0;
  uint32_t connectTimeoutMs = 0;
};

class HttpRequestManager {
 public:
  HttpRequestManager();
  ~HttpRequestManager();
  HttpRequestManager(const HttpRequestManager&) = delete;
  HttpRequestManager& operator=(const HttpRequestManager&) = delete;

  // The new request's id, or nothing when it could not be started.
  std::optional<int32_t> AddRequest(const HttpRequestParams& params, HttpCompletionCallback callback);
  // Moves the transfers on (curl_multi_perform, repeated while it moves
  // much, transfer/step_wait.h), then finishes those that ended.
  void Poll();
  // The wait between two Polls that changed nothing: at most `maxMs`,
  // shorter once a transfer has work and the batch is fast enough
  // (transfer/step_wait.h).
  void WaitForWork(uint32_t maxMs);
  // Stops every request that has not finished: transfers in flight leave
  // the multi and their temporary files are deleted, or kept as the .part
  // of the next run (transfer/partial_download.h); the destinations stay
  // as they were, waiting ones never start. Each ends HC_CANCELLED with
  // the error text "Transfer cancelled"; no callback runs, as the caller
  // asked for it. Downloads that had arrived whole are first put in place
  // and finish as a Poll would have finished them, with their callbacks.
  void Cancel();
  // True when empty or every request has finished (HC_DONE, HC_FAILED, or
  // HC_CANCELLED after Cancel).
  bool AllFinished() const;
  size_t GetRequestCount() const;
  std::optional<HttpRequestResult> GetResultAt(size_t position) const;
  std::optional<HttpRequestResult> GetResultById(int32_t id) const;
  // How many transfers run at once, and finished downloads wait.
  const TransferLimits& Limits() const { return limits_; }

 private:
  // Moves waiting requests into the multi while there is room; true when
  // one entered.
  bool StartWaitingRequests();
  // Judges a transfer libcurl reported done: a download that ended with
  // 200 goes to the settler, anything else finishes with its callback.
  void FinishTransfer(HttpRequest& request, int resultCode);
  // Finishes the downloads the settler has put in place (or failed to).
  void FinishSettledFiles();
  // Whether another request may start.
  bool HasRoom() const;
  HttpRequest* FindRequest(int32_t id) const;

  struct WaitingRequest {
    HttpRequest* request = nullptr;
    TransferSettings settings;
  };

  void* multi_ = nullptr;  // CURLM*
  TransferLimits limits_;
  std::vector<std::unique_ptr<HttpRequest>> requests_;
  std::vector<HttpRequest*> active_;   // in the multi
  std::deque<WaitingRequest> waiting_;  // not yet started, in request order
  std::vector<HttpRequest*> retrying_;  // downloads waiting for their next attempt
  size_t settling_ = 0;                // with the settler, not yet finished
  int32_t nextId_ = 1;
  StepPace pace_;
  // Last, so that it is destroyed first: it settles what it still holds.
  FileSettler settler_;
};
