// A batch larger than the number of transfers allowed at once, against
// nginx: requests wait their turn in order, open their file only when they
// start, and count their time-outs from then.
#include "transfer/http_request_manager.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log/text.h"
#include "platform/last_error.h"
#include "support/download_log_capture.h"
#include "support/fault_file_system.h"
#include "support/nginx_fixture.h"
#include "support/temp_dir.h"

namespace {

std::vector<HttpRequestResult> g_finished;
void RecordFinished(const HttpRequestResult& result) { g_finished.push_back(result); }

class TransferQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_finished.clear();
    std::filesystem::create_directories(dir_.File("cdn"));
    std::filesystem::create_directories(dir_.File("out"));
  }

  // Serves `count` files "f<i>.bin" of `size` bytes, each connection
  // limited to `rate` bytes per second (0: no limit).
  void Serve(size_t count, size_t size, uint64_t rate) {
    for (size_t i = 1; i <= count; ++i) WriteFileBytes(Served(i), std::string(size, static_cast<char>('a' + i % 26)));
    NginxOptions options;
    options.root = dir_.File("cdn");
    options.limitRateBytes = rate;
    ASSERT_TRUE(nginx_.Start(options)) << nginx_.ErrorLog();
  }

  std::string Served(size_t i) const { return dir_.File("cdn/f" + std::to_string(i) + ".bin"); }
  std::string Destination(size_t i) const { return dir_.File("out/f" + std::to_string(i) + ".bin"); }

  // Adds a download of every served file in order; returns the ids.
  std::vector<int32_t> AddAll(HttpRequestManager& manager, size_t count, uint32_t timeoutMs = 30000) {
    std::vector<int32_t> ids;
    for (size_t i = 1; i <= count; ++i) {
      HttpRequestParams params(nginx_.BaseUrl() + "f" + std::to_string(i) + ".bin", ToWide(Destination(i)), 0);
      params.timeoutMs = timeoutMs;
      auto id = manager.AddRequest(params, &RecordFinished);
      EXPECT_TRUE(id.has_value()) << i;
      if (id) ids.push_back(*id);
    }
    return ids;
  }

  // A request has started once its temporary file or its result exists.
  bool Started(size_t i) const { return FileExists(Destination(i) + ".tmp") || FileExists(Destination(i)); }

  size_t TemporaryFiles(size_t count) const {
    size_t n = 0;
    for (size_t i = 1; i <= count; ++i) n += FileExists(Destination(i) + ".tmp") ? 1 : 0;
    return n;
  }

  TempDir dir_;
  NginxFixture nginx_;
};

// The pipeline's rhythm, with `observe` after every poll; gives up after 60 s.
template <typename Observe>
void RunToEnd(HttpRequestManager& manager, Observe observe) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!manager.AllFinished() && std::chrono::steady_clock::now() < deadline) {
    manager.Poll();
    observe();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(TransferQueueTest, RequestsBeyondTheLimitWaitTheirTurnInOrder) {
  constexpr size_t kCount = 3 * kMaxActiveTransfers + 7;
  Serve(kCount, 20000, 200000);  // about 0.1 s a file
  HttpRequestManager manager;
  std::vector<int32_t> ids = AddAll(manager, kCount);
  ASSERT_EQ(ids.size(), kCount);
  for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(ids[i], static_cast<int32_t>(i + 1));
  EXPECT_EQ(manager.GetRequestCount(), kCount);
  EXPECT_FALSE(manager.AllFinished());
  // Only the first ones have a file open; the others have not started.
  for (size_t i = 1; i <= kCount; ++i) EXPECT_EQ(Started(i), i <= kMaxActiveTransfers) << i;

  size_t mostOpen = 0;
  bool inOrder = true;
  RunToEnd(manager, [&] {
    mostOpen = std::max(mostOpen, TemporaryFiles(kCount));
    // Whatever has started, everything added before it has started too.
    bool later = false;
    for (size_t i = kCount; i >= 1; --i) {
      if (Started(i)) later = true;
      if (later && !Started(i)) inOrder = false;
    }
  });
  ASSERT_TRUE(manager.AllFinished());
  // Finished downloads keep their files open until the settler has put
  // them in place.
  EXPECT_LE(mostOpen, kMaxActiveTransfers + kMaxSettlingFiles);
  EXPECT_TRUE(inOrder);
  ASSERT_EQ(g_finished.size(), kCount);
  for (size_t i = 1; i <= kCount; ++i) {
    auto result = manager.GetResultById(static_cast<int32_t>(i));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, HC_DONE) << i << " " << result->errorText;
    EXPECT_EQ(ReadFileBytes(Destination(i)), ReadFileBytes(Served(i))) << i;
    EXPECT_EQ(manager.GetResultAt(i - 1)->id, static_cast<int32_t>(i));
  }
  EXPECT_FALSE(manager.GetResultById(0).has_value());
  EXPECT_FALSE(manager.GetResultById(static_cast<int32_t>(kCount + 1)).has_value());
}

