/*
 * Checks the day log by reading back the files it writes. The fixture points the log at a
 * temporary folder, fixes the time zone to UTC and replaces the clock, so the file name and the
 * time in each line are known exactly. SetClock has to come before the first message of a test, or
 * the line would land in the file of the real day.
 */
#include "archiver/engine/arch_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace archiver {
namespace {

using testing_support::read_file;

// Global because the clock function captures nothing, and atomic because the logging threads read
// it.
std::atomic<int64_t> g_now_ms{0};

class ArchLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The TZ member is already set when SetUp runs, so this reload makes UTC take effect.
    platform::reload_time_zone();
    ArchLogSetFolder(program_.path());
  }
  void TearDown() override {
    platform::set_clock_for_tests(nullptr);
    platform::reload_time_zone();
  }
  static void SetClock(int64_t seconds) {
    g_now_ms = seconds * 1000;
    platform::set_clock_for_tests([] { return g_now_ms.load(); });
  }
  std::filesystem::path Logs() const { return program_.path() / "logs"; }

  testing_support::ScopedEnv tz_{"TZ", "UTC"};
  testing_support::TempDir program_;
};

// Splits a day file into lines; every line must end with CR LF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      // A non-fatal failure, since the fatal assertions can only be used in functions returning
      // void. The lines split so far are still returned.
      ADD_FAILURE() << "line without CR LF at " << at;
      break;
    }
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

TEST_F(ArchLog, FirstLineAfterMidnightOpensTheNewDaysFile) {
  SetClock(1777593599);  // 2026-04-30 23:59:59 UTC
  ASSERT_FALSE(std::filesystem::exists(Logs()));
  ArchLogMessage('I', "before %s", "midnight");
  // One second later is midnight in UTC, so the very next message must go to a new file and leave
  // the old one as it was.
  SetClock(1777593600);
  ArchLogMessage('E', "after midnight %d", 1);
  EXPECT_EQ(read_file(Logs() / "2026-04-30.log"), "2026-04-30 23:59:59 before midnight\r\n");
  EXPECT_EQ(read_file(Logs() / "2026-05-01.log"), "2026-05-01 00:00:00 after midnight 1\r\n");
  ArchLogWrite("plain text");
  EXPECT_EQ(read_file(Logs() / "2026-05-01.log"),
            "2026-05-01 00:00:00 after midnight 1\r\n2026-05-01 00:00:00 plain text\r\n");
}

TEST_F(ArchLog, LongMessageIsWrittenWhole) {
  SetClock(1777593600);
  // Far longer than a usual fixed buffer, to show that the text is measured before it is
  // formatted.
  const std::string long_text(5000, 'x');
  ArchLogMessage('I', "[%s]", long_text.c_str());
  EXPECT_EQ(read_file(Logs() / "2026-05-01.log"), "2026-05-01 00:00:00 [" + long_text + "]\r\n");
}

TEST_F(ArchLog, UnwritableLogsFolderLosesLinesQuietly) {
  SetClock(1777593600);
  // A file where the folder should be: nothing can be created under it.
  testing_support::write_file(Logs(), "not a folder");
  // With a plain file in its place the folder can't be made and opening a file below it fails,
  // which must neither throw nor touch that file.
  EXPECT_NO_THROW(ArchLogMessage('E', "lost %d", 1));
  EXPECT_EQ(read_file(Logs()), "not a folder");
  if (::geteuid() != 0) {  // a read-only folder stops only other users than root
    std::filesystem::remove(Logs());
    // The second way to fail: the folder exists but lacks write permission, so the day file can't
    // be created. The permission is given back afterwards so that the folder can be removed.
    std::filesystem::create_directory(Logs());
    ::chmod(Logs().c_str(), 0500);
    EXPECT_NO_THROW(ArchLogMessage('E', "lost %d", 2));
    EXPECT_FALSE(std::filesystem::exists(Logs() / "2026-05-01.log"));
    ::chmod(Logs().c_str(), 0700);
  }
  // The parent of the logs folder is not made either: only one level.
  ArchLogSetFolder(program_.path() / "missing" / "deeper");
  ArchLogMessage('I', "lost %d", 3);
  EXPECT_FALSE(std::filesystem::exists(program_.path() / "missing"));
}

TEST_F(ArchLog, LinesOfManyThreadsStayWhole) {
  SetClock(1777593600);
  constexpr int kThreads = 8, kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) ArchLogMessage(i % 2 ? 'I' : 'E', "thread %d line %d %s", t, i, "end");
    });
  for (auto& th : threads) th.join();
  const auto lines = Lines(read_file(Logs() / "2026-05-01.log"));
  // 8 threads with 1000 lines each must give 8000 lines; a torn or merged line would also fail the
  // pattern below.
  ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
  const std::regex shape(R"(2026-05-01 00:00:00 thread (\d) line (\d+) end)");
  // A set of thread and line numbers: 8000 different pairs among 8000 lines mean that none was
  // lost or written twice.
  std::set<std::pair<int, int>> seen;
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    seen.emplace(std::stoi(m[1]), std::stoi(m[2]));
  }
  EXPECT_EQ(seen.size(), size_t{kThreads * kLines});
}

TEST_F(ArchLog, MemoryReportHasItsSixLines) {
  SetClock(1777593600);
  const std::string program = platform::program_folder(program_.path()) + "PelmoraArchiver";
  LogMemoryReport(program.c_str());
  const auto lines = Lines(read_file(Logs() / "2026-05-01.log"));
  const char* const starts[] = {
      ">>>>>     Память занимаемая процессом ", ">>>>>     Доступно ",      ">>>>>     Всего физ. ОП ",
      ">>>>>     Доступно физ. ОП ",           ">>>>>     Всего виртуальная ", ">>>>>     Доступно виртуальная ",
  };
  ASSERT_EQ(lines.size(), std::size(starts));
  std::vector<double> figures;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Skips the date and time: 10 + 1 + 8 + 1 = 20 characters.
    const std::string text = lines[i].substr(20);
    ASSERT_EQ(text.rfind(starts[i], 0), 0u) << platform::cp1251_to_utf8(text);
    double v = -1;
    // The figure follows directly after the fixed start, so its length gives the place to read
    // from.
    ASSERT_EQ(std::sscanf(text.c_str() + std::string(starts[i]).size(), "%lf", &v), 1);
    figures.push_back(v);
  }
  // The volume: available, then the total, of a real disk.
  double total = 0;
  const std::string disk = lines[1];
  // The second line holds two figures. The loop has read the available space, and the total is
  // found behind the word between them.
  ASSERT_EQ(std::sscanf(disk.c_str() + disk.find(" из ") + std::string(" из ").size(), "%lf", &total), 1);
  EXPECT_GT(total, 0);
  // Free amounts are compared with their totals and not with fixed numbers, since they depend on
  // the machine.
  EXPECT_LE(figures[1], total);
  EXPECT_GT(figures[0], 0);                 // resident size
  EXPECT_GT(figures[2], 0);                 // physical memory
  EXPECT_LE(figures[3], figures[2]);
  EXPECT_GT(figures[4], 0);                 // address space
  EXPECT_LE(figures[5], figures[4]);
}

}  // namespace
}  // namespace archiver
