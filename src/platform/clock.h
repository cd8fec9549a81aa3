// Clocks and sleeping.
#pragma once

#include <cstdint>

namespace platform {

// Monotonic high-resolution clock in nanoseconds; never goes backwards.
uint64_t MonotonicNanoseconds();
// Milliseconds since an arbitrary start (GetTickCount64).
uint64_t TickCount64();
// Sleeps the calling thread (Sleep).
void SleepMilliseconds(uint32_t milliseconds);
// UTC wall clock as 100-nanosecond ticks since 1970-01-01 00:00 UTC.
uint64_t UtcTicks100ns();
// Calendar time in whole seconds (time()).
int64_t CalendarSeconds();

struct CalendarTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Not async-signal-safe on Linux: the C library reads the time-zone rules
// under its lock (gmtime_r as well as localtime_r).
CalendarTime LocalTimeNow();
CalendarTime UtcTimeNow();
// Local time of a count of seconds since 1970.
CalendarTime LocalTimeOf(int64_t secondsSince1970);

// The calendar fields of a count of seconds since 1970 (of UTC, or of a
// local time when an offset was added), with `millisecond` as given, and
// back. Arithmetic only, on every platform: async-signal-safe.
CalendarTime CalendarTimeOfSeconds(int64_t secondsSince1970, int millisecond);
int64_t SecondsOfCalendarTime(const CalendarTime& time);

}  // namespace platform
