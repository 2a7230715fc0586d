/*
 * Turns a schedule and the current moment into the next archive run, and that run into the time
 * left. ComputeNextRun converts the moment to local wall time, Compute picks the run day from the
 * period's rule and from whether today's run time is still ahead, and LocalMoment turns that day
 * and time back into UTC seconds. RemainingTime then measures the distance with a millisecond
 * clock. Failures travel in the status of NextRun, which has to be checked before the target is
 * used.
 */
#include "archiver/engine/arch_schedule.h"

#include <algorithm>
#include <ctime>

#include "platform/clock.h"

namespace archiver {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year is counted from March, so January and February belong to the year before and the leap
  // day falls at its end.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0: March 1 gives (153 * 0 + 2) / 5 + 0 = 0, January 1 gives
  // (153 * 10 + 2) / 5 + 0 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Date {
  int y, m, d;
};

Date CivilFromDays(int64_t z) {
  z += 719468;
  // Integer division truncates toward zero, so a negative count is shifted first to round the era
  // down.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The set day, or the month's last day when the month is shorter.
int EffectiveDay(int y, int m, int set_day) { return std::min(set_day, DaysInMonth(y, m)); }

Date AddDays(const Date& d, int64_t n) { return CivilFromDays(DaysFromCivil(d.y, d.m, d.d) + n); }

// The moment a local wall-clock time of a day happens. The candidates are
// the wall time taken with each offset in force around it; a valid one is
// an occurrence, the first of two wins. None valid means a gap: the moment
// after it is the transition itself, found between the two candidates.
int64_t LocalMoment(const Date& day, const TimeOfDay& t) {
  // The wall time is counted as if it were UTC; subtracting an offset then gives a real moment.
  const int64_t wall = DaysFromCivil(day.y, day.m, day.d) * 86400 + t.h * 3600 + t.m * 60 + t.s;
  const int64_t offsets[] = {platform::utc_offset_at(wall - 86400), platform::utc_offset_at(wall),
                             platform::utc_offset_at(wall + 86400)};
  std::optional<int64_t> first;
  for (int64_t off : offsets) {
    const int64_t cand = wall - off;
    if (platform::utc_offset_at(cand) == off && (!first || cand < *first)) first = cand;
  }
  if (first) return *first;
  const int64_t hi_off = *std::max_element(std::begin(offsets), std::end(offsets));
  const int64_t lo_off = *std::min_element(std::begin(offsets), std::end(offsets));
  // Before the gap (larger offset gives the earlier moment) to after it.
  int64_t lo = wall - hi_off, hi = wall - lo_off;
  const int64_t before = platform::utc_offset_at(lo);
  // Bisection keeps lo at the old offset and hi past the change, so hi ends on the first second
  // after it. For 02:30 in a gap from 02:00 to 03:00, with offsets 3600 and 7200, the search runs
  // from 00:30 to 01:30 UTC and ends at 01:00.
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (platform::utc_offset_at(mid) == before) lo = mid;
    else hi = mid;
  }
  return hi;
}

}  // namespace

