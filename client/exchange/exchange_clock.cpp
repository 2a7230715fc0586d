/*
 * Reads the platform clock and formats its local time for captions.
 */
#include "exchange/exchange_clock.h"

#include <cstdio>
#include <ctime>

#include "platform/clock.h"

int64_t TPlatformClock::NowSeconds() const { return platform::now_seconds(); }

int64_t TPlatformClock::NowMillis() const { return platform::now_millis(); }

IClock& PlatformClock() {
  // A function-local static is built on first use and shared by all callers.
  static TPlatformClock clock;
  return clock;
}

std::string TimeOfDayText(const IClock& clock) {
  std::tm tm{};
  // A failed conversion gives midnight's text, so callers always get eight characters.
  if (!platform::local_time(clock.NowSeconds(), tm)) return "00:00:00";
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string WithTimeOfDay(const std::string& text, const IClock& clock) {
  return text + " (" + TimeOfDayText(clock) + ")";
}