// Every file takes about a second; three rounds of transfers take three.
// A time-out of two seconds is met by each transfer from its own start,
// though the last round is added more than two seconds before it ends.
TEST_F(TransferQueueTest, TimeOutsCountFromTheStartOfEachTransfer) {
  constexpr size_t kCount = 3 * kMaxActiveTransfers;
  Serve(kCount, 40000, 40000);
  HttpRequestManager manager;
  auto added = std::chrono::steady_clock::now();
  AddAll(manager, kCount, 2000);
  RunToEnd(manager, [] {});
  auto took = std::chrono::steady_clock::now() - added;
  ASSERT_TRUE(manager.AllFinished());
  ASSERT_GT(took, std::chrono::milliseconds(2000)) << "the rounds did not queue";
  for (size_t i = 1; i <= kCount; ++i) {
    auto result = manager.GetResultById(static_cast<int32_t>(i));
    EXPECT_EQ(result->status, HC_DONE) << i << " " << result->errorText;
    EXPECT_LT(result->elapsedMs, 2000) << i;
  }
}

// The temporary file of a waiting request is made when the request starts:
// if that fails, the request fails then, with its callback, and the others
// go on.
TEST_F(TransferQueueTest, WaitingRequestWhoseFileCannotBeOpenedFailsWhenItStarts) {
  constexpr size_t kCount = kMaxActiveTransfers + 5;
  Serve(kCount, 100, 0);
  const size_t blocked = kMaxActiveTransfers + 2;
  FaultFileSystem faults;
  faults.failOpenForWrite = platform::kErrorAccessDenied;
  faults.pathFilter = ToWide("/f" + std::to_string(blocked) + ".bin.tmp");
  LogCapture log;
  HttpRequestManager manager;
  std::vector<int32_t> ids = AddAll(manager, kCount);
  ASSERT_EQ(ids.size(), kCount) << "a waiting request has its id";
  EXPECT_TRUE(g_finished.empty());
  RunToEnd(manager, [] {});

  auto result = manager.GetResultById(static_cast<int32_t>(blocked));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, HC_FAILED);
  EXPECT_EQ(result->errorText, "Failed to open file for writing");
  EXPECT_EQ(result->errorCode, 5);
  size_t callbacks = 0;
  for (const HttpRequestResult& r : g_finished) callbacks += r.id == static_cast<int32_t>(blocked) ? 1 : 0;
  EXPECT_EQ(callbacks, 1u);
  EXPECT_EQ(g_finished.size(), kCount);
  EXPECT_FALSE(FileExists(Destination(blocked)));
  for (size_t i = 1; i <= kCount; ++i) {
    if (i != blocked) {
      EXPECT_EQ(manager.GetResultById(static_cast<int32_t>(i))->status, HC_DONE) << i;
    }
  }
  EXPECT_TRUE(log.Contains("[  ERROR][       CURL]: HTTP Req[" + std::to_string(blocked) +
                           "]: Failed to open file for writing: " + Destination(blocked) +
                           ".tmp (Error: 5, Access is denied.)\r\n"))
      << log.Text();
}

