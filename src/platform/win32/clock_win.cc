/*
 * Reads the Windows clocks: the performance counter and tick count for elapsed time, the system
 * time for UTC and local calendar values. FILETIME ticks count from 1601, so kFileTimeTo1970
 * shifts them to and from the 1970 epoch.
 */
#include "platform/clock.h"

#include <windows.h>

#include <ctime>

namespace platform {
namespace {

// 100-nanosecond ticks from 1601-01-01 (FILETIME) to 1970-01-01.
constexpr uint64_t kFileTimeTo1970 = 116444736000000000ULL;

CalendarTime FromSystemTime(const SYSTEMTIME& st) {
  CalendarTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.millisecond = st.wMilliseconds;
  return t;
}

// The frequency is fixed while the system runs, so it is queried once, on first use.
uint64_t CounterFrequency() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<uint64_t>(f.QuadPart);
  }();
  return frequency;
}

}  // namespace

uint64_t MonotonicNanoseconds() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
  // At 10 MHz, 25,000,001 ticks are 2 s and 5,000,001 ticks: 2,000,000,000 + 500,000,100 ns.
  const uint64_t frequency = CounterFrequency();
  // Whole seconds and the remainder apart, so the product cannot overflow.
  return ticks / frequency * 1000000000ULL + ticks % frequency * 1000000000ULL / frequency;
}

uint64_t TickCount64() { return GetTickCount64(); }

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

uint64_t UtcTicks100ns() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return ticks - kFileTimeTo1970;
}

int64_t CalendarSeconds() { return static_cast<int64_t>(time(nullptr)); }

CalendarTime LocalTimeNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return FromSystemTime(st);
}

CalendarTime UtcTimeNow() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  return FromSystemTime(st);
}

CalendarTime LocalTimeOf(int64_t secondsSince1970) {
  // Seconds before 1970 wrap in the unsigned product and the addition wraps them back: -1 gives
  // kFileTimeTo1970 - 10000000.
  const uint64_t ticks = static_cast<uint64_t>(secondsSince1970) * 10000000ULL + kFileTimeTo1970;
  FILETIME utc;
  utc.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  utc.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME utcTime;
  SYSTEMTIME local;
  // The null zone selects the system's current one; a time that cannot be converted gives a
  // default CalendarTime.
  if (!FileTimeToSystemTime(&utc, &utcTime) || !SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &local)) {
    return CalendarTime{};
  }
  CalendarTime t = FromSystemTime(local);
  t.millisecond = 0;
  return t;
}

}  // namespace platform
