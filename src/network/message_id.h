// The 16-byte message id of every envelope: a counter that starts at the
// first envelope's time in microseconds and rises by one per envelope, and
// a node byte drawn once per process.
#pragma once

#include <array>
#include <cstdint>

using MessageId = std::array<uint8_t, 16>;

// The next id; the first call of a process starts the counter and draws
// the node byte from the C library's generator (srand/rand).
MessageId NextMessageId();

// Layout of one id: counter bytes 0-6 little-endian, byte 7 the counter's
// high nibble plus 1, then 07 00, the node byte and five zero bytes.
MessageId MessageIdBytes(uint64_t counter, uint8_t node);

// rand() % 255: never 0xFF.
uint8_t DrawNodeByte();

// Starts the counter from `startMicroseconds` with `node` as the next
// envelope's state, as if the process had just begun.
void SetMessageIdStateForTesting(uint64_t startMicroseconds, uint8_t node);
