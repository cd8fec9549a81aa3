// An HTTP server on 127.0.0.1 inside the test process (cpp-httplib): add
// routes through server(), then Start(); stopped when the object goes away.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

class HttpTestServer {
 public:
  HttpTestServer() = default;
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  httplib::Server& server() { return server_; }
  // Binds a free loopback port and serves on a thread of its own.
  bool Start();
  void Stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path
  std::string Url(const std::string& path) const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
};
