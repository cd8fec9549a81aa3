// Days to and from civil dates in the proleptic Gregorian calendar, by eras
// of 400 years (146097 days), so the arithmetic holds for every date.
#include "platform/clock.h"

namespace platform {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Rounds down where plain division rounds toward zero: second -1 falls on day -1, not day 0.
int64_t FloorDivide(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years start in March here, so a leap day comes last and shifts no later month.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = FloorDivide(year, 400);
  const int64_t yearOfEra = year - era * 400;
  // March counts as month 0; for 1 April, (153 * 1 + 2) / 5 gives the 31 days before it.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the day count from 1 March of year 0 to 1970-01-01.
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

CalendarTime CalendarTimeOfSeconds(int64_t secondsSince1970, int millisecond) {
  const int64_t days = FloorDivide(secondsSince1970, kSecondsPerDay);
  const int64_t second = secondsSince1970 - days * kSecondsPerDay;
  const int64_t z = days + 719468;
  const int64_t era = FloorDivide(z, 146097);
  const int64_t dayOfEra = z - era * 146097;
  // Leap days come out before the division by 365. The last term holds the era's final day in year
  // 399: 146096 - 100 + 4 - 1 = 145999, while 146000 would give 400.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  CalendarTime t;
  t.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  t.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  t.year = static_cast<int>(yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(second / 3600);
  t.minute = static_cast<int>(second / 60 % 60);
  t.second = static_cast<int>(second % 60);
  t.millisecond = millisecond;
  return t;
}

// Drops the millisecond and does not check the ranges of the fields.
int64_t SecondsOfCalendarTime(const CalendarTime& time) {
  return DaysFromCivil(time.year, time.month, time.day) * kSecondsPerDay + time.hour * 3600 + time.minute * 60 +
         time.second;
}

}  // namespace platform
