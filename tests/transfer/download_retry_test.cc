// A download that breaks off, against a server that answers each attempt
// from a script: what each retry asks for, which answers are appended and
// which start over, and what is never tried again.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/text.h"
#include "support/download_log_capture.h"
#include "support/http_test_server.h"
#include "support/noise.h"
#include "support/temp_dir.h"
#include "transfer/http_request_manager.h"

namespace {

using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

const std::string kEtag = "\"5e0f-40000\"";

// The whole file; the server cuts out a requested range itself (206).
Answer Whole(const std::string& body, const std::string& etag = kEtag) {
  return [body, etag](const httplib::Request&, httplib::Response& res) {
    if (!etag.empty()) res.set_header("ETag", etag);
    res.set_content(body, "application/octet-stream");
  };
}

// The whole file announced, `sent` bytes of it, then the connection drops.
Answer Cut(const std::string& body, size_t sent, const std::string& etag = kEtag) {
  return [body, sent, etag](const httplib::Request&, httplib::Response& res) {
    if (!etag.empty()) res.set_header("ETag", etag);
    res.set_content_provider(body.size(), "application/octet-stream",
                             [body, sent](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= sent) return false;
                               return sink.write(body.data() + offset, sent - offset);
                             });
  };
}

// httplib cuts every answer to a requested range itself; an answer of the
// script's own making is sent as it stands.
void AsItStands(const httplib::Request& req) { const_cast<httplib::Request&>(req).ranges.clear(); }

Answer Status(int status) {
  return [status](const httplib::Request& req, httplib::Response& res) {
    AsItStands(req);
    res.status = status;
    res.set_content("status page", "text/plain");
  };
}

// A 206 of the server's own making: `first`..end of `body`, with
// `range` as its Content-Range.
Answer OwnRange(const std::string& body, size_t first, size_t end, const std::string& range) {
  return [=](const httplib::Request& req, httplib::Response& res) {
    AsItStands(req);
    res.status = 206;
    res.set_header("ETag", kEtag);
    res.set_header("Content-Range", range);
    res.set_content_provider(end - first, "application/octet-stream",
                             [=](size_t offset, size_t, httplib::DataSink& sink) {
                               return sink.write(body.data() + first + offset, end - first - offset);
                             });
  };
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Asked {
  std::string range;
  std::string ifRange;
};

class DownloadRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http_.server().Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
      Answer answer;
      {
        std::lock_guard<std::mutex> guard(lock_);
        asked_.push_back({req.get_header_value("Range"), req.get_header_value("If-Range")});
        answer = script_.at(std::min(asked_.size(), script_.size()) - 1);
      }
      answer(req, res);
    });
    ASSERT_TRUE(http_.Start());
  }

  // Runs one request for /file through the script; into `destination`, or
  // into memory when it is empty.
  HttpRequestResult Download(std::vector<Answer> script, bool toFile = true, uint32_t timeoutMs = 30000) {
    script_ = std::move(script);
    HttpRequestManager manager;
    HttpRequestParams params(http_.Url("/file"), std::nullopt, 0);
    if (toFile) params.destination = ToWide(Destination());
    params.timeoutMs = timeoutMs;
    auto id = manager.AddRequest(params, nullptr);
    EXPECT_TRUE(id);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!manager.AllFinished() && std::chrono::steady_clock::now() < deadline) {
      manager.Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(manager.AllFinished());
    return *manager.GetResultById(id.value_or(0));
  }
  std::string Destination() const { return dir_.File("pack_a_1.bin"); }
  std::vector<Asked> Asks() {
    std::lock_guard<std::mutex> guard(lock_);
    return asked_;
  }

  TempDir dir_;
  HttpTestServer http_;
  std::mutex lock_;
  std::vector<Answer> script_;
  std::vector<Asked> asked_;
};

