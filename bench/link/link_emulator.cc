// A TCP proxy on 127.0.0.1 that carries every connection to one upstream
// server over one emulated link (link_model.h): a shared rate limit per
// direction, half the round trip of delay each way, a sender window per
// connection that starts small and grows per round trip, and one round trip
// before a new connection carries data (the TCP handshake). Bytes pass
// unchanged in both directions, so TLS works through it.
//
//   link_emulator --upstream PORT --rate BITS[k|m|g] --rtt-ms MS
//                 [--queue-ms MS] [--max-window BYTES] [--piece-bytes N] [--port N]
//                 [--port-file FILE] [--stats-file FILE]
//                 [--cut-after BYTES [--cut-connections N]]
//
// It listens on --port (0, the default, picks a free one), writes the port
// to --port-file, and on SIGUSR1 writes its counters to --stats-file as one
// line: "connections=N up_bytes=N down_bytes=N cpu_ms=N span_ms=N" (bytes
// handed to the server and to the clients so far, its own CPU time, and the
// time from the first connection since the previous SIGUSR1 to the last byte
// it handed over since then: how long the link was in use). SIGTERM or
// SIGINT ends it.
//
// A flaky link: with --cut-after, a connection is cut (both sockets closed)
// once it has handed BYTES to the client, so the client sees its answer end
// early. --cut-connections N cuts only the first N connections that get
// that far (0, the default, every one); later ones pass whole, and so does
// any connection that carries less.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "link/link_model.h"

namespace {

// Both values index the two-element arrays for halves, link directions, queues and delivered
// bytes.
constexpr int kUp = 0;    // client to server
constexpr int kDown = 1;  // server to client
// Connection ids start at 1 and their keys are id * 2 and id * 2 + 1, so the smallest socket key
// is 2 and never meets these two.
constexpr uint64_t kListenKey = 0;
constexpr uint64_t kSignalKey = 1;

int64_t Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Options {
  int upstreamPort = 0;
  int port = 0;
  std::string portFile;
  std::string statsFile;
  LinkSettings link;
  uint64_t cutAfter = 0;       // 0: no cut
  uint64_t cutConnections = 0; // 0: every connection
};

// One direction of one connection.
struct Half {
  int from = -1;  // socket read from
  int to = -1;    // socket written to
  // Stays set from an epoll event until a read finds the socket empty, because edge-triggered
  // epoll does not repeat the event for bytes left unread.
  bool readable = false;
  // Keeps a connection in readers_ at most once per direction, so no sender gets two turns in a
  // round.
  bool queuedForReading = false;
  bool endRead = false;      // the sender closed its side
  bool endArrived = false;   // that close has crossed the link
  bool endDelivered = false;
  SenderWindow sender;
  std::deque<std::vector<char>> arrived;  // crossed the link, not yet written
  // Bytes of the front vector already written, so a partial send resumes in the middle of it.
  size_t arrivedOffset = 0;
};

struct Connection {
  uint64_t id = 0;
  int client = -1;
  int server = -1;
  int64_t openAt = 0;  // the handshake's round trip is over
  bool open = false;
  uint64_t handedDown = 0;   // to the client so far
  Half half[2];
};

// Bytes on their way across one direction of the link; an empty piece with
// `end` set carries the sender's close.
struct Piece {
  uint64_t connection;
  std::vector<char> bytes;
  bool end;
  int64_t arrival;
};

// Bytes the receiver's socket took, on their way back to the sender's window; `at` is when they
// get there.
struct Acknowledgement {
  uint64_t connection;
  uint64_t bytes;
  int64_t at;
};

struct Counters {
  uint64_t connections = 0;
  uint64_t delivered[2] = {0, 0};
  int64_t firstAccept = 0;   // since the last report, 0 when none
  int64_t lastDelivery = 0;
  uint64_t cuts = 0;
};

// A single-threaded event loop around the link model. A read from one socket becomes a Piece in
// onLink_, moves to `arrived` when its time comes, is sent to the other socket and comes back as
// an Acknowledgement that frees window space. The queues refer to connections by id, not by
// pointer, so one may be dropped while its pieces and acknowledgements are still queued.
class Emulator {
 public:
  explicit Emulator(const Options& options) : options_(options), settings_(options.link) {}
  ~Emulator() {
    for (auto& entry : connections_) CloseSockets(*entry.second);
    if (listener_ >= 0) close(listener_);
    if (signals_ >= 0) close(signals_);
    if (epoll_ >= 0) close(epoll_);
  }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  bool Start();
  // Runs until SIGTERM or SIGINT.
  void Run();

