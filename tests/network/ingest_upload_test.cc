// Uploads against tools/ingest-server on 127.0.0.1 with a certificate made
// for the test run.
#include <gtest/gtest.h>

#include <string>

#include "network/generated/message_envelope.pb.h"
#include "network/generated/mote_event_vex_downloader_config_error.pb.h"
#include "network/ingest_request.h"
#include "network/network_session.h"
#include "network/telemetry_events.h"
#include "support/host_command.h"
#include "support/ingest_server.h"
#include "support/telemetry_log.h"
#include "support/telemetry_session.h"

namespace {

testing::Environment* const g_session = testing::AddGlobalTestEnvironment(new TelemetrySessionEnvironment);

// The same line is expected for a closed port, a TLS version that is too old, an untrusted
// certificate and a wrong host name. Tests that must tell such causes apart need a second check,
// such as the server's event list or its log.
const char* kRequestFailed = "The request to the server has failed with the code 0x200000.";

// A messageEnvelope of exactly `size` bytes carrying a config-error event,
// so the server accepts and records it.
std::string EnvelopeOfSize(size_t size) {
  // The padding can't be computed in one step, because protobuf writes lengths as varints that
  // take more bytes as the text grows, and the event sits inside two further messages with lengths
  // of their own. So each pass builds the whole envelope, measures it and corrects the padding by
  // the difference. `size` must not be below that of the envelope with empty padding.
  std::string padding;
  for (;;) {
    mote_event_vex_downloader_config_error event;
    event.set_error_message(padding);
    serialization::messageEnvelope outer;
    outer.mutable_envelope()->set_message_name("mote_event_vex_downloader_config_error");
    outer.mutable_envelope()->set_message(event.SerializeAsString());
    std::string bytes = outer.SerializeAsString();
    if (bytes.size() == size) return bytes;
    if (bytes.size() < size) {
      // Example: 100 bytes short adds 100 characters. If that makes one length prefix a byte
      // longer, the next pass is 1 over and the other branch takes one character off again.
      padding.append(size - bytes.size(), 'x');
    } else {
      padding.resize(padding.size() - (bytes.size() - size));
    }
  }
}

// Sends a ready-made body, so that a test can choose its exact size, which the event types' own
// Send() gives no way to do. False stands for a failed preparation as well as a failed transfer; a
// caller expecting a refusal has to look at the log to know which it was.
bool Upload(const std::string& body) {
  std::optional<IngestRequest> request = PrepareIngestRequest(MoteEventKind::ConfigError);
  if (!request.has_value()) return false;
  return SendIngestRequest(*request, reinterpret_cast<const uint8_t*>(body.data()), body.size());
}

TEST(IngestUpload, EventArrivesWithPathQueryHeaderAndAgent) {
  TestIngestServer server;
  ASSERT_TRUE(server.Start());
  // Has to be set before Send(): the host and port are taken from the environment when a request
  // is prepared, not when the session opens, which is why tests sharing one session can each use
  // their own server.
  ScopedEnvironment env(server.Environment());
  TelemetryLogWatch log;
  // The 2 is expected to arrive as the text "ValidateError", checked below.
  ConfigErrorEventData data{"vexconfig.json", 2, "Missing key."};
  EXPECT_TRUE(data.Send()) << log.Text() << server.Output();
  std::vector<std::string> events = server.Events();
  ASSERT_EQ(events.size(), 1u) << server.Output();
  EXPECT_NE(events[0].find("\"message_name\":\"mote_event_vex_downloader_config_error\""), std::string::npos)
      << events[0];
  EXPECT_NE(events[0].find("\"error_type\":\"ValidateError\""), std::string::npos) << events[0];
  EXPECT_NE(events[0].find("\"error_message\":\"Missing key.\""), std::string::npos) << events[0];
  // The path, query, header and agent are not compared here. The server checks them itself, and
  // RefusesRequestsThatBreakARule shows that it turns down requests that differ.
  EXPECT_EQ(server.Output().find("rejected"), std::string::npos) << server.Output();
}

TEST(IngestUpload, SizeLimit) {
  TestIngestServer server;
  ASSERT_TRUE(server.Start());
  ScopedEnvironment env(server.Environment());

  TelemetryLogWatch log;
  // The limit is exclusive: one byte less than kMaxIngestBodySize still goes through, and exactly
  // that size is refused.
  EXPECT_TRUE(Upload(EnvelopeOfSize(kMaxIngestBodySize - 1))) << log.Text() << server.Output();
  ASSERT_EQ(server.Events().size(), 1u);
  // Checked before the second upload, which is meant to write an error line.
  EXPECT_EQ(log.Text(), "");

  TelemetryLogWatch refused;
  EXPECT_FALSE(Upload(EnvelopeOfSize(kMaxIngestBodySize)));
  EXPECT_TRUE(refused.Has("ERROR", "NETWORK", "Final buffer size is too big to be uploaded.")) << refused.Text();
  // The one event is that of the first upload, so the size check comes before anything is sent.
  EXPECT_EQ(server.Events().size(), 1u) << "nothing reached the server";
  EXPECT_EQ(server.Output(), "");
}

TEST(IngestUpload, OtherStatusesFailWithoutLogLine) {
  Mote_SetFirstParty(2);  // no platform warning either: the log must stay empty
  // 201 and 204 are success codes in HTTP, yet only 200 counts as delivered here.
  for (int status : {204, 500, 201}) {
    TestIngestServer server;
    ASSERT_TRUE(server.Start(status));
    ScopedEnvironment env(server.Environment());
    TelemetryLogWatch log;
    EXPECT_FALSE(ShutdownEventData{}.Send()) << status;
    // The server has recorded the event although Send() returned false, so false does not mean
    // that the event never arrived.
    EXPECT_EQ(server.Events().size(), 1u) << status << server.Output();
    EXPECT_EQ(log.Text(), "") << status;
  }
  // The setting is global to the process and would carry over into the tests that run later.
  Mote_SetFirstParty(0);
}

TEST(IngestUpload, TlsVersions) {
  struct Case {
    // The highest version the server will speak, which forces the client down to it or makes the
    // handshake fail.
    const char* tlsMax;
    bool delivered;
  };
  // TLS 1.2 is enough without a log line; older versions are refused.
  const Case cases[] = {{"1.3", true}, {"1.2", true}, {"1.1", false}};
  Mote_SetFirstParty(1);
  for (const Case& c : cases) {
    TestIngestServer server;
    // The certificate covers both the name and the address, so a host name mismatch can't be the
    // reason for the refusal in the 1.1 case.
    ASSERT_TRUE(server.Start(200, "DNS:localhost,IP:127.0.0.1", c.tlsMax));
    ScopedEnvironment env(server.Environment());
    TelemetryLogWatch log;
    EXPECT_EQ(ShutdownEventData{}.Send(), c.delivered) << c.tlsMax << log.Text();
    EXPECT_EQ(server.Events().size(), c.delivered ? 1u : 0u) << c.tlsMax;
    if (c.delivered) {
      EXPECT_EQ(log.Text(), "") << c.tlsMax;
    } else {
      EXPECT_TRUE(log.Has("ERROR", "NETWORK", kRequestFailed)) << c.tlsMax << log.Text();
    }
  }
  Mote_SetFirstParty(0);
}

TEST(IngestUpload, ClosedPortLogsRequestError) {
  // Nothing is started on this port, so the connection itself fails. No certificate is involved,
  // and none is configured below.
  int port = FindFreePort();
  ScopedEnvironment env({{"VEX_INGEST_HOST", "127.0.0.1"}, {"VEX_INGEST_PORT", std::to_string(port)}});
  TelemetryLogWatch log;
  EXPECT_FALSE(ShutdownEventData{}.Send());
  EXPECT_TRUE(log.Has("ERROR", "NETWORK", kRequestFailed)) << log.Text();
}

// A TLS server that takes the request and closes the connection without
// answering, a few seconds after it started (the first of its two
// connections is the port check).
TEST(IngestUpload, ServerThatClosesWithoutAnsweringFailsTheUpload) {
  // Declared before the process so that it is destroyed after it: the server's certificate, key
  // and log live in this directory.
  TempDir dir;
  TestCertificate certificate = MakeTestCertificate(dir, "silent");
  ASSERT_FALSE(certificate.certPath.empty());
  int port = FindFreePort();
  HostBackgroundProcess server;
  // The pipe holds the server's standard input open for five seconds; when sleep ends, so does the
  // input, and the server drops the connection. The request has to arrive within that time. "sh"
  // fills $0, which makes the port $1, the certificate $2 and the key $3.
  ASSERT_TRUE(server.Start({"/bin/sh", "-c",
                            "sleep 5 | exec /usr/bin/openssl s_server -quiet -naccept 2 -accept \"$1\" -cert \"$2\" "
                            "-key \"$3\"",
                            "sh", std::to_string(port), certificate.certPath, certificate.keyPath},
                           dir.path(), dir.File("server.log")));
  ASSERT_TRUE(WaitForTcpPort(port, 10000)) << ReadFileBytes(dir.File("server.log"));
  // The server's own certificate serves as the CA bundle, so the handshake succeeds and the
  // missing answer is left as the cause of the failure.
  ScopedEnvironment env({{"VEX_INGEST_HOST", RunningUnderWine() ? "localhost" : "127.0.0.1"},
                         {"VEX_INGEST_PORT", std::to_string(port)},
                         {"VEX_CA_BUNDLE", certificate.certPath}});
  TelemetryLogWatch log;
  EXPECT_FALSE(ShutdownEventData{}.Send());
  // WinHTTP (the Windows build, run under Wine here) fails the wait for the
  // answer; libcurl's one blocking transfer has only the send wait to fail.
  const std::string expected = RunningUnderWine()
                                   ? "Retrieving a response from the server has failed with the code 0x200000."
                                   : kRequestFailed;
  EXPECT_TRUE(log.Has("ERROR", "NETWORK", expected)) << log.Text();
  // Without this check a failed handshake would pass the test too, since libcurl reports both with
  // the same line.
  EXPECT_NE(ReadFileBytes(dir.File("server.log")).find("POST /messages?client=hlr-vexdownloader"), std::string::npos)
      << "the request reached the server";
}

TEST(IngestUpload, CertificateNotVouchedForIsRefused) {
  TestIngestServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.Distrust());
  ScopedEnvironment env(server.Environment());
  TelemetryLogWatch log;
  EXPECT_FALSE(ShutdownEventData{}.Send());
  EXPECT_TRUE(log.Has("ERROR", "NETWORK", kRequestFailed)) << log.Text();
  // The log line alone does not show when the transfer broke off; the empty list shows that no
  // event was taken in before the certificate was refused.
  EXPECT_TRUE(server.Events().empty());
}

