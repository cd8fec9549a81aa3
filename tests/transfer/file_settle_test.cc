// Finished downloads go into place on the settler's thread: a request is
// done only once its file and its folder are on the disk, a failed move is
// reported as such, callbacks stay on the polling thread, and a batch that
// is cancelled or destroyed meanwhile still leaves every file whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/text.h"
#include "platform/last_error.h"
#include "support/download_log_capture.h"
#include "support/http_test_server.h"
#include "support/move_recorder.h"
#include "support/temp_dir.h"
#include "transfer/directory_tree.h"
#include "transfer/file_settler.h"
#include "transfer/http_request_manager.h"

namespace {

const std::string kBody = "patch bytes 0123456789";
const std::string kOldContent = "the previous file";

// What each callback saw, and on which thread it ran.
struct Finished {
  HttpRequestResult result;
  std::thread::id thread;
  bool durable = false;  // the file and its folder were on the disk
};
std::vector<Finished> g_finished;
MoveRecorder* g_recorder = nullptr;
void RecordFinished(const HttpRequestResult& result) {
  bool durable = g_recorder != nullptr && g_recorder->Durable(result.destination);
  g_finished.push_back({result, std::this_thread::get_id(), durable});
}

// The pipeline's rhythm until `done`; gives up after 20 s.
template <typename Done>
void PollUntil(HttpRequestManager& manager, Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    manager.Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class FileSettleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_finished.clear();
    g_recorder = &recorder_;
    httplib::Server& s = http_.server();
    s.Get(R"(/file/.*)", [](const httplib::Request&, httplib::Response& res) { res.set_content(kBody, "text/plain"); });
    // One byte every 50 ms: still running when the test stops it.
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (offset >= 100 || !sink.is_writable()) return false;
        return sink.write("x", 1);
      });
    });
    ASSERT_TRUE(http_.Start());
  }
  void TearDown() override { g_recorder = nullptr; }

  std::string File(const std::string& name) const { return dir_.File(name); }
  HttpRequestParams Download(const std::string& name) const {
    return HttpRequestParams(http_.Url("/file/" + name), ToWide(File(name)), 0);
  }

  TempDir dir_;
  HttpTestServer http_;
  MoveRecorder recorder_;
};

// While the move is held back the request is not finished and nothing has
// reached the destination; once it is in place (or has failed) the next
// Poll finishes it on the polling thread.
TEST_F(FileSettleTest, RequestFinishesOnlyOnceItsFileIsInPlace) {
  struct Case {
    const char* name;
    uint32_t failMove;
    int32_t status;
    std::string errorText;
    std::string content;  // of the destination afterwards
  } cases[] = {
      {"moved", 0, HC_DONE, "", kBody},
      {"move refused", platform::kErrorAccessDenied, HC_FAILED,
       "Failed to move downloaded file into place (error 5)", kOldContent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_finished.clear();
    const std::string file = File(std::string("f-") + (c.failMove ? "refused" : "moved") + ".bin");
    WriteFileBytes(file, kOldContent);
    recorder_.failMove = c.failMove;
    recorder_.ForgetMoveBegun();
    recorder_.Hold();
    LogCapture log;
    HttpRequestManager manager;
    HttpRequestParams params(http_.Url("/file/x"), ToWide(file), 0);
    auto id = manager.AddRequest(params, &RecordFinished);
    ASSERT_TRUE(id.has_value());
    PollUntil(manager, [&] { return recorder_.MoveBegun(); });
    ASSERT_TRUE(recorder_.MoveBegun()) << "the download never reached its move";

    for (int i = 0; i < 5; ++i) {
      manager.Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(manager.AllFinished());
    EXPECT_EQ(manager.GetResultById(*id)->status, HC_EMPTY);
    EXPECT_TRUE(g_finished.empty());
    EXPECT_EQ(ReadFileBytes(file), kOldContent);
    EXPECT_EQ(ReadFileBytes(file + ".tmp"), kBody) << "the whole body waits, still under its temporary name";

    recorder_.Release();
    PollUntil(manager, [&] { return manager.AllFinished(); });
    ASSERT_TRUE(manager.AllFinished());
    auto result = manager.GetResultById(*id);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->errorText, c.errorText);
    EXPECT_EQ(result->errorCode, static_cast<int32_t>(c.failMove));
    ASSERT_EQ(g_finished.size(), 1u);
    EXPECT_EQ(g_finished[0].result.status, c.status);
    EXPECT_EQ(g_finished[0].thread, std::this_thread::get_id());
    EXPECT_EQ(g_finished[0].durable, c.status == HC_DONE) << "reported before its folder was synced";
    EXPECT_EQ(ReadFileBytes(file), c.content);
    EXPECT_FALSE(FileExists(file + ".tmp"));
    const std::string moveLine = "[  ERROR][       CURL]: HTTP Req[1] failed to move '" + file + ".tmp' to '" +
                                 file + "' (Error: 5)\r\n";
    EXPECT_EQ(log.Contains(moveLine), c.failMove != 0) << log.Text();
    recorder_.failMove = 0;
  }
}

// Many files into two folders: each is reported only after its rename and
// a later sync of its folder, and callbacks all run on the polling thread.
TEST_F(FileSettleTest, EveryReportedFileIsDurable) {
  std::filesystem::create_directories(File("one"));
  std::filesystem::create_directories(File("two"));
  HttpRequestManager manager;
  // Fewer than the test server's threads, which keep-alive connections hold.
  constexpr int kFiles = 12;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = std::string(i % 2 ? "one" : "two") + "/f" + std::to_string(i) + ".bin";
    ASSERT_TRUE(manager.AddRequest(Download(name), &RecordFinished).has_value());
  }
  PollUntil(manager, [&] { return manager.AllFinished(); });
  ASSERT_TRUE(manager.AllFinished());
  ASSERT_EQ(g_finished.size(), static_cast<size_t>(kFiles));
  for (const Finished& f : g_finished) {
    SCOPED_TRACE(ToUtf8(f.result.destination));
    EXPECT_EQ(f.result.status, HC_DONE);
    EXPECT_TRUE(f.durable);
    EXPECT_EQ(f.thread, std::this_thread::get_id());
    EXPECT_EQ(ReadFileBytes(ToUtf8(f.result.destination)), kBody);
    EXPECT_FALSE(FileExists(ToUtf8(f.result.destination) + ".tmp"));
  }
}