 private:
  bool Watch(int fd, uint64_t key);
  void Accept(int64_t now);
  void OnSocketEvent(uint64_t key, uint32_t events, int64_t now);
  void Open(int64_t now);
  void Deliver(int direction, int64_t now);
  void Acknowledge(int direction, int64_t now);
  void ReadSenders(int direction, int64_t now);
  void Flush(Connection& c, int direction, int64_t now);
  void QueueForReading(Connection& c, int direction);
  void Drop(Connection& c);
  void CloseSockets(Connection& c);
  Connection* Find(uint64_t id);
  int64_t NextWake(int64_t now) const;
  void WriteStats();
  bool OnSignal();

  const Options options_;
  const LinkSettings settings_;
  int epoll_ = -1;
  int listener_ = -1;
  int signals_ = -1;
  // Ids are not reused, so an id left in a queue after a drop finds nothing rather than a newer
  // connection.
  uint64_t nextId_ = 1;
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::deque<uint64_t> opening_;  // in order of openAt
  LinkDirection link_[2];
  std::deque<Piece> onLink_[2];
  std::deque<Acknowledgement> acknowledgements_[2];
  std::deque<uint64_t> readers_[2];  // connections whose sender may have bytes
  Counters counters_;
  std::vector<char> buffer_;
};

// Turns off Nagle's algorithm, which would otherwise hold back small writes and add delay that the
// model does not account for.
void SetNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// Writes beside the target and renames over it, so a process waiting for the file sees the old
// state or the full text, never half a line.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return false;
  bool written = std::fputs(text.c_str(), file) >= 0;
  // fclose comes first in the condition so that the file is closed even after a failed write; it
  // also reports errors that appear only when the buffer is flushed.
  written = std::fclose(file) == 0 && written;
  return written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Sets up signals before the listener and writes the port file last, so whoever reads the port can
// connect and send SIGUSR1 at once. On failure the descriptors opened so far are left to the
// destructor.
bool Emulator::Start() {
  buffer_.resize(64u << 10);
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return false;
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGUSR1);
  // The signals must be blocked to be read from the signalfd; unblocked, their default action
  // would end the process.
  if (sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) return false;
  signals_ = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals_ < 0 || !Watch(signals_, kSignalKey)) return false;
  signal(SIGPIPE, SIG_IGN);

  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return false;
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address = Loopback(options_.port);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, SOMAXCONN) != 0) {
    std::perror("link_emulator: listen");
    return false;
  }
  socklen_t length = sizeof address;
  // Reads the address back because with port 0 the kernel chose the number during bind.
  if (getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  if (!Watch(listener_, kListenKey)) return false;
  const int port = ntohs(address.sin_port);
  if (!options_.portFile.empty() && !WriteFileAtomically(options_.portFile, std::to_string(port) + "\n")) {
    std::perror("link_emulator: port file");
    return false;
  }
  std::printf("link_emulator: 127.0.0.1:%d -> 127.0.0.1:%d, %llu bit/s, round trip %lld us\n", port,
              options_.upstreamPort, static_cast<unsigned long long>(settings_.bitsPerSecond),
              static_cast<long long>(settings_.roundTripNs / 1000));
  std::fflush(stdout);
  return true;
}

// Registers edge-triggered, so an event comes only when something changes and its handler has to
// remember or drain what is ready. Only connection sockets also ask for room to write and for the
// peer's close.
bool Emulator::Watch(int fd, uint64_t key) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLET;
  if (key > kSignalKey) event.events |= EPOLLOUT | EPOLLRDHUP;
  event.data.u64 = key;
  return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
}

