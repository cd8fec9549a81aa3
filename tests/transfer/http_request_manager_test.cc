// The transfer layer against an HTTP server inside the test.
#include "transfer/http_request_manager.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log/text.h"
#include "platform/last_error.h"
#include "support/download_log_capture.h"
#include "support/fault_file_system.h"
#include "support/http_test_server.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"
#include "transfer/directory_tree.h"

namespace {

// The two texts differ in wording and in length (22 and 17 bytes), so a destination that was
// partly overwritten matches neither of them.
const std::string kBody = "patch bytes 0123456789";
const std::string kOldContent = "the previous file";

// Global so that the plain function below can reach it; SetUp clears it before a test, and loops
// that count callbacks clear it again for each case. It has no lock: the callbacks run inside
// AddRequest or Poll, on the test's own thread.
std::vector<HttpRequestResult> g_finished;
void RecordFinished(const HttpRequestResult& result) { g_finished.push_back(result); }

// The pipeline's rhythm: check, poll, sleep 10 ms; gives up after 20 s.
void RunToEnd(HttpRequestManager& manager) {
  // Running out of time is not reported here: the function just returns with requests still
  // unfinished. Callers therefore have to check AllFinished or the status afterwards. The steady
  // clock keeps the limit unaffected by changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!manager.AllFinished() && std::chrono::steady_clock::now() < deadline) {
    manager.Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Every test gets its own server and temporary folder. The handlers registered in SetUp run on the
// server's threads while the test polls on its own, so whatever a handler reads from the fixture
// must be set before the request that triggers it is added.
class TransferTest : public ::testing::Test {
 protected:
  // All routes are registered before Start, so no request can arrive while the table of handlers
  // is still being filled.
  void SetUp() override {
    g_finished.clear();
    httplib::Server& s = http_.server();
    s.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content(kBody, "text/plain"); });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/nocontent", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Get("/partial", [](const httplib::Request&, httplib::Response& res) {
      res.status = 206;
      res.set_content("part", "text/plain");
    });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
    s.Get("/error", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("server error page", "text/plain");
    });
    // One byte every 50 ms: far slower than the request's time-out.
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // The full body would take 100 times 50 ms, about 5 s. With the 300 ms time-out used below,
      // the client gives up after a handful of bytes, and a test that polls for only 50 ms finds
      // the transfer still running.
      res.set_content_provider(100, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Tested after the sleep, so that a client which left in the meantime ends the handler at
        // once instead of keeping a server thread busy for the remaining bytes.
        if (offset >= 100 || !sink.is_writable()) return false;
        return sink.write("x", 1);
      });
    });
    // Announces 100000 bytes, sends 1000, then drops the connection.
    s.Get("/reset", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100000, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The first call comes with offset 0 and writes 1000 bytes; the
                                 // second comes with offset 1000 and returns false, which makes
                                 // the server drop the connection. The client then holds 1000 of
                                 // the 100000 announced bytes, which libcurl reports as a partial
                                 // file.
                                 if (offset > 0) return false;
                                 std::string chunk(1000, 'r');
                                 return sink.write(chunk.data(), chunk.size());
                               });
    });
    // Bodies around the limit of a memory request, and one without end.
    s.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kMaxMemoryBodyBytes, 'e'), "application/octet-stream");
    });
    s.Get("/over", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kMaxMemoryBodyBytes + 1, 'o'), "application/octet-stream");
    });
    s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      // A chunked answer has no Content-Length, so the client cannot refuse it by its announced
      // size and has to count what arrives. Sixteen chunks of 65536 bytes make exactly 1048576,
      // and the seventeenth goes over the limit. The provider ends when a write fails because the
      // client has closed the connection.
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
        std::string chunk(65536, 'n');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    // Redirects: to itself, a chain of N hops ending at /ok, elsewhere.
    s.Get("/self", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/self"); });
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // The number is the count of redirects still to come, this one included: /hop/3 leads to
      // /hop/2, then /hop/1, then /ok, which makes three redirects.
      int left = std::stoi(req.matches[1]);
      res.set_redirect(left <= 1 ? "/ok" : "/hop/" + std::to_string(left - 1));
    });
    // Captures the fixture rather than a copy of the string, so the target is looked up when the
    // request arrives and a test can change it between cases.
    s.Get("/away", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(away_); });
    s.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
      std::string seen;
      size_t count = req.get_header_value_count("X-Vex-Order");
      // The "|" after each value makes both the order and the boundaries visible: two headers
      // merged into one value would give a different text.
      for (size_t i = 0; i < count; ++i) seen += req.get_header_value("X-Vex-Order", i) + "|";
      res.set_content(seen, "text/plain");
    });
    ASSERT_TRUE(http_.Start());
  }

  std::wstring Destination(const std::string& name) const { return ToWide(dir_.File(name)); }

  TempDir dir_;
  HttpTestServer http_;
  std::string away_;  // where /away redirects to
};

