/*
 * Checks the record reader, the line format and the path rules on records packed by hand, then
 * drives the built logger module through its exported functions. The fixture pins the zone to UTC,
 * so expected hours and day folders are fixed strings. The helper that packs records does no
 * checking, which lets the tests feed in bad names, oversized texts and cut-off data.
 */
#include "services/wlogger/log_record_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/service_module_abi.h"
#include "platform/clock.h"
#include "platform/modules.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

std::string record(uint32_t time, const std::string& folder, const std::string& app, const std::string& module,
                   const std::string& text, char level = 'I') {
  // The explicit length keeps the three zero bytes; without it the string would stop after the
  // first byte.
  std::string r("\x01\x00\x00\x00", 4);
  r += level;
  // Each cast keeps the low byte, so 0x6b227d40 is stored as 40 7d 22 6b.
  for (int i = 0; i < 4; ++i) r += static_cast<char>(time >> (8 * i));
  for (const std::string* s : {&folder, &app, &module, &text}) r += *s + '\0';
  return r;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Records read in UTC, so times of day and day folders are known.
class UtcZone : public ::testing::Test {
 protected:
  void SetUp() override {
    tz_.emplace("TZ", "UTC");
    platform::reload_time_zone();
  }
  void TearDown() override {
    // The variable must be back before the reload, or later tests would go on in UTC.
    tz_.reset();
    platform::reload_time_zone();
  }
  // Optional so that TearDown can end the override before it reloads the zone; a plain member
  // would be destroyed only after TearDown.
  std::optional<ScopedEnv> tz_;
};

TEST_F(UtcZone, ReadsTheFourTexts) {
  // 0x6b227d40 is 1797422400 seconds, noon UTC on 2026-12-16. The text opens with the same date to
  // show that it is passed on as plain text.
  const std::string r = record(0x6b227d40, "/w\\data\\logs\\", "Pelmora 5", "Mod", "2026-12-16 x", 'E');
  auto v = wlogger::ReadLogRecord(bytes(r), r.size());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->level, 'E');
  EXPECT_EQ(v->time, 0x6b227d40u);
  EXPECT_EQ(v->folder, "/w\\data\\logs\\");
  EXPECT_EQ(v->application, "Pelmora 5");
  EXPECT_EQ(v->module, "Mod");
  EXPECT_EQ(v->text, "2026-12-16 x");
  EXPECT_EQ(wlogger::FormatLogLine(*v), "12:00:00 E 2026-12-16 x\n");
  EXPECT_EQ(wlogger::LogFilePath(*v), fs::path("/w/data/logs/20261216/Pelmora 5/Mod.txt"));
}

TEST_F(UtcZone, RefusesBadRecords) {
  const std::string good = record(1, "/f\\", "A", "M", "t");
  std::string bad_mark = good;
  bad_mark[0] = 2;
  EXPECT_FALSE(wlogger::ReadLogRecord(bytes(bad_mark), bad_mark.size()));
  EXPECT_FALSE(wlogger::ReadLogRecord(nullptr, 100));
  // The record is 19 bytes: 9 of header, 4 for the folder and 2 for each other text. Even the
  // longest cut, 18 bytes, lacks the last text's closing zero.
  for (size_t n = 0; n < good.size(); ++n)  // every cut of the record
    EXPECT_FALSE(wlogger::ReadLogRecord(bytes(good), n)) << n;
  // Texts past the bound are not looked for.
  const std::string big = record(1, "/f\\", "A", "M", std::string(service_abi::kLogRecordMaxSize, 'x'));
  EXPECT_FALSE(wlogger::ReadLogRecord(bytes(big), big.size()));
}

