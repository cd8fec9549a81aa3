// What a caller hands to the transfer layer and what it gets back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Request status values shared by the program; the transfer layer uses
// HC_EMPTY, HC_DONE and HC_FAILED, and HC_CANCELLED for requests stopped by
// HttpRequestManager::Cancel. A request is finished above HC_PENDING.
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

// The most a request kept in memory may receive: far above any answer of
// the game-variables service. A longer body fails the request.
inline constexpr size_t kMaxMemoryBodyBytes = 1u << 20;

// A received body: read-only bytes that every copy of a result shares, so
// handing out results never copies the body again.
class ResponseBody {
 public:
  ResponseBody() = default;
  explicit ResponseBody(std::vector<uint8_t> bytes)
      : bytes_(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}

  const uint8_t* data() const { return bytes_ ? bytes_->data() : nullptr; }
  size_t size() const { return bytes_ ? bytes_->size() : 0; }
  bool empty() const { return size() == 0; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

// A value copy of a request; its body is shared, not copied.
struct HttpRequestResult {
  std::string url;
  std::wstring destination;
  int32_t status = HC_EMPTY;
  std::string errorText;
  ResponseBody body;
  int32_t id = 0;
  int32_t errorCode = 0;
  int32_t elapsedMs = 0;
  int64_t bytesReceived = 0;
};

// A plain function, called once when a request ends.
using HttpCompletionCallback = void (*)(const HttpRequestResult& result);

// Logs "Download failed: %s Error: %s" (ERROR, CURL) unless HC_DONE.
void OnTransferFinished(const HttpRequestResult& result);
