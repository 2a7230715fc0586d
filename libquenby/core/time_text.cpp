#include "core/time_text.h"

#include <cstdio>

#include "platform/clock.h"

namespace quenby {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// 1601-01-01 and 30828-01-01 (the file-time calendar's range), in days since 1970.
constexpr int64_t kFirstDay = -134774;
constexpr int64_t kEndDay = 10540167;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr void civil_from_days(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Seconds since 1970 of calendar fields read as UTC, normalising fields out
// of their range as the run time's calendar conversion does.
int64_t fields_to_seconds(int64_t year, int64_t mon0, int64_t mday, int64_t hour, int64_t min, int64_t sec) {
  year += floor_div(mon0, 12);
  mon0 -= floor_div(mon0, 12) * 12;
  const int64_t days = days_from_civil(year, mon0 + 1, 1) + mday - 1;
  return days * kSecondsPerDay + hour * 3600 + min * 60 + sec;
}

// A field of `width` characters: leading spaces allowed (as "%2d" reads and
// writes them), then digits only.
bool read_field(std::string_view s, size_t at, size_t width, int& out) {
  size_t i = at, end = at + width;
  while (i < end && s[i] == ' ') ++i;
  if (i == end) return false;
  int v = 0;
  for (; i < end; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

std::string format_fields(const std::tm& tm, bool two_digit_year) {
  const int year = tm.tm_year + 1900;
  if (year < 0 || year > 9999) return {};
  char buf[32];
  if (two_digit_year)
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02dZ", year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
  else
    std::snprintf(buf, sizeof buf, "%4d%02d%02d%02d%02d%02dZ", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
  return buf;
}

std::string format_time(bool local, int64_t t, bool two_digit_year) {
  std::tm tm{};
  if (!time64_to_tm(local, t, &tm)) return {};
  return format_fields(tm, two_digit_year);
}

// "YYYYMMDDhhmmssZ" rewritten into the form of an input of `length` characters.
std::string in_form_of(const std::string& printed, size_t length, bool has_z) {
  if (length == 19) {
    std::string s = printed.substr(0, 4) + "-" + printed.substr(4, 2) + "-" + printed.substr(6, 2) + " " +
                    printed.substr(8, 2) + ":" + printed.substr(10, 2) + ":" + printed.substr(12, 2);
    return s;
  }
  std::string s = length <= 13 ? printed.substr(2) : printed;
  if (!has_z) s.pop_back();
  return s;
}

}  // namespace

bool time64_to_tm(bool local, int64_t t, std::tm* out) {
  if (!out) return false;
  // Guard the shift against overflow; anything this far out is refused below.
  constexpr int64_t kLimit = int64_t(1) << 50;
  if (t < -kLimit || t > kLimit) return false;
  if (local) t += platform::current_utc_offset();
  const int64_t days = floor_div(t, kSecondsPerDay);
  if (days < kFirstDay || days >= kEndDay) return false;
  const int64_t rem = t - days * kSecondsPerDay;
  int64_t y;
  int m, d;
  civil_from_days(days, y, m, d);
  std::tm tm{};
  tm.tm_sec = static_cast<int>(rem % 60);
  tm.tm_min = static_cast<int>(rem / 60 % 60);
  tm.tm_hour = static_cast<int>(rem / 3600);
  tm.tm_mday = d;
  tm.tm_mon = m - 1;
  tm.tm_year = static_cast<int>(y - 1900);
  tm.tm_wday = static_cast<int>(days + 4 - floor_div(days + 4, 7) * 7);  // 1970-01-01 was a Thursday
  tm.tm_yday = static_cast<int>(days - days_from_civil(y, 1, 1)) + 1;
  tm.tm_isdst = -1;
  *out = tm;
  return true;
}

std::string time64_to_generalized(int64_t t) { return format_time(true, t, false); }
std::string time64_to_generalized_utc(int64_t t) { return format_time(false, t, false); }
std::string time64_to_utctime(int64_t t) { return format_time(true, t, true); }

std::optional<int64_t> asn1_time_to_time64(std::string_view text) {
  const size_t n = text.size();
  int year = 0, mon = 0, mday = 0, hour = 0, min = 0, sec = 0;
  bool has_z = false;
  if (n == 12 || n == 13 || n == 14 || n == 15) {
    const bool utc_time = n <= 13;
    has_z = n == 13 || n == 15;
    if (has_z && text[n - 1] != 'Z') return std::nullopt;
    size_t at = 0;
    if (!read_field(text, 0, utc_time ? 2 : 4, year)) return std::nullopt;
    at = utc_time ? 2 : 4;
    if (utc_time) year += year < 50 ? 2000 : 1900;
    int* fields[] = {&mon, &mday, &hour, &min, &sec};
    for (int* f : fields) {
      if (!read_field(text, at, 2, *f)) return std::nullopt;
      at += 2;
    }
  } else if (n == 19) {
    if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
      return std::nullopt;
    if (!read_field(text, 0, 4, year) || !read_field(text, 5, 2, mon) || !read_field(text, 8, 2, mday) ||
        !read_field(text, 11, 2, hour) || !read_field(text, 14, 2, min) || !read_field(text, 17, 2, sec))
      return std::nullopt;
  } else {
    return std::nullopt;
  }

  int64_t t = fields_to_seconds(year, mon - 1, mday, hour, min, sec) - platform::current_utc_offset();

  // Printed back, the result must read as the input; fields out of their
  // range print differently and move the result by an hour either way.
  const std::string printed = time64_to_generalized(t);
  if (printed.size() == 15) {
    // Space-padded fields compare as their zero-padded form.
    std::string input(text);
    for (size_t i = 0; i < input.size(); ++i)
      if (input[i] == ' ' && !(n == 19 && i == 10)) input[i] = '0';
    const std::string back = in_form_of(printed, n, has_z);
    if (back < input) t += 3600;
    else if (back > input) t -= 3600;
  }
  return t;
}

int64_t time64_dst_adjust(int64_t t) {
  const std::string l = time64_to_generalized(t);
  const auto parsed = asn1_time_to_time64(l);
  if (l.empty() || !parsed) return t - platform::current_utc_offset();
  int64_t a = *parsed;
  if (platform::zone_has_dst()) {
    // The last Sunday of March, 02:00, to the last Sunday of October, 03:00:
    // a fixed window, whatever the zone's own rules are.
    auto last_sunday = [&](const char* rest) -> int64_t {
      int64_t s = asn1_time_to_time64(l.substr(0, 4) + rest).value_or(0);
      std::tm tm{};
      if (time64_to_tm(true, s, &tm)) s -= int64_t(tm.tm_wday) * kSecondsPerDay;
      return s;
    };
    const int64_t start = last_sunday("0331020000Z");
    const int64_t end = last_sunday("1031030000Z");
    const int64_t july = asn1_time_to_time64(l.substr(0, 4) + "07" + l.substr(6)).value_or(a);
    if (start < a && a < end && (a / 3600) % 24 != (july / 3600) % 24) a -= 3600;
  }
  return asn1_time_to_time64(time64_to_generalized_utc(a)).value_or(a);
}

}  // namespace quenby
