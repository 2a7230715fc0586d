/*
 * Exercises the parsing, formatting and sorting of listing lines. The parameterised cases run once
 * per time zone with the clock held at one instant, because a line's date is read as local time
 * and its year may come from the current date. Expected times are built with mktime in that same
 * zone, so one set of cases serves both. The sort cases need neither zone nor clock: they build
 * small lists whose names spell out the resulting order.
 */
#include "store/listing_lines.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/clock.h"
#include "platform/testing/test_support.h"

namespace quenby {
namespace {

// 2024-06-15 12:30:45.678 UTC
constexpr int64_t kNowMs = 1718454645678;
int64_t fixed_now() { return kNowMs; }

class ListingLines : public ::testing::TestWithParam<const char*> {
 protected:
  // TZ has to be in place before the zone is reloaded, and both before a test builds an expected
  // time.
  void SetUp() override {
    tz_ = std::make_unique<testing_support::ScopedEnv>("TZ", GetParam());
    platform::reload_time_zone();
    platform::set_clock_for_tests(fixed_now);
  }
  // The environment object goes before the reload, so the reload no longer picks up this
  // parameter's zone.
  void TearDown() override {
    platform::set_clock_for_tests(nullptr);
    tz_.reset();
    platform::reload_time_zone();
  }
  static int64_t local(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value lets mktime decide whether summer time applies: in Berlin a June time is
    // two hours ahead of UTC, a February time one.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  }
  std::unique_ptr<testing_support::ScopedEnv> tz_;
};

// With 10 characters of permissions and 12 of date the name starts at offset 55, so a
// one-character name already gives the shortest accepted line of 56.
std::string line_with(const std::string& perms, const std::string& when, const std::string& name) {
  return perms + "   1 owner    group        1234 " + when + " " + name;
}

TEST_P(ListingLines, ParseErrorsAndFields) {
  TarnelEntry e;
  std::string ok = line_with("-rw-r--r--", "Jun 15  2023", "message_name_long_enough.cms");
  ASSERT_GE(ok.size(), 56u);
  EXPECT_EQ(listing_line_parse(ok, e), 0);
  // Cut to 55 characters, one below the minimum.
  EXPECT_EQ(listing_line_parse(ok.substr(0, 55), e), 1);
  // This text also has fewer than nine fields; the result 1 shows that the length is judged first.
  EXPECT_EQ(listing_line_parse(std::string(512, 'x'), e), 1);
  // Eight fields in 41 characters; the 20 spaces bring the line to 61, so it passes the length
  // check and fails for want of a name.
  EXPECT_EQ(listing_line_parse("-rw-r--r-- 1 owner group 1234 Jun 15 2023" + std::string(20, ' '), e), 2);
  EXPECT_EQ(listing_line_parse(line_with("-rw-r--", "Jun 15  2023", "message_name_long_enough.cms"), e), 3);

  // The mode takes the owner's letters only: "-rw-rw-rw-" gives 0x8000 + 0x180. A folder's closing
  // slash is dropped when it ends the line, but stays when a priority suffix follows it. Suffix
  // digits 0 and 7 are no priority, so the text stays in the name and the priority is 3.
  struct Case {
    std::string perms, name;
    uint32_t mode;
    std::string want_name;
    int priority;
  } cases[] = {
      {"-r--------", "a name with spaces_____________ *[5]", 0x8100, "a name with spaces_____________", 5},
      {"drwx------", "folder_name_for_the_listing_line/", 0x41C0, "folder_name_for_the_listing_line", 3},
      {"-rw-rw-rw-", "suffix_zero_stays_in_the_name____ *[0]", 0x8180, "suffix_zero_stays_in_the_name____ *[0]", 3},
      {"-rw-rw-rw-", "suffix_seven_stays_in_the_name___ *[7]", 0x8180, "suffix_seven_stays_in_the_name___ *[7]", 3},
      {"d---------", "dir_with_priority_xxxxxxxxxxxxxxx/ *[1]", 0x4000, "dir_with_priority_xxxxxxxxxxxxxxx/", 1},
  };
  // One entry serves all rows, so a priority of 5 left over from the first row would show up in
  // the second.
  for (const auto& c : cases) {
    ASSERT_EQ(listing_line_parse(line_with(c.perms, "Jun 15  2023", c.name), e), 0) << c.name;
    EXPECT_EQ(e.mode, c.mode) << c.name;
    EXPECT_EQ(e.name, c.want_name);
    EXPECT_EQ(e.priority, c.priority) << c.name;
    EXPECT_EQ(e.owner, "owner");
    EXPECT_EQ(e.group, "group");
    EXPECT_EQ(e.size, 1234u);
    EXPECT_EQ(e.links, 1);
  }
}

TEST_P(ListingLines, TimeResolution) {
  TarnelEntry e;
  std::string name = "message_name_long_enough_for_a_line.cms";
  // A year: midnight at the start of that day.
  ASSERT_EQ(listing_line_parse(line_with("-rw-------", "Mar  3  2021", name), e), 0);
  EXPECT_EQ(e.mtime, uint32_t(local(2021, 3, 3, 0, 0, 0)));
  EXPECT_EQ(e.atime, e.mtime);
  EXPECT_EQ(e.ctime, e.mtime);
  // Hour and minute in the past half year: this year, zero seconds.
  ASSERT_EQ(listing_line_parse(line_with("-rw-------", "Feb 10 08:15", name), e), 0);
  // 10 February lies 126 days before the fixed date.
  EXPECT_EQ(e.mtime, uint32_t(local(2024, 2, 10, 8, 15, 0)));
  // A date after today: the previous year.
  ASSERT_EQ(listing_line_parse(line_with("-rw-------", "Dec 24 23:59", name), e), 0);
  // 24 December 2024 would lie ahead of the fixed June date.
  EXPECT_EQ(e.mtime, uint32_t(local(2023, 12, 24, 23, 59, 0)));
  // A time-of-day code carries the whole clock time with its fraction.
  ASSERT_EQ(listing_line_parse(line_with("-rw-------", "Jun 14 " + time_of_day_code(7, 8, 9, 1234), name), e), 0);
  EXPECT_EQ(e.mtime, uint32_t(local(2024, 6, 14, 7, 8, 9)));
  // 1234 ten-thousandths of a second are 123400000 ns.
  EXPECT_EQ(e.mtime_ns, 1234 * 100000);
  // The value 0 is midnight.
  ASSERT_EQ(listing_line_parse(line_with("-rw-------", "Jun 13 AAAAA", name), e), 0);
  EXPECT_EQ(e.mtime, uint32_t(local(2024, 6, 13, 0, 0, 0)));
  EXPECT_EQ(e.mtime_ns, 0);
}

// The fraction 456700000 ns is exactly 4567 ten-thousandths, the unit of the time code, so it can
// come back unchanged.
TEST_P(ListingLines, FormatThenParseRoundTrips) {
  struct Case {
    int64_t mtime;
    int32_t ns;
    bool exact_seconds;
  } cases[] = {
      {kNowMs / 1000 - 3600 * 30, 456700000, true},  // a day ago: the code keeps seconds and fraction
      {kNowMs / 1000 - 86400 * 40, 0, false},        // 40 days: hour and minute
      {kNowMs / 1000 - 86400 * 400, 0, false},       // over 180 days: the year
  };
  for (const auto& c : cases) {
    TarnelEntry e;
    e.name = "some_message_file_name.cms";
    e.owner = "user";
    e.group = "staff";
    e.mode = 0x8180;
    e.links = 1;
    e.size = 4242;
    e.priority = 4;
    e.mtime = static_cast<uint32_t>(c.mtime);
    e.mtime_ns = c.ns;
    std::string line;
    ASSERT_TRUE(listing_line_format(e, line, 3));
    EXPECT_TRUE(line.ends_with(".cms *[4]")) << line;
    TarnelEntry back;
    ASSERT_EQ(listing_line_parse(line, back), 0) << line;
    EXPECT_EQ(back.name, e.name);
    EXPECT_EQ(back.priority, 4);
    EXPECT_EQ(back.mode, e.mode);
    if (c.exact_seconds) {
      EXPECT_EQ(back.mtime, e.mtime) << line;
      EXPECT_EQ(back.mtime_ns, e.mtime_ns);
    } else {
      // The hour-and-minute form loses the seconds and the year form the whole time of day, so
      // just the local calendar day is compared.
      std::tm a{}, b{};
      platform::local_time(e.mtime, a);
      platform::local_time(back.mtime, b);
      EXPECT_EQ(a.tm_mday, b.tm_mday) << line;
      EXPECT_EQ(a.tm_mon, b.tm_mon);
      EXPECT_EQ(a.tm_year, b.tm_year);
    }
  }
  TarnelEntry odd;
  odd.mode = 0xA000;  // a link: no line
  std::string untouched = "keep";
  EXPECT_FALSE(listing_line_format(odd, untouched, 1));
  EXPECT_EQ(untouched, "keep");
}

INSTANTIATE_TEST_SUITE_P(Zones, ListingLines, ::testing::Values("UTC", "Europe/Berlin"));

TarnelList make_list(std::initializer_list<std::tuple<const char*, uint32_t, uint32_t>> items) {
  TarnelList l;
  for (auto [name, time, size] : items) {
    auto e = std::make_unique<TarnelEntry>();
    e->name = name;
    e->mtime = time;
    e->size = size;
    l.push_back(std::move(e));
  }
  return l;
}

std::string names(const TarnelList& l) {
  std::string s;
  for (const auto& e : l) s += e->name;
  return s;
}

// Keys are applied from left to right, so the last letter weighs most and earlier ones order its
// ties. "Ts" first gives b, c, a, d by time; size descending then gives a, b, c, d, with b and c
// (both 5) left in time order. An unknown letter such as "X" changes nothing.
TEST(ListingSort, KeyLetters) {
  struct Case {
    const char* keys;
    const char* order;
  } cases[] = {
      {"", "bcad"}, {"T", "bcad"}, {"t", "dacb"}, {"U", "abcd"}, {"N", "abcd"}, {"n", "dcba"},
      // the first key's gap sort does not keep equal keys in order: b and c swap
      {"S", "dcba"}, {"SN", "abcd"}, {"X", "abcd"}, {"XN", "abcd"}, {"s", "abcd"}, {"Ts", "abcd"},
  };
  for (const auto& c : cases) {
    // names a..d; times 3,1,2,4; sizes 9,5,5,1
    TarnelList l = make_list({{"a", 3, 9}, {"b", 1, 5}, {"c", 2, 5}, {"d", 4, 1}});
    ASSERT_EQ(listing_sort(l, c.keys), 0);
    EXPECT_EQ(names(l), c.order) << "keys " << c.keys;
  }
  // "SN": by name, and equal names by size.
  TarnelList dup = make_list({{"x", 0, 3}, {"y", 0, 1}, {"x", 0, 1}, {"y", 0, 2}});
  listing_sort(dup, "SN");
  std::string got;
  for (const auto& e : dup) got += e->name + std::to_string(e->size);
  EXPECT_EQ(got, "x1x3y1y2");
  // Names compare by byte value: upper case before lower, Cyrillic last.
  TarnelList bytes = make_list({{"\xE0", 0, 0}, {"b", 0, 0}, {"B", 0, 0}});
  // 0xE0 must count as 224; compared as a signed char it would be negative and come before "B".
  listing_sort(bytes, "N");
  EXPECT_EQ(names(bytes), "Bb\xE0");
}

TEST(ListingSort, AbortFlagStopsMoving) {
  // The list starts in reverse order, so a sort that moved entries despite the flag would change
  // it.
  TarnelList l = make_list({{"d", 0, 0}, {"c", 0, 0}, {"b", 0, 0}, {"a", 0, 0}});
  std::atomic<int> stop{1};
  listing_sort_ex(l, "N", &stop);
  EXPECT_EQ(names(l), "dcba");
}

}  // namespace
}  // namespace quenby
