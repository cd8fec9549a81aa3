// A TCP socket on a free 127.0.0.1 port that listens and never accepts, to
// show that nobody connected: the kernel queues a connection attempt even
// unaccepted, and Connected() looks at that queue.
#pragma once

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  // False when the socket could not be made.
  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  // True once a connection has arrived.
  bool Connected();

 private:
  int fd_ = -1;
  int port_ = -1;
  bool connected_ = false;
};