// One row of the table below. For a failed request `body` is not compared: a file destination must
// then still hold kOldContent, and what a memory request holds is left open.
struct ResponseCase {
  const char* name;
  const char* path;
  bool toFile;           // stream into a destination (else into memory)
  uint32_t timeoutMs;
  int32_t status;
  std::string errorText; // exact
  int32_t errorCode;
  std::string body;      // destination content or memory body on success
};

// Each case gets a fresh manager and runs one request to its end, then compares the stored result,
// the one callback and the destination. The table shows that a 2xx status is not enough for
// success: 204 and 206 fail like 404 and 500, with the HTTP status as error code. Transfer errors
// carry libcurl's own code and text.
TEST_F(TransferTest, OutcomeOfEachKindOfAnswer) {
  // Taken from libcurl at run time, because the wording of its messages can differ between its
  // versions while the test compares the whole text.
  const std::string timeoutText = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
  const std::string partialText = curl_easy_strerror(CURLE_PARTIAL_FILE);
  const std::vector<ResponseCase> cases = {
      {"ok", "/ok", true, 30000, HC_DONE, "", 0, kBody},
      {"not found", "/missing", true, 30000, HC_FAILED, "HTTP error 404", 404, ""},
      {"no content", "/nocontent", true, 30000, HC_FAILED, "HTTP error 204", 204, ""},
      {"partial content", "/partial", true, 30000, HC_FAILED, "HTTP error 206", 206, ""},
      {"redirect to ok", "/redirect", true, 30000, HC_DONE, "", 0, kBody},
      {"server error", "/error", true, 30000, HC_FAILED, "HTTP error 500", 500, ""},
      {"slower than time-out", "/slow", true, 300, HC_FAILED, timeoutText, CURLE_OPERATION_TIMEDOUT, ""},
      {"reset mid-body", "/reset", true, 30000, HC_FAILED, partialText, CURLE_PARTIAL_FILE, ""},
      {"empty into memory", "/empty", false, 30000, HC_DONE, "", 0, ""},
      {"body into memory", "/ok", false, 30000, HC_DONE, "", 0, kBody},
      {"not found into memory", "/missing", false, 30000, HC_FAILED, "HTTP error 404", 404, ""},
  };
  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_finished.clear();
    const std::string file = dir_.File(std::string("sub/") + c.name + ".bin");
    std::filesystem::create_directories(dir_.File("sub"));
    // The old content is what makes a failure checkable: if the download touched the destination
    // before it was complete, these bytes would be gone or mixed.
    if (c.toFile) WriteFileBytes(file, kOldContent);

    HttpRequestManager manager;
    HttpRequestParams params(http_.Url(c.path), std::nullopt, 0);
    if (c.toFile) params.destination = ToWide(file);
    params.timeoutMs = c.timeoutMs;
    auto id = manager.AddRequest(params, &RecordFinished);
    ASSERT_TRUE(id.has_value());
    // Adding a request does not finish it, however fast the server answers; completion is noticed
    // in Poll. Here nothing has been polled yet.
    EXPECT_FALSE(manager.AllFinished());
    RunToEnd(manager);
    ASSERT_TRUE(manager.AllFinished());

    auto result = manager.GetResultById(*id);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->errorText, c.errorText);
    EXPECT_EQ(result->errorCode, c.errorCode);
    // The result keeps the URL that was asked for, not the one that answered: the redirect case
    // still expects /redirect although /ok delivered the body.
    EXPECT_EQ(result->url, http_.Url(c.path));
    ASSERT_EQ(g_finished.size(), 1u);
    EXPECT_EQ(g_finished[0].status, c.status);
    if (c.toFile) {
      EXPECT_EQ(result->destination, ToWide(file));
      EXPECT_TRUE(result->body.empty());
      EXPECT_FALSE(FileExists(file + ".tmp"));
      // A failed download leaves the old destination as it was.
      EXPECT_EQ(ReadFileBytes(file), c.status == HC_DONE ? c.body : kOldContent);
    } else {
      std::string body(result->body.begin(), result->body.end());
      if (c.status == HC_DONE) {
        EXPECT_EQ(body, c.body);
      }
    }
    if (c.status == HC_DONE) {
      // Counts body bytes, for memory and file requests alike: 22 for kBody and 0 for the empty
      // answer.
      EXPECT_EQ(result->bytesReceived, static_cast<int64_t>(c.body.size()));
    }
  }
}