TEST(IngestUpload, HostNameMustMatchTheCertificate) {
  TestIngestServer server;
  ASSERT_TRUE(server.Start(200, "DNS:elsewhere.invalid"));  // trusted, but for another name
  ScopedEnvironment env(server.Environment());
  TelemetryLogWatch log;
  EXPECT_FALSE(ShutdownEventData{}.Send());
  EXPECT_TRUE(log.Has("ERROR", "NETWORK", kRequestFailed)) << log.Text();
  EXPECT_TRUE(server.Events().empty());
}

TEST(IngestUpload, HostSettingChecks) {
  struct Case {
    std::string host;
    std::string line;
  };
  // Too long to be accepted as a host. The expected message quotes the URL without its scheme, the
  // host running straight into the path.
  const std::string longHost(64, 'h');
  const Case cases[] = {
      {"", "The hostname extracted from the given url is null."},
      {longHost, "The hostname extracted from the given url is invalid. (" + longHost +
                     "/messages?client=hlr-vexdownloader&env=prod&format=proto&target=datalake&project=hlrhq)"},
  };
  for (const Case& c : cases) {
    // An empty value counts as an empty host, not as a setting that is absent and replaced by a
    // default.
    ScopedEnvironment env({{"VEX_INGEST_HOST", c.host}});
    TelemetryLogWatch log;
    EXPECT_FALSE(PrepareIngestRequest(MoteEventKind::DownloadStart).has_value());
    // The same check is reached through an event's Send(), which must fail as well and not go on
    // without a request.
    EXPECT_FALSE(ConfigErrorEventData{}.Send());
    EXPECT_TRUE(log.Has("ERROR", "NETWORK", c.line)) << log.Text();
  }
}