std::optional<TimeOfDay> ParseArchTime(std::string_view text) {
  int parts[3] = {0, 0, 0};
  size_t i = 0;
  for (int p = 0; p < 3; ++p) {
    if (p > 0) {
      if (i >= text.size() || text[i] != ':') return std::nullopt;
      ++i;
    }
    size_t digits = 0;
    // At most two digits are taken, so the third digit of "180" is left over and fails the
    // separator check.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 2) {
      parts[p] = parts[p] * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  return TimeOfDay{parts[0], parts[1], parts[2]};
}

TimeOfDay ResolveArchTime(std::string_view text, TimeOfDay previous) {
  auto parsed = ParseArchTime(text);
  return parsed ? *parsed : previous;
}

namespace {

NextRun Compute(const ScheduleValues& v, TimeOfDay time, const std::tm& lt, bool force_closed) {
  NextRun r;
  const Date today{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday};
  r.today_open = !force_closed &&
                 time.h * 3600 + time.m * 60 + time.s >= lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec;

  const bool time_ok = time.h >= 0 && time.h < 24 && time.m >= 0 && time.m < 60 && time.s >= 0 && time.s < 60;
  Date run{};
  switch (v.period) {
    case kDaily:
      run = r.today_open ? today : AddDays(today, 1);
      break;
    case kWeekly: {
      if (v.week < 0 || v.week > 6) {
        r.status = NextRun::kOutOfRange;
        return r;
      }
      // Both days count from 1 for Monday to 7 for Sunday. Friday seen from Wednesday is 5 - 3 = 2
      // days off, Monday seen from Friday 7 - (5 - 1) = 3.
      const int t = v.week + 1;
      const int n = lt.tm_wday == 0 ? 7 : lt.tm_wday;
      const int add = t > n ? t - n : t < n ? 7 - (n - t) : (r.today_open ? 0 : 7);
      run = AddDays(today, add);
      break;
    }
    case kMonthly: {
      if (v.day < 0) {
        r.status = NextRun::kOutOfRange;
        return r;
      }
      // A day past the month's end is cut, not refused: the value 30 means the 31st and becomes
      // April 30.
      const int eff = EffectiveDay(today.y, today.m, v.day + 1);
      if (today.d < eff || (today.d == eff && r.today_open)) {
        run = {today.y, today.m, eff};
      } else {
        const int y = today.m == 12 ? today.y + 1 : today.y;
        const int m = today.m == 12 ? 1 : today.m + 1;
        run = {y, m, EffectiveDay(y, m, v.day + 1)};
      }
      break;
    }
    case kYearly: {
      if (v.day < 0 || v.month < 0 || v.month > 11) {
        r.status = NextRun::kOutOfRange;
        return r;
      }
      const int set_month = v.month + 1;
      int y = today.y;
      if (set_month < today.m) {
        y = today.y + 1;
      } else if (set_month == today.m) {
        const int eff = EffectiveDay(today.y, today.m, v.day + 1);
        if (!(today.d < eff || (today.d == eff && r.today_open))) y = today.y + 1;
      }
      // The day is cut again for the year chosen: February 29 becomes the 28th in 2027 and stays
      // the 29th in 2028.
      run = {y, set_month, EffectiveDay(y, set_month, v.day + 1)};
      break;
    }
    default:
      r.status = NextRun::kNoRunDay;
      return r;
  }
  // Tested after the period, so an unknown period reports kNoRunDay even when the time is bad too.
  if (!time_ok) {
    r.status = NextRun::kOutOfRange;
    return r;
  }
  r.status = NextRun::kOk;
  r.year = run.y;
  r.month = run.m;
  r.day = run.d;
  r.target = LocalMoment(run, time);
  return r;
}

}  // namespace

NextRun ComputeNextRun(const ScheduleValues& v, TimeOfDay time, int64_t now) {
  std::tm lt{};
  if (!platform::local_time(now, lt)) {
    NextRun r;
    r.status = NextRun::kOutOfRange;
    return r;
  }
  NextRun r = Compute(v, time, lt, false);
  // In the second pass of a repeated hour the wall clock shows the run time
  // again, but its moment (the first occurrence) has gone: today is closed.
  if (r.status == NextRun::kOk && r.target < now && r.today_open) r = Compute(v, time, lt, true);
  return r;
}

Countdown RemainingTime(const NextRun& run, int64_t now_millis) {
  Countdown c;
  if (run.status != NextRun::kOk) return c;
  // A target already passed counts as 0 seconds. The division drops the fraction, so 999 ms before
  // the target is due as well.
  const int64_t dist_ms = run.target * 1000 - now_millis;
  const int64_t secs = dist_ms > 0 ? dist_ms / 1000 : 0;
  c.days = secs / 86400;
  c.hours = secs / 3600;
  c.minutes = secs / 60;
  c.seconds = secs;
  c.due = secs == 0;
  return c;
}

}  // namespace archiver
