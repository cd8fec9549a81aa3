#include "support/silent_listener.h"

#include <winsock2.h>

namespace {

// Winsock for the life of the process, started by the first listener.
bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace

SilentListener::SilentListener() {
  if (!StartWinsock()) return;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  u_long nonBlocking = 1;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    closesocket(s);
    return;
  }
  listening_ = static_cast<intptr_t>(s);
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  for (intptr_t s : taken_) closesocket(static_cast<SOCKET>(s));
  if (listening_ != kNone) closesocket(static_cast<SOCKET>(listening_));
}

bool SilentListener::Connected() {
  if (listening_ == kNone) return false;
  for (;;) {
    SOCKET accepted = accept(static_cast<SOCKET>(listening_), nullptr, nullptr);
    if (accepted == INVALID_SOCKET) break;
    taken_.push_back(static_cast<intptr_t>(accepted));
  }
  return !taken_.empty();
}