// Scripts that end with the whole file in place, and what each attempt
// asked for.
TEST_F(DownloadRetryTest, BrokenDownloadsEndWhole) {
  const std::string body = Noise(256u << 10, 1);
  const size_t half = body.size() / 2;
  const std::string from = "bytes=" + std::to_string(half) + "-";
  struct Case {
    const char* name;
    std::vector<Answer> script;
    std::vector<Asked> asked;
  } cases[] = {
      {"cut, then the rest", {Cut(body, half), Whole(body)}, {{"", ""}, {from, kEtag}}},
      {"cut twice", {Cut(body, 1000), Cut(body, half), Whole(body)},
       {{"", ""}, {"bytes=1000-", kEtag}, {from, kEtag}}},
      {"server errors before the body", {Status(503), Status(502), Whole(body)}, {{"", ""}, {"", ""}, {"", ""}}},
      {"cut without a validator starts over", {Cut(body, half, ""), Whole(body, "")}, {{"", ""}, {"", ""}}},
      {"answered whole again", {Cut(body, half), nullptr}, {{"", ""}, {from, kEtag}}},
      {"range refused, then whole", {Cut(body, half), Status(416), Whole(body)},
       {{"", ""}, {from, kEtag}, {"", ""}}},
  };
  // The whole file, under another ETag, whatever was asked.
  cases[4].script[1] = [body](const httplib::Request& req, httplib::Response& res) {
    AsItStands(req);
    res.status = 200;
    res.set_header("ETag", "\"new\"");
    res.set_content(body, "application/octet-stream");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked_.clear();
    LogCapture capture;
    HttpRequestResult result = Download(c.script);
    EXPECT_EQ(result.status, HC_DONE) << result.errorText;
    EXPECT_TRUE(ReadFileBytes(Destination()) == body);
    EXPECT_FALSE(FileExists(Destination() + ".tmp"));
    EXPECT_FALSE(FileExists(Destination() + ".part"));
    const std::vector<Asked> asked = Asks();
    ASSERT_EQ(asked.size(), c.asked.size());
    for (size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(asked[i].range, c.asked[i].range) << i;
      EXPECT_EQ(asked[i].ifRange, c.asked[i].ifRange) << i;
    }
    const std::string log = capture.Text();
    EXPECT_EQ(Occurrences(log, "[WARNING][       CURL]: HTTP Req[1] retrying '" + http_.Url("/file") + "' from byte "),
              c.asked.size() - 1);
    EXPECT_EQ(Occurrences(log, "[  ERROR]"), 0u) << log;
  }
}

// Scripts that fail as they always did, and how often each one asked.
TEST_F(DownloadRetryTest, WhatCannotBeCuredFailsAsBefore) {
  const std::string body = Noise(256u << 10, 2);
  const size_t half = body.size() / 2;
  const std::string partial = curl_easy_strerror(CURLE_PARTIAL_FILE);
  const std::string tail = "-" + std::to_string(body.size() - 1) + "/" + std::to_string(body.size());
  struct Case {
    const char* name;
    std::vector<Answer> script;
    bool toFile;
    uint32_t timeoutMs;
    std::string errorText;
    size_t asks;
  } cases[] = {
      {"not found", {Status(404)}, true, 30000, "HTTP error 404", 1},
      {"gone after a cut", {Cut(body, half), Status(404)}, true, 30000, "HTTP error 404", 2},
      {"forbidden", {Status(403)}, true, 30000, "HTTP error 403", 1},
      {"cut on every attempt", {Cut(body, 100)}, true, 30000, partial, 4},
      {"server error on every attempt", {Status(503)}, true, 30000, "HTTP error 503", 4},
      {"a game-variables request is asked once", {Status(503)}, false, 30000, "HTTP error 503", 1},
      // Attempts at 0 and 0.5 s; the next would start after 1.5 s.
      {"no retry past the whole-transfer limit", {Status(503)}, true, 1200, "HTTP error 503", 2},
      {"a range from elsewhere", {Cut(body, half), OwnRange(body, 0, body.size(), "bytes 0" + tail)}, true,
       30000, "HTTP error 206", 2},
      {"a range shorter than the file",
       {Cut(body, half), OwnRange(body, half, body.size() - 1,
                                  "bytes " + std::to_string(half) + "-" + std::to_string(body.size() - 2) + "/" +
                                      std::to_string(body.size()))},
       true, 30000, "Received " + std::to_string(body.size() - 1) + " of " + std::to_string(body.size()) + " bytes",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked_.clear();
    WriteFileBytes(Destination(), "old");
    HttpRequestResult result = Download(c.script, c.toFile, c.timeoutMs);
    EXPECT_EQ(result.status, HC_FAILED);
    EXPECT_EQ(result.errorText, c.errorText);
    EXPECT_EQ(Asks().size(), c.asks);
    EXPECT_TRUE(ReadFileBytes(Destination()) == "old");
    for (const char* left : {".tmp", ".part", ".part.json"}) EXPECT_FALSE(FileExists(Destination() + left)) << left;
  }
}

}  // namespace
