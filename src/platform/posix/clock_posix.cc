/*
 * Reads time from two system clocks: the monotonic one for measuring intervals, which a change of
 * the date cannot set back, and the real-time one for dates. Broken-down results pass through
 * FromTm, which takes the milliseconds separately because struct tm has none.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace platform {
namespace {

CalendarTime FromTm(const struct tm& tm, int millisecond) {
  CalendarTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = millisecond;
  return t;
}

}  // namespace

uint64_t MonotonicNanoseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t TickCount64() { return MonotonicNanoseconds() / 1000000ULL; }

void SleepMilliseconds(uint32_t milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // A signal ends nanosleep early and leaves the remaining time in ts, so the next round sleeps
  // only the rest; 1500 ms starts as 1 s and 500000000 ns.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

uint64_t UtcTicks100ns() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Counted from 1970, in units of 100 ns.
  return static_cast<uint64_t>(ts.tv_sec) * 10000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 100ULL;
}

int64_t CalendarSeconds() { return static_cast<int64_t>(time(nullptr)); }

CalendarTime LocalTimeNow() {
  // One reading gives both the second and its milliseconds, so the two cannot disagree.
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  return FromTm(tm, static_cast<int>(ts.tv_nsec / 1000000L));
}

CalendarTime UtcTimeNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  gmtime_r(&ts.tv_sec, &tm);
  return FromTm(tm, static_cast<int>(ts.tv_nsec / 1000000L));
}

CalendarTime LocalTimeOf(int64_t secondsSince1970) {
  time_t t = static_cast<time_t>(secondsSince1970);
  struct tm tm;
  localtime_r(&t, &tm);
  return FromTm(tm, 0);
}

}  // namespace platform