// A memory request holds at most kMaxMemoryBodyBytes; a file download has
// no such limit.
TEST_F(TransferTest, MemoryBodiesAreBounded) {
  // The manager's own text stands in for libcurl's here, while the error code stays
  // CURLE_WRITE_ERROR, which is what libcurl returns when the receiver of the data refuses it.
  const std::string tooLarge = "Response body larger than 1048576 bytes";
  struct Case {
    const char* name;
    const char* path;
    bool toFile;
    int32_t status;
    std::string errorText;
    int32_t errorCode;
    // Compared for successful cases only, in the file or in memory depending on `toFile`; the 0 of
    // the failed cases is a filler.
    size_t bodySize;
  } cases[] = {
      {"exactly the limit", "/exact", false, HC_DONE, "", 0, kMaxMemoryBodyBytes},
      {"one byte over", "/over", false, HC_FAILED, tooLarge, CURLE_WRITE_ERROR, 0},
      {"endless", "/endless", false, HC_FAILED, tooLarge, CURLE_WRITE_ERROR, 0},
      {"over the limit into a file", "/over", true, HC_DONE, "", 0, kMaxMemoryBodyBytes + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequestManager manager;
    HttpRequestParams params(http_.Url(c.path), std::nullopt, 0);
    if (c.toFile) params.destination = Destination("big.bin");
    auto id = manager.AddRequest(params, nullptr);
    ASSERT_TRUE(id.has_value());
    RunToEnd(manager);
    auto result = manager.GetResultById(*id);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->errorText, c.errorText);
    EXPECT_EQ(result->errorCode, c.errorCode);
    // Checked for failed requests too: going over the limit must not leave a larger body in the
    // result. For the file case it holds because the bytes go to the destination.
    EXPECT_LE(result->body.size(), kMaxMemoryBodyBytes);
    if (c.status == HC_DONE) {
      size_t received = c.toFile ? ReadFileBytes(dir_.File("big.bin")).size() : result->body.size();
      EXPECT_EQ(received, c.bodySize);
    }
  }
}

// Results handed out share one copy of the body.
TEST_F(TransferTest, ResultsShareTheBody) {
  HttpRequestManager manager;
  auto id = manager.AddRequest(HttpRequestParams(http_.Url("/exact"), std::nullopt, 0), &RecordFinished);
  RunToEnd(manager);
  auto byId = manager.GetResultById(*id);
  auto byPosition = manager.GetResultAt(0);
  ASSERT_EQ(g_finished.size(), 1u);
  // The size has to be checked before the pointers: two empty bodies could both return a null data
  // pointer and would then look shared. With a full body, equal pointers prove that the list, the
  // lookup by id and the callback's copy all refer to the same bytes.
  ASSERT_EQ(byId->body.size(), kMaxMemoryBodyBytes);
  EXPECT_EQ(byId->body.data(), byPosition->body.data());
  EXPECT_EQ(byId->body.data(), g_finished[0].body.data());
  EXPECT_EQ(std::string(byId->body.begin(), byId->body.end()), std::string(kMaxMemoryBodyBytes, 'e'));
}

