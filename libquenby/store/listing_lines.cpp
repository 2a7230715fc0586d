/*
 * Converts entries to and from the lines of a long directory listing and sorts arrays of entries.
 * The formatter picks one of three time columns by the entry's age: a five-character time-of-day
 * code, hour and minute, or the year. The parser recognises the column by its shape and fills what
 * it lacks from the current local time, so the moment of reading matters: the same line may give
 * another date later. Sorting takes a string of key letters in which the last valid one dominates.
 * Nothing is kept between calls.
 */
#include "store/listing_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include "platform/clock.h"

namespace quenby {
namespace {

constexpr std::string_view kCodeAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The age limits are one second past the full span because they are tested with "<": 7 * 86400 =
// 604800 still counts as recent.
constexpr int64_t kRecentAge = 604801;   // up to seven days: the time-of-day code
constexpr int64_t kHalfYearAge = 15552001;  // up to 180 days: hour and minute
constexpr int64_t kCodeLimit = 864010000;   // one day and a second, in ten-thousandths

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int to_int(std::string_view s) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
    // Stopping here keeps the next multiplication by ten within an int however long the digits
    // run.
    if (v > 100000000) break;
  }
  return v;
}

// Calendar fields of the wanted time, as the 18-digit text compares them.
struct Wanted {
  int year, month, day, hour, minute, second, fraction;
  // Every field has a fixed width with the year first, so for four-digit years comparing two texts
  // as strings compares the times.
  std::string text() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%4d%02d%02d%02d%02d%02d%04d", year, month, day, hour, minute, second,
                  fraction);
    return buf;
  }
};

// Local calendar time to seconds, corrected by an hour when the platform's
// idea of daylight saving makes it print back differently.
int64_t local_to_time(const Wanted& w) {
  std::tm tm{};
  tm.tm_year = w.year - 1900;
  tm.tm_mon = w.month - 1;
  tm.tm_mday = w.day;
  tm.tm_hour = w.hour;
  tm.tm_min = w.minute;
  tm.tm_sec = w.second;
  tm.tm_isdst = -1;
  int64_t t = static_cast<int64_t>(std::mktime(&tm));
  std::tm back{};
  if (!platform::local_time(t, back)) return t;
  // The fraction is copied from the wanted time so that it cannot make the two texts differ.
  Wanted printed{back.tm_year + 1900, back.tm_mon + 1, back.tm_mday, back.tm_hour, back.tm_min, back.tm_sec,
                 w.fraction};
  std::string p = printed.text(), want = w.text();
  // If 03:30 was wanted and 02:30 comes back, the result is an hour too early and gets 3600
  // seconds added; the opposite case loses them.
  if (p < want) t += 3600;
  if (p > want) t -= 3600;
  return t;
}

struct Resolved {
  int64_t time;
  int fraction;
};

