#include "transfer/http_request_manager.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "log/log.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/host_ca_bundle.h"
#include "platform/last_error.h"
#include "platform/open_file_limit.h"
#include "platform/process.h"
#include "transfer/directory_tree.h"
#include "transfer/download_attempts.h"
#include "transfer/http_request_state.h"

namespace {

CURLM* Multi(void* handle) { return static_cast<CURLM*>(handle); }

constexpr const char* kRedirectProtocols = "http,https";
constexpr long kMaxRedirects = 10;

// Under Wine, where curl would check no certificate without a CA file:
// the host's bundle, said once.
std::string WineCaBundle() {
  std::optional<platform::HostCaBundle> host = platform::WineHostCaBundle();
  if (!host) return {};
  Log(LOG_INFO, LOG_CURL, "Running under Wine %s: server certificates are checked against the host's CA bundle %s",
      host->wineVersion.c_str(), host->path.c_str());
  return host->path;
}

// Extra CA file for HTTPS (deployment setting, environment first).
std::string CaBundle() {
  auto value = platform::GetEnvironment("VEX_CA_BUNDLE");
  std::string bundle = value ? *value : VEX_DEFAULT_CA_BUNDLE;
  if (!bundle.empty()) return bundle;
  static const std::string wine = WineCaBundle();
  return wine;
}

void FailSetup(HttpRequest& request, const std::string& text, int32_t code) {
  request.status = HC_FAILED;
  request.errorText = text;
  request.errorCode = code;
}

// The reason curl gave for a failed option, with its log line.
void FailOption(HttpRequest& request, const char* option, CURLcode code) {
  const char* reason = curl_easy_strerror(code);
  FailSetup(request, std::string("Failed to set CURL option ") + option + ": " + reason, code);
  Log(LOG_ERROR, LOG_CURL, "HTTP Req[%i]: Failed to set CURL option %s: %s", request.id, option, reason);
}

// The nine options in their fixed order, then the two redirect limits and,
// for a download, its receive buffer; the name of the first that fails goes
// to `failedOption`.
CURLcode SetTransferOptions(HttpRequest& request, uint32_t timeoutMs, uint32_t connectTimeoutMs,
                            long receiveBufferBytes, const char** failedOption) {
  CURL* easy = request.easy;
  CURLcode code = CURLE_OK;
  // Each option is set only while every earlier one succeeded.
  auto step = [&](const char* name, auto&& set) {
    if (code != CURLE_OK) return;
    code = set();
    if (code != CURLE_OK) *failedOption = name;
  };
  step("CURLOPT_URL", [&] { return curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()); });
  step("CURLOPT_WRITEFUNCTION", [&] { return curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteResponseBytes); });
  step("CURLOPT_WRITEDATA", [&] { return curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request); });
  step("CURLOPT_NOPROGRESS", [&] { return curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L); });
  step("CURLOPT_FOLLOWLOCATION", [&] { return curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L); });
  step("CURLOPT_ERRORBUFFER", [&] { return curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, request.errorBuffer); });
  step("CURLOPT_HTTPGET", [&] { return curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L); });
  step("CURLOPT_TIMEOUT_MS",
       [&] { return curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs)); });
  step("CURLOPT_CONNECTTIMEOUT_MS",
       [&] { return curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs)); });
  // A redirect may lead to HTTP(S) only, and not round in circles.
  step("CURLOPT_REDIR_PROTOCOLS_STR",
       [&] { return curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kRedirectProtocols); });
  step("CURLOPT_MAXREDIRS", [&] { return curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects); });
  // A file download reads as much per call as the link brings.
  if (!request.destination.empty()) {
    step("CURLOPT_BUFFERSIZE", [&] { return curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receiveBufferBytes); });
  }
  return code;
}