// Each round first does what is due by the clock, then sleeps until the next due time or a socket
// event. Deliver and Acknowledge run before ReadSenders so that window space freed in this round
// can be used in it.
void Emulator::Run() {
  std::vector<epoll_event> events(512);
  for (;;) {
    int64_t now = Now();
    Open(now);
    for (int direction : {kUp, kDown}) {
      Deliver(direction, now);
      Acknowledge(direction, now);
      ReadSenders(direction, now);
    }
    const int64_t wake = NextWake(now);
    timespec timeout{};
    timespec* wait = nullptr;
    // A negative wake time means nothing is pending; the null timeout then waits for a descriptor
    // alone.
    if (wake >= 0) {
      // A due time already past becomes a zero timeout, which still collects the events that are
      // ready.
      const int64_t left = wake > now ? wake - now : 0;
      timeout.tv_sec = left / 1'000'000'000;
      timeout.tv_nsec = left % 1'000'000'000;
      wait = &timeout;
    }
    int count = epoll_pwait2(epoll_, events.data(), static_cast<int>(events.size()), wait, nullptr);
    if (count < 0) {
      if (errno == EINTR) continue;
      std::perror("link_emulator: epoll_pwait2");
      return;
    }
    // The wait may have lasted long, so the clock is read again before events are stamped with it.
    now = Now();
    for (int i = 0; i < count; ++i) {
      const uint64_t key = events[i].data.u64;
      if (key == kSignalKey) {
        if (!OnSignal()) return;
      } else if (key == kListenKey) {
        Accept(now);
      } else {
        OnSocketEvent(key, events[i].events, now);
      }
    }
  }
}

// Reads the signalfd until it is empty, as its edge is reported once. Returns false for SIGTERM or
// SIGINT, which ends Run.
bool Emulator::OnSignal() {
  signalfd_siginfo info;
  while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGUSR1) {
      WriteStats();
    } else {
      return false;
    }
  }
  return true;
}

void Emulator::WriteStats() {
  if (options_.statsFile.empty()) return;
  // If nothing was delivered since the first accept, lastDelivery is 0 and the difference is
  // negative; the output below turns that into 0.
  const int64_t span = counters_.firstAccept == 0 ? 0 : counters_.lastDelivery - counters_.firstAccept;
  // Only the span starts afresh with each report; connection and byte counts keep adding up.
  counters_.firstAccept = 0;
  counters_.lastDelivery = 0;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const long long cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL +
                          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
  char line[200];
  std::snprintf(line, sizeof line, "connections=%llu up_bytes=%llu down_bytes=%llu cpu_ms=%lld span_ms=%lld\n",
                static_cast<unsigned long long>(counters_.connections),
                static_cast<unsigned long long>(counters_.delivered[kUp]),
                static_cast<unsigned long long>(counters_.delivered[kDown]), cpuMs,
                static_cast<long long>(span > 0 ? span / 1'000'000 : 0));
  WriteFileAtomically(options_.statsFile, line);
}

// Takes several waiting clients per event, since the listener's edge is not repeated for those
// still queued. Each gets its own upstream socket and a Connection that owns both.
void Emulator::Accept(int64_t now) {
  for (;;) {
    int client = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) std::perror("link_emulator: accept");
      return;
    }
    int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in upstream = Loopback(options_.upstreamPort);
    // A non-blocking connect normally reports EINPROGRESS. If it fails later, epoll signals an
    // error, the server side is marked readable, and the failing read drops the connection.
    if (server < 0 || (connect(server, reinterpret_cast<sockaddr*>(&upstream), sizeof upstream) != 0 &&
                       errno != EINPROGRESS)) {
      std::perror("link_emulator: connect");
      if (server >= 0) close(server);
      close(client);
      continue;
    }
    SetNoDelay(client);
    SetNoDelay(server);
    auto c = std::make_unique<Connection>();
    c->id = nextId_++;
    c->client = client;
    c->server = server;
    c->openAt = now + settings_.roundTripNs;
    c->half[kUp].from = client;
    c->half[kUp].to = server;
    c->half[kDown].from = server;
    c->half[kDown].to = client;
    // The low bit tells the sockets apart: connection 3 has key 6 for its client and 7 for its
    // server. If either registration fails, closing the sockets also takes them out of epoll.
    if (!Watch(client, c->id << 1) || !Watch(server, (c->id << 1) | 1)) {
      CloseSockets(*c);
      continue;
    }
    ++counters_.connections;
    if (counters_.firstAccept == 0) counters_.firstAccept = now;
    opening_.push_back(c->id);
    connections_.emplace(c->id, std::move(c));
  }
}

