// Time texts on the library's local-time scale, the daylight-saving
// adjustment, temporary names and the message pump.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <thread>

#include "core/message_pump.h"
#include "core/temp_name.h"
#include "core/time_text.h"
#include "platform/clock.h"
#include "platform/pump.h"
#include "platform/testing/test_support.h"

namespace {

using namespace quenby;

int64_t g_now_ms = 0;
int64_t fake_clock() { return g_now_ms; }

constexpr int64_t kJan2024 = 1704067200;   // 2024-01-01 00:00:00 UTC
constexpr int64_t kWinterNow = 1705320000;  // 2024-01-15 12:00 UTC
constexpr int64_t kSummerNow = 1720612800;  // 2024-07-10 12:00 UTC

// Runs with TZ set and the current time fixed; restores both.
class ZoneTest : public ::testing::Test {
 protected:
  void SetZone(const char* tz, int64_t now) {
    tz_.reset();
    tz_ = std::make_unique<testing_support::ScopedEnv>("TZ", tz);
    platform::reload_time_zone();
    g_now_ms = now * 1000;
    platform::set_clock_for_tests(fake_clock);
  }
  void TearDown() override {
    platform::set_clock_for_tests(nullptr);
    tz_.reset();
    platform::reload_time_zone();
  }
  std::unique_ptr<testing_support::ScopedEnv> tz_;
};

struct Zone {
  const char* tz;
  int64_t winter_offset, summer_offset;
  bool dst;
};
const Zone kZones[] = {{"UTC", 0, 0, false},
                       {"Europe/Moscow", 10800, 10800, false},
                       {"Europe/Berlin", 3600, 7200, true},
                       {"Asia/Omsk", 21600, 21600, false}};

TEST_F(ZoneTest, TextsRoundTripThroughTheYearInEveryZone) {
  for (const Zone& z : kZones) {
    for (int64_t now : {kWinterNow, kSummerNow}) {
      SetZone(z.tz, now);
      const int64_t offset = now == kWinterNow ? z.winter_offset : z.summer_offset;
      ASSERT_EQ(platform::current_utc_offset(), offset) << z.tz;
      // Every hour of the year, plus odd seconds, on both sides of the
      // daylight-saving changes (2024-03-31 and 2024-10-27).
      for (int64_t t = kJan2024; t < kJan2024 + 366 * 86400; t += 3600 + 7) {
        const std::string g = time64_to_generalized(t);
        ASSERT_EQ(asn1_time_to_time64(g), t) << z.tz << " " << g;
        ASSERT_EQ(asn1_time_to_time64(g.substr(0, 14)), t) << z.tz << " " << g;
        ASSERT_EQ(asn1_time_to_time64(time64_to_utctime(t)), t) << z.tz << " " << g;
        // The local fields are the UTC fields of t moved by the present offset.
        ASSERT_EQ(g, time64_to_generalized_utc(t + offset));
        // The UTC text read as local is the adjusted time.
        ASSERT_EQ(asn1_time_to_time64(time64_to_generalized_utc(t)), t - offset);
      }
      for (int64_t t : {int64_t(1711846800 - 1), int64_t(1711846800), int64_t(1729990800 - 1), int64_t(1729990800)}) {
        EXPECT_EQ(asn1_time_to_time64(time64_to_generalized(t)), t) << z.tz;
      }
      // The long form reads the same fields.
      const std::string g = time64_to_generalized(1718000000);
      const std::string long_form = g.substr(0, 4) + "-" + g.substr(4, 2) + "-" + g.substr(6, 2) + " " +
                                    g.substr(8, 2) + ":" + g.substr(10, 2) + ":" + g.substr(12, 2);
      EXPECT_EQ(asn1_time_to_time64(long_form), 1718000000) << long_form;
    }
  }
}

TEST_F(ZoneTest, DstAdjustMovesNowOntoTheTextScale) {
  for (const Zone& z : kZones) {
    for (int64_t now : {kWinterNow, kSummerNow}) {
      SetZone(z.tz, now);
      EXPECT_EQ(platform::zone_has_dst(), z.dst) << z.tz;
      const int64_t offset = now == kWinterNow ? z.winter_offset : z.summer_offset;
      for (int64_t t = kJan2024; t < kJan2024 + 366 * 86400; t += 86400 / 3 + 1) {
        const int64_t adjusted = time64_dst_adjust(t);
        // The correction is at most an hour, only strictly inside the fixed
        // window from the last Sunday of March 02:00 to the last Sunday of
        // October 03:00 (2024-03-31 and 2024-10-27, local scale).
        const int64_t correction = (t - offset) - adjusted;
        ASSERT_TRUE(correction == 0 || correction == 3600) << z.tz << " " << t;
        if (correction) {
          const int64_t local = t;  // the window is read on the local scale of the texts
          EXPECT_GT(local, *asn1_time_to_time64("20240331020000Z"));
          EXPECT_LT(local, *asn1_time_to_time64("20241027030000Z"));
        }
        // A certificate time equal to the present UTC fields compares equal.
        ASSERT_EQ(asn1_time_to_time64(time64_to_generalized_utc(t)), adjusted + correction) << z.tz;
      }
    }
  }
  SetZone("Asia/Omsk", kSummerNow);
  EXPECT_EQ(time64_dst_adjust(kSummerNow), kSummerNow - 21600);
}

TEST_F(ZoneTest, ReadingRules) {
  SetZone("UTC", kWinterNow);
  struct Case {
    const char* text;
    std::optional<int64_t> expect;
  } cases[] = {
      {"700101000000Z", 0},
      {"700101000000", 0},
      {"19700101000000Z", 0},
      {"1970-01-01 00:00:01", 1},
      {"1970- 1- 1  0: 0: 2", 2},  // space-padded fields, as "%2d" writes them
      {"491231235959Z", 2524607999},    // 49: 2049
      {"500101000000Z", -631152000},    // 50: 1950
      {"050615000000Z", 1118793600},
      {"20240229120000Z", 1709208000},
      // Fields are not range-checked: month 13 runs into the next year; the
      // text then prints back differently and the result moves by an hour.
      {"20231301000000Z", 1704067200 - 3600},
      {"20240101240000Z", 1704153600 - 3600},
      {"", std::nullopt},
      {"24010100000", std::nullopt},
      {"20240101000000.5", std::nullopt},      // fraction
      {"240101000000+0300", std::nullopt},     // offset
      {"20240101000000+0300", std::nullopt},   // offset, 19 characters
      {"2401010000001", std::nullopt},         // 13th character not Z
      {"2024010100000Z", std::nullopt},        // 14 characters with a Z
      {"2024O101000000Z", std::nullopt},
      {"2024-01-01T00:00:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(asn1_time_to_time64(c.text), c.expect) << c.text;
}

TEST_F(ZoneTest, WritingAndCalendarFields) {
  SetZone("Asia/Omsk", kWinterNow);
  const int64_t t2005 = 1118793600;  // 2005-06-15 00:00 UTC
  EXPECT_EQ(time64_to_utctime(t2005), "050615060000Z");
  EXPECT_EQ(time64_to_generalized(t2005), "20050615060000Z");
  EXPECT_EQ(time64_to_generalized_utc(t2005), "20050615000000Z");

  std::tm tm{};
  ASSERT_TRUE(time64_to_tm(false, 1735689599, &tm));  // 2024-12-31 23:59:59 UTC
  EXPECT_EQ(tm.tm_year, 124);
  EXPECT_EQ(tm.tm_mon, 11);
  EXPECT_EQ(tm.tm_mday, 31);
  EXPECT_EQ(tm.tm_yday, 366);  // counted from 1
  EXPECT_EQ(tm.tm_wday, 2);    // Tuesday
  EXPECT_EQ(tm.tm_isdst, -1);
  ASSERT_TRUE(time64_to_tm(true, 1735689599, &tm));
  EXPECT_EQ(tm.tm_year, 125);
  EXPECT_EQ(tm.tm_yday, 1);
  EXPECT_EQ(tm.tm_hour, 5);
  EXPECT_EQ(tm.tm_wday, 3);
  ASSERT_TRUE(time64_to_tm(false, -86400, &tm));  // 1969-12-31, Wednesday
  EXPECT_EQ(tm.tm_wday, 3);
  EXPECT_FALSE(time64_to_tm(false, 0, nullptr));
  EXPECT_FALSE(time64_to_tm(false, -11644473601, &tm));  // before 1601
  EXPECT_TRUE(time64_to_tm(false, -11644473600, &tm));

  // A year past 9999 gives no text instead of a longer one.
  EXPECT_EQ(time64_to_generalized_utc(253402300799), "99991231235959Z");
  EXPECT_EQ(time64_to_generalized_utc(253402300800), "");
  EXPECT_EQ(time64_to_utctime(253402300800), "");
  EXPECT_EQ(time64_to_generalized(INT64_MAX), "");
  EXPECT_EQ(time64_to_generalized(INT64_MIN), "");
  EXPECT_TRUE(asn1_time_to_time64("99999999999999Z").has_value());
}

TEST(TempName, FormatAndUniqueness) {
  g_now_ms = 1700000000123;
  platform::set_clock_for_tests(fake_clock);
  const std::string a = make_temp_name(), b = make_temp_name();
  platform::set_clock_for_tests(nullptr);
  const std::regex form("~1700000000-123-" + std::to_string(getpid()) + R"(-\d+-(\d+)\.tmp)");
  std::smatch ma, mb;
  ASSERT_TRUE(std::regex_match(a, ma, form)) << a;
  ASSERT_TRUE(std::regex_match(b, mb, form)) << b;
  EXPECT_EQ(std::stoi(mb[1]), std::stoi(ma[1]) + 1);

  std::vector<std::set<std::string>> names(4);
  std::vector<std::thread> threads;
  for (auto& set : names)
    threads.emplace_back([&set] {
      for (int i = 0; i < 1000; ++i) set.insert(make_temp_name());
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (auto& set : names) all.insert(set.begin(), set.end());
  EXPECT_EQ(all.size(), 4000u);
}

TEST(TempName, FilesAreCreatedExclusivelyAndPrivately) {
  testing_support::TempDir dir;
  TempFile a = TempFile::create(dir.path());
  TempFile b = TempFile::create(dir.path());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.path(), b.path());
  EXPECT_EQ(a.path().parent_path(), dir.path());
  struct stat st {};
  ASSERT_EQ(stat(a.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(write(a.fd(), "x", 1), 1);
  a.close();
  EXPECT_FALSE(a.ok());

  TempFile missing = TempFile::create(dir.path() / "no-such-folder");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), ENOENT);
}

int g_pumps = 0;
void count_pump() { ++g_pumps; }

TEST(MessagePump, RunsTheHostHookWhenSet) {
  g_pumps = 0;
  pump_messages();
  platform::set_message_pump(count_pump);
  pump_messages();
  pump_messages();
  platform::set_message_pump(nullptr);
  pump_messages();
  EXPECT_EQ(g_pumps, 2);
}

}  // namespace