TEST_F(UtcZone, TimePast2038ReadsUnsigned) {
  // The largest time falls on 2106-02-07 at 06:28:15; read as signed it would be -1, the last
  // second of 1969.
  const std::string r = record(0xFFFFFFFFu, "/f\\", "A", "M", "t");
  auto v = wlogger::ReadLogRecord(bytes(r), r.size());
  ASSERT_TRUE(v);
  EXPECT_EQ(wlogger::FormatLogLine(*v), "06:28:15 I t\n");
  EXPECT_EQ(wlogger::LogFilePath(*v), fs::path("/f/21060207/A/M.txt"));
}

TEST_F(UtcZone, TextCannotForgeLinesAndNamesStayInTheirFolder) {
  // The literal is split because "\x7fd" would be read as one hex escape. CR and LF give two
  // blanks, the tab and 0x7f one each, and 0xcf is a Cyrillic letter that takes two bytes in
  // UTF-8.
  const std::string r = record(0, "/f\\", "A", "M", "a\r\nb\tc\x7f" "d\xcf");
  auto v = wlogger::ReadLogRecord(bytes(r), r.size());
  ASSERT_TRUE(v);
  EXPECT_EQ(wlogger::FormatLogLine(*v), std::string("00:00:00 I a  b c d") + "\xd0\x9f" + "\n");

  struct Case {
    const char* folder;
    const char* app;
    const char* module;
  };
  const Case refused[] = {{"rel\\logs\\", "A", "M"}, {"", "A", "M"},      {"/f\\", "..", "M"},
                          {"/f\\", "A", "a/b"},      {"/f\\", "A\\B", "M"}, {"/f\\", "", "M"}};
  for (const Case& c : refused) {
    const std::string rr = record(0, c.folder, c.app, c.module, "t");
    auto vv = wlogger::ReadLogRecord(bytes(rr), rr.size());
    // The reader accepts all of these records; only the path step judges the names.
    ASSERT_TRUE(vv);
    EXPECT_FALSE(wlogger::LogFilePath(*vv)) << c.folder << " " << c.app << " " << c.module;
  }
}

// The built module through its two exports.
TEST_F(UtcZone, BuiltModuleStartsWritesAndStops) {
  platform::Module module;
  ASSERT_TRUE(module.load(testing_support::app_dir() / "lib" / "wlogger.srv")) << module.error();
  auto name = reinterpret_cast<NameServiceFn>(module.symbol("NameService"));
  auto call = reinterpret_cast<CallServiceFn>(module.symbol("CallService"));
  ASSERT_TRUE(name && call);
  EXPECT_STREQ(name(reinterpret_cast<void*>(call), module.native_handle(), "/x/wlogger.srv"), "LOGGER");

  TempDir dir;
  const std::string folder = dir.path().string() + "\\logs\\";
  const std::string r = record(0x6b227d40, folder, "App", "Mod", "line");
  EXPECT_EQ(call(1, 4025, 0, nullptr), 0);  // no start block
  LoggerStartInfo2 second{520, 0, "file:///"};
  LoggerStartInfo info{};
  info.second = &second;
  // The value returned here is the handle that the later calls must pass.
  const intptr_t instance = call(1, 4025, 0, &info);
  ASSERT_NE(instance, 0);
  // A handle that was never given out yields 0 and must leave no line; the file comparison at the
  // end would show one.
  EXPECT_EQ(call(instance + 1, 4029, 0, const_cast<char*>(r.data())), 0);  // not an instance
  EXPECT_EQ(call(instance, 4029, 0, const_cast<char*>(r.data())), 1);
  EXPECT_EQ(call(instance, 4029, 0, const_cast<char*>(r.data())), 1);
  EXPECT_EQ(call(instance, 4026, 0, nullptr), 1);
  // The same handle is refused once it has been stopped, so a repeated stop returns 0.
  EXPECT_EQ(call(instance, 4026, 0, nullptr), 0);
  // Exactly two lines: the second write was appended to the first instead of replacing it.
  EXPECT_EQ(testing_support::read_file(dir.path() / "logs/20261216/App/Mod.txt"),
            "12:00:00 I line\n12:00:00 I line\n");
}

}  // namespace