void Emulator::OnSocketEvent(uint64_t key, uint32_t events, int64_t now) {
  Connection* c = Find(key >> 1);
  // An earlier event of the same batch may have dropped the connection, for example when both of
  // its sockets report an error.
  if (c == nullptr) return;
  const bool isServer = (key & 1) != 0;
  // The socket's incoming bytes feed one direction, its room the other.
  const int incoming = isServer ? kDown : kUp;
  const int outgoing = isServer ? kUp : kDown;
  // Hang-ups and errors count as readable too, because the read is what tells a normal close from
  // a failure.
  if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
    c->half[incoming].readable = true;
    // Before the handshake delay is over only the flag is kept; Open queues the half later.
    if (c->open) QueueForReading(*c, incoming);
  }
  if ((events & EPOLLOUT) != 0) Flush(*c, outgoing, now);
}

// Opens connections whose round trip has passed. openAt is the accept time plus a fixed round
// trip, so the deque is in time order and the first one not yet due ends the search.
void Emulator::Open(int64_t now) {
  while (!opening_.empty()) {
    Connection* c = Find(opening_.front());
    if (c != nullptr && c->openAt > now) return;
    opening_.pop_front();
    if (c == nullptr) continue;
    c->open = true;
    for (int direction : {kUp, kDown}) {
      // Bytes may have come in during the delay, and their edge will not be repeated.
      if (c->half[direction].readable) QueueForReading(*c, direction);
    }
  }
}

void Emulator::QueueForReading(Connection& c, int direction) {
  Half& half = c.half[direction];
  if (half.queuedForReading || half.endRead) return;
  half.queuedForReading = true;
  readers_[direction].push_back(c.id);
}

// Serves the senders of one direction in turn, one piece each, while the
// link's queue has room.
void Emulator::ReadSenders(int direction, int64_t now) {
  std::deque<uint64_t>& readers = readers_[direction];
  const uint64_t pieceSize = PieceSize(settings_);
  // Checked again for every piece, because each PutOnLink moves busyUntil forward and may fill the
  // queue.
  while (!readers.empty() && !QueueFull(settings_, link_[direction], now)) {
    Connection* c = Find(readers.front());
    readers.pop_front();
    if (c == nullptr) continue;
    Half& half = c->half[direction];
    half.queuedForReading = false;
    // Leaves the half out of the queue; the next socket event puts it back if there is more to
    // read.
    if (!half.readable || half.endRead) continue;
    const uint64_t allowed = Allowance(settings_, half.sender, now);
    if (allowed == 0) {
      // Picked up again by the acknowledgement that makes room.
      OnWindowFull(half.sender);
      continue;
    }
    const size_t want = static_cast<size_t>(std::min(allowed, pieceSize));
    ssize_t n = read(half.from, buffer_.data(), want);
    if (n > 0) {
      Piece piece{c->id, std::vector<char>(buffer_.data(), buffer_.data() + n), false, 0};
      // Arrival times never decrease within a direction, as busyUntil only grows and the delay is
      // fixed, so onLink_ stays sorted by being appended to.
      piece.arrival = PutOnLink(settings_, link_[direction], static_cast<uint64_t>(n), now);
      onLink_[direction].push_back(std::move(piece));
      OnSent(half.sender, static_cast<uint64_t>(n), now);
      // Goes to the back of the line, so other waiting senders get their piece before this one
      // reads again.
      QueueForReading(*c, direction);
    } else if (n == 0) {
      half.endRead = true;
      Piece end{c->id, {}, true, 0};
      // The close takes no link time but is queued behind the bytes read before it, so it cannot
      // overtake them.
      end.arrival = PutOnLink(settings_, link_[direction], 0, now);
      onLink_[direction].push_back(std::move(end));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      half.readable = false;
      // The sender, not the window, was the limit, so acknowledgements do not enlarge the window
      // until it fills again.
      OnSenderDrained(half.sender);
    } else if (errno == EINTR) {
      QueueForReading(*c, direction);
    } else {
      Drop(*c);
    }
  }
}

