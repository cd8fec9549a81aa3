/*
 * Checks the values that identify telemetry: the 16-byte message id, the clock readings, the event
 * sequence number and the session id. They rest on state shared by the whole process, so tests
 * first set or reset the part they depend on. Values that can't be known beforehand are held
 * between two clock readings or compared with a second draw.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "network/event_bytes.h"
#include "network/event_sequence.h"
#include "network/generated/mote_event_vex_downloader_config_error.pb.h"
#include "network/generated/mote_event_vex_downloader_download_start.pb.h"
#include "network/generated/mote_event_vex_downloader_shutdown.pb.h"
#include "network/message_id.h"
#include "network/telemetry_clock.h"
#include "network/truly_random.h"
#include "platform/clock.h"
#include "support/protoc_decode.h"
#include "support/telemetry_log.h"

namespace {

std::string IdHex(const MessageId& id) { return Hex(std::string(id.begin(), id.end())); }

TEST(MessageId, CounterAndNodeLayout) {
  // The counter is raised before use, so 6E gives 6f in the first id and 70 in the second. Its low
  // seven bytes come first, lowest byte in front, and the node stands in byte 10.
  SetMessageIdStateForTesting(0x00061A2B3C4D5E6Eull, 0x2A);
  EXPECT_EQ(IdHex(NextMessageId()), "6f 5e 4d 3c 2b 1a 06 01 07 00 2a 00 00 00 00 00");
  EXPECT_EQ(IdHex(NextMessageId()), "70 5e 4d 3c 2b 1a 06 01 07 00 2a 00 00 00 00 00");
  // Byte 7 keeps the high nibble of the counter's top byte, plus 1.
  EXPECT_EQ(IdHex(MessageIdBytes(0xF7000000000000FFull, 0xFE)), "ff 00 00 00 00 00 00 f1 07 00 fe 00 00 00 00 00");
}

TEST(MessageId, FirstIdStartsFromTheClock) {
  // A counter of zero means that none has been chosen yet, so the next id takes its start from the
  // clock.
  SetMessageIdStateForTesting(0, 0);
  uint64_t before = TelemetryNowMicroseconds();
  MessageId first = NextMessageId();
  uint64_t after = TelemetryNowMicroseconds();
  uint64_t counter = 0;
  // Rebuilds the counter from bytes 6 down to 0. Byte 7 doesn't hold the whole top byte, so the
  // limits below are masked to 56 bits as well; their + 1 is the step taken before the first use.
  for (int i = 6; i >= 0; --i) counter = (counter << 8) | first[i];
  EXPECT_GE(counter, (before + 1) & 0x00FFFFFFFFFFFFFFull);
  EXPECT_LE(counter, (after + 1) & 0x00FFFFFFFFFFFFFFull);
  MessageId second = NextMessageId();
  EXPECT_EQ(second[10], first[10]) << "node byte is drawn once";
}

TEST(MessageId, NodeByteIsNever0xFF) {
  std::set<int> seen;
  // Fixed seeds make the draws repeatable with a given C library. 60,000 draws over 255 values
  // come to about 235 for each, so a value that never appears points to the range and not to
  // chance.
  for (unsigned seed : {1u, 7u, 12345u}) {
    std::srand(seed);
    for (int i = 0; i < 20000; ++i) {
      uint8_t node = DrawNodeByte();
      ASSERT_NE(node, 0xFF);
      seen.insert(node);
    }
  }
  EXPECT_EQ(seen.size(), 255u) << "every value 0..254 occurs";
}

TEST(TelemetryClock, UnitsFromTheSameWallClock) {
  // The ticks are read first, so the later readings can't be smaller: 10 ticks make a microsecond
  // and 10,000,000 a second. The seconds are read last and may already have moved on by one, hence
  // the + 1 below.
  uint64_t ticks = platform::UtcTicks100ns();
  uint64_t micros = TelemetryNowMicroseconds();
  uint64_t seconds = TelemetryNowSeconds();
  EXPECT_GE(micros, ticks / 10);
  EXPECT_GE(seconds, ticks / 10000000);
  EXPECT_LE(seconds, micros / 1000000 + 1);
}

TEST(EventSequence, SharedByEveryKind) {
  ResetEventSequenceForTesting();
  SerializedBuffer a, b, c;
  // Three different kinds are built in a row; with a counter per kind, all of them would carry 0.
  BuildEventBytes(ShutdownEventData{}, &a);
  BuildEventBytes(ConfigErrorEventData{}, &b);
  BuildEventBytes(DownloadStartEventData{}, &c);
  mote_event_vex_downloader_shutdown shutdown;
  mote_event_vex_downloader_config_error config;
  mote_event_vex_downloader_download_start start;
  ASSERT_TRUE(shutdown.ParseFromArray(a.data(), static_cast<int>(a.size())));
  ASSERT_TRUE(config.ParseFromArray(b.data(), static_cast<int>(b.size())));
  ASSERT_TRUE(start.ParseFromArray(c.data(), static_cast<int>(c.size())));
  EXPECT_EQ(shutdown.client().client_event_sequence_num(), 0);
  EXPECT_EQ(config.client().client_event_sequence_num(), 1);
  EXPECT_EQ(start.client().client_event_sequence_num(), 2);
}

// Resets on both sides of a test because a drawn id survives a shutdown and would otherwise be
// seen by the next test.
class SessionId : public testing::Test {
 protected:
  void SetUp() override { Mote_ResetTrulyRandomForTesting(); }
  void TearDown() override { Mote_ResetTrulyRandomForTesting(); }
};

TEST_F(SessionId, ZeroWithLogLineBeforeInit) {
  TelemetryLogWatch log;
  EXPECT_FALSE(Mote_IsTrulyRandomInitialized());
  EXPECT_EQ(Mote_GetSessionId(), 0u);
  // The message's own "\n" plus the logger's line end: an empty line.
  EXPECT_NE(log.Text().find("][  ERROR][       MOTE]: Mote_GetSessionId failed: Mote TrulyRandom feature "
                            "hasn't been (correctly?) initialized\r\n\r\n"),
            std::string::npos)
      << log.Text();
}

TEST_F(SessionId, DrawnOnceAfterInitAndKeptAfterShutdown) {
  TelemetryLogWatch log;
  ASSERT_TRUE(Mote_InitTrulyRandom());
  EXPECT_TRUE(Mote_IsTrulyRandomInitialized());
  uint64_t id = Mote_GetSessionId();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(Mote_GetSessionId(), id);
  ASSERT_TRUE(Mote_ShutdownTrulyRandom());
  EXPECT_FALSE(Mote_IsTrulyRandomInitialized());
  // The id comes from the stored value and needs no random source any more, so this call doesn't
  // log the failure that a call before the init does.
  EXPECT_EQ(Mote_GetSessionId(), id);
  EXPECT_EQ(log.Text(), "") << "no failure is logged";
}

TEST_F(SessionId, RandomBytesDiffer) {
  ASSERT_TRUE(Mote_InitTrulyRandom());
  // Both buffers start as zeros, so a call that reported success without writing anything would
  // leave them equal and fail the test.
  uint8_t a[32] = {};
  uint8_t b[32] = {};
  ASSERT_TRUE(Mote_GetTrulyRandom(a, sizeof a));
  ASSERT_TRUE(Mote_GetTrulyRandom(b, sizeof b));
  EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
}

}  // namespace
