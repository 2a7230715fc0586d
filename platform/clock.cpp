/*
 * Supplies wall-clock, monotonic and calendar time. Wall-clock reads go through now_millis, so a
 * function stored in g_clock also moves now_seconds, current_utc_offset and the year that
 * zone_has_dst probes, while tick_millis ignores it.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>

namespace platform {
namespace {
std::atomic<ClockFn> g_clock{nullptr};
}

void set_clock_for_tests(ClockFn fn) { g_clock.store(fn); }

int64_t now_millis() {
  if (ClockFn fn = g_clock.load()) return fn();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t now_seconds() {
  int64_t ms = now_millis();
  // Rounds to the earlier second before 1970, where plain division would round toward zero: -1 ms
  // gives -1 and -1001 ms gives -2.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

int64_t tick_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool local_time(int64_t t, std::tm& out) {
  time_t tt = static_cast<time_t>(t);
  return localtime_r(&tt, &out) != nullptr;
}

bool utc_time(int64_t t, std::tm& out) {
  time_t tt = static_cast<time_t>(t);
  return gmtime_r(&tt, &out) != nullptr;
}

int64_t utc_offset_at(int64_t t) {
  std::tm tm{};
  return local_time(t, tm) ? tm.tm_gmtoff : 0;
}

int64_t current_utc_offset() { return utc_offset_at(now_seconds()); }

bool zone_has_dst() {
  tzset();
  // A zone has rules when some moment of the present year is in daylight time.
  std::tm now{};
  if (!local_time(now_seconds(), now)) return false;
  std::tm probe{};
  probe.tm_year = now.tm_year;
  probe.tm_mday = 1;
  probe.tm_hour = 12;
  probe.tm_isdst = -1;
  // Tries noon on the first of each month; tm_isdst at -1 makes mktime work out daylight time
  // itself.
  for (int m = 0; m < 12; ++m) {
    probe.tm_mon = m;
    std::tm copy = probe;
    time_t t = mktime(&copy);
    std::tm lt{};
    if (t != static_cast<time_t>(-1) && localtime_r(&t, &lt) && lt.tm_isdst > 0) return true;
  }
  return false;
}

void reload_time_zone() { tzset(); }

}  // namespace platform
