/*
 * Checks the schedule rules through their public functions: the run day of each period, the
 * countdown, the failures, the clock changes and the parsing of run times. The Schedule fixture
 * switches the process to the time zone given as its parameter, and its helpers translate between
 * wall-clock text and moments, so expected values can be written as local times. Its own tests run
 * in a zone without clock changes and in one with them, while BerlinSchedule reuses the fixture
 * for cases that depend on those changes. The last two tests need no zone.
 */
#include "archiver/engine/arch_schedule.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/testing/test_support.h"

namespace archiver {
namespace {

// The parameter is the name of a time zone. TZ is process-wide state, so each test sets it up and
// takes it down again, and the platform clock has to reload the zone after both steps.
class Schedule : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    tz_ = std::make_unique<testing_support::ScopedEnv>("TZ", GetParam());
    platform::reload_time_zone();
  }
  void TearDown() override {
    // The override is dropped before the reload; in the other order the clock would read the
    // test's zone once more.
    tz_.reset();
    platform::reload_time_zone();
  }
  // A local wall time "yyyy-mm-dd hh:nn:ss" that exists once.
  static int64_t Local(const std::string& text) {
    std::tm tm{};
    // All six numbers must be read, otherwise the fields left at zero would give a wrong moment.
    EXPECT_EQ(std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                          &tm.tm_min, &tm.tm_sec),
              6);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // A negative tm_isdst lets mktime decide whether daylight-saving time applies on that date; 0
    // would shift summer times in Berlin by an hour.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
  }
  static std::string LocalText(int64_t t) {
    std::tm tm{};
    platform::local_time(t, tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
  }
  std::unique_ptr<testing_support::ScopedEnv> tz_;
};

