// What a caller hands to the transfer layer and what it gets back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Request status values shared by the program; the transfer layer uses
// HC_EMPTY, HC_DONE and HC_FAILED. A request is finished above HC_PENDING.
enum HttpRequestStatus : int32_t {
  HC_EMPTY = 0,
  HC_PENDING = 1,
  HC_DONE = 2,
  HC_FAILED = 3,
  HC_TIMED_OUT = 4,
  HC_CANCELLED = 5,
};

struct HttpRequestParams {
  HttpRequestParams() = default;
  // The file-download form: defaults, then the caller sets both timeouts.
  HttpRequestParams(std::string u, std::optional<std::wstring> dest, uint32_t speed)
      : url(std::move(u)), destination(std::move(dest)), maxReceiveSpeed(speed) {}

  std::string url;
  std::optional<std::wstring> destination;  // absent: body kept in memory
  uint32_t maxReceiveSpeed = 0;             // bytes per second, 0 = no limit
  std::vector<std::pair<std::string, std::string>> headers;
  uint32_t timeoutMs = 30000;
  uint32_t connectTimeoutMs = 2000;
};

// A value copy of a request.
struct HttpRequestResult {
  std::string url;
  std::wstring destination;
  int32_t status = HC_EMPTY;
  std::string errorText;
  std::vector<uint8_t> body;
  int32_t id = 0;
  int32_t errorCode = 0;
  int32_t elapsedMs = 0;
  int64_t bytesReceived = 0;
};

// A plain function, called once when a request ends.
using HttpCompletionCallback = void (*)(const HttpRequestResult& result);

// Logs "Download failed: %s Error: %s" (ERROR, CURL) unless HC_DONE.
void OnTransferFinished(const HttpRequestResult& result);