// Starts from the current local time and overwrites each part the fields supply; a part that
// cannot be read keeps its current value. The fraction counts ten-thousandths of a second, so 250
// ms becomes 2500.
Resolved resolve_time(std::string_view month, std::string_view day, std::string_view tf, int year_back) {
  int64_t now_ms = platform::now_millis();
  int64_t now = now_ms / 1000;
  std::tm lt{};
  platform::local_time(now, lt);
  Wanted w{lt.tm_year + 1900 - year_back, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec,
           static_cast<int>(now_ms % 1000) * 10};
  bool has_year = false;
  if (tf.size() == 4 && all_digits(tf)) {
    int y = to_int(tf);
    if (y >= 1971 && y <= 2099) {
      has_year = true;
      w.year = y;
      // A year column has no clock time, so midnight is used; month and day are set from their own
      // fields just below.
      w.month = w.day = w.hour = w.minute = w.second = 0;
    }
  }
  for (int m = 0; m < 12; ++m)
    if (month == kMonths[m]) w.month = m + 1;
  if ((day.size() == 1 || day.size() == 2) && all_digits(day)) {
    int d = to_int(day);
    if (d >= 1 && d <= 31) w.day = d;
  }
  bool clock_code = false;
  // The colon is not in the code alphabet, so a time-of-day code cannot be mistaken for hour and
  // minute.
  if (tf.size() == 5 && tf[2] == ':') {
    // 99 marks an unreadable part; it fails the range test below and leaves the current hour or
    // minute.
    int h = all_digits(tf.substr(0, 2)) ? to_int(tf.substr(0, 2)) : 99;
    int m = all_digits(tf.substr(3, 2)) ? to_int(tf.substr(3, 2)) : 99;
    if (h < 24) w.hour = h;
    if (m < 60) w.minute = m;
  } else if (tf.size() == 5) {
    clock_code = true;
    int64_t v = time_of_day_value(tf);
    // The code is the whole clock time of the day: hour, minute, second and
    // fraction (0 is midnight).
    if (v >= 0 && v < kCodeLimit) {
      // For 13:05:09.25 the value is 471092500: 47109 seconds and fraction 2500, which split into
      // 13, 5 and 9.
      int64_t secs = v / 10000;
      w.fraction = static_cast<int>(v % 10000);
      w.hour = static_cast<int>(secs / 3600);
      w.minute = static_cast<int>(secs / 60 % 60);
      w.second = static_cast<int>(secs % 60);
    }
  }
  // The other two forms carry no seconds, so those of the current time must not leak into the
  // result.
  if (!clock_code) w.second = w.fraction = 0;
  int64_t t = local_to_time(w);
  // A line without a year shows a date of the past half year.
  if (!has_year && year_back == 0 && t > now && (w.month != lt.tm_mon + 1 || w.day != lt.tm_mday))
    return resolve_time(month, day, tf, 1);
  return {t, w.fraction};
}

// Splits off nine fields; the ninth is the rest of the line.
int split_fields(std::string_view line, std::string_view (&f)[9]) {
  int n = 0;
  size_t i = 0;
  while (n < 9) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    // The last field is taken whole, so a name may contain blanks; between the other fields a run
    // of blanks counts as one. The fields are views and stay valid only as long as the line.
    if (n == 8) {
      f[n++] = line.substr(i);
      break;
    }
    size_t end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    f[n++] = line.substr(i, end - i);
    i = end + 1;
  }
  return n;
}

using Less = std::function<bool(const TarnelEntry&, const TarnelEntry&)>;

// A capital sorts ascending and its small letter descending. Any other key gives an empty
// function, which callers must test before use.
Less key_order(char key) {
  auto by_name = [](const TarnelEntry& a, const TarnelEntry& b) {
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [](char x, char y) {
                                          // Compared as unsigned, bytes from 0x80 up sort after
                                          // ASCII whether or not char is signed.
                                          return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                        });
  };
  auto by_time = [](const TarnelEntry& a, const TarnelEntry& b) {
    return a.mtime != b.mtime ? a.mtime < b.mtime : a.mtime_ns < b.mtime_ns;
  };
  auto by_size = [](const TarnelEntry& a, const TarnelEntry& b) { return a.size < b.size; };
  auto by_priority = [](const TarnelEntry& a, const TarnelEntry& b) {
    return static_cast<uint32_t>(a.priority) < static_cast<uint32_t>(b.priority);
  };
  // Swapping the arguments, rather than negating the result, keeps equal entries equal, as the
  // sorts require.
  auto flip = [](Less l) { return Less([l](const TarnelEntry& a, const TarnelEntry& b) { return l(b, a); }); };
  switch (key) {
    case 'N': return by_name;
    case 'T': return by_time;
    case 'S': return by_size;
    case 'P': return by_priority;
    case 'n': return flip(by_name);
    case 't': return flip(by_time);
    case 's': return flip(by_size);
    case 'p': return flip(by_priority);
    default: return nullptr;
  }
}