// Pairs the text put into VEX_INGEST_HOST with the host expected in the prepared request.
struct HostCase {
  const char* setting;
  const wchar_t* host;
};

// Only prepares requests, so the hosts need not exist. A failed ASSERT leaves this function but
// not the calling test, and the remaining cases are skipped.
void ExpectHostsTaken(const std::vector<HostCase>& cases) {
  for (const HostCase& c : cases) {
    ScopedEnvironment env({{"VEX_INGEST_HOST", std::string(c.setting)}});
    std::optional<IngestRequest> r = PrepareIngestRequest(MoteEventKind::Shutdown);
    ASSERT_TRUE(r.has_value()) << c.setting;
    EXPECT_EQ(std::wstring(r->host), c.host) << c.setting;
  }
}

TEST(IngestUpload, HostTakenFromTheUrl) {
  ExpectHostsTaken({
      {"ingest.example", L"ingest.example"},
      {"ingest.example:9000", L"ingest.example"},  // a port in the URL is not used
  });
}

TEST(IngestUpload, HostTakenFromAnIpv6Url) {
  // Windows and the Linux transport keep the literal with its brackets;
  // Wine's WinHttpCrackUrl cuts it at its first colon.
  const wchar_t* literal = RunningUnderWine() ? L"[" : L"[::1]";
  ExpectHostsTaken({
      {"[::1]", literal},
      {"[::1]:9000", literal},
  });
}

