#include "link/link_model.h"

#include <algorithm>

int64_t OneWayDelay(const LinkSettings& settings) { return settings.roundTripNs / 2; }

int64_t SerialisationTime(const LinkSettings& settings, uint64_t bytes) {
  // 128-bit product: a gigabyte at a gigabit is 8e18 before the division.
  unsigned __int128 bits = static_cast<unsigned __int128>(bytes) * 8u * 1'000'000'000u;
  return static_cast<int64_t>(bits / settings.bitsPerSecond);
}

uint64_t PieceSize(const LinkSettings& settings) {
  if (settings.pieceBytes > 0) return settings.pieceBytes;
  const uint64_t perMillisecond = settings.bitsPerSecond / 8 / 1000;
  return std::clamp<uint64_t>(perMillisecond, 4u << 10, 64u << 10);
}

bool QueueFull(const LinkSettings& settings, const LinkDirection& link, int64_t now) {
  return link.busyUntil - now >= settings.queueLimitNs;
}

int64_t QueueRoomAt(const LinkSettings& settings, const LinkDirection& link) {
  return link.busyUntil - settings.queueLimitNs;
}

int64_t PutOnLink(const LinkSettings& settings, LinkDirection& link, uint64_t bytes, int64_t now) {
  // Starting no earlier than `now` keeps idle time from being saved up as credit for a later
  // burst.
  link.busyUntil = std::max(link.busyUntil, now) + SerialisationTime(settings, bytes);
  return link.busyUntil + OneWayDelay(settings);
}

uint64_t Allowance(const LinkSettings& settings, SenderWindow& sender, int64_t now) {
  if (sender.window == 0) sender.window = settings.initialWindow;
  if (sender.inFlight == 0 && sender.lastActivity != 0 && now - sender.lastActivity > settings.idleRestartNs) {
    sender.window = std::min(sender.window, settings.initialWindow);
  }
  return sender.inFlight >= sender.window ? 0 : sender.window - sender.inFlight;
}

void OnSent(SenderWindow& sender, uint64_t bytes, int64_t now) {
  sender.inFlight += bytes;
  sender.lastActivity = now;
  sender.windowLimited = sender.inFlight >= sender.window;
}

void OnWindowFull(SenderWindow& sender) { sender.windowLimited = true; }

void OnSenderDrained(SenderWindow& sender) { sender.windowLimited = false; }

void OnAcknowledged(const LinkSettings& settings, SenderWindow& sender, uint64_t bytes, int64_t now) {
  // Capped so the unsigned count cannot wrap below zero.
  sender.inFlight -= std::min(bytes, sender.inFlight);
  sender.lastActivity = now;
  if (sender.windowLimited) sender.window = std::min(sender.window + bytes, settings.maxWindow);
}