// Builds the header lines in order and installs them. False when the
// request must be discarded (already logged).
bool SetHeaders(HttpRequest& request, const std::vector<std::pair<std::string, std::string>>& headers) {
  if (headers.empty()) return true;
  for (const auto& [name, value] : headers) {
    std::string line = name + ": " + value;
    curl_slist* appended = curl_slist_append(request.headerList, line.c_str());
    if (appended == nullptr) {
      FailSetup(request, "Failed to add HTTP Header[" + name + "] to headers", 0);
      Log(LOG_ERROR, LOG_CURL, "HTTP Req[%i]: Failed to add HTTP Header[%s] to headers", request.id, name.c_str());
      return false;
    }
    request.headerList = appended;
  }
  CURLcode code = curl_easy_setopt(request.easy, CURLOPT_HTTPHEADER, request.headerList);
  if (code != CURLE_OK) {
    FailOption(request, "CURLOPT_HTTPHEADER", code);
    return false;
  }
  return true;
}

bool SetSpeedLimit(HttpRequest& request, uint32_t maxReceiveSpeed) {
  if (maxReceiveSpeed == 0) return true;
  CURLcode code = curl_easy_setopt(request.easy, CURLOPT_MAX_RECV_SPEED_LARGE,
                                   static_cast<curl_off_t>(maxReceiveSpeed));
  if (code != CURLE_OK) {
    FailOption(request, "CURLOPT_MAX_RECV_SPEED_LARGE", code);
    return false;
  }
  return true;
}

bool SetCaBundle(HttpRequest& request) {
  std::string bundle = CaBundle();
  if (bundle.empty()) return true;
  CURLcode code = curl_easy_setopt(request.easy, CURLOPT_CAINFO, bundle.c_str());
  if (code != CURLE_OK) {
    FailOption(request, "CURLOPT_CAINFO", code);
    return false;
  }
  return true;
}

// Makes the folder of the temporary file. False with the request failed.
bool PrepareTemporaryFolder(HttpRequest& request) {
  if (EnsureParentDirectory(request.temporaryPath)) return true;
  FailSetup(request, "Failed to create directory structure for file", static_cast<int32_t>(platform::GetLastError()));
  Log(LOG_ERROR, LOG_CURL, L"Failed to create directory structure for: %ls", request.temporaryPath.c_str());
  return false;
}

// The first attempt of a download: its file (a kept .part continued, else
// a new temporary file, the program's own: a stale one is replaced, a link
// is not followed, and it stays locked until it has been moved into place)
// and its request. False with the request failed and the reason logged
// ("Too many open files" and the like).
bool StartDownload(HttpRequest& request) {
  const uint64_t now = platform::TickCount64();
  if (!OpenDownloadFile(request, now)) return false;
  if (PrepareAttempt(request, now)) return true;
  EndFailedDownload(request, 0);
  return false;
}

// The HTTP outcome of a transfer that libcurl finished without error: true
// for 200 (or a 206 that continues a download), else the request is
// failed. The status of a success is left to the caller: a file is done
// only once it is in place.
bool JudgeResponse(HttpRequest& request) {
  long httpCode = 0;
  CURLcode read = curl_easy_getinfo(request.easy, CURLINFO_RESPONSE_CODE, &httpCode);
  if (read == CURLE_OK && IsWholeAnswer(request, httpCode)) return true;
  request.status = HC_FAILED;
  if (read != CURLE_OK) {
    request.errorText = std::string("CURL error: ") + curl_easy_strerror(read);
    request.errorCode = read;
  } else {
    request.errorText = "HTTP error " + std::to_string(httpCode);
    request.errorCode = static_cast<int32_t>(httpCode);
  }
  Log(LOG_ERROR, LOG_CURL, "HTTP Req[%i] failed for URL '%s': CURLcode=%i, HTTP response=%li", request.id,
      request.url.c_str(), static_cast<int>(read), httpCode);
  return false;
}

