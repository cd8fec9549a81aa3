/*
 * Issues message ids from a process-wide counter and node byte. NextMessageId seeds both when
 * needed, advances the counter and has MessageIdBytes lay the values out.
 */
#include "network/message_id.h"

#include <cstdlib>

#include "network/telemetry_clock.h"

namespace {

uint64_t g_counter = 0;
uint8_t g_node = 0;

}  // namespace

MessageId MessageIdBytes(uint64_t counter, uint8_t node) {
  MessageId id{};
  // Lowest byte first: a counter of 0x0102 gives 02 01 00 00 00 00 00, then 01 in byte 7.
  for (int i = 0; i < 7; ++i) id[i] = static_cast<uint8_t>(counter >> (8 * i));
  id[7] = static_cast<uint8_t>(((counter >> 56) & 0xF0) + 1);
  id[8] = 0x07;
  id[9] = 0x00;
  id[10] = node;
  return id;
}

uint8_t DrawNodeByte() { return static_cast<uint8_t>(std::rand() % 255); }

MessageId NextMessageId() {
  // Zero means not started. The increment comes before use, so a start value of 1000 gives 1001 in
  // the first id.
  if (g_counter == 0) {
    g_counter = TelemetryNowMicroseconds();
    g_node = DrawNodeByte();
  }
  ++g_counter;
  return MessageIdBytes(g_counter, g_node);
}

void SetMessageIdStateForTesting(uint64_t startMicroseconds, uint8_t node) {
  g_counter = startMicroseconds;
  g_node = node;
}
