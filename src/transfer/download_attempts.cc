#include "transfer/download_attempts.h"

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "log/log.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "transfer/http_request_state.h"
#include "transfer/partial_download.h"

namespace {

void FailOpen(HttpRequest& request) {
  const uint32_t error = platform::GetLastError();
  const std::wstring reason = platform::LastErrorReason();
  request.status = HC_FAILED;
  request.errorText = "Failed to open file for writing";
  request.errorCode = static_cast<int32_t>(error);
  Log(LOG_ERROR, LOG_CURL, L"HTTP Req[%i]: Failed to open file for writing: %ls (Error: %lu, %ls)", request.id,
      request.temporaryPath.c_str(), static_cast<unsigned long>(error), reason.c_str());
}

// A new, empty temporary file: the program's own, stale ones replaced, no
// link followed, locked until it is moved into place.
bool CreateTemporaryFile(HttpRequest& request) {
  request.file = platform::Files().Open(request.temporaryPath, platform::FileAccess::kWrite,
                                        platform::FileShare::kNone, platform::FileDisposition::kCreateFresh);
  request.resume.fileBytes = 0;
  request.writtenSinceWriteBack = 0;
  return request.file != nullptr;
}

// Throws away the bytes held, for an answer that starts the file over.
bool EmptyTemporaryFile(HttpRequest& request) {
  if (request.resume.fileBytes == 0) return true;
  request.file.reset();
  return CreateTemporaryFile(request);
}

// The caller's header lines and If-Range, for an attempt that asks for the
// rest of the file.
curl_slist* RetryHeaders(const HttpRequest& request) {
  curl_slist* list = nullptr;
  for (const curl_slist* line = request.headerList; line != nullptr; line = line->next) {
    curl_slist* appended = curl_slist_append(list, line->data);
    if (appended == nullptr) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = appended;
  }
  const std::string ifRange = "If-Range: " + request.resume.validator;
  curl_slist* appended = curl_slist_append(list, ifRange.c_str());
  if (appended == nullptr) curl_slist_free_all(list);
  return appended;
}

bool FailAttemptOption(HttpRequest& request, const char* option, CURLcode code) {
  const char* reason = curl_easy_strerror(code);
  request.status = HC_FAILED;
  request.errorText = std::string("Failed to set CURL option ") + option + ": " + reason;
  request.errorCode = code;
  Log(LOG_ERROR, LOG_CURL, "HTTP Req[%i]: Failed to set CURL option %s: %s", request.id, option, reason);
  return false;
}

// An answer that says the file is not there: nothing of it is worth keeping.
bool FileIsGone(long httpCode) { return httpCode == 404 || httpCode == 410; }

}  // namespace

size_t ReadResponseHeader(char* data, size_t size, size_t count, void* userData) {
  auto* request = static_cast<HttpRequest*>(userData);
  const size_t length = size * count;
  ReadHeaderLine(request->resume.headers, std::string_view(data, length));
  return length;
}

bool StartBody(HttpRequest& request) {
  ResumeState& resume = request.resume;
  resume.bodyStarted = true;
  const ResponseHeaders& headers = resume.headers;
  if (headers.status == 206 && resume.rangeFrom > 0) {
    if (!RangeFits(headers, resume.rangeFrom, resume.total, resume.validator)) {
      resume.rangeMismatch = true;
      return false;
    }
    resume.total = headers.rangeTotal;
    return true;
  }
  if (headers.status == 200) {
    // A whole new body under its own validator.
    if (!EmptyTemporaryFile(request)) return false;
    resume.validator = ValidatorOf(headers);
    resume.total = TotalOf(headers);
    return true;
  }
  resume.discardBody = true;
  return true;
}

bool OpenDownloadFile(HttpRequest& request, uint64_t nowMs) {
  ResumeState& resume = request.resume;
  resume.started = true;
  resume.firstStartMs = nowMs;
  if (auto part = TakePartialDownload(request.destination, request.temporaryPath, request.url,
                                      platform::CalendarSeconds())) {
    request.file = platform::Files().Open(request.temporaryPath, platform::FileAccess::kWrite,
                                          platform::FileShare::kNone, platform::FileDisposition::kAppendExisting);
    if (request.file) {
      resume.fromPart = true;
      resume.validator = part->validator;
      resume.total = part->totalBytes;
      resume.fileBytes = part->bytes;
      resume.rangeFrom = part->bytes;
      Log(LOG_INFO, LOG_CURL, "HTTP Req[%i] continuing '%s' from byte %llu of %llu", request.id,
          request.url.c_str(), static_cast<unsigned long long>(part->bytes),
          static_cast<unsigned long long>(part->totalBytes));
      return true;
    }
    DeleteSidecar(request.destination);
  }
  if (CreateTemporaryFile(request)) return true;
  FailOpen(request);
  return false;
}

