/*
 * Checks the records that LogMessage and PostLogRecord hand to the host, with a capturing logger
 * in the module's place. A test sends a message and reads it back either as raw bytes through
 * records() or as separate fields through views(). The cases fix the byte layout, the length
 * limit, the warnings for bad arguments, the folder chosen by level and the silence without a
 * host.
 */
#include "foundation/logger.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/testing/logger_testing.h"

using logger_testing::CapturingLogger;
using logger_testing::FixedLogWorld;

namespace {

class LoggerTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the settings outlive the
  // capturing logger.
  FixedLogWorld world_;
  CapturingLogger log_;
};

std::string text_of(const wlogger::LogRecordView& r) { return std::string(r.text); }

TEST_F(LoggerTest, GoldenRecordBytes) {
  LogMessage(false, 'I', 256, "%s", "x");
  ASSERT_EQ(log_.records().size(), 1u);
  // The explicit length 9 keeps the zero bytes: a four-byte 1, the level letter, then the time
  // with its low byte first, 0x6b227d40 as 40 7d 22 6b. Four zero-terminated texts follow: folder,
  // application, module and dated message.
  std::string expected("\x01\x00\x00\x00I\x40\x7d\x22\x6b", 9);
  expected += std::string("W\\data\\logs\\") + '\0' + "Pelmora 5" + '\0' + "Pelmora 5" + '\0' + "2026-12-16 x" + '\0';
  const auto& r = log_.records()[0];
  EXPECT_EQ(std::string(r.begin(), r.end()), expected);

  std::vector<unsigned char> packed;
  EXPECT_EQ(PackLogRecord(0x6b227d40, "F", "Pelmora 5", "Pelmora 5", 'I', "2026-12-16 x", packed), 0);
  // The literal is split before "F" because F is a hex digit and would otherwise be read as part
  // of the \x6b escape.
  std::string golden("\x01\x00\x00\x00I\x40\x7d\x22\x6b" "F", 10);
  golden += std::string(1, '\0') + "Pelmora 5" + '\0' + "Pelmora 5" + '\0' + "2026-12-16 x" + '\0';
  EXPECT_EQ(std::string(packed.begin(), packed.end()), golden);
}

TEST_F(LoggerTest, TextOf532IsWholeAnd533IsCutAfterAWarning) {
  EXPECT_EQ(PostLogRecord("F\\", "App", "Mod", 'I', "%s", std::string(532, 'a').c_str()), 0);
  ASSERT_EQ(log_.views().size(), 1u);
  EXPECT_EQ(log_.views()[0].text.size(), 532u);
  log_.clear();

  // One character over the limit gives result 1 and two records: first a warning naming the length
  // 533, with the application also as its module, then the text as 528 characters plus "...", 531
  // in all.
  EXPECT_EQ(PostLogRecord("F\\", "App", "Mod", 'I', "%s", std::string(533, 'b').c_str()), 1);
  const auto v = log_.views();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].level, 'E');
  EXPECT_EQ(text_of(v[0]), "Ошибка записи в лог! Размер буфера [533]");
  EXPECT_EQ(v[0].application, "App");
  EXPECT_EQ(v[0].module, "App");
  EXPECT_EQ(v[0].folder, "F\\");
  EXPECT_EQ(v[1].level, 'I');
  EXPECT_EQ(v[1].module, "Mod");
  EXPECT_EQ(text_of(v[1]), std::string(528, 'b') + "...");
}

TEST_F(LoggerTest, DatedTextOf532ThroughLogMessage) {
  LogMessage(false, 'E', 1024, "%s", std::string(521, 'c').c_str());  // 11 + 521
  ASSERT_EQ(log_.views().size(), 1u);
  EXPECT_EQ(log_.views()[0].text.size(), 532u);
  log_.clear();
  // The date prefix "2026-12-16 " takes 11 characters of the limit, so 522 makes 533 and brings
  // the warning and the cut.
  LogMessage(false, 'E', 1024, "%s", std::string(522, 'c').c_str());
  ASSERT_EQ(log_.views().size(), 2u);
  EXPECT_EQ(text_of(log_.views()[1]).size(), 531u);
}

TEST_F(LoggerTest, MissingOrEmptyArgumentsSendAWarning) {
  EXPECT_EQ(PostLogRecord(nullptr, "App", "Mod", 'I', "%s", "t"), 1);
  // The result tells the two cases apart, 1 for the null folder and 2 for the empty module, while
  // the warning text is the same.
  EXPECT_EQ(PostLogRecord("F\\", "App", "", 'I', "%s", "t"), 2);
  const auto v = log_.views();
  ASSERT_EQ(v.size(), 2u);
  for (const auto& r : v) {
    EXPECT_EQ(r.level, 'E');
    EXPECT_EQ(text_of(r), "Ошибка записи в лог! Пустой параметр.");
    EXPECT_EQ(r.module, "App");
  }
}

TEST_F(LoggerTest, MessageIsCutToTheCallersSizeBeforeDating) {
  // Size 5 limits the message alone; the date is added afterwards and does not count towards it.
  LogMessage(false, 'I', 5, "%s", "abcdefghij");
  ASSERT_EQ(log_.views().size(), 1u);
  EXPECT_EQ(text_of(log_.views()[0]), "2026-12-16 abcde");
}

TEST_F(LoggerTest, FormatTextInsideAMessageStaysLiteral) {
  LogMessage(false, 'I', 256, "%s", "100% %s %d");
  ASSERT_EQ(log_.views().size(), 1u);
  EXPECT_EQ(text_of(log_.views()[0]), "2026-12-16 100% %s %d");
}

TEST_F(LoggerTest, LevelChoosesTheFolder) {
  LogMessage(false, 'D', 256, "debug off");
  EXPECT_TRUE(log_.views().empty());
  world_.settings.debug = true;
  LogMessage(false, 'D', 256, "debug on");
  LogMessage(false, 'Z', 256, "Busy=false 1");
  LogMessage(false, 'Q', 256, "other");
  const auto v = log_.views();
  // Four messages give three records, as the first was sent with debug off. A letter such as 'Q'
  // keeps its level and goes to the ordinary folder.
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].folder, "W\\data\\debug_logs\\");
  EXPECT_EQ(v[0].level, 'D');
  EXPECT_EQ(v[1].folder, "W\\data\\logs\\");
  EXPECT_EQ(v[1].level, 'Z');
  EXPECT_EQ(v[2].folder, "W\\data\\logs\\");
  EXPECT_EQ(v[2].level, 'Q');
}

TEST_F(LoggerTest, RecordsAreDroppedWithoutHostOrSettings) {
  SetLoggerHost(nullptr);
  LogMessage(false, 'I', 256, "no host");
  // Without a host the result is 0, the same as for a record that was sent.
  EXPECT_EQ(PostLogRecord("F\\", "A", "M", 'I', "%s", "no host"), 0);
  EXPECT_TRUE(log_.views().empty());
}

}  // namespace