// Hands over the pieces whose arrival time has passed. A piece waits in `arrived` if the
// receiver's socket is full, where it still counts against the sender's window.
void Emulator::Deliver(int direction, int64_t now) {
  std::deque<Piece>& pieces = onLink_[direction];
  while (!pieces.empty() && pieces.front().arrival <= now) {
    Piece piece = std::move(pieces.front());
    pieces.pop_front();
    Connection* c = Find(piece.connection);
    if (c == nullptr) continue;
    Half& half = c->half[direction];
    if (piece.end) {
      half.endArrived = true;
    } else {
      half.arrived.push_back(std::move(piece.bytes));
    }
    // Must stay the last use of the connection in this round, as Flush may drop it.
    Flush(*c, direction, now);
  }
}

// Writes what has crossed the link to the receiver; each byte it takes is
// acknowledged to the sender half a round trip later.
void Emulator::Flush(Connection& c, int direction, int64_t now) {
  Half& half = c.half[direction];
  uint64_t written = 0;
  while (!half.arrived.empty()) {
    const std::vector<char>& front = half.arrived.front();
    size_t length = front.size() - half.arrivedOffset;
    const bool cutting =
        direction == kDown && options_.cutAfter > 0 &&
        (options_.cutConnections == 0 || counters_.cuts < options_.cutConnections);
    if (cutting) length = static_cast<size_t>(std::min<uint64_t>(length, options_.cutAfter - c.handedDown));
    ssize_t n = length == 0 ? 0 : send(half.to, front.data() + half.arrivedOffset, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      Drop(c);
      return;
    }
    written += static_cast<uint64_t>(n);
    half.arrivedOffset += static_cast<size_t>(n);
    if (cutting) {
      c.handedDown += static_cast<uint64_t>(n);
      if (c.handedDown >= options_.cutAfter) {
        ++counters_.cuts;
        counters_.delivered[direction] += written;
        counters_.lastDelivery = now;
        Drop(c);
        return;
      }
    }
    if (half.arrivedOffset == front.size()) {
      half.arrived.pop_front();
      half.arrivedOffset = 0;
    }
  }
  if (written > 0) {
    counters_.delivered[direction] += written;
    counters_.lastDelivery = now;
    acknowledgements_[direction].push_back({c.id, written, now + OneWayDelay(settings_)});
  }
  if (half.arrived.empty() && half.endArrived && !half.endDelivered) {
    shutdown(half.to, SHUT_WR);
    half.endDelivered = true;
    if (c.half[kUp].endDelivered && c.half[kDown].endDelivered) Drop(c);
  }
}

// Returns window space to senders. A half that stopped at a full window is still marked readable
// and gets no new socket event, so queueing it here is what restarts it.
void Emulator::Acknowledge(int direction, int64_t now) {
  std::deque<Acknowledgement>& acks = acknowledgements_[direction];
  while (!acks.empty() && acks.front().at <= now) {
    const Acknowledgement ack = acks.front();
    acks.pop_front();
    Connection* c = Find(ack.connection);
    if (c == nullptr) continue;
    Half& half = c->half[direction];
    OnAcknowledged(settings_, half.sender, ack.bytes, now);
    if (half.readable && c->open) QueueForReading(*c, direction);
  }
}