bool PrepareAttempt(HttpRequest& request, uint64_t nowMs) {
  ResumeState& resume = request.resume;
  resume.headers = ResponseHeaders();
  resume.bodyStarted = false;
  resume.discardBody = false;
  resume.rangeMismatch = false;
  resume.attemptBytes = 0;
  request.errorBuffer[0] = '\0';
  CURLcode code = curl_easy_setopt(request.easy, CURLOPT_HEADERFUNCTION, &ReadResponseHeader);
  if (code != CURLE_OK) return FailAttemptOption(request, "CURLOPT_HEADERFUNCTION", code);
  code = curl_easy_setopt(request.easy, CURLOPT_HEADERDATA, &request);
  if (code != CURLE_OK) return FailAttemptOption(request, "CURLOPT_HEADERDATA", code);
  // Nothing more for a first attempt of a new file: it asks as it always did.
  if (resume.retries == 0 && resume.rangeFrom == 0) return true;

  const std::string range = std::to_string(resume.rangeFrom) + "-";
  code = curl_easy_setopt(request.easy, CURLOPT_RANGE, resume.rangeFrom > 0 ? range.c_str() : nullptr);
  if (code != CURLE_OK) return FailAttemptOption(request, "CURLOPT_RANGE", code);
  if (resume.retryHeaders != nullptr) curl_slist_free_all(resume.retryHeaders);
  resume.retryHeaders = resume.rangeFrom > 0 ? RetryHeaders(request) : nullptr;
  if (resume.rangeFrom > 0 && resume.retryHeaders == nullptr) {
    Log(LOG_ERROR, LOG_CURL, "HTTP Req[%i]: Failed to add HTTP Header[%s] to headers", request.id, "If-Range");
    return FailAttemptOption(request, "CURLOPT_HTTPHEADER", CURLE_OUT_OF_MEMORY);
  }
  curl_slist* headers = resume.retryHeaders != nullptr ? resume.retryHeaders : request.headerList;
  code = curl_easy_setopt(request.easy, CURLOPT_HTTPHEADER, headers);
  if (code != CURLE_OK) return FailAttemptOption(request, "CURLOPT_HTTPHEADER", code);
  // The whole transfer ends when it would have ended with one attempt; a
  // retry that finds no time left times out at once.
  const auto left = RemainingTimeoutMs(resume.timeoutMs, nowMs - resume.firstStartMs);
  const long timeout = left ? static_cast<long>(*left) : 1L;
  code = curl_easy_setopt(request.easy, CURLOPT_TIMEOUT_MS, timeout);
  if (code != CURLE_OK) return FailAttemptOption(request, "CURLOPT_TIMEOUT_MS", code);
  return true;
}

bool PlanRetry(HttpRequest& request, int curlCode, long httpCode, uint64_t nowMs) {
  ResumeState& resume = request.resume;
  if (request.destination.empty() || !request.file || resume.retries >= kMaxDownloadRetries) return false;
  if (!RemainingTimeoutMs(resume.timeoutMs, nowMs - resume.firstStartMs)) return false;
  bool rangeRefused = false;
  if (curlCode != CURLE_OK) {
    if (resume.rangeMismatch || !IsRetryableTransferError(curlCode, resume.attemptBytes)) return false;
  } else if (httpCode == 416 && resume.rangeFrom > 0) {
    rangeRefused = true;
  } else if (!IsRetryableStatus(httpCode)) {
    return false;
  }
  // A retry that could only start after the whole-transfer limit is none:
  // the download ends when one attempt would have ended.
  const uint32_t delay = rangeRefused ? 0 : RetryDelayMs(resume.retries + 1);
  if (!RemainingTimeoutMs(resume.timeoutMs, nowMs + delay - resume.firstStartMs)) return false;
  ++resume.retries;
  const bool resumable = !rangeRefused && !resume.validator.empty() && resume.total && resume.fileBytes > 0 &&
                         resume.fileBytes < *resume.total;
  resume.rangeFrom = resumable ? resume.fileBytes : 0;
  if (!resumable && !EmptyTemporaryFile(request)) {
    FailOpen(request);
    return false;
  }
  Log(LOG_WARNING, LOG_CURL, "HTTP Req[%i] retrying '%s' from byte %llu (attempt %i of %i)", request.id,
      request.url.c_str(), static_cast<unsigned long long>(resume.rangeFrom), resume.retries + 1,
      kMaxDownloadRetries + 1);
  // A refused range is not the link's fault: the next attempt goes at once.
  resume.retryAtMs = nowMs + delay;
  return true;
}

bool IsWholeAnswer(const HttpRequest& request, long httpCode) {
  if (httpCode == 200) return true;
  const ResumeState& resume = request.resume;
  return httpCode == 206 && request.file && resume.rangeFrom > 0 && resume.bodyStarted && !resume.rangeMismatch &&
         !resume.discardBody;
}

bool HasAnnouncedLength(const HttpRequest& request) {
  const ResumeState& resume = request.resume;
  return !request.file || !resume.total || resume.fileBytes == *resume.total;
}

void EndFailedDownload(HttpRequest& request, long httpCode) {
  if (!request.file) return;
  const ResumeState& resume = request.resume;
  if (!FileIsGone(httpCode) && WorthKeeping(resume.fileBytes, resume.total, resume.validator)) {
    PartialDownload part;
    part.url = request.url;
    part.validator = resume.validator;
    part.totalBytes = *resume.total;
    part.bytes = resume.fileBytes;
    part.savedAt = platform::CalendarSeconds();
    request.file.reset();
    if (KeepPartialDownload(request.temporaryPath, request.destination, part)) {
      Log(LOG_INFO, LOG_CURL, L"HTTP Req[%i] kept %llu of %llu bytes in %ls for the next run", request.id,
          static_cast<unsigned long long>(part.bytes), static_cast<unsigned long long>(part.totalBytes),
          PartPathOf(request.destination).c_str());
    }
    return;
  }
  DiscardDownload(request);
}

void DiscardDownload(HttpRequest& request) {
  DiscardTemporaryFile(request);
  if (request.resume.fromPart) DeleteSidecar(request.destination);
}

void EndPlacedDownload(HttpRequest& request) {
  if (request.resume.fromPart) DeleteSidecar(request.destination);
}