// The outcome of a download's way into place. A failed sync or move has
// kept the old destination; a failed folder sync has taken the new name
// back. Either fails the request.
void JudgeSettle(HttpRequest& request, const SettleJob& job) {
  if (job.moved) {
    request.status = HC_DONE;
    return;
  }
  request.status = HC_FAILED;
  request.errorCode = static_cast<int32_t>(job.error);
  const std::string code = " (error " + std::to_string(job.error) + ")";
  const auto error = static_cast<unsigned long>(job.error);
  switch (job.failure) {
    case SettleFailure::kSync:
      request.errorText = "Failed to write downloaded file to disk" + code;
      Log(LOG_ERROR, LOG_CURL, L"HTTP Req[%i] failed to write '%ls' to disk (Error: %lu, %ls)", request.id,
          request.temporaryPath.c_str(), error, job.reason.c_str());
      return;
    case SettleFailure::kFolderSync:
      request.errorText = "Failed to write the folder of the downloaded file to disk" + code;
      Log(LOG_ERROR, LOG_CURL, L"HTTP Req[%i] failed to write the folder of '%ls' to disk (Error: %lu, %ls)",
          request.id, request.destination.c_str(), error, job.reason.c_str());
      return;
    case SettleFailure::kMove:
    case SettleFailure::kNone:
      request.errorText = "Failed to move downloaded file into place" + code;
      Log(LOG_ERROR, LOG_CURL, L"HTTP Req[%i] failed to move '%ls' to '%ls' (Error: %lu)", request.id,
          request.temporaryPath.c_str(), request.destination.c_str(), error);
      return;
  }
}

// Releases the libcurl handle of a request that has left the multi or never
// entered it.
void ReleaseEasyHandle(HttpRequest& request) {
  if (request.easy == nullptr) return;
  curl_easy_cleanup(request.easy);
  request.easy = nullptr;
}

enum class SetUp { kReady, kFailed, kDiscarded };

// The request's libcurl handle with every option. kFailed: the request is
// failed and stays listed; kDiscarded: it must not stay (already logged).
SetUp SetUpTransfer(HttpRequest& request, const TransferSettings& settings, long receiveBufferBytes) {
  request.easy = curl_easy_init();
  if (request.easy == nullptr) {
    FailSetup(request, "Failed to initialize CURL easy handle", 0);
    return SetUp::kFailed;
  }
  const char* failedOption = nullptr;
  CURLcode code =
      SetTransferOptions(request, settings.timeoutMs, settings.connectTimeoutMs, receiveBufferBytes, &failedOption);
  if (code != CURLE_OK) {
    FailOption(request, failedOption, code);
    return SetUp::kFailed;
  }
  request.errorBuffer[0] = '\0';
  if (!SetHeaders(request, settings.headers)) return SetUp::kDiscarded;
  if (!SetSpeedLimit(request, settings.maxReceiveSpeed)) return SetUp::kDiscarded;
  if (!SetCaBundle(request)) return SetUp::kDiscarded;
  return SetUp::kReady;
}

}  // namespace

