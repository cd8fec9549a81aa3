// The wait between unchanged steps against a server that answers at once:
// a fast batch's wait ends when its data is there, a slow one's does not.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/http_test_server.h"
#include "transfer/step_wait.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

class StepWaitTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http_.server().Get("/body", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4u << 20, 'b'), "application/octet-stream");
    });
    ASSERT_TRUE(http_.Start());
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    ASSERT_NE(multi_, nullptr);
    ASSERT_NE(easy_, nullptr);
    url_ = http_.Url("/body");
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Discard);
    curl_multi_add_handle(multi_, easy_);
  }
  void TearDown() override {
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  // Performs and waits with `pace` until the transfer ends; the duration
  // of every wait in milliseconds.
  std::vector<int64_t> RunToEnd(const StepPace& pace, uint32_t maxMs) {
    std::vector<int64_t> waits;
    int running = 1;
    while (running > 0 && waits.size() < 1000) {
      curl_multi_perform(multi_, &running);
      if (running == 0) break;
      auto start = Clock::now();
      WaitForTransfers(multi_, pace, maxMs);
      waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }
    return waits;
  }

  HttpTestServer http_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  std::string url_;
};

// Waits of up to 5 s would take minutes if they did not end on the data.
TEST_F(StepWaitTransferTest, FastBatchWakesWhenItsDataArrives) {
  StepPace fast;
  fast.bytesPerSecond = 10'000'000'000;
  auto start = Clock::now();
  std::vector<int64_t> waits = RunToEnd(fast, 5000);
  EXPECT_FALSE(waits.empty());
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 4000);
}

// A trickle keeps its least interval even with data waiting.
TEST_F(StepWaitTransferTest, SlowBatchSleepsItsLeastIntervalWhateverArrives) {
  StepPace slow;
  slow.bytesPerSecond = 1'000'000;  // 128 KiB take 131 ms, more than the wait
  std::vector<int64_t> waits = RunToEnd(slow, 30);
  ASSERT_FALSE(waits.empty());
  for (int64_t took : waits) EXPECT_GE(took, 29);
}

}  // namespace