// A waiting request gets its libcurl handle only when it enters, so the
// set-up failures AddRequest reports at once for a request that starts
// there come for a waiting one when it enters: it fails then, with its
// callback and without a file, and the others go on.
TEST_F(TransferQueueTest, WaitingRequestWhoseHandleCannotBeSetUpFailsWhenItStarts) {
  constexpr size_t kCount = kMaxActiveTransfers + 3;
  Serve(kCount, 100, 0);
  const size_t refused = kMaxActiveTransfers + 2;
  LogCapture log;
  HttpRequestManager manager;
  for (size_t i = 1; i <= kCount; ++i) {
    // libcurl refuses option strings above 8 MB.
    std::string url = nginx_.BaseUrl() + "f" + std::to_string(i) + ".bin";
    if (i == refused) url += "?" + std::string(9 * 1000 * 1000, 'u');
    auto id = manager.AddRequest(HttpRequestParams(url, ToWide(Destination(i)), 0), &RecordFinished);
    ASSERT_EQ(id, static_cast<int32_t>(i)) << "a waiting request is not set up yet";
  }
  EXPECT_TRUE(g_finished.empty());
  RunToEnd(manager, [] {});

  ASSERT_TRUE(manager.AllFinished());
  auto result = manager.GetResultById(static_cast<int32_t>(refused));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, HC_FAILED);
  EXPECT_EQ(result->errorText,
            std::string("Failed to set CURL option CURLOPT_URL: ") + curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT));
  EXPECT_EQ(result->errorCode, CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_FALSE(FileExists(Destination(refused) + ".tmp"));
  EXPECT_FALSE(FileExists(Destination(refused)));
  EXPECT_EQ(g_finished.size(), kCount);
  for (size_t i = 1; i <= kCount; ++i) {
    if (i != refused) {
      EXPECT_EQ(manager.GetResultById(static_cast<int32_t>(i))->status, HC_DONE) << i;
    }
  }
  EXPECT_TRUE(log.Contains("[  ERROR][       CURL]: HTTP Req[" + std::to_string(refused) +
                           "]: Failed to set CURL option CURLOPT_URL: "))
      << log.Text();
}

// Under a soft limit that leaves room for the reserve and a few transfers,
// the batch runs only those at once, and every file of a batch far larger
// arrives; 50 at once would run out of descriptors.
TEST_F(TransferQueueTest, LowDescriptorLimitRunsFewerTransfersAndEveryFileArrives) {
  constexpr size_t kCount = 120;
  Serve(kCount, 20000, 0);
  size_t open = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator();
       ++it) {
    ++open;
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = open + kReservedDescriptors + 20;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  size_t transfers = 0;
  size_t mostOpen = 0;
  {
    LogCapture log;
    HttpRequestManager manager;
    transfers = manager.Limits().transfers;
    EXPECT_EQ(AddAll(manager, kCount).size(), kCount);
    RunToEnd(manager, [&] { mostOpen = std::max(mostOpen, TemporaryFiles(kCount)); });
    EXPECT_TRUE(manager.AllFinished());
    for (size_t i = 1; i <= kCount; ++i) {
      auto result = manager.GetResultById(static_cast<int32_t>(i));
      EXPECT_EQ(result->status, HC_DONE) << i << " " << result->errorText;
      EXPECT_EQ(ReadFileBytes(Destination(i)), ReadFileBytes(Served(i))) << i;
    }
    EXPECT_TRUE(log.Contains("[   INFO][       CURL]: ")) << log.Text();
    EXPECT_TRUE(log.Contains(" descriptors to spare: at most " + std::to_string(transfers) + " transfers at once\r\n"))
        << log.Text();
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_GE(transfers, 1u);
  EXPECT_LE(transfers, 5u);
  EXPECT_LE(mostOpen, 2 * transfers);
}

// Out of descriptors, the failure names the real cause.
TEST_F(TransferQueueTest, OpenFailureLogsTooManyOpenFiles) {
  Serve(1, 100, 0);
  LogCapture log;
  HttpRequestManager manager;
  // The same path once with descriptors to spare: besides showing it works,
  // this fills the sanitizer's type cache, whose misses need descriptors.
  HttpRequestParams params(nginx_.BaseUrl() + "f1.bin", ToWide(Destination(1)), 0);
  ASSERT_TRUE(manager.AddRequest(params, &RecordFinished).has_value());
  RunToEnd(manager, [] {});
  ASSERT_EQ(manager.GetResultAt(0)->status, HC_DONE);
  g_finished.clear();

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> spent;
  {
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY)) spent.push_back(fd);
  }
  params.destination = ToWide(Destination(2));
  auto id = manager.AddRequest(params, &RecordFinished);
  for (int fd : spent) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_FALSE(id.has_value());
  ASSERT_EQ(g_finished.size(), 1u);
  EXPECT_EQ(g_finished[0].errorText, "Failed to open file for writing");
  EXPECT_EQ(g_finished[0].errorCode, static_cast<int32_t>(platform::kErrorTooManyOpenFiles));
  EXPECT_TRUE(log.Contains("[  ERROR][       CURL]: HTTP Req[2]: Failed to open file for writing: " + Destination(2) +
                           ".tmp (Error: 4, Too many open files)\r\n"))
      << log.Text();
}

}  // namespace
