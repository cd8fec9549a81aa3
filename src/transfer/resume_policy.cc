#include "transfer/resume_policy.h"

#include <curl/curl.h>

#include <cctype>
#include <charconv>

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Digits only, the whole text.
std::optional<uint64_t> Number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "bytes <first>-<last>/<total or *>"
void ReadContentRange(ResponseHeaders& headers, std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.substr(0, kUnit.size()) != kUnit) return;
  value.remove_prefix(kUnit.size());
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return;
  auto first = Number(value.substr(0, dash));
  auto last = Number(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return;
  headers.rangeFirst = first;
  std::string_view total = value.substr(slash + 1);
  if (total != "*") headers.rangeTotal = Number(total);
}

}  // namespace

void ReadHeaderLine(ResponseHeaders& headers, std::string_view line) {
  if (line.substr(0, 5) == "HTTP/") {
    headers = ResponseHeaders();
    const size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      std::string_view code = line.substr(space + 1, 3);
      if (auto status = Number(code)) headers.status = static_cast<long>(*status);
    }
    return;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = Trim(line.substr(0, colon));
  const std::string_view value = Trim(line.substr(colon + 1));
  if (SameName(name, "ETag")) {
    headers.etag = std::string(value);
  } else if (SameName(name, "Last-Modified")) {
    headers.lastModified = std::string(value);
  } else if (SameName(name, "Content-Length")) {
    headers.contentLength = Number(value);
  } else if (SameName(name, "Content-Range")) {
    ReadContentRange(headers, value);
  }
}

std::string ValidatorOf(const ResponseHeaders& headers) {
  // A weak ETag may not be used with If-Range.
  if (!headers.etag.empty() && headers.etag.substr(0, 2) != "W/") return headers.etag;
  return headers.lastModified;
}

std::optional<uint64_t> TotalOf(const ResponseHeaders& headers) {
  if (headers.status == 206) return headers.rangeTotal;
  return headers.contentLength;
}

bool RangeFits(const ResponseHeaders& headers, uint64_t from, std::optional<uint64_t> total,
               const std::string& validator) {
  if (headers.status != 206 || headers.rangeFirst != from || !headers.rangeTotal) return false;
  if (total && *headers.rangeTotal != *total) return false;
  const bool etagValidator = !validator.empty() && validator.front() == '"';
  if (etagValidator && !headers.etag.empty() && headers.etag != validator) return false;
  return true;
}

bool IsRetryableTransferError(int curlCode, uint64_t bodyBytes) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return true;
    case CURLE_OPERATION_TIMEDOUT:
      return bodyBytes > 0;
    default:
      return false;
  }
}

bool IsRetryableStatus(long status) { return status == 500 || status == 502 || status == 503 || status == 504; }

uint32_t RetryDelayMs(int retry) {
  if (retry <= 1) return 500;
  if (retry == 2) return 1000;
  return 2000;
}

std::optional<uint32_t> RemainingTimeoutMs(uint32_t timeoutMs, uint64_t elapsedMs) {
  if (timeoutMs == 0) return 0;
  if (elapsedMs >= timeoutMs) return std::nullopt;
  return static_cast<uint32_t>(timeoutMs - elapsedMs);
}