// Redirects lead to HTTP(S) only, ten at most; a refused one fails the
// request with libcurl's reason.
TEST_F(TransferTest, RedirectsAreBounded) {
  // A real listening port as the ftp target, so that a client which did follow the redirect would
  // leave a trace that the last check of this test can see.
  SilentListener ftp;
  ASSERT_TRUE(ftp.ok());
  const std::string tooMany = curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS);
  const std::string unsupported = curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL);
  struct Case {
    const char* name;
    std::string path;
    std::string away;  // target of /away
    int32_t status;
    std::string errorText;
    int32_t errorCode;
  } cases[] = {
      {"ten hops", "/hop/10", "", HC_DONE, "", 0},
      {"eleven hops", "/hop/11", "", HC_FAILED, tooMany, CURLE_TOO_MANY_REDIRECTS},
      {"to itself", "/self", "", HC_FAILED, tooMany, CURLE_TOO_MANY_REDIRECTS},
      {"to ftp", "/away", "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/pack.bin", HC_FAILED, unsupported,
       CURLE_UNSUPPORTED_PROTOCOL},
      {"to a local file", "/away", "file:///etc/passwd", HC_FAILED, unsupported, CURLE_UNSUPPORTED_PROTOCOL},
  };
  for (const Case& c : cases) {
    for (bool toFile : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (toFile ? " into a file" : " into memory"));
      // Set before the request is added, because the handler of /away reads it on a server thread
      // once the request arrives.
      away_ = c.away;
      const std::string file = dir_.File("redirected.bin");
      // The cases share one file name. Without the removal, the file left by "ten hops" would
      // still be there for "eleven hops" and would look like a result of the failed request.
      std::filesystem::remove(file);
      HttpRequestManager manager;
      HttpRequestParams params(http_.Url(c.path), std::nullopt, 0);
      if (toFile) params.destination = ToWide(file);
      auto id = manager.AddRequest(params, nullptr);
      ASSERT_TRUE(id.has_value());
      RunToEnd(manager);
      auto result = manager.GetResultById(*id);
      EXPECT_EQ(result->status, c.status);
      EXPECT_EQ(result->errorText, c.errorText);
      EXPECT_EQ(result->errorCode, c.errorCode);
      EXPECT_EQ(FileExists(file), toFile && c.status == HC_DONE);
      if (toFile && c.status == HC_DONE) {
        EXPECT_EQ(ReadFileBytes(file), kBody);
      }
    }
  }
  EXPECT_FALSE(ftp.Connected()) << "a refused redirect must not connect";
}

