// The crash path's calendar arithmetic against the standard library's civil
// calendar, over the dates that matter: leap days, century years, the
// epoch and the years on either side of it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/clock.h"

namespace {

namespace chr = std::chrono;

TEST(CalendarTime, FieldsAndSecondsAgreeWithTheCivilCalendar) {
  const int64_t kSeconds[] = {0,          -1,          59,          86399,       86400,      951782400 /* 2000-02-29 */,
                              951868799,  951868800,   4107542400 /* 2100-02-28 */, 4107628800, 1709164800,
                              1767225599, 1798761599 /* 2026-12-31 23:59:59 */,  -2208988800 /* 1900-01-01 */,
                              -62135596800 /* 0001-01-01 */, 253402300799 /* 9999-12-31 23:59:59 */};
  for (int64_t seconds : kSeconds) {
    SCOPED_TRACE(seconds);
    chr::sys_seconds instant{chr::seconds{seconds}};
    chr::sys_days day = chr::floor<chr::days>(instant);
    chr::year_month_day date{day};
    chr::hh_mm_ss<chr::seconds> time{instant - day};
    platform::CalendarTime t = platform::CalendarTimeOfSeconds(seconds, 123);
    EXPECT_EQ(t.year, static_cast<int>(date.year()));
    EXPECT_EQ(t.month, static_cast<int>(static_cast<unsigned>(date.month())));
    EXPECT_EQ(t.day, static_cast<int>(static_cast<unsigned>(date.day())));
    EXPECT_EQ(t.hour, time.hours().count());
    EXPECT_EQ(t.minute, time.minutes().count());
    EXPECT_EQ(t.second, time.seconds().count());
    EXPECT_EQ(t.millisecond, 123);
    EXPECT_EQ(platform::SecondsOfCalendarTime(t), seconds);
  }
}

TEST(CalendarTime, EveryDayOfFourCenturiesRoundTrips) {
  // One era of the Gregorian calendar, from 1900 on.
  int64_t seconds = -2208988800;
  chr::sys_days day{chr::year{1900} / 1 / 1};
  for (int i = 0; i < 146097; ++i, seconds += 86400, day += chr::days{1}) {
    platform::CalendarTime t = platform::CalendarTimeOfSeconds(seconds + 3723, 0);
    chr::year_month_day date{day};
    ASSERT_EQ(t.year, static_cast<int>(date.year())) << seconds;
    ASSERT_EQ(t.month, static_cast<int>(static_cast<unsigned>(date.month()))) << seconds;
    ASSERT_EQ(t.day, static_cast<int>(static_cast<unsigned>(date.day()))) << seconds;
    ASSERT_EQ(t.hour * 3600 + t.minute * 60 + t.second, 3723) << seconds;
    ASSERT_EQ(platform::SecondsOfCalendarTime(t), seconds + 3723) << seconds;
  }
}

}  // namespace
