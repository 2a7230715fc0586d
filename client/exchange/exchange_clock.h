// The clock the exchange reads: the platform's (injectable for tests
// through platform::set_clock_for_tests) unless a test gives its own.
#pragma once
#include <cstdint>
#include <string>

class IClock {
 public:
  virtual ~IClock() = default;
  virtual int64_t NowSeconds() const = 0;  // since 1970, UTC
  virtual int64_t NowMillis() const = 0;
};

class TPlatformClock : public IClock {
 public:
  int64_t NowSeconds() const override;
  int64_t NowMillis() const override;
};

// The process's platform clock.
IClock& PlatformClock();

// The local time of day as "hh:nn:ss".
std::string TimeOfDayText(const IClock& clock);
// text + " (" + "hh:nn:ss" + ")": how errLabel1 shows the last failure.
std::string WithTimeOfDay(const std::string& text, const IClock& clock);