// Finds the earliest time at which the clock alone makes work due, or -1 if there is none. Only
// the front of each queue is looked at, since each is in time order.
int64_t Emulator::NextWake(int64_t now) const {
  int64_t wake = -1;
  auto consider = [&wake](int64_t at) {
    if (wake < 0 || at < wake) wake = at;
  };
  if (!opening_.empty()) {
    auto it = connections_.find(opening_.front());
    // A dropped connection at the front gives `now`, so that Open removes it and the ones behind
    // it are not held up.
    consider(it == connections_.end() ? now : it->second->openAt);
  }
  for (int direction : {kUp, kDown}) {
    if (!onLink_[direction].empty()) consider(onLink_[direction].front().arrival);
    if (!acknowledgements_[direction].empty()) consider(acknowledgements_[direction].front().at);
    if (!readers_[direction].empty()) {
      // With a full queue, waits until it has drained to its limit; otherwise a waiting reader can
      // be served at once.
      consider(QueueFull(settings_, link_[direction], now) ? QueueRoomAt(settings_, link_[direction]) : now);
    }
  }
  return wake;
}

// The pointer is valid until Drop erases the connection; null means it has already ended.
Connection* Emulator::Find(uint64_t id) {
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.get();
}

void Emulator::CloseSockets(Connection& c) {
  if (c.client >= 0) close(c.client);
  if (c.server >= 0) close(c.server);
  // Marking the descriptors closed keeps a second call from closing a number the kernel has since
  // given to another socket.
  c.client = -1;
  c.server = -1;
}

// Ends a connection at once: both sockets are closed, its bytes still on the
// link are dropped when they arrive.
void Emulator::Drop(Connection& c) {
  CloseSockets(c);
  // Destroys the object behind the reference, so a caller must not touch the connection or its
  // halves afterwards.
  connections_.erase(c.id);
}

// Reads a decimal number with an optional power-of-ten suffix: "1.5g" gives 1,500,000,000, while
// "10mb" is refused because a character is left after the suffix.
bool ParseRate(const char* text, uint64_t* bitsPerSecond) {
  char* end = nullptr;
  double value = std::strtod(text, &end);
  if (end == text || value <= 0) return false;
  switch (*end) {
    case 'k': case 'K': value *= 1e3; ++end; break;
    case 'm': case 'M': value *= 1e6; ++end; break;
    case 'g': case 'G': value *= 1e9; ++end; break;
    default: break;
  }
  if (*end != '\0') return false;
  *bitsPerSecond = static_cast<uint64_t>(value);
  // A fraction such as 0.5 truncates to 0 and is refused, as the rate is a divisor in the link
  // model.
  return *bitsPerSecond > 0;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  bool queueGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (name == "--upstream") {
      options->upstreamPort = std::atoi(value);
    } else if (name == "--port") {
      options->port = std::atoi(value);
    } else if (name == "--rate") {
      if (!ParseRate(value, &options->link.bitsPerSecond)) return false;
    } else if (name == "--rtt-ms") {
      options->link.roundTripNs = static_cast<int64_t>(std::atof(value) * 1e6);
    } else if (name == "--queue-ms") {
      options->link.queueLimitNs = static_cast<int64_t>(std::atof(value) * 1e6);
      queueGiven = true;
    } else if (name == "--max-window") {
      options->link.maxWindow = std::strtoull(value, nullptr, 10);
    } else if (name == "--piece-bytes") {
      options->link.pieceBytes = std::strtoull(value, nullptr, 10);
    } else if (name == "--port-file") {
      options->portFile = value;
    } else if (name == "--stats-file") {
      options->statsFile = value;
    } else if (name == "--cut-after") {
      options->cutAfter = std::strtoull(value, nullptr, 10);
    } else if (name == "--cut-connections") {
      options->cutConnections = std::strtoull(value, nullptr, 10);
    } else {
      return false;
    }
  }
  if (!queueGiven) options->link.queueLimitNs = options->link.roundTripNs;
  options->link.idleRestartNs = options->link.roundTripNs + 200'000'000;
  return options->upstreamPort > 0 && options->link.roundTripNs >= 0 && options->link.maxWindow > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s --upstream PORT --rate BITS[k|m|g] --rtt-ms MS [--queue-ms MS] [--max-window BYTES]\n"
                 "       [--piece-bytes N] [--port N] [--port-file FILE] [--stats-file FILE]\n"
                 "       [--cut-after BYTES [--cut-connections N]]\n",
                 argv[0]);
    return 2;
  }
  Emulator emulator(options);
  if (!emulator.Start()) return 1;
  emulator.Run();
  return 0;
}