// The values stand in the order period, month, day, week and count from 0, so a day of 30 is the
// 31st and a month of 1 is February. Fields the period does not use are left at 0.
TEST_P(Schedule, RunDayTable) {
  struct Case {
    const char* what;
    ScheduleValues values;
    const char* time;
    const char* now;
    const char* run;  // local moment of the run
  } cases[] = {
      {"monthly 31st in April", {kMonthly, 0, 30, 0}, "18:00:00", "2026-04-10 12:00:00", "2026-04-30 18:00:00"},
      {"monthly 31st, April 30 passed", {kMonthly, 0, 30, 0}, "18:00:00", "2026-04-30 18:00:01",
       "2026-05-31 18:00:00"},
      {"monthly 30th in February", {kMonthly, 0, 29, 0}, "18:00:00", "2026-02-10 09:00:00", "2026-02-28 18:00:00"},
      {"monthly 30th in a leap February", {kMonthly, 0, 29, 0}, "18:00:00", "2028-02-10 09:00:00",
       "2028-02-29 18:00:00"},
      {"monthly 5th, passed in December", {kMonthly, 0, 4, 0}, "18:00:00", "2026-12-06 09:00:00",
       "2027-01-05 18:00:00"},
      {"monthly, on the day before the time", {kMonthly, 0, 4, 0}, "18:00:00", "2026-05-05 17:59:59",
       "2026-05-05 18:00:00"},
      {"yearly February 29 in 2027", {kYearly, 1, 28, 0}, "18:00:00", "2027-01-15 10:00:00", "2027-02-28 18:00:00"},
      {"yearly, month passed", {kYearly, 1, 28, 0}, "18:00:00", "2027-03-01 10:00:00", "2028-02-29 18:00:00"},
      {"yearly, this month, day passed", {kYearly, 3, 9, 0}, "18:00:00", "2026-04-11 10:00:00",
       "2027-04-10 18:00:00"},
      {"yearly, later month", {kYearly, 11, 4, 0}, "18:00:00", "2026-04-11 10:00:00", "2026-12-05 18:00:00"},
      {"daily, this very second", {kDaily, 0, 0, 0}, "18:00:00", "2026-06-01 18:00:00", "2026-06-01 18:00:00"},
      {"daily, one second late", {kDaily, 0, 0, 0}, "18:00:00", "2026-06-01 18:00:01", "2026-06-02 18:00:00"},
      {"daily, year end", {kDaily, 0, 0, 0}, "07:05:03", "2026-12-31 23:00:00", "2027-01-01 07:05:03"},
      {"weekly Friday on a Friday after the time", {kWeekly, 0, 0, 4}, "18:00:00", "2026-06-05 19:00:00",
       "2026-06-12 18:00:00"},
      {"weekly Friday on a Friday before it", {kWeekly, 0, 0, 4}, "18:00:00", "2026-06-05 08:00:00",
       "2026-06-05 18:00:00"},
      {"weekly Friday on a Wednesday", {kWeekly, 0, 0, 4}, "18:00:00", "2026-06-03 19:00:00", "2026-06-05 18:00:00"},
      {"weekly Monday on a Friday", {kWeekly, 0, 0, 0}, "18:00:00", "2026-06-05 08:00:00", "2026-06-08 18:00:00"},
      {"weekly Sunday on a Sunday after it", {kWeekly, 0, 0, 6}, "18:00:00", "2026-06-07 19:00:00",
       "2026-06-14 18:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto time = ParseArchTime(c.time);
    ASSERT_TRUE(time);
    const NextRun r = ComputeNextRun(c.values, *time, Local(c.now));
    ASSERT_EQ(r.status, NextRun::kOk);
    EXPECT_EQ(LocalText(r.target), c.run);
    // The moment is compared as well as the text, because a text alone does not tell two passes of
    // a repeated hour apart.
    EXPECT_EQ(r.target, Local(c.run));
  }
}

// Walks the clock over the run second: one second before it the countdown is 1, through the second
// itself it is 0 and due, and one second later the run has moved to the next day.
TEST_P(Schedule, DueOnlyWithinTheRunSecond) {
  const TimeOfDay six{18, 0, 0};
  const ScheduleValues daily{kDaily, 0, 0, 0};
  const int64_t at = Local("2026-06-01 18:00:00");

  NextRun r = ComputeNextRun(daily, six, at);
  EXPECT_TRUE(r.today_open);
  // The target lies 999 ms in the past here, and a negative distance is held at 0 seconds, so the
  // run is still due.
  EXPECT_TRUE(RemainingTime(r, at * 1000 + 999).due);
  EXPECT_EQ(RemainingTime(r, at * 1000).seconds, 0);

  r = ComputeNextRun(daily, six, at - 1);  // 17:59:59
  EXPECT_FALSE(RemainingTime(r, (at - 1) * 1000).due);
  EXPECT_EQ(RemainingTime(r, (at - 1) * 1000).seconds, 1);

  r = ComputeNextRun(daily, six, at + 1);
  EXPECT_FALSE(r.today_open);
  const Countdown c = RemainingTime(r, (at + 1) * 1000);
  EXPECT_FALSE(c.due);
  // The new target is the next day's run, so the distance is counted from at + 1.
  EXPECT_EQ(c.seconds, r.target - at - 1);
}

// The values on both sides of the range 0 to 3 reach the default case. The countdown then keeps
// its initial 1 second, which a caller waiting for 0 cannot mistake for a run.
TEST_P(Schedule, NotAPeriodIsNeverDue) {
  const int64_t now = Local("2026-06-01 18:00:00");
  for (int period : {7, -1, 4}) {
    const NextRun r = ComputeNextRun({period, 0, 0, 0}, {18, 0, 0}, now);
    EXPECT_EQ(r.status, NextRun::kNoRunDay);
    const Countdown c = RemainingTime(r, now * 1000);
    EXPECT_EQ(c.seconds, 1);
    EXPECT_EQ(c.days + c.hours + c.minutes, 0);
    EXPECT_FALSE(c.due);
  }
}

// Each case has one bad value just outside its range or far beyond it: hour 24, minute 60, second
// 99, week day 7, day -1, month 12. The rest of the case is valid, so the failure comes from that
// value.
TEST_P(Schedule, ValuesTheCalendarCannotHoldFailWithoutARun) {
  const int64_t now = Local("2026-06-01 12:00:00");
  struct Case {
    ScheduleValues values;
    TimeOfDay time;
  } cases[] = {
      {{kDaily, 0, 0, 0}, {24, 0, 0}},  {{kDaily, 0, 0, 0}, {18, 60, 0}}, {{kMonthly, 0, 0, 0}, {18, 0, 99}},
      {{kWeekly, 0, 0, 7}, {18, 0, 0}}, {{kMonthly, 0, -1, 0}, {18, 0, 0}}, {{kYearly, 12, 0, 0}, {18, 0, 0}},
  };
  for (const Case& c : cases) {
    const NextRun r = ComputeNextRun(c.values, c.time, now);
    EXPECT_EQ(r.status, NextRun::kOutOfRange);
    EXPECT_FALSE(RemainingTime(r, now * 1000).due);
  }
  // A day beyond any month runs on the month's last day.
  const NextRun r = ComputeNextRun({kMonthly, 0, 40, 0}, {18, 0, 0}, now);
  // Day 40 becomes 41 and is cut to min(41, 30) = 30 in June.
  ASSERT_EQ(r.status, NextRun::kOk);
  EXPECT_EQ(LocalText(r.target), "2026-06-30 18:00:00");
}

INSTANTIATE_TEST_SUITE_P(Zones, Schedule, ::testing::Values("UTC", "Europe/Berlin"));

// A separate suite name lets these tests be instantiated for Berlin alone; under Schedule they
// would also run in UTC, where no clock change exists.
class BerlinSchedule : public Schedule {};

TEST_P(BerlinSchedule, DailyRunKeepsItsLocalTimeAcrossTheClockChanges) {
  const ScheduleValues daily{kDaily, 0, 0, 0};
  // Spring: the night has 23 hours.
  NextRun r = ComputeNextRun(daily, {18, 0, 0}, Local("2026-03-28 19:00:00"));
  EXPECT_EQ(LocalText(r.target), "2026-03-29 18:00:00");
  // The run before the change is at 17:00 UTC and the one after it at 16:00 UTC, so 23 hours lie
  // between two runs at the same local time.
  EXPECT_EQ(r.target - Local("2026-03-28 18:00:00"), 23 * 3600);
  // Autumn: 25 hours.
  r = ComputeNextRun(daily, {18, 0, 0}, Local("2026-10-24 19:00:00"));
  EXPECT_EQ(LocalText(r.target), "2026-10-25 18:00:00");
  EXPECT_EQ(r.target - Local("2026-10-24 18:00:00"), 25 * 3600);
}

TEST_P(BerlinSchedule, TimesInsideTheGapOrTheRepeatedHour) {
  const ScheduleValues daily{kDaily, 0, 0, 0};
  // 02:30 does not exist on 2026-03-29: the run is at 03:00 CEST, the first
  // moment after the gap (01:00 UTC).
  NextRun r = ComputeNextRun(daily, {2, 30, 0}, Local("2026-03-29 01:00:00"));
  ASSERT_EQ(r.status, NextRun::kOk);
  EXPECT_EQ(r.target, 1774746000);  // 2026-03-29T01:00:00Z
  EXPECT_EQ(LocalText(r.target), "2026-03-29 03:00:00");
  // Moving the time out of the gap must not move the run day.
  EXPECT_EQ(r.day, 29);

  // 02:30 happens twice on 2026-10-25: the first time (CEST, 00:30 UTC).
  r = ComputeNextRun(daily, {2, 30, 0}, Local("2026-10-25 01:00:00"));
  EXPECT_EQ(r.target, 1792888200);  // 2026-10-25T00:30:00Z
  // In the repeated hour, past the first 02:30, the next run is tomorrow.
  const int64_t second_pass = 1792891800;  // 2026-10-25T01:30:00Z, 02:30 CET
  // This is 02:20 on the second pass, so by the wall clock 02:30 is still ahead. The first 02:30
  // was 50 minutes ago, which makes ComputeNextRun compute again with today closed.
  r = ComputeNextRun(daily, {2, 30, 0}, second_pass - 600);
  EXPECT_EQ(LocalText(r.target), "2026-10-26 02:30:00");
  EXPECT_FALSE(RemainingTime(r, (second_pass - 600) * 1000).due);
}

INSTANTIATE_TEST_SUITE_P(Zones, BerlinSchedule, ::testing::Values("Europe/Berlin"));

// Range is not part of parsing, so "99:99:99" is accepted. The rejected texts cover a missing
// part, an empty part, a third digit, letters and a trailing character.
TEST(ArchTime, ParsesThreeNumbersOrKeepsThePreviousTime) {
  struct Case {
    const char* text;
    bool ok;
    int h, m, s;
  } cases[] = {
      {"18:00:00", true, 18, 0, 0}, {"7:5:3", true, 7, 5, 3},   {"99:99:99", true, 99, 99, 99},
      {"18:00", false, 0, 0, 0},    {"", false, 0, 0, 0},        {"18:00:00x", false, 0, 0, 0},
      {"180:00:00", false, 0, 0, 0}, {"a:b:c", false, 0, 0, 0},  {"18::00", false, 0, 0, 0},
  };
  // Three different numbers, none equal to a parsed value in the same place, show that the whole
  // previous time is kept.
  const TimeOfDay previous{6, 7, 8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseArchTime(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok);
    const TimeOfDay t = ResolveArchTime(c.text, previous);
    EXPECT_EQ(t.h, c.ok ? c.h : 6);
    EXPECT_EQ(t.m, c.ok ? c.m : 7);
    EXPECT_EQ(t.s, c.ok ? c.s : 8);
  }
}

TEST(ArchCountdown, PartsAreEachCountedOverTheWholeDistance) {
  NextRun r;
  r.status = NextRun::kOk;
  r.target = 1'800'000'000;
  // The distance is 26 hours, 3 minutes, 4 seconds and a half: 93784.5 seconds. The half second
  // must be dropped, and hours must read 26, not the 2 left after a full day.
  const int64_t distance_ms = ((1 * 24 + 2) * 3600 + 3 * 60 + 4) * 1000 + 500;
  const Countdown c = RemainingTime(r, r.target * 1000 - distance_ms);
  EXPECT_EQ(c.days, 1);
  EXPECT_EQ(c.hours, 26);
  EXPECT_EQ(c.minutes, 26 * 60 + 3);
  EXPECT_EQ(c.seconds, (26 * 60 + 3) * 60 + 4);
  EXPECT_FALSE(c.due);
}

}  // namespace
}  // namespace archiver
