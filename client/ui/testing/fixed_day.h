// Stands the injected clock at noon of one local day for a test's run.
#pragma once
#include <cstdint>
#include <ctime>

#include "platform/clock.h"

namespace client_testing {

class ScopedDay {
 public:
  ScopedDay(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    Now() = static_cast<int64_t>(std::mktime(&tm)) * 1000;
    platform::set_clock_for_tests(&Clock);
  }
  ~ScopedDay() { platform::set_clock_for_tests(nullptr); }
  ScopedDay(const ScopedDay&) = delete;
  ScopedDay& operator=(const ScopedDay&) = delete;

 private:
  static int64_t& Now() {
    static int64_t ms = 0;
    return ms;
  }
  static int64_t Clock() { return Now(); }
};

}  // namespace client_testing