TEST(IngestUpload, PreparedRequestFields) {
  ScopedEnvironment env({{"VEX_INGEST_HOST", "ingest.example"}, {"VEX_INGEST_PORT", "8443"}});
  std::optional<IngestRequest> r = PrepareIngestRequest(MoteEventKind::Shutdown);
  ASSERT_TRUE(r.has_value());
  // Converted to std::wstring so that the text is compared; EXPECT_EQ on plain character pointers
  // would compare addresses.
  EXPECT_EQ(std::wstring(r->verb), L"POST");
  EXPECT_EQ(std::wstring(r->host), L"ingest.example");
  EXPECT_EQ(std::wstring(r->headers), L"Content-type: application/octet-stream");
  EXPECT_EQ(std::wstring(r->path),
            L"/messages?client=hlr-vexdownloader&env=prod&format=proto&target=datalake&project=hlrhq");
  // The port comes from VEX_INGEST_PORT alone; one written into the host setting is ignored.
  EXPECT_EQ(r->port, 8443);
  EXPECT_EQ(r->openFlags, 0x00800100u);
  EXPECT_EQ(r->kind, MoteEventKind::Shutdown);
  // The agent belongs to the session, not to the single request.
  EXPECT_EQ(CurrentTelemetrySession()->userAgent, L"vexdownloader_crashhandler HTTP/1.1");
}