bool aborted(const std::atomic<int>* flag) { return flag && flag->load() != 0; }

}  // namespace

// Writes the time in ten-thousandths of a second as five base-64 digits, lowest first. 00:00:01 is
// 10000 = 16 + 28 * 64 + 2 * 4096, hence "QcCAA". Five digits hold up to 1073741823, more than the
// 863999999 at the end of a day.
std::string time_of_day_code(int hour, int minute, int second, int fraction) {
  uint32_t v = static_cast<uint32_t>((hour * 3600 + minute * 60 + second) * 10000 + fraction);
  std::string code(5, 'A');
  for (int i = 0; i < 5; ++i) {
    code[i] = kCodeAlphabet[v & 63];
    v >>= 6;
  }
  return code;
}

int64_t time_of_day_value(std::string_view code) {
  int64_t v = 0;
  // Runs from the last character, the highest digit, back to the first.
  for (size_t i = code.size(); i-- > 0;) {
    size_t pos = kCodeAlphabet.find(code[i]);
    // A foreign character makes the whole code 0, which resolve_time takes as midnight.
    if (pos == std::string_view::npos) return 0;
    v = (v << 6) | static_cast<int64_t>(pos);
  }
  return v;
}

// Returns 1 for a bad length, 2 for fewer than nine fields and 3 for a rights field that is not
// ten characters. The entry is untouched in these cases; after that the parse cannot fail.
int listing_line_parse(std::string_view line, TarnelEntry& entry) {
  // 56 is the shortest line the formatter makes: 55 characters of columns and blanks plus a
  // one-character name.
  if (line.size() < 56 || line.size() > 511) return 1;
  std::string_view f[9];
  if (split_fields(line, f) < 9) return 2;
  if (f[0].size() != 10) return 3;
  entry = TarnelEntry{};
  entry.mode = f[0][0] == 'd' ? 0x4000 : 0x8000;
  // The owner's rights alone are read; the formatter writes the same three letters for all three
  // groups.
  if (f[0][1] == 'r') entry.mode |= 0x100;
  if (f[0][2] == 'w') entry.mode |= 0x80;
  if (f[0][3] == 'x') entry.mode |= 0x40;
  entry.links = std::atoi(std::string(f[1]).c_str());
  entry.owner = std::string(f[2]);
  entry.group = std::string(f[3]);
  entry.size = static_cast<uint32_t>(std::strtoul(std::string(f[4]).c_str(), nullptr, 10));
  Resolved r = resolve_time(f[5], f[6], f[7], 0);
  entry.mtime = entry.atime = entry.ctime = static_cast<uint32_t>(r.time);
  // Ten-thousandths to nanoseconds: 2500 becomes 250000000.
  entry.mtime_ns = r.fraction * 100000;
  std::string name(f[8]);
  if (!name.empty() && name.back() == '/') name.pop_back();
  entry.priority = 3;
  size_t n = name.size();
  // "m.cms *[2]" gives the name "m.cms" and priority 2. A digit outside 1 to 5 leaves the marker
  // in the name and the priority at 3.
  if (n > 5 && name.compare(n - 5, 3, " *[") == 0 && name[n - 2] >= '1' && name[n - 2] <= '5' &&
      name[n - 1] == ']') {
    entry.priority = name[n - 2] - '0';
    name.resize(n - 5);
  }
  entry.name = std::move(name);
  return 0;
}