// Cancel stops transfers in flight and those still waiting: no callback, no
// temporary file left, destinations as they were.
TEST_F(TransferTest, CancelStopsEverythingUnfinished) {
  // Three more than can be active at once, so at least three requests are still waiting for a slot
  // when Cancel is called and both kinds are covered.
  constexpr size_t kCount = kMaxActiveTransfers + 3;
  HttpRequestManager manager;
  // Finished before the others are added: it takes position 0 in the list, and its HC_DONE has to
  // survive the cancellation.
  auto done = manager.AddRequest(HttpRequestParams(http_.Url("/ok"), std::nullopt, 0), &RecordFinished);
  RunToEnd(manager);
  std::vector<std::string> files;
  for (size_t i = 0; i < kCount; ++i) {
    files.push_back(dir_.File("slow" + std::to_string(i) + ".bin"));
    WriteFileBytes(files.back(), kOldContent);
    ASSERT_TRUE(manager.AddRequest(HttpRequestParams(http_.Url("/slow"), ToWide(files.back()), 0), &RecordFinished));
  }
  // Five rounds take about 50 ms, enough to get transfers started but far from the 5 s that one of
  // them needs. The two assertions that follow make sure there is something to cancel and that a
  // temporary file really exists, or its later absence would prove nothing.
  for (int i = 0; i < 5; ++i) {
    manager.Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(manager.AllFinished());
  ASSERT_TRUE(FileExists(files[0] + ".tmp"));
  // Drops the record of the request that finished earlier, so any entry found after Cancel must
  // come from Cancel itself.
  g_finished.clear();

  manager.Cancel();
  EXPECT_TRUE(manager.AllFinished());
  EXPECT_TRUE(g_finished.empty());
  EXPECT_EQ(manager.GetResultById(*done)->status, HC_DONE);
  for (size_t i = 0; i < kCount; ++i) {
    // Position 0 holds the finished request, so the slow ones start at 1.
    auto result = manager.GetResultAt(i + 1);
    EXPECT_EQ(result->status, HC_CANCELLED) << i;
    EXPECT_EQ(result->errorText, "Transfer cancelled");
    EXPECT_FALSE(FileExists(files[i] + ".tmp")) << i;
    EXPECT_EQ(ReadFileBytes(files[i]), kOldContent) << i;
  }
  manager.Poll();  // nothing left to finish
  EXPECT_TRUE(g_finished.empty());
}

TEST_F(TransferTest, HeadersAreSentAsLinesInOrder) {
  HttpRequestManager manager;
  HttpRequestParams params;
  params.url = http_.Url("/headers");
  // The same name twice on purpose: a container keyed by name would lose one value or its place,
  // and the server would not echo both in this order.
  params.headers = {{"X-Vex-Order", "first value"}, {"X-Vex-Order", "second"}};
  ASSERT_TRUE(manager.AddRequest(params, nullptr).has_value());
  RunToEnd(manager);
  auto result = manager.GetResultAt(0);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->status, HC_DONE);
  EXPECT_EQ(std::string(result->body.begin(), result->body.end()), "first value|second|");
}

// Ids start at 1 and positions at 0, so the request at position 1 has id 2. A set-up that fails
// returns no id to the caller, yet it keeps its number and its place in the list, and the next
// request gets id 3.
TEST_F(TransferTest, IdsCountFromOneAndFailedSetUpsUseTheirId) {
  WriteFileBytes(dir_.File("blocker"), "a file where a folder should be");
  HttpRequestManager manager;
  EXPECT_TRUE(manager.AllFinished());
  EXPECT_EQ(manager.GetRequestCount(), 0u);
  EXPECT_FALSE(manager.GetResultAt(0).has_value());

  auto first = manager.AddRequest(HttpRequestParams(http_.Url("/ok"), std::nullopt, 0), &RecordFinished);
  // The parent would have to be a folder inside "blocker", which is a plain file, so creating the
  // folders fails whatever rights the test runs with.
  auto blocked = manager.AddRequest(HttpRequestParams(http_.Url("/ok"), Destination("blocker/sub/f.bin"), 0),
                                    &RecordFinished);
  auto third = manager.AddRequest(HttpRequestParams(http_.Url("/ok"), std::nullopt, 0), &RecordFinished);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 1);
  EXPECT_FALSE(blocked.has_value());
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(*third, 3);

  // The failed set-up is in the list, finished, and its callback already ran.
  ASSERT_EQ(manager.GetRequestCount(), 3u);
  // Nothing has been polled so far, so this one callback ran inside AddRequest. The other two
  // follow in RunToEnd, which brings the count to three.
  ASSERT_EQ(g_finished.size(), 1u);
  auto failed = manager.GetResultAt(1);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->id, 2);
  EXPECT_EQ(failed->status, HC_FAILED);
  EXPECT_EQ(failed->errorText, "Failed to create directory structure for file");
  EXPECT_NE(failed->errorCode, 0);
  EXPECT_EQ(g_finished[0].id, 2);

  RunToEnd(manager);
  EXPECT_EQ(g_finished.size(), 3u);
  EXPECT_EQ(manager.GetResultById(3)->status, HC_DONE);
  EXPECT_FALSE(manager.GetResultById(4).has_value());
  EXPECT_FALSE(manager.GetResultAt(manager.GetRequestCount()).has_value());
}

