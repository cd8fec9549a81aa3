// What a download's answers say about continuing it, and which endings are
// tried again.
#include "transfer/resume_policy.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One run of header lines and what must be known after the last of them. An empty validator means
// no line gave a usable one, and an empty optional means the number is unknown, which is not the
// same as zero.
struct HeaderCase {
  const char* name;
  std::vector<std::string> lines;
  long status;
  std::string validator;
  // For a 206 this is the number after the slash in Content-Range, not Content-Length: the 1948
  // bytes of "the rest of it" belong to a file of 2048. For a 200 it is Content-Length.
  std::optional<uint64_t> total;
  std::optional<uint64_t> rangeFirst;
};

TEST(ResumePolicy, HeaderLinesDescribeTheLastAnswer) {
  const std::vector<HeaderCase> cases = {
      {"whole file", {"HTTP/1.1 200 OK\r\n", "ETag: \"5e-800\"\r\n", "Content-Length: 2048\r\n", "\r\n"}, 200,
       "\"5e-800\"", 2048, std::nullopt},
      {"names in any case",
       {"HTTP/1.1 200 OK\r\n", "etag:\t\"a\" \r\n", "CONTENT-LENGTH: 7\r\n"}, 200, "\"a\"", 7, std::nullopt},
      {"the rest of it",
       {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 100-2047/2048\r\n", "Content-Length: 1948\r\n"},
       206, "", 2048, 100},
      {"a redirect forgets its own headers",
       {"HTTP/1.1 302 Found\r\n", "ETag: \"old\"\r\n", "Content-Length: 5\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
        "Last-Modified: Fri, 01 Jan 2027 10:00:00 GMT\r\n"},
       200, "Fri, 01 Jan 2027 10:00:00 GMT", std::nullopt, std::nullopt},
      {"a weak ETag cannot be used", {"HTTP/1.1 200 OK\r\n", "ETag: W/\"w\"\r\n", "Last-Modified: x\r\n"}, 200, "x",
       std::nullopt, std::nullopt},
      {"unknown total", {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 5-9/*\r\n"}, 206, "",
       std::nullopt, 5},
      {"range backwards", {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 9-5/10\r\n"}, 206, "",
       std::nullopt, std::nullopt},
      {"other unit", {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: items 1-2/3\r\n"}, 206, "",
       std::nullopt, std::nullopt},
      {"length not a number", {"HTTP/2 200\r\n", "Content-Length: 12a\r\n"}, 200, "", std::nullopt, std::nullopt},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseHeaders headers;
    // All lines go into the same object in order, because a new status line has to clear what the
    // answer before it left. In the redirect case the ETag "old" and the length 5 must be gone at
    // the end.
    for (const std::string& line : c.lines) ReadHeaderLine(headers, line);
    EXPECT_EQ(headers.status, c.status);
    EXPECT_EQ(ValidatorOf(headers), c.validator);
    EXPECT_EQ(TotalOf(headers), c.total);
    EXPECT_EQ(headers.rangeFirst, c.rangeFirst);
  }
}

TEST(ResumePolicy, OnlyARangeThatContinuesTheBytesHeldFits) {
  auto answer = [](const std::string& range, const std::string& etag) {
    ResponseHeaders headers;
    ReadHeaderLine(headers, "HTTP/1.1 206 Partial Content\r\n");
    ReadHeaderLine(headers, "Content-Range: " + range + "\r\n");
    // An empty `etag` leaves the line out altogether, so the answer has no ETag instead of an
    // empty one.
    if (!etag.empty()) ReadHeaderLine(headers, "ETag: " + etag + "\r\n");
    return headers;
  };
  struct Case {
    const char* name;
    ResponseHeaders headers;
    std::optional<uint64_t> total;
    // A quoted value is an ETag and must equal the answer's, if it sends one. A date comes from
    // Last-Modified, so the answer's ETag "x" has nothing to contradict.
    std::string validator;
    bool fits;
  } cases[] = {
      {"continues", answer("bytes 100-999/1000", "\"e\""), 1000, "\"e\"", true},
      {"without an ETag of its own", answer("bytes 100-999/1000", ""), 1000, "\"e\"", true},
      {"under Last-Modified", answer("bytes 100-999/1000", "\"x\""), 1000, "Fri, 01 Jan 2027", true},
      {"total not known before", answer("bytes 100-999/1000", ""), std::nullopt, "\"e\"", true},
      {"starts elsewhere", answer("bytes 0-999/1000", "\"e\""), 1000, "\"e\"", false},
      {"other total", answer("bytes 100-1999/2000", "\"e\""), 1000, "\"e\"", false},
      {"unknown total", answer("bytes 100-999/*", "\"e\""), 1000, "\"e\"", false},
      {"other ETag", answer("bytes 100-999/1000", "\"f\""), 1000, "\"e\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case holds 100 bytes, so the range has to start at offset 100, the first byte missing.
    EXPECT_EQ(RangeFits(c.headers, 100, c.total, c.validator), c.fits);
  }
  ResponseHeaders whole;
  ReadHeaderLine(whole, "HTTP/1.1 200 OK\r\n");
  // A 200 carries no range, so it is refused even at offset 0 with no total or validator to
  // compare.
  EXPECT_FALSE(RangeFits(whole, 0, std::nullopt, ""));
}

TEST(ResumePolicy, WhatIsTriedAgainAndWhen) {
  struct Case {
    int code;
    // Decides the outcome for a time-out: with 10 bytes received it is tried again, with none it
    // is not.
    uint64_t bodyBytes;
    bool retried;
  } transfers[] = {
      {CURLE_RECV_ERROR, 0, true},          {CURLE_SEND_ERROR, 0, true},
      {CURLE_PARTIAL_FILE, 10, true},       {CURLE_GOT_NOTHING, 0, true},
      {CURLE_OPERATION_TIMEDOUT, 10, true}, {CURLE_OPERATION_TIMEDOUT, 0, false},
      {CURLE_COULDNT_CONNECT, 0, false},    {CURLE_WRITE_ERROR, 10, false},
      {CURLE_COULDNT_RESOLVE_HOST, 0, false}, {CURLE_PEER_FAILED_VERIFICATION, 0, false},
  };
  for (const Case& c : transfers) {
    SCOPED_TRACE(curl_easy_strerror(static_cast<CURLcode>(c.code)));
    EXPECT_EQ(IsRetryableTransferError(c.code, c.bodyBytes), c.retried);
  }
  for (long status : {500L, 502L, 503L, 504L}) EXPECT_TRUE(IsRetryableStatus(status)) << status;
  for (long status : {200L, 206L, 301L, 403L, 404L, 410L, 416L, 501L, 505L}) {
    EXPECT_FALSE(IsRetryableStatus(status)) << status;
  }
  // Attempts count from 1 and the delay doubles with each: 500, 1000, 2000.
  EXPECT_EQ(RetryDelayMs(1), 500u);
  EXPECT_EQ(RetryDelayMs(2), 1000u);
  EXPECT_EQ(RetryDelayMs(3), 2000u);
  // The whole-transfer limit counts from the first attempt.
  EXPECT_EQ(RemainingTimeoutMs(20000, 5000), std::optional<uint32_t>(15000));
  // A limit that is used up gives no value, not 0, since 0 stands for no limit, as the next check
  // shows: it stays 0 however much time has passed.
  EXPECT_EQ(RemainingTimeoutMs(20000, 20000), std::nullopt);
  EXPECT_EQ(RemainingTimeoutMs(0, 99999), std::optional<uint32_t>(0));
}

}  // namespace
