#include "support/silent_listener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

SilentListener::SilentListener() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return;
  }
  listening_ = fd;
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  for (intptr_t fd : taken_) close(static_cast<int>(fd));
  if (listening_ != kNone) close(static_cast<int>(listening_));
}

bool SilentListener::Connected() {
  if (listening_ == kNone) return false;
  for (;;) {
    int accepted = accept4(static_cast<int>(listening_), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0) break;
    taken_.push_back(accepted);
  }
  return !taken_.empty();
}
