// The benchmarks' link model on a made-up clock: serialisation and delay of
// the shared link, its queue limit, and the sender window's slow start,
// limits and restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "link/link_model.h"

namespace {

constexpr int64_t kMs = 1'000'000;

LinkSettings Settings(uint64_t bitsPerSecond, int64_t roundTripMs) {
  LinkSettings settings;
  settings.bitsPerSecond = bitsPerSecond;
  settings.roundTripNs = roundTripMs * kMs;
  settings.queueLimitNs = roundTripMs * kMs;
  settings.idleRestartNs = (roundTripMs + 200) * kMs;
  return settings;
}

TEST(LinkModel, SerialisationTimeAndPieceSize) {
  struct Case {
    uint64_t bitsPerSecond;
    uint64_t bytes;
    int64_t ns;
    uint64_t piece;
  } cases[] = {
      {100'000'000, 1250, 100'000, 12'500},
      {1'000'000'000, 64u << 10, 524'288, 64u << 10},
      {1'000'000'000, 1ull << 30, 8'589'934'592, 64u << 10},  // no overflow on large sizes
      {10'000'000, 1000, 800'000, 4u << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitsPerSecond);
    LinkSettings settings = Settings(c.bitsPerSecond, 40);
    EXPECT_EQ(SerialisationTime(settings, c.bytes), c.ns);
    EXPECT_EQ(PieceSize(settings), c.piece);
  }
  // A piece size that is set wins: a slow link handed over packet by packet.
  LinkSettings packets = Settings(8'000'000, 40);
  packets.pieceBytes = 1448;
  EXPECT_EQ(PieceSize(packets), 1448u);
}

TEST(LinkModel, OneSerialiserForEveryConnectionThenHalfTheRoundTrip) {
  LinkSettings settings = Settings(100'000'000, 40);  // 12,500 bytes take 1 ms
  LinkDirection link;
  // Two pieces put on at once leave one after the other.
  EXPECT_EQ(PutOnLink(settings, link, 12'500, 0), 21 * kMs);
  EXPECT_EQ(PutOnLink(settings, link, 12'500, 0), 22 * kMs);
  // A close (no bytes) arrives after everything before it.
  EXPECT_EQ(PutOnLink(settings, link, 0, 0), 22 * kMs);
  // A piece put on after the link went idle starts at once.
  EXPECT_EQ(PutOnLink(settings, link, 12'500, 100 * kMs), 121 * kMs);
}

TEST(LinkModel, QueueHoldsOneRoundTripOfTraffic) {
  LinkSettings settings = Settings(100'000'000, 40);
  LinkDirection link;
  for (int i = 0; i < 39; ++i) PutOnLink(settings, link, 12'500, 0);
  EXPECT_FALSE(QueueFull(settings, link, 0));
  PutOnLink(settings, link, 12'500, 0);
  EXPECT_TRUE(QueueFull(settings, link, 0));
  EXPECT_EQ(QueueRoomAt(settings, link), 0);
  // Room comes back as the serialiser works the queue off.
  PutOnLink(settings, link, 12'500, 0);
  EXPECT_EQ(QueueRoomAt(settings, link), kMs);
  EXPECT_TRUE(QueueFull(settings, link, kMs - 1));
  EXPECT_FALSE(QueueFull(settings, link, kMs + 1));
}

// One sender with endless data and a receiver that takes every byte on
// arrival, on the model alone: the bytes delivered in each round trip.
std::vector<uint64_t> DeliveredPerRoundTrip(const LinkSettings& settings, int roundTrips) {
  struct InFlight {
    int64_t arrival;
    uint64_t bytes;
  };
  LinkDirection link;
  SenderWindow sender;
  std::deque<InFlight> onLink;
  std::deque<InFlight> acks;
  std::vector<uint64_t> perRoundTrip(static_cast<size_t>(roundTrips), 0);
  const int64_t step = 50'000;  // 50 us
  const int64_t end = roundTrips * settings.roundTripNs;
  for (int64_t now = 0; now < end; now += step) {
    while (!onLink.empty() && onLink.front().arrival <= now) {
      perRoundTrip[static_cast<size_t>(now / settings.roundTripNs)] += onLink.front().bytes;
      acks.push_back({now + OneWayDelay(settings), onLink.front().bytes});
      onLink.pop_front();
    }
    while (!acks.empty() && acks.front().arrival <= now) {
      OnAcknowledged(settings, sender, acks.front().bytes, now);
      acks.pop_front();
    }
    while (!QueueFull(settings, link, now)) {
      uint64_t allowed = Allowance(settings, sender, now);
      if (allowed == 0) {
        OnWindowFull(sender);
        break;
      }
      uint64_t bytes = std::min(allowed, PieceSize(settings));
      onLink.push_back({PutOnLink(settings, link, bytes, now), bytes});
      OnSent(sender, bytes, now);
    }
  }
  return perRoundTrip;
}

TEST(LinkModel, WindowDoublesEachRoundTripUntilTheLinkIsFull) {
  // 1 Gbit/s, 40 ms: 5 MB per round trip when full.
  LinkSettings settings = Settings(1'000'000'000, 40);
  std::vector<uint64_t> delivered = DeliveredPerRoundTrip(settings, 14);
  // The first round trip carries the first window; each later one carries
  // twice the one before, while the window is small against the link.
  const uint64_t firstWindow = 10 * 1448;
  EXPECT_EQ(delivered[0], firstWindow);
  for (size_t i = 1; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(delivered[i], firstWindow << i);
  }
  // Then the link is the limit: 5,000,000 bytes per round trip.
  for (size_t i = 10; i < delivered.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(static_cast<double>(delivered[i]), 5e6, 5e6 * 0.01);
  }
}

TEST(LinkModel, LargestWindowBoundsOneConnection) {
  LinkSettings settings = Settings(1'000'000'000, 40);
  settings.maxWindow = 1u << 20;
  std::vector<uint64_t> delivered = DeliveredPerRoundTrip(settings, 12);
  // Each piece comes back after the round trip and its own serialisation
  // (half a millisecond), so a round trip carries a little less than 1 MiB.
  for (size_t i = 8; i < delivered.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(static_cast<double>(delivered[i]), 1 << 20, (1 << 20) * 0.02);
  }
}

TEST(LinkModel, WindowGrowsOnlyWhileItHoldsTheSenderBack) {
  LinkSettings settings = Settings(100'000'000, 40);
  struct Case {
    const char* name;
    bool heldBack;
    uint64_t window;
  } cases[] = {
      {"sender had more than its window allowed", true, 2 * 10 * 1448},
      {"sender ran out of data first", false, 10 * 1448},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SenderWindow sender;
    uint64_t allowed = Allowance(settings, sender, 0);
    ASSERT_EQ(allowed, 10u * 1448);
    OnSent(sender, allowed, 0);
    if (!c.heldBack) OnSenderDrained(sender);
    OnAcknowledged(settings, sender, allowed, 40 * kMs);
    EXPECT_EQ(sender.window, c.window);
    EXPECT_EQ(sender.inFlight, 0u);
  }
}

TEST(LinkModel, IdleConnectionStartsAgainFromTenSegments) {
  LinkSettings settings = Settings(100'000'000, 40);
  struct Case {
    int64_t idleMs;
    uint64_t window;
  } cases[] = {{200, 1u << 20}, {241, 10 * 1448}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idleMs);
    SenderWindow sender;
    sender.window = 1u << 20;
    sender.lastActivity = 1000 * kMs;
    EXPECT_EQ(Allowance(settings, sender, (1000 + c.idleMs) * kMs), c.window);
    EXPECT_EQ(sender.window, c.window);
  }
  // Bytes still unacknowledged are no idle time.
  SenderWindow busy;
  busy.window = 1u << 20;
  busy.inFlight = 1000;
  busy.lastActivity = 1;
  EXPECT_EQ(Allowance(settings, busy, 10'000 * kMs), (1u << 20) - 1000);
}

}  // namespace
