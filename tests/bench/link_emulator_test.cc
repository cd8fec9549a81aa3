// The benchmarks' link emulator as a program in front of real servers:
// bytes cross it unchanged in both directions and the close follows them,
// TLS works through it, an upstream that refuses closes the client, and its
// counters count what it carried.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "support/fixture_report.h"
#include "support/ingest_server.h"
#include "support/link_emulator_fixture.h"
#include "support/noise.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// Connects to a port on the loopback address and returns the socket, or -1 on failure. The 20 s
// limits on both directions turn a stalled link into a failed call instead of a test that never
// ends.
int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  timeval limit{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

// Reads until the peer closes; false on an error or time-out.
bool ReadToEnd(int fd, std::string* out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) return false;
    out->append(buffer, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error return; otherwise SIGPIPE would end the whole test program.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}


// Sends `sent` through the link on a connection of its own while it reads
// what comes back; true when the far end closed after it.
bool Echo(int port, const std::string& sent, std::string* received) {
  int fd = ConnectTo(port);
  if (fd < 0) return false;
  std::thread writer([&] {
    WriteAll(fd, sent);
    shutdown(fd, SHUT_WR);
  });
  const bool closed = ReadToEnd(fd, received);
  writer.join();
  close(fd);
  return closed;
}

// Echoes each connection's bytes back and closes its side after the
// client's close has arrived.
class EchoServer {
 public:
  // Binds to port 0, so the system picks a free port and getsockname reads it back. If a step
  // fails, port_ stays 0 and no thread starts; tests check the port before using the server.
  EchoServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EchoServer() {
    // Wakes the thread blocked in accept4, which then fails and lets Serve return. Closing alone
    // need not wake it, and the join below would then wait for ever.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    if (thread_.joinable()) thread_.join();
  }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  int port() const { return port_; }

 private:
  // Serves one connection at a time; further clients wait in the listen backlog until the current
  // one ends.
  void Serve() {
    for (;;) {
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      char buffer[65536];
      for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // The test for n <= 0 must come first: a negative n cast to size_t would ask for an
        // enormous string.
        if (n <= 0 || !WriteAll(fd, std::string(buffer, static_cast<size_t>(n)))) break;
      }
      shutdown(fd, SHUT_WR);
      close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(LinkEmulator, BytesCrossUnchangedBothWaysAndTheCloseFollows) {
  struct Case {
    const char* rate;
    const char* rttMs;
    size_t bytes;
  } cases[] = {
      {"1g", "2", 4u << 20},
      {"50m", "10", 1u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EchoServer echo;
    ASSERT_NE(echo.port(), 0);
    LinkEmulatorFixture link;
    ASSERT_TRUE(link.Start(echo.port(), {c.rate, c.rttMs})) << link.Diagnostics();
    const std::string sent = Noise(c.bytes, 0);
    std::string received;
    const bool closed = Echo(link.port(), sent, &received);
    EXPECT_TRUE(closed) << "no close after " << received.size() << " bytes";
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
    EXPECT_EQ(link.Stats(), "connections=1 up_bytes=" + std::to_string(c.bytes) +
                                " down_bytes=" + std::to_string(c.bytes));
  }
}

// The flaky link: the first connections end after the given bytes to the
// client (an exact prefix of what was sent), later ones pass whole.
TEST(LinkEmulator, CutConnectionsEndAfterTheirBytes) {
  constexpr uint64_t kCut = 100000;
  const std::string sent = Noise(1u << 20, 0);
  EchoServer echo;
  ASSERT_NE(echo.port(), 0);
  LinkEmulatorFixture link;
  ASSERT_TRUE(link.Start(echo.port(), {"1g", "1", kCut, 2})) << link.Diagnostics();
  const size_t expected[] = {kCut, kCut, sent.size()};
  for (size_t wanted : expected) {
    SCOPED_TRACE(wanted);
    std::string received;
    Echo(link.port(), sent, &received);
    ASSERT_EQ(received.size(), wanted);
    EXPECT_TRUE(received == sent.substr(0, wanted));
  }
  EXPECT_EQ(link.Counter("down_bytes"), 2 * kCut + sent.size());
}

TEST(LinkEmulator, TlsWorksThroughTheLink) {
  TestIngestServer server;
  ASSERT_TRUE(server.Start()) << server.Diagnostics();
  LinkEmulatorFixture link;
  ASSERT_TRUE(link.Start(server.port(), {"100m", "20"})) << link.Diagnostics();
  auto statusOf = [&](int port) {
    // HTTP/1.1 only: the ingest stand-in refuses a client that offers h2.
    ProcessResult r = RunProcess({"/usr/bin/curl", "--http1.1", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--cacert",
                                  server.caPath(), "https://127.0.0.1:" + std::to_string(port) + "/"},
                                 "/");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
  };
  const std::string direct = statusOf(server.port());
  ASSERT_EQ(direct.size(), 3u) << direct;
  EXPECT_EQ(statusOf(link.port()), direct);
}

TEST(LinkEmulator, UpstreamThatRefusesClosesTheClient) {
  LinkEmulatorFixture link;
  ASSERT_TRUE(link.Start(FindFreePort(), {"100m", "10"})) << link.Diagnostics();
  int fd = ConnectTo(link.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "GET / HTTP/1.1\r\n\r\n"));
  char byte;
  errno = 0;
  ssize_t n = recv(fd, &byte, 1, 0);
  const int error = errno;
  close(fd);
  // Closed or reset, not left hanging until the receive time-out.
  EXPECT_TRUE(n == 0 || (n < 0 && error == ECONNRESET)) << n << " " << std::strerror(error);
}

}  // namespace
