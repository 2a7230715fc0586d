/*
 * Runs the logger from start to close against a built module and a temporary work folder, then
 * compares the files it leaves with exact text. A test starts the host, sends messages through
 * LogMessage and closes the host before it looks at the disk. The settings in world_ are shared
 * with the logger, so a test changes its behaviour by changing a field there.
 */
#include "foundation/logger_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/logger.h"
#include "foundation/servs.h"
#include "foundation/testing/logger_testing.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using logger_testing::FixedLogWorld;
using testing_support::TempDir;

namespace {

// The built application folder in the programs' form, ending with "\".
std::string app_dir_text() { return platform::program_name(testing_support::app_dir()) + "\\"; }

class LoggerServiceTest : public ::testing::Test {
 protected:
  // Points the logger at the temporary folder, so that day_log() and debug_log() look where the
  // records land.
  void SetUp() override { world_.settings.work_dir = platform::program_name(work_.path()) + "\\"; }
  fs::path day_log() const { return work_.path() / "data/logs/20261216/Pelmora 5/Pelmora 5.txt"; }
  fs::path debug_log() const { return work_.path() / "data/debug_logs/20261216/Pelmora 5/Pelmora 5.txt"; }

  TempDir work_;
  FixedLogWorld world_;
};

TEST_F(LoggerServiceTest, LinesLandInTheDayFileThroughTheBuiltModule) {
  auto servs = StartLogger(app_dir_text(), world_.settings.work_dir);
  ASSERT_EQ(servs->Count(), 1);
  EXPECT_EQ(LoggerHost(), servs.get());
  LogMessage(false, 'I', 256, "hello %d", 5);
  LogMessage(false, 'D', 256, "hidden debug");
  // The switch takes effect on the next message: the 'D' line before it reaches neither file, the
  // one after it reaches the debug file.
  world_.settings.debug = true;
  LogMessage(false, 'D', 256, "shown debug");
  // CR and LF each come out as one space, so text inside a message cannot begin a log line of its
  // own.
  LogMessage(false, 'E', 256, "%s", "forged\r\n12:00:00 I 2026-12-16 line");
  LogMessage(false, 'I', 256, "%s", "Привет");
  CloseLogger(servs, std::chrono::milliseconds(0));
  EXPECT_EQ(servs, nullptr);
  EXPECT_EQ(LoggerHost(), nullptr);

  EXPECT_EQ(testing_support::read_file(day_log()),
            "12:00:00 I 2026-12-16 hello 5\n"
            "12:00:00 E 2026-12-16 forged  12:00:00 I 2026-12-16 line\n" +
                std::string(reinterpret_cast<const char*>(u8"12:00:00 I 2026-12-16 Привет\n")));
  EXPECT_EQ(testing_support::read_file(debug_log()), "12:00:00 D 2026-12-16 shown debug\n");

  LogMessage(false, 'I', 256, "after close");  // dropped
  EXPECT_EQ(testing_support::read_file(day_log()).find("after close"), std::string::npos);
}

TEST_F(LoggerServiceTest, WithoutTheModuleRecordsAreDropped) {
  TempDir empty_app;
  auto servs = StartLogger(platform::program_name(empty_app.path()) + "\\", world_.settings.work_dir);
  // A failed load still returns a host, only with no module in it.
  EXPECT_EQ(servs->Count(), 0);
  LogMessage(false, 'I', 256, "nowhere");
  CloseLogger(servs, std::chrono::milliseconds(0));
  EXPECT_FALSE(fs::exists(work_.path() / "data"));
}

}  // namespace