bool listing_line_format(const TarnelEntry& e, std::string& out, int kind) {
  uint32_t type = e.mode & 0xF000;
  // Only directories and regular files have a line; for other types the output string is left
  // alone.
  if (type != 0x4000 && type != 0x8000) return false;
  char rights[4] = {e.mode & 0x100 ? 'r' : '-', e.mode & 0x80 ? 'w' : '-', e.mode & 0x40 ? 'x' : '-', 0};
  std::string perms = std::string(1, type == 0x4000 ? 'd' : '-') + rights + rights + rights;

  std::tm lt{};
  platform::local_time(e.mtime, lt);
  int64_t age = platform::now_seconds() - static_cast<int64_t>(e.mtime);
  char tf[16];
  // A time in the future has a negative age and so also gets the code.
  if (age < kRecentAge)
    std::snprintf(tf, sizeof tf, "%s",
                  time_of_day_code(lt.tm_hour, lt.tm_min, lt.tm_sec, e.mtime_ns / 100000).c_str());
  else if (age < kHalfYearAge)
    std::snprintf(tf, sizeof tf, "%02d:%02d", lt.tm_hour, lt.tm_min);
  else
    std::snprintf(tf, sizeof tf, "%5d", lt.tm_year + 1900);

  // This call only measures. Its format and arguments must match those of the second call, which
  // writes the text and a terminator that is then cut off.
  int len = std::snprintf(nullptr, 0, "%s %3d %-8s %-8s %8u %s %2d %s %s", perms.c_str(), e.links,
                          e.owner.c_str(), e.group.c_str(), e.size, kMonths[lt.tm_mon], lt.tm_mday, tf,
                          e.name.c_str());
  std::string line(static_cast<size_t>(len) + 1, '\0');
  std::snprintf(line.data(), line.size(), "%s %3d %-8s %-8s %8u %s %2d %s %s", perms.c_str(), e.links,
                e.owner.c_str(), e.group.c_str(), e.size, kMonths[lt.tm_mon], lt.tm_mday, tf, e.name.c_str());
  line.resize(static_cast<size_t>(len));
  if (type == 0x4000) line += '/';
  // A priority outside 1 to 5 is written as 3, the parser's default.
  if (kind > 2) line += " *[" + std::to_string(e.priority >= 1 && e.priority <= 5 ? e.priority : 3) + "]";
  out = std::move(line);
  return true;
}

// Returns 0 even when aborted, so the result does not tell whether the order is complete. The
// entries must not be null, since the comparisons dereference them.
int listing_sort_ex(std::span<std::unique_ptr<TarnelEntry>> a, std::string_view keys,
                    const std::atomic<int>* abort_flag) {
  if (keys.empty()) keys = "T";
  // A leading "U" keeps the given order and ignores the keys after it.
  if (keys[0] == 'U' || a.size() < 2) return 0;
  const size_t n = a.size();
  if (Less less = key_order(keys[0])) {
    // Diminishing-gap insertion sort: its order of equal keys is what the
    // store's callers have always seen.
    for (size_t gap = n / 2; gap > 0; gap /= 2) {
      for (size_t i = gap; i < n; ++i) {
        // Checked before an entry is lifted out, so an abort leaves a partly sorted array with no
        // empty slot.
        if (aborted(abort_flag)) return 0;
        std::unique_ptr<TarnelEntry> tmp = std::move(a[i]);
        size_t j = i;
        while (j >= gap && less(*tmp, *a[j - gap])) {
          a[j] = std::move(a[j - gap]);
          j -= gap;
        }
        a[j] = std::move(tmp);
      }
    }
  }
  // Each further key gives the main order; a stable sort keeps the earlier
  // keys' order among equals.
  for (size_t k = 1; k < keys.size(); ++k) {
    // With "NT" the entries end up ordered by time, and those of equal time by name. Unknown
    // letters are skipped.
    Less less = key_order(keys[k]);
    if (!less) continue;
    if (aborted(abort_flag)) return 0;
    std::stable_sort(a.begin(), a.end(), [&](const auto& x, const auto& y) { return less(*x, *y); });
  }
  return 0;
}

int listing_sort(std::span<std::unique_ptr<TarnelEntry>> entries, std::string_view keys) {
  return listing_sort_ex(entries, keys, nullptr);
}

}  // namespace quenby
