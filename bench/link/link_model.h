// The arithmetic of the emulated link, apart from any socket, so that it can
// be checked on a made-up clock. Times are nanoseconds of one monotonic
// clock; sizes are bytes.
//
// One direction of the link is a single serialiser shared by every
// connection: bytes leave it at the link rate in the order they were put on
// it and arrive one delay (half the round trip) later. In front of it sits a
// queue that holds at most `queueLimitNs` of traffic; while it is full the
// emulator reads from no sender of that direction, so nothing is lost and
// nobody overtakes.
//
// Each connection has, per direction, a sender window like TCP's congestion
// window: at most `window` bytes may be between the read from the sender and
// their acknowledgement, which comes half a round trip after the bytes were
// handed to the receiver's socket. A receiver that does not read therefore
// holds its sender back, as a full receive window does. The window starts at
// ten segments, grows by every acknowledged byte while the sender had more
// to send than it allowed (slow start; the link loses nothing, so there is
// no congestion avoidance), stops at `maxWindow` (the receiver's largest
// window) and starts again from ten segments after the connection was idle
// for longer than a retransmission timeout.
#pragma once

#include <cstdint>

struct LinkSettings {
  uint64_t bitsPerSecond = 100'000'000;
  int64_t roundTripNs = 40'000'000;
  int64_t queueLimitNs = 40'000'000;     // default: one round trip of traffic
  uint64_t initialWindow = 10 * 1448;    // ten segments, as Linux starts
  uint64_t maxWindow = 6u << 20;         // Linux's default largest receive buffer
  int64_t idleRestartNs = 240'000'000;   // round trip plus the 200 ms minimum timeout
  uint64_t pieceBytes = 0;               // largest piece read at once; 0: PieceSize's rule
};

// Half the round trip: the delay of each direction.
int64_t OneWayDelay(const LinkSettings& settings);
// Nanoseconds the link needs to send `bytes`.
int64_t SerialisationTime(const LinkSettings& settings, uint64_t bytes);
// The largest piece read from a sender at once: `pieceBytes` when set (a
// packet's 1448 bytes deliver a slow link packet by packet), else about a
// millisecond of the link, between 4 KiB and 64 KiB, so that pieces of
// different connections interleave finely on a slow link.
uint64_t PieceSize(const LinkSettings& settings);

// One direction of the link.
struct LinkDirection {
  int64_t busyUntil = 0;  // when the serialiser has sent everything given to it
};

// True while the queue in front of the serialiser holds its limit or more.
bool QueueFull(const LinkSettings& settings, const LinkDirection& link, int64_t now);
// When a full queue gets room again.
int64_t QueueRoomAt(const LinkSettings& settings, const LinkDirection& link);
// Puts `bytes` on the link at `now`; returns when the last of them arrives
// at the far end.
int64_t PutOnLink(const LinkSettings& settings, LinkDirection& link, uint64_t bytes, int64_t now);

// One direction of one connection, seen from its sender.
struct SenderWindow {
  uint64_t window = 0;       // 0 until the first Allowance
  uint64_t inFlight = 0;     // read from the sender, not yet acknowledged
  bool windowLimited = false;
  int64_t lastActivity = 0;  // last send or acknowledgement
};

// How many bytes the sender may put on the link now (0 when its window is
// full). Restarts an idle window.
uint64_t Allowance(const LinkSettings& settings, SenderWindow& sender, int64_t now);
// `bytes` were read from the sender and put on the link.
void OnSent(SenderWindow& sender, uint64_t bytes, int64_t now);
// The sender had data but its window was full.
void OnWindowFull(SenderWindow& sender);
// The sender had nothing more to send.
void OnSenderDrained(SenderWindow& sender);
// `bytes` were acknowledged.
void OnAcknowledged(const LinkSettings& settings, SenderWindow& sender, uint64_t bytes, int64_t now);