// Stopped while a finished download is being moved: Cancel waits for it
// and reports it done (it is in place), the running ones are cancelled
// without a trace; a destroyed manager likewise leaves the moved file
// whole and no temporary behind.
TEST_F(FileSettleTest, CancelOrDestroyWaitsForTheFileBeingMoved) {
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "destroyed");
    g_finished.clear();
    const std::string name = cancel ? "cancelled.bin" : "destroyed.bin";
    const std::string slow = File("slow-" + name);
    WriteFileBytes(slow, kOldContent);
    recorder_.delayMs = 300;
    recorder_.ForgetMoveBegun();
    {
      HttpRequestManager manager;
      auto id = manager.AddRequest(Download(name), &RecordFinished);
      auto running = cancel ? manager.AddRequest(HttpRequestParams(http_.Url("/slow"), ToWide(slow), 0),
                                                 &RecordFinished)
                            : std::optional<int32_t>();
      ASSERT_TRUE(id.has_value());
      PollUntil(manager, [&] { return recorder_.MoveBegun(); });
      ASSERT_TRUE(recorder_.MoveBegun());
      if (cancel) {
        ASSERT_TRUE(running.has_value());
        ASSERT_FALSE(manager.AllFinished());
        manager.Cancel();
        EXPECT_TRUE(manager.AllFinished());
        EXPECT_EQ(manager.GetResultById(*id)->status, HC_DONE);
        EXPECT_EQ(manager.GetResultById(*running)->status, HC_CANCELLED);
        ASSERT_EQ(g_finished.size(), 1u) << "only the finished download reports";
        EXPECT_EQ(g_finished[0].result.id, *id);
        EXPECT_TRUE(g_finished[0].durable);
        EXPECT_EQ(g_finished[0].thread, std::this_thread::get_id());
        EXPECT_FALSE(FileExists(slow + ".tmp"));
        EXPECT_EQ(ReadFileBytes(slow), kOldContent);
      }
    }
    EXPECT_EQ(ReadFileBytes(File(name)), kBody);
    EXPECT_FALSE(FileExists(File(name) + ".tmp"));
    EXPECT_TRUE(recorder_.Durable(ToWide(File(name))));
    recorder_.delayMs = 0;
  }
}

}  // namespace
