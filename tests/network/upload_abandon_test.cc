// Uploads of a run that is asked to stop, against an endpoint that takes
// the connection and never answers (a TLS handshake that never ends) and
// against one that answers. A stop cannot be taken back: this program
// holds one stop, requested in the last test, and the tests run in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "log/text.h"
#include "network/ingest_request.h"
#include "network/network_session.h"
#include "network/telemetry_events.h"
#include "network/upload_abandon.h"
#include "platform/clock.h"
#include "platform/stop_request.h"
#include "platform/upload_transport.h"
#include "support/ingest_server.h"
#include "support/silent_listener.h"
#include "support/telemetry_log.h"
#include "support/telemetry_session.h"

namespace {

testing::Environment* const g_session = testing::AddGlobalTestEnvironment(new TelemetrySessionEnvironment);

const char* kRequestFailed = "The request to the server has failed with the code 0x200000.";

uint64_t NowMs() { return platform::MonotonicNanoseconds() / 1000000u; }

EnvList SilentEndpoint(const SilentListener& silent) {
  return {{"VEX_INGEST_HOST", "127.0.0.1"}, {"VEX_INGEST_PORT", std::to_string(silent.port())}};
}

// What the callback of one request saw.
struct Seen {
  std::atomic<uint32_t> status{0};
  std::atomic<int> count{0};
};

void Record(void*, uintptr_t context, uint32_t status, void*, uint32_t) {
  if (status != platform::kUploadStatusRequestError && status != platform::kUploadStatusSendRequestComplete) return;
  auto* seen = reinterpret_cast<Seen*>(context);
  seen->status = status;
  ++seen->count;
}

// The transport alone: a request whose check says yes stops, whether the
// check says so from the start or while the request waits, and ends once
// with REQUEST_ERROR, as a transfer that failed before its answer.
TEST(UploadAbandon, RequestWhoseCheckSaysYesEndsAsAFailedTransfer) {
  struct Case {
    const char* name;
    uint32_t yesAfterMs;
  } cases[] = {
      {"before the request goes out", 0},
      {"while it waits for the handshake", 300},
  };
  SilentListener silent;
  ASSERT_TRUE(silent.ok());
  const platform::UploadSession& session = *CurrentTelemetrySession()->client;
  const std::string body = "body";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::UploadFailure failure;
    platform::UploadConnection connection;
    ASSERT_TRUE(connection.Open(session, L"127.0.0.1", static_cast<uint16_t>(silent.port()), &failure));
    platform::UploadRequest request;
    ASSERT_TRUE(request.Open(connection, L"POST", L"/messages", L"HTTP/1.1", kIngestOpenFlags, &failure))
        << ToUtf8(failure.text);
    ASSERT_TRUE(request.SetStatusCallback(Record, &failure));
    const uint64_t yesAt = NowMs() + c.yesAfterMs;
    request.SetAbandonCheck([yesAt] { return NowMs() >= yesAt; });
    Seen seen;
    ASSERT_TRUE(request.Send(reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()),
                             reinterpret_cast<uintptr_t>(&seen), &failure));
    // Windows: Send returns at once and the waiting side asks.
    while (seen.count == 0 && NowMs() < yesAt + 5000) {
      request.AbandonIfAsked();
      std::this_thread::sleep_for(std::chrono::milliseconds(platform::kUploadAbandonCheckMs));
    }
    const uint64_t endedAt = NowMs();
    EXPECT_EQ(seen.status.load(), platform::kUploadStatusRequestError);
    EXPECT_TRUE(request.abandoned());
    EXPECT_TRUE(request.AbandonIfAsked()) << "given up once, it stays given up";
    EXPECT_LT(endedAt - yesAt, 1000u) << "the request went on after its check said yes";
    request.Close();
    EXPECT_EQ(seen.count.load(), 1) << "a notification came after the request was given up";
  }
}

// A run that is not asked to stop gives nothing up.
TEST(UploadAbandon, NothingIsGivenUpWithoutAStop) {
  ASSERT_FALSE(platform::StopRequested());
  for (MoteEventKind kind : {MoteEventKind::DownloadStart, MoteEventKind::DownloadComplete, MoteEventKind::Shutdown,
                             MoteEventKind::ConfigError}) {
    EXPECT_FALSE(UploadAbandoned(kind)) << MoteEventMessageName(kind);
  }
}

// The stop arrives while the download-start event waits on the silent
// endpoint: that upload is given up at once. The shutdown event still goes
// to an endpoint that answers, is given up on the silent one when its
// budget is spent, and past the budget is not sent at all.
TEST(UploadAbandon, StopGivesUpTheUploadInProgressAndBoundsTheShutdownEvent) {
  SilentListener silent;
  ASSERT_TRUE(silent.ok());
  TestIngestServer answering;
  ASSERT_TRUE(answering.Start()) << answering.Diagnostics();

  {
    ScopedEnvironment env(SilentEndpoint(silent));
    TelemetryLogWatch log;
    std::thread stopper([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      platform::RequestStop();
    });
    EXPECT_FALSE(DownloadStartEventData{}.Send());
    const uint64_t endedAt = NowMs();
    stopper.join();
    ASSERT_TRUE(platform::StopRequestTime().has_value());
    EXPECT_LT(endedAt - *platform::StopRequestTime() / 1000000u, 1000u) << "the upload went on after the stop";
    EXPECT_TRUE(silent.Connected()) << "the upload never reached the endpoint";
    const std::string text = log.Text();
    const size_t abandoned =
        text.find("[   INFO][    NETWORK]: Stop requested: abandoning the upload of "
                  "mote_event_vex_downloader_download_start");
    const size_t failed = text.find(std::string("[  ERROR][    NETWORK]: ") + kRequestFailed);
    ASSERT_NE(abandoned, std::string::npos) << text;
    EXPECT_LT(abandoned, failed) << text;
  }
  const uint64_t stoppedAt = *platform::StopRequestTime() / 1000000u;
  EXPECT_TRUE(UploadAbandoned(MoteEventKind::DownloadComplete));
  EXPECT_FALSE(DownloadCompleteEventData{}.Send()) << "only the shutdown event goes after a stop";

  {
    ScopedEnvironment env(answering.Environment());
    TelemetryLogWatch log;
    EXPECT_TRUE(ShutdownEventData{}.Send()) << log.Text() << answering.Output();
    EXPECT_EQ(answering.Events().size(), 1u);
  }
  {
    ScopedEnvironment env(SilentEndpoint(silent));
    TelemetryLogWatch log;
    EXPECT_FALSE(ShutdownEventData{}.Send());
    const uint64_t endedAt = NowMs();
    EXPECT_GE(endedAt - stoppedAt, kStopUploadBudgetMs) << "given up before its budget was spent";
    EXPECT_LT(endedAt - stoppedAt, platform::kStopBoundMs) << "given up after the stop's bound";
    EXPECT_TRUE(log.Has("INFO", "NETWORK",
                        "Stop requested: abandoning the upload of mote_event_vex_downloader_shutdown"))
        << log.Text();
    EXPECT_TRUE(log.Has("ERROR", "NETWORK", kRequestFailed)) << log.Text();
  }
  {
    ScopedEnvironment env(answering.Environment());
    EXPECT_FALSE(ShutdownEventData{}.Send());
    EXPECT_EQ(answering.Events().size(), 1u) << "sent after its budget";
  }
}

}  // namespace
