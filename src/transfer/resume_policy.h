// When a download that broke off is tried again, and from which byte.
//
// A file download that ends for a cause a new connection may cure (the
// connection reset or closed early, a receive error, a short body, a stall,
// or a 500, 502, 503 or 504 answer) is tried again up to three more times,
// 0.5 s, 1 s and 2 s later, within the whole-transfer time-out counted from
// its first attempt. A retry asks for the rest of the file only when the
// first answer named a validator (its ETag, else its Last-Modified):
// "Range: bytes=<bytes already held>-" with "If-Range: <validator>", so a
// file that changed meanwhile comes whole. A 206 is appended only when its
// Content-Range starts at that byte, names the same total and, when it
// carries an ETag, the same one; a 200 starts the file over; a 416 starts
// it over without Range as the next attempt. An answer that says the file
// is not there is never retried.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr int kMaxDownloadRetries = 3;

// What the headers of the answer of one attempt said. Redirects start it
// over, so it describes the last answer.
struct ResponseHeaders {
  long status = 0;
  std::string etag;
  std::string lastModified;
  std::optional<uint64_t> contentLength;
  // "Content-Range: bytes <first>-<last>/<total>"; the total is absent for "*".
  std::optional<uint64_t> rangeFirst;
  std::optional<uint64_t> rangeTotal;
};

// Takes one header line as libcurl hands it over (CR LF included). A status
// line starts a new answer.
void ReadHeaderLine(ResponseHeaders& headers, std::string_view line);

// The value If-Range repeats: the ETag, else Last-Modified, else empty
// (the file cannot be resumed).
std::string ValidatorOf(const ResponseHeaders& headers);

// The file's whole length as the answer gave it: a 206's Content-Range
// total, a 200's Content-Length.
std::optional<uint64_t> TotalOf(const ResponseHeaders& headers);

// Whether a 206 continues the bytes held: it starts at `from`, names
// `total` (when one is known) and carries the validator's ETag (when both
// are ETags).
bool RangeFits(const ResponseHeaders& headers, uint64_t from, std::optional<uint64_t> total,
               const std::string& validator);

// A transfer error a new connection may cure. `bodyBytes` is what this
// attempt received: a time-out counts only as a stall mid-body.
bool IsRetryableTransferError(int curlCode, uint64_t bodyBytes);
// An HTTP status a new connection may cure.
bool IsRetryableStatus(long status);

// The wait before retry `retry` (1, 2, 3): 500, 1000, 2000 ms.
uint32_t RetryDelayMs(int retry);

// What is left of the whole-transfer time-out `timeoutMs` (0: none) after
// `elapsedMs`: nothing when it is used up, 0 for none at all.
std::optional<uint32_t> RemainingTimeoutMs(uint32_t timeoutMs, uint64_t elapsedMs);
