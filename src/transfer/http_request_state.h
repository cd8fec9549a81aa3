// One live request of an HttpRequestManager, and the pieces of it that the
// manager and the libcurl write callback share.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "transfer/http_request.h"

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
};

// A value copy of the request for callers and callbacks.
HttpRequestResult SnapshotOf(const HttpRequest& request);

// Hands the received body over to the shared form, once the request ended.
void FreezeBody(HttpRequest& request);

// Closes the temporary file if one is open and deletes it from disk.
void DiscardTemporaryFile(HttpRequest& request);

// CURLOPT_WRITEFUNCTION of every request; `userData` is the HttpRequest.
size_t WriteResponseBytes(char* data, size_t size, size_t count, void* userData);
