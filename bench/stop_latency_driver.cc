// One stopped run of vexdownloader while a telemetry upload waits on an
// endpoint that takes the connection and never answers: starts the program
// with its telemetry pointed at such an endpoint (a socket of this driver
// that is never read), sends SIGTERM once the upload has connected, and
// prints the milliseconds from the signal to the end of the process and
// its exit status.
//
//   stop_latency_driver PROGRAM WORKING_DIR
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

int SilentEndpoint(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// The end of `pid` within `timeoutMs`; kills it after that.
bool Reap(pid_t pid, int timeoutMs, int* status) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROGRAM WORKING_DIR\n", argv[0]);
    return 2;
  }
  int port = 0;
  int listener = SilentEndpoint(&port);
  if (listener < 0) {
    std::perror("listening socket");
    return 1;
  }
  setenv("VEX_INGEST_HOST", "127.0.0.1", 1);
  setenv("VEX_INGEST_PORT", std::to_string(port).c_str(), 1);
  pid_t pid = fork();
  if (pid == 0) {
    execl(argv[1], argv[1], "-workingdir", argv[2], "-windowmode", "hidden", static_cast<char*>(nullptr));
    _exit(127);
  }
  pollfd waiting{listener, POLLIN, 0};
  if (poll(&waiting, 1, 60000) != 1) {
    std::fprintf(stderr, "no telemetry upload began\n");
    int status = 0;
    Reap(pid, 0, &status);
    return 1;
  }
  int held = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  auto signalled = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  bool ended = Reap(pid, 120000, &status);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - signalled).count();
  if (held >= 0) close(held);
  close(listener);
  if (!ended) {
    std::fprintf(stderr, "the run did not end within 120 s of the signal\n");
    return 1;
  }
  std::printf("%.0f %d\n", ms, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