TEST_F(TransferTest, ExistingTemporaryFileIsOverwrittenFromTheStart) {
  const std::string file = dir_.File("f.bin");
  // Much longer than the 22 bytes of the new body. If the temporary file were continued or opened
  // without being cut to zero length, leftover 'z' bytes would end up in the destination.
  WriteFileBytes(file + ".tmp", std::string(10000, 'z'));
  HttpRequestManager manager;
  ASSERT_TRUE(manager.AddRequest(HttpRequestParams(http_.Url("/ok"), ToWide(file), 0), nullptr).has_value());
  RunToEnd(manager);
  EXPECT_EQ(manager.GetResultAt(0)->status, HC_DONE);
  EXPECT_EQ(ReadFileBytes(file), kBody);
  EXPECT_FALSE(FileExists(file + ".tmp"));
}

TEST_F(TransferTest, MissingFoldersOfTheDestinationAreCreated) {
  const std::string file = dir_.File("a/b/c/f.bin");
  HttpRequestManager manager;
  ASSERT_TRUE(manager.AddRequest(HttpRequestParams(http_.Url("/ok"), ToWide(file), 0), nullptr).has_value());
  RunToEnd(manager);
  EXPECT_EQ(manager.GetResultAt(0)->status, HC_DONE);
  EXPECT_EQ(ReadFileBytes(file), kBody);
}

TEST_F(TransferTest, TemporaryFileThatCannotBeCreatedFailsTheSetUp) {
  FaultFileSystem faults;
  // Has to be set before AddRequest, because the temporary file is opened there and not in a later
  // Poll: the id is already empty on return, and the result and callback are complete without any
  // polling.
  faults.failOpenForWrite = platform::kErrorAccessDenied;
  HttpRequestManager manager;
  auto id = manager.AddRequest(HttpRequestParams(http_.Url("/ok"), Destination("f.bin"), 0), &RecordFinished);
  EXPECT_FALSE(id.has_value());
  ASSERT_EQ(manager.GetRequestCount(), 1u);
  auto result = manager.GetResultAt(0);
  EXPECT_EQ(result->status, HC_FAILED);
  EXPECT_EQ(result->errorText, "Failed to open file for writing");
  EXPECT_EQ(result->errorCode, 5);
  EXPECT_EQ(g_finished.size(), 1u);
}

TEST_F(TransferTest, FailedFinalMoveFailsTheRequestAndKeepsTheOldFile) {
  const std::string file = dir_.File("f.bin");
  WriteFileBytes(file, kOldContent);
  FaultFileSystem faults;
  faults.failMove = platform::kErrorAccessDenied;
  HttpRequestManager manager;
  ASSERT_TRUE(manager.AddRequest(HttpRequestParams(http_.Url("/ok"), ToWide(file), 0), &RecordFinished));
  RunToEnd(manager);
  auto result = manager.GetResultAt(0);
  // Exactly one attempt: a refused move is final and is not tried again.
  EXPECT_EQ(faults.moveCalls, 1);
  EXPECT_EQ(result->status, HC_FAILED);
  EXPECT_EQ(result->errorText, "Failed to move downloaded file into place (error 5)");
  EXPECT_EQ(result->errorCode, 5);
  ASSERT_EQ(g_finished.size(), 1u);
  EXPECT_EQ(g_finished[0].status, HC_FAILED);
  EXPECT_EQ(ReadFileBytes(file), kOldContent);
  EXPECT_FALSE(FileExists(file + ".tmp"));
}

