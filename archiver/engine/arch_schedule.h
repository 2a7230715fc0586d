// The next scheduled archive run: a pure function of the schedule values
// and the local date and time.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace archiver {

// Run periods (AutoArchPeriod).
enum ArchPeriod : int { kDaily = 0, kWeekly = 1, kMonthly = 2, kYearly = 3 };

struct TimeOfDay {
  int h = 0, m = 0, s = 0;
};

// "hh:nn:ss": three numbers of one or two digits separated by ":". The
// numbers are not range-checked here (a run time of "25:00:00" parses and
// then fails the computation).
std::optional<TimeOfDay> ParseArchTime(std::string_view text);
// The time to use: the parsed one, or the previous one when the text does
// not hold three numbers.
TimeOfDay ResolveArchTime(std::string_view text, TimeOfDay previous);

struct ScheduleValues {
  int period = kMonthly;  // AutoArchPeriod
  int month = 11;         // AutoArchMonth, 0 = January
  int day = 4;            // AutoArchDay, 0 = the 1st
  int week = 4;           // AutoArchWeek, 0 = Monday
};

struct NextRun {
  enum Status {
    kOk,          // target and run day are set
    kNoRunDay,    // not a period: the countdown stays at 1 second, never due
    kOutOfRange,  // a time, day, week day or month the calendar cannot hold
  } status = kNoRunDay;
  bool today_open = false;  // the run time of today has not passed (or is now)
  int year = 0, month = 0, day = 0;  // the run day (month 1..12)
  int64_t target = 0;                // the run moment, seconds since 1970 UTC
};

// The next run after `now` (seconds since 1970 UTC, the local zone's rules
// applied). The run day's H:M:S is placed by the calendar's daylight-saving
// rules: a time inside a spring-forward gap runs at the first moment after
// the gap, a time that occurs twice at its first occurrence.
NextRun ComputeNextRun(const ScheduleValues& values, TimeOfDay time, int64_t now);

// The distance to the run, each part counted over the whole distance and
// truncated; a run is due when `seconds` is 0. Without a target (or after a
// failed computation) the distance is 1 second and never due.
struct Countdown {
  int64_t days = 0, hours = 0, minutes = 0, seconds = 1;
  bool due = false;
};
Countdown RemainingTime(const NextRun& run, int64_t now_millis);

}  // namespace archiver
