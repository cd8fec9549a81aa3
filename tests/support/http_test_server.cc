/*
 * Runs a cpp-httplib server on a background thread. Start binds before the thread exists, so the
 * port is known when it returns.
 */
#include "support/http_test_server.h"

#include <chrono>

HttpTestServer::~HttpTestServer() { Stop(); }

bool HttpTestServer::Start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  for (int i = 0; i < 500 && !server_.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void HttpTestServer::Stop() {
  // False before Start and after an earlier Stop, so the destructor may call this again.
  if (!thread_.joinable()) return;
  server_.stop();
  thread_.join();
}

std::string HttpTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}