// An I/O error from the file's sync or its folder's fails the request with
// the system's words for it; the destination keeps the old file when
// nothing was renamed, and holds none once the new name was taken back.
TEST_F(TransferTest, FailedSyncFailsTheRequest) {
  const std::string reason = "(Error: 1117, The request could not be performed because of an I/O device error.)";
  struct Case {
    const char* name;
    // A pointer to member, so that the table itself names the fault to switch on and both cases
    // can share one loop body.
    uint32_t FaultFileSystem::*fault;
    std::string errorText;
    bool renamed;  // the new name was in place before the failure
  } cases[] = {
      {"file sync", &FaultFileSystem::failSync, "Failed to write downloaded file to disk (error 1117)", false},
      {"folder sync", &FaultFileSystem::failFolderSync,
       "Failed to write the folder of the downloaded file to disk (error 1117)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_finished.clear();
    const std::string file = dir_.File(std::string(c.name) + ".bin");
    WriteFileBytes(file, kOldContent);
    FaultFileSystem faults;
    // Member access binds tighter than ".*", so this reads as faults.*(c.fault) and sets either
    // failSync or failFolderSync.
    faults.*c.fault = platform::kErrorIoDevice;
    LogCapture log;
    HttpRequestManager manager;
    ASSERT_TRUE(manager.AddRequest(HttpRequestParams(http_.Url("/ok"), ToWide(file), 0), &RecordFinished));
    RunToEnd(manager);
    auto result = manager.GetResultAt(0);
    EXPECT_EQ(result->status, HC_FAILED);
    EXPECT_EQ(result->errorText, c.errorText);
    EXPECT_EQ(result->errorCode, 1117);
    ASSERT_EQ(g_finished.size(), 1u);
    EXPECT_EQ(g_finished[0].status, HC_FAILED);
    // The path in the message depends on how far the request got: before the rename it is the
    // temporary file that could not be written, after it the folder of the final name.
    const std::string line = "[  ERROR][       CURL]: HTTP Req[1] failed to write " +
                             (c.renamed ? "the folder of '" + file + "'" : "'" + file + ".tmp'") + " to disk " +
                             reason + "\r\n";
    EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.Text();
    if (c.renamed) {
      EXPECT_FALSE(FileExists(file));
    } else {
      EXPECT_EQ(ReadFileBytes(file), kOldContent);
    }
    EXPECT_FALSE(FileExists(file + ".tmp"));
  }
}

// libcurl refuses option strings above 8 MB; that is how a test reaches the
// set-up failures without a broken libcurl.
TEST_F(TransferTest, RefusedUrlOptionFailsTheRequestAndRemovesItsTemporaryFile) {
  const std::string file = dir_.File("f.bin");
  HttpRequestManager manager;
  // Nine million characters are above libcurl's limit, so the URL is refused inside AddRequest.
  // The failed request stays in the list and its callback runs, unlike the discarded one in the
  // next test.
  std::string url = http_.Url("/") + std::string(9 * 1000 * 1000, 'u');
  auto id = manager.AddRequest(HttpRequestParams(url, ToWide(file), 0), &RecordFinished);
  EXPECT_FALSE(id.has_value());
  ASSERT_EQ(manager.GetRequestCount(), 1u);
  auto result = manager.GetResultAt(0);
  EXPECT_EQ(result->status, HC_FAILED);
  EXPECT_EQ(result->errorText,
            std::string("Failed to set CURL option CURLOPT_URL: ") + curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT));
  EXPECT_EQ(result->errorCode, CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(g_finished.size(), 1u);
  EXPECT_FALSE(FileExists(file + ".tmp"));
}

// A discarded request differs from a failed one: it is not in the list, its callback does not run
// and no result can be fetched. The missing id is the only sign the caller gets, apart from the
// gap in the numbering.
TEST_F(TransferTest, DiscardedRequestLeavesNoTemporaryFile) {
  const std::string file = dir_.File("f.bin");
  std::string bundle(9 * 1000 * 1000, 'c');
  setenv("VEX_CA_BUNDLE", bundle.c_str(), 1);
  HttpRequestManager manager;
  auto id = manager.AddRequest(HttpRequestParams(http_.Url("/ok"), ToWide(file), 0), &RecordFinished);
  // Removed right after the first AddRequest, which is where the variable takes effect. Left in
  // place, it would also spoil the second AddRequest below and affect later tests in the same
  // process.
  unsetenv("VEX_CA_BUNDLE");
  EXPECT_FALSE(id.has_value());
  EXPECT_EQ(manager.GetRequestCount(), 0u);
  EXPECT_TRUE(g_finished.empty());
  EXPECT_FALSE(FileExists(file + ".tmp"));
  // The discarded request used up its id.
  EXPECT_EQ(manager.AddRequest(HttpRequestParams(http_.Url("/ok"), std::nullopt, 0), nullptr), 2);
}

// `result` is the return value and `createsParent` tells whether the folder exists afterwards.
// They are separate because a path that is too long gives true without a folder.
struct DirectoryCase {
  const char* name;
  std::string path;      // below the temporary folder; "" for an empty path
  bool result;
  bool createsParent;
};

// A name below `dir` whose full path has `bytes` bytes: folders of up to
// 200 characters, then "f.bin".
std::string NameOfFullLength(const TempDir& dir, const std::string& top, size_t bytes) {
  std::string name = top;
  // The part of the length that does not change: the temporary folder's prefix and the six bytes
  // of "/f.bin".
  const size_t fixed = dir.File("").size() + std::string("/f.bin").size();
  while (fixed + name.size() < bytes) {
    // The extra 1 is for the slash. With 26 fixed bytes, "game" and a target of 340, the first
    // round adds a slash and 200 letters (name 205), the second a slash and 108 (name 314), and 26
    // + 314 is 340. The loop condition leaves at least one byte of room, so the unsigned
    // subtraction cannot wrap. Pieces of 200 stay below NAME_MAX, so only the total length is put
    // to the test.
    name += "/" + std::string(std::min<size_t>(200, bytes - fixed - name.size() - 1), 'd');
  }
  return name + "/f.bin";
}

// Only what the system refuses is too long: folders of a path of 300
// characters and more are made, up to the last byte that PATH_MAX holds.
TEST(DirectoryTreeTest, EnsureParentDirectory) {
  TempDir dir;
  WriteFileBytes(dir.File("plain"), "x");
  const std::vector<DirectoryCase> cases = {
      {"empty path", "", false, false},
      {"parent exists", "f.bin", true, true},
      {"several levels missing", "x/y/z/f.bin", true, true},
      {"a file in the way", "plain/sub/f.bin", false, false},
      {"a game folder of 300+ characters", NameOfFullLength(dir, "game", 340), true, true},
      {"PATH_MAX - 1 bytes", NameOfFullLength(dir, "longest", PATH_MAX - 1), true, true},
      {"PATH_MAX bytes: success, nothing made", NameOfFullLength(dir, "over", PATH_MAX), true, false},
      {"a folder name over NAME_MAX: success, nothing made", "long/" + std::string(NAME_MAX + 1, 'n') + "/f.bin",
       true, false},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring path = c.path.empty() ? std::wstring() : ToWide(dir.File(c.path));
    LogCapture log;
    EXPECT_EQ(EnsureParentDirectory(path), c.result);
    // True for the two cases that are too long. The empty path and the file in the way return
    // false, so they must not log this message.
    const bool refused = c.result && !c.createsParent;
    // A log line holds some 2,000 characters: the start of the path shows.
    EXPECT_EQ(log.Contains("[  ERROR][       MAIN]: Path too long: " + ToUtf8(path).substr(0, 1000)), refused)
        << log.Text();
    if (!path.empty()) {
      // Asks the file system instead of trusting the return value. A parent that is missing or
      // cannot be looked up gives no attributes, which counts as not created.
      auto attributes = platform::Files().Attributes(RemoveLastPathComponent(path));
      EXPECT_EQ(attributes.has_value() && attributes->isDirectory, c.createsParent);
    }
  }
  // A bare file name has no parent part, so there is nothing to create and that counts as success,
  // unlike the empty path above.
  EXPECT_TRUE(EnsureParentDirectory(L"no-parent.bin"));
}

TEST(DirectoryTreeTest, RemoveLastPathComponent) {
  EXPECT_EQ(RemoveLastPathComponent(L"a/b/c.bin"), L"a/b");
  EXPECT_EQ(RemoveLastPathComponent(L"c.bin"), L"");
  // The root keeps its slash; cutting it off would give an empty string, which is the answer for a
  // name without any folder.
  EXPECT_EQ(RemoveLastPathComponent(L"/c.bin"), L"/");
  // A slash at the end does not count as an empty last component: "b/" is removed as a whole,
  // leaving "a" and not "a/b".
  EXPECT_EQ(RemoveLastPathComponent(L"a/b/"), L"a");
}

}  // namespace
