// Current time (injectable for tests) and local-time conversion.
#pragma once
#include <cstdint>
#include <ctime>

namespace platform {

// Seconds and milliseconds since 1970-01-01 UTC, from the injected clock
// when one is set.
int64_t now_seconds();
int64_t now_millis();
// Milliseconds since the system started (monotonic).
int64_t tick_millis();

// Replaces the clock (milliseconds since 1970) for tests; nullptr restores it.
using ClockFn = int64_t (*)();
void set_clock_for_tests(ClockFn fn);

// Local calendar fields of a time and the offset from UTC in force then.
bool local_time(int64_t t, std::tm& out);
bool utc_time(int64_t t, std::tm& out);
int64_t utc_offset_at(int64_t t);
// The offset from UTC in force now, daylight saving included.
int64_t current_utc_offset();
// True when the local time zone has daylight-saving rules.
bool zone_has_dst();
// Re-reads TZ after tests change it.
void reload_time_zone();

}  // namespace platform
