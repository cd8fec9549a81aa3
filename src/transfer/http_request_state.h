// One live request of an HttpRequestManager, and the pieces of it that the
// manager and the libcurl write callback share.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "transfer/http_request.h"
#include "transfer/resume_policy.h"

// How far a file download got over its attempts (transfer/download_attempts.h).
struct ResumeState {
  ResponseHeaders headers;      // the answer of this attempt so far
  bool bodyStarted = false;     // this attempt's answer has been judged
  bool discardBody = false;     // an answer that is not the file's bytes
  bool rangeMismatch = false;   // a 206 that does not continue them
  std::string validator;        // ETag or Last-Modified of the bytes held
  std::optional<uint64_t> total;  // the file's length as the server gave it
  uint64_t fileBytes = 0;       // in the temporary file
  uint64_t attemptBytes = 0;    // body bytes of this attempt
  uint64_t rangeFrom = 0;       // this attempt asks from this byte; 0: whole
  int retries = 0;
  bool started = false;
  uint64_t firstStartMs = 0;    // when the first attempt entered the multi
  uint64_t retryAtMs = 0;
  bool fromPart = false;        // took over a kept .part; its sidecar is on disk
  uint32_t timeoutMs = 0;       // the whole-transfer limit of all attempts
  curl_slist* retryHeaders = nullptr;  // the caller's headers and If-Range
};

struct HttpRequest {
  HttpRequest() = default;
  // Releases the easy handle, the header list and the temporary file (which
  // stays on disk: see DiscardTemporaryFile).
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string url;
  std::wstring destination;
  std::wstring temporaryPath;
  std::unique_ptr<platform::File> file;  // open temporary file, or none
  std::vector<uint8_t> body;     // a memory request's bytes while it runs
  ResponseBody finishedBody;      // the same bytes once it has finished
  bool bodyTooLarge = false;      // stopped at kMaxMemoryBodyBytes
  int32_t status = HC_EMPTY;
  std::string errorText;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  HttpCompletionCallback callback = nullptr;
  int32_t id = 0;
  int32_t errorCode = 0;
  int32_t elapsedMs = 0;
  int64_t bytesReceived = 0;
  uint64_t writtenSinceWriteBack = 0;  // file bytes not yet sent to the disk
  ResumeState resume;                  // file downloads only
};

// A value copy of the request for callers and callbacks.
HttpRequestResult SnapshotOf(const HttpRequest& request);

// Hands the received body over to the shared form, once the request ended.
void FreezeBody(HttpRequest& request);

// Closes the temporary file if one is open and deletes it from disk.
void DiscardTemporaryFile(HttpRequest& request);

// CURLOPT_WRITEFUNCTION of every request; `userData` is the HttpRequest.
size_t WriteResponseBytes(char* data, size_t size, size_t count, void* userData);