TEST(IngestUpload, StatusCallbackRecordsOnlyTheThreeOutcomes) {
  struct Case {
    uint32_t status;
    bool recorded;
  };
  const Case cases[] = {
      {kStatusSendRequestComplete, true},
      {kStatusHeadersAvailable, true},
      {kStatusRequestError, true},
      {kStatusRequestError | kStatusSendRequestComplete, false},  // not a single notification
      {0x00000800, false},                                       // handle closing
      {0x00100000, false},                                       // data available
      {0, false},
  };
  for (const Case& c : cases) {
    // A fresh context for each case, with status 0 and the event not set, so that nothing recorded
    // earlier can pass for this case's result.
    IngestWaitContext wait;
    // The context travels as an integer, as in WinHTTP callbacks. The handle and the extra
    // information are null, so the callback must do without them for these statuses.
    OnIngestStatus(nullptr, reinterpret_cast<uintptr_t>(&wait), c.status, nullptr, 0);
    EXPECT_EQ(wait.status, c.recorded ? c.status : 0u) << std::hex << c.status;
    // Status and event have to change together: a waiter woken without a status, or a status that
    // wakes nobody, would both be wrong.
    EXPECT_EQ(wait.event.Wait(0), c.recorded) << std::hex << c.status;
  }
}

// The server's own checks: what it accepts from us means something only if
// it refuses everything else.
TEST(IngestServerChecks, RefusesRequestsThatBreakARule) {
  TestIngestServer server;
  ASSERT_TRUE(server.Start());
  TempDir dir;
  std::string body = dir.File("body.bin");
  serialization::messageEnvelope outer;
  outer.mutable_envelope()->set_message_name("mote_event_vex_downloader_config_error");
  // An empty message is still a valid envelope for the server; the "accepted" row below sends this
  // very body and expects 200.
  outer.mutable_envelope()->set_message("");
  WriteFileBytes(body, outer.SerializeAsString());
  const std::string base = "https://127.0.0.1:" + std::to_string(server.port());
  const std::string good = "/messages?client=hlr-vexdownloader&env=prod&format=proto&target=datalake&project=hlrhq";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* status;
  };
  const std::vector<std::string> agent = {"-A", "vexdownloader_crashhandler HTTP/1.1"};
  // curl's own "Accept: */*" is not part of the downloader's request.
  const std::vector<std::string> type = {"-H", "Content-type: application/octet-stream", "-H", "Accept:"};
  // Takes its first list by value, so calls can be nested and `agent` and `type` stay as they are
  // for the other rows.
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The first row is the control: it shows that the address, certificate and body are good, so the
  // refusals come from what the other rows change. substr(9) cuts "/messages" off, which turns the
  // path into "/message?client=...". The "000" is what curl prints when it got no HTTP response at
  // all.
  const Case cases[] = {
      {"accepted", join(join({"--data-binary", "@" + body, base + good}, agent), type), "200"},
      {"wrong method", join(join({"-X", "PUT", "--data-binary", "@" + body, base + good}, agent), type), "400"},
      {"wrong path", join(join({"--data-binary", "@" + body, base + "/message" + good.substr(9)}, agent), type),
       "400"},
      {"wrong query", join(join({"--data-binary", "@" + body, base + good + "&x=1"}, agent), type), "400"},
      {"wrong agent", join({"--data-binary", "@" + body, "-A", "curl", base + good}, type), "400"},
      {"wrong type", join({"--data-binary", "@" + body, base + good}, agent), "400"},
      {"not an envelope", join(join({"--data-binary", "garbage", base + good}, agent), type), "400"},
      {"accept header",
       join({"--data-binary", "@" + body, "-H", "Content-type: application/octet-stream", base + good}, agent),
       "400"},
      {"expect header",
       join(join({"--data-binary", "@" + body, "-H", "Expect: 100-continue", base + good}, agent), type), "400"},
      {"offers HTTP/2", join(join({"--http2", "--data-binary", "@" + body, base + good}, agent), type), "000"},
  };
  for (const Case& c : cases) {
    // The response body goes to /dev/null, so the status code is the whole output. --noproxy keeps
    // a proxy set on the host out of the way.
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--noproxy", "*", "-o", "/dev/null", "-w",
                                     "%{http_code}", "--cacert", server.caPath(), "--http1.1"};
    // The row's arguments come last so that its --http2 overrides the --http1.1 given above.
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult r = RunHostCommand(argv, dir.path());
    EXPECT_EQ(r.output, c.status) << c.name;
  }
  // The control's event only; a refused request must not be recorded either.
  EXPECT_EQ(server.Events().size(), 1u);
}

}  // namespace
