// A TCP socket on a free 127.0.0.1 port that takes connections and never
// says a word on them: a client's connect succeeds (the kernel completes it
// even before the socket is asked), and then nothing comes back. Shows that
// nobody connected, or holds a client that waits for an answer (a TLS
// handshake, an HTTP status) until the object goes away.
//
// Linux: a POSIX socket. Windows: a Winsock socket of the test process.
#pragma once

#include <cstdint>
#include <vector>

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  // False when the socket could not be made.
  bool ok() const { return listening_ != kNone; }
  int port() const { return port_; }
  // True once a connection has arrived; it is taken and held open.
  bool Connected();

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t listening_ = kNone;  // the system's socket
  std::vector<intptr_t> taken_;
  int port_ = -1;
};