HttpRequestManager::HttpRequestManager() {
  static std::once_flag globalInit;
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  multi_ = curl_multi_init();
  // Counted with the multi's own descriptors open.
  const std::optional<size_t> spare = platform::SpareOpenFiles();
  limits_ = TransferLimitsFor(spare);
  if (multi_ != nullptr) {
    // A settled download frees a place: the wait ends for the step that
    // finishes it and starts the next request.
    CURLM* multi = Multi(multi_);
    settler_.SetOnSettled([multi] { curl_multi_wakeup(multi); });
    // Idle connections count too: a finished transfer's stays for the next.
    const long connections = static_cast<long>(limits_.transfers);
    curl_multi_setopt(Multi(multi_), CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
    curl_multi_setopt(Multi(multi_), CURLMOPT_MAXCONNECTS, connections);
  }
  if (limits_.transfers < kMaxActiveTransfers) {
    Log(LOG_INFO, LOG_CURL, "%zu descriptors to spare: at most %zu transfers at once", *spare, limits_.transfers);
  }
}

HttpRequestManager::~HttpRequestManager() {
  // Finished downloads still go into place; running transfers are
  // abandoned, their temporary files stay on disk.
  settler_.WaitUntilSettled();
  for (HttpRequest* request : active_) curl_multi_remove_handle(Multi(multi_), request->easy);
  active_.clear();
  waiting_.clear();
  retrying_.clear();
  requests_.clear();
  if (multi_ != nullptr) curl_multi_cleanup(Multi(multi_));
}

std::optional<int32_t> HttpRequestManager::AddRequest(const HttpRequestParams& params,
                                                      HttpCompletionCallback callback) {
  auto request = std::make_unique<HttpRequest>();
  request->id = nextId_++;
  request->status = HC_EMPTY;
  request->url = params.url;
  request->callback = callback;
  request->resume.timeoutMs = params.timeoutMs;

  auto keepFailed = [&]() -> std::optional<int32_t> {
    ReleaseEasyHandle(*request);
    if (request->callback != nullptr) request->callback(SnapshotOf(*request));
    requests_.push_back(std::move(request));
    return std::nullopt;
  };
  // A discarded request must not leave its empty temporary file behind.
  auto discard = [&]() -> std::optional<int32_t> {
    DiscardTemporaryFile(*request);
    return std::nullopt;
  };

  if (params.destination) {
    request->destination = *params.destination;
    request->temporaryPath = request->destination + L".tmp";
    if (!PrepareTemporaryFolder(*request)) return keepFailed();
  }

  TransferSettings settings{params.headers, params.maxReceiveSpeed, params.timeoutMs, params.connectTimeoutMs};
  // Beyond the limit of transfers at once, the request waits its turn in
  // the order it was added; its handle, its file and its time-outs start
  // when it does.
  if (!HasRoom() || !waiting_.empty()) {
    waiting_.push_back(WaitingRequest{request.get(), std::move(settings)});
    int32_t id = request->id;
    requests_.push_back(std::move(request));
    return id;
  }
  switch (SetUpTransfer(*request, settings, ReceiveBufferBytes(active_.size()))) {
    case SetUp::kReady: break;
    case SetUp::kFailed: return keepFailed();
    case SetUp::kDiscarded: return discard();
  }
  if (!request->destination.empty() && !StartDownload(*request)) return keepFailed();
  if (curl_multi_add_handle(Multi(multi_), request->easy) != CURLM_OK) return discard();
  active_.push_back(request.get());
  int32_t id = request->id;
  requests_.push_back(std::move(request));
  return id;
}

bool HttpRequestManager::StartWaitingRequests() {
  // Retries that are due go first: their files are open.
  if (!retrying_.empty()) {
    const uint64_t now = platform::TickCount64();
    std::vector<HttpRequest*> due;
    auto notDue = std::stable_partition(retrying_.begin(), retrying_.end(),
                                        [&](const HttpRequest* r) { return r->resume.retryAtMs <= now; });
    due.assign(retrying_.begin(), notDue);
    retrying_.erase(retrying_.begin(), notDue);
    std::vector<WaitingRequest> entering;
    for (HttpRequest* request : due) entering.push_back(WaitingRequest{request, {}});
    waiting_.insert(waiting_.begin(), std::make_move_iterator(entering.begin()),
                    std::make_move_iterator(entering.end()));
  }
  bool startedAny = false;
  while (HasRoom() && !waiting_.empty()) {
    HttpRequest& request = *waiting_.front().request;
    const TransferSettings settings = std::move(waiting_.front().settings);
    waiting_.pop_front();
    bool started = false;
    if (request.resume.started) {
      // A retry kept its handle and its file.
      started = PrepareAttempt(request, platform::TickCount64());
    } else {
      // Its id is out, so a set-up that AddRequest would have discarded
      // fails the request instead.
      started = SetUpTransfer(request, settings, ReceiveBufferBytes(active_.size())) == SetUp::kReady;
      if (!started) request.status = HC_FAILED;
      started = started && (request.destination.empty() || StartDownload(request));
    }
    if (started) {
      CURLMcode code = curl_multi_add_handle(Multi(multi_), request.easy);
      started = code == CURLM_OK;
      if (!started) {
        FailSetup(request, std::string("Failed to start the transfer: ") + curl_multi_strerror(code), code);
        Log(LOG_ERROR, LOG_CURL, "HTTP Req[%i]: Failed to start the transfer: %s", request.id,
            curl_multi_strerror(code));
        EndFailedDownload(request, 0);
      }
    } else {
      EndFailedDownload(request, 0);
    }
    if (started) {
      active_.push_back(&request);
      startedAny = true;
      continue;
    }
    ReleaseEasyHandle(request);
    if (request.callback != nullptr) request.callback(SnapshotOf(request));
  }
  return startedAny;
}

void HttpRequestManager::FinishTransfer(HttpRequest& request, int resultCode) {
  curl_off_t totalUs = 0;
  if (curl_easy_getinfo(request.easy, CURLINFO_TOTAL_TIME_T, &totalUs) == CURLE_OK) {
    request.elapsedMs += static_cast<int32_t>(totalUs / 1000);
  }
  long httpCode = 0;
  if (resultCode == CURLE_OK) curl_easy_getinfo(request.easy, CURLINFO_RESPONSE_CODE, &httpCode);
  // An answer without a body is judged at its end.
  if (request.file && !request.resume.bodyStarted && resultCode == CURLE_OK) StartBody(request);
  if (PlanRetry(request, resultCode, httpCode, platform::TickCount64())) {
    curl_multi_remove_handle(Multi(multi_), request.easy);
    active_.erase(std::find(active_.begin(), active_.end(), &request));
    retrying_.push_back(&request);
    return;
  }
  // A 206 stopped before its body because it did not fit fails by its status.
  const CURLcode result = request.resume.rangeMismatch ? CURLE_OK : static_cast<CURLcode>(resultCode);
  if (result != CURLE_OK) {
    request.status = HC_FAILED;
    request.errorText = curl_easy_strerror(result);
    if (request.bodyTooLarge) {
      request.errorText = "Response body larger than " + std::to_string(kMaxMemoryBodyBytes) + " bytes";
    }
    request.errorCode = result;
    Log(LOG_ERROR, LOG_CURL, "HTTP Req[%i] transfer failed for URL '%s': %s", request.id, request.url.c_str(),
        request.errorText.c_str());
  }
  bool succeeded = result == CURLE_OK && JudgeResponse(request);
  // Nothing is placed that is shorter or longer than the server said.
  const bool wrongLength = succeeded && !HasAnnouncedLength(request);
  if (wrongLength) {
    succeeded = false;
    const auto held = static_cast<unsigned long long>(request.resume.fileBytes);
    const auto total = static_cast<unsigned long long>(*request.resume.total);
    request.status = HC_FAILED;
    request.errorText = "Received " + std::to_string(held) + " of " + std::to_string(total) + " bytes";
    request.errorCode = CURLE_PARTIAL_FILE;
    Log(LOG_ERROR, LOG_CURL, "HTTP Req[%i] received %llu of the %llu bytes of URL '%s'", request.id, held, total,
        request.url.c_str());
  }
  FreezeBody(request);

  curl_multi_remove_handle(Multi(multi_), request.easy);
  ReleaseEasyHandle(request);
  active_.erase(std::find(active_.begin(), active_.end(), &request));
  if (succeeded && request.file) {
    // Unfinished until the settler reports the file in place.
    SettleJob job;
    job.requestId = request.id;
    job.temporaryPath = request.temporaryPath;
    job.destination = request.destination;
    job.file = std::move(request.file);
    ++settling_;
    settler_.Submit(std::move(job));
    return;
  }
  if (succeeded) {
    request.status = HC_DONE;
  } else if (wrongLength) {
    DiscardDownload(request);
  } else {
    EndFailedDownload(request, httpCode);
  }
  if (request.callback != nullptr) request.callback(SnapshotOf(request));
}

void HttpRequestManager::FinishSettledFiles() {
  if (settling_ == 0) return;
  for (const SettleJob& job : settler_.TakeSettled()) {
    --settling_;
    HttpRequest* request = FindRequest(job.requestId);
    if (request == nullptr) continue;
    JudgeSettle(*request, job);
    EndPlacedDownload(*request);
    if (request->callback != nullptr) request->callback(SnapshotOf(*request));
  }
}

bool HttpRequestManager::HasRoom() const {
  // A download waiting for its retry keeps its place: its file is open.
  return active_.size() + retrying_.size() < limits_.transfers && settling_ < limits_.settlingFiles;
}

HttpRequest* HttpRequestManager::FindRequest(int32_t id) const {
  // Ids grow in list order, so the list is sorted by id.
  auto found = std::lower_bound(requests_.begin(), requests_.end(), id,
                                [](const std::unique_ptr<HttpRequest>& r, int32_t wanted) { return r->id < wanted; });
  if (found == requests_.end() || (*found)->id != id) return nullptr;
  return found->get();
}

void HttpRequestManager::Poll() {
  StartWaitingRequests();
  uint64_t moved = PerformTransfers(multi_, active_);
  int queued = 0;
  for (CURLMsg* message = curl_multi_info_read(Multi(multi_), &queued); message != nullptr;
       message = curl_multi_info_read(Multi(multi_), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    auto found = std::find_if(active_.begin(), active_.end(),
                              [&](const HttpRequest* r) { return r->easy == message->easy_handle; });
    if (found == active_.end()) continue;
    FinishTransfer(**found, message->data.result);
  }
  FinishSettledFiles();
  // Freed places go to the next waiting requests at once, and their
  // requests go out now rather than a step later.
  if (StartWaitingRequests()) {
    int running = 0;
    curl_multi_perform(Multi(multi_), &running);
  }
  RecordStep(pace_, moved, platform::MonotonicNanoseconds());
}

void HttpRequestManager::WaitForWork(uint32_t maxMs) {
  if (multi_ == nullptr) {
    platform::SleepMilliseconds(maxMs);
    return;
  }
  WaitForTransfers(multi_, pace_, maxMs, [this](uint32_t milliseconds) { settler_.WaitForSettled(milliseconds); });
}

void HttpRequestManager::Cancel() {
  for (HttpRequest* request : active_) {
    curl_multi_remove_handle(Multi(multi_), request->easy);
    EndFailedDownload(*request, 0);
  }
  for (HttpRequest* request : retrying_) EndFailedDownload(*request, 0);
  active_.clear();
  retrying_.clear();
  waiting_.clear();
  // Downloads that had arrived whole go into place and finish as such, so
  // whatever lies at a destination is reported done.
  settler_.WaitUntilSettled();
  FinishSettledFiles();
  for (const auto& request : requests_) {
    if (request->status > HC_PENDING) continue;
    ReleaseEasyHandle(*request);
    FreezeBody(*request);
    request->status = HC_CANCELLED;
    request->errorText = "Transfer cancelled";
  }
}

bool HttpRequestManager::AllFinished() const {
  for (const auto& request : requests_) {
    if (request->status <= HC_PENDING) return false;
  }
  return true;
}

size_t HttpRequestManager::GetRequestCount() const { return requests_.size(); }

std::optional<HttpRequestResult> HttpRequestManager::GetResultAt(size_t position) const {
  if (position >= requests_.size()) return std::nullopt;
  return SnapshotOf(*requests_[position]);
}

std::optional<HttpRequestResult> HttpRequestManager::GetResultById(int32_t id) const {
  const HttpRequest* found = FindRequest(id);
  if (found == nullptr) return std::nullopt;
  return SnapshotOf(*found);
}
