/*
 * Runs the traffic journal on real files under a test work folder, with the clock pinned to a
 * second that the tests can move, so file names and line stamps are known in advance. Some tests
 * write through TTraffic and compare the day file byte for byte; others lay out journal files by
 * hand and collect what the readers deliver in a RowList. The clock has to be set before a
 * TTraffic is built, because its constructor chooses the day file. The line parser and the month
 * strip are also fed values directly, without a journal file.
 */
#include "foundation/traffic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/testing/db_testing.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// 2026-12-16 09:05:07 UTC (the tests run with TZ=UTC).
constexpr int64_t kMorning = 1797411907;
int64_t g_now = kMorning;
// The clock hook takes milliseconds, while g_now and the dates given to ShowDay and ShowMonth are
// seconds, hence the factor.
int64_t TestClock() { return g_now * 1000; }

class RowList : public ITrafficView {
 public:
  // Counting the calls lets a test tell one clear from several, which an empty list alone would
  // not show.
  void ClearRows() override {
    rows.clear();
    ++clears;
  }
  void AddRow(const TrafficRow& row) override { rows.push_back(row); }
  std::vector<TrafficRow> rows;
  int clears = 0;
};

class Strip : public ITrafficStrip {
 public:
  void ShowTrafficStrip(const std::string& u, bool on, const std::string& l) override {
    used = u;
    limit_on = on;
    limit = l;
  }
  std::string used, limit;
  bool limit_on = true;
};

class TrafficTest : public ::testing::Test {
 protected:
  // The world member is already built when this body runs, and the destructor's body puts the real
  // clock back before world is torn down. Resetting g_now here keeps a test that moves it from
  // shifting the next one.
  TrafficTest() {
    g_now = kMorning;
    platform::set_clock_for_tests(TestClock);
  }
  ~TrafficTest() override { platform::set_clock_for_tests(nullptr); }

  // The folder in the programs' form, with backslashes, as TTraffic takes it; Dir() is the same
  // place as a disk path for direct file access.
  std::string Folder() { return world.reg().workDir + "data\\traffic"; }
  fs::path Dir() const { return world.work() / "data" / "traffic"; }
  // Needs the whole log line to match. It searches everything logged so far in this world, not
  // just the last line.
  bool Logged(const std::string& text) const {
    const auto lines = world.lines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }

  db_testing::DbWorld world;
};

TEST_F(TrafficTest, WriteAppendsTheDatedLineWithCrLf) {
  TTraffic traffic(Folder());
  const std::string text = TrafficOutText({"C=KZ;O=Org;CN=User"}, 1024, "msg.cms");
  EXPECT_EQ(text, "O [C=KZ;O=Org;CN=User]\t1024\tmsg.cms");
  EXPECT_EQ(traffic.Write(text), 0);
  // An "F" line has no users and no size but keeps both tabs, so the name still lands in the third
  // field.
  EXPECT_EQ(traffic.Write(TrafficFileText("att.txt")), 0);
  EXPECT_EQ(read_file(Dir() / "2026-12-16.log"),
            "2026-12-16 09:05:07 O [C=KZ;O=Org;CN=User]\t1024\tmsg.cms\r\n"
            "2026-12-16 09:05:07 F \t\tatt.txt\r\n");
  EXPECT_TRUE(Logged("Трафик:Write() Данные записаны"));
  EXPECT_EQ(TrafficInText("C=KZ;O=Org;CN=Peer", 2048, "CONFIRMATION"), "I [C=KZ;O=Org;CN=Peer]\t2048\tCONFIRMATION");
  EXPECT_EQ(TrafficOutText({"C=A", "C=B"}, 5, "REQUEST"), "O [C=A][C=B]\t5\tREQUEST");
}

TEST_F(TrafficTest, ForgedNamesStayInTheirField) {
  TTraffic traffic(Folder());
  // A DN and a file name from a peer try to add columns, a line and a size.
  ASSERT_EQ(traffic.Write(TrafficInText("C=KZ;CN=X\t99999999\tfake\r\n2026-12-16 09:05:07 I [Y]", 10, "a\tb\nc")), 0);
  // Raw texts lose every control byte but TAB.
  ASSERT_EQ(traffic.Write("O [Z]\t1\tname\rmore\x01"), 0);
  // Two writes must give exactly two line feeds, or a name has managed to start a line of its own.
  const std::string bytes = read_file(Dir() / "2026-12-16.log");
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2);
  RowList view;
  traffic.ShowDay(view, kMorning);
  ASSERT_EQ(view.rows.size(), 4u);
  // Each control byte becomes one blank, so the CR LF inside the name leaves two blanks in a row.
  // The forged 99999999 stays inside the users field, and the size below is the real 10.
  EXPECT_EQ(view.rows[0].users, "[C=KZ;CN=X 99999999 fake  2026-12-16 09:05:07 I [Y]]");
  EXPECT_EQ(view.rows[0].size, "10");
  EXPECT_EQ(view.rows[0].name, "a b c");
  EXPECT_EQ(view.rows[1].name, "name more ");
  EXPECT_EQ(view.rows[2].size, "0.00 Мб.");  // 10 bytes received
  EXPECT_EQ(view.rows[3].size, "0.00 Мб.");
}

TEST_F(TrafficTest, DayViewRowsImagesAndTotals) {
  fs::create_directories(Dir());
  // Line ends are mixed on purpose. The last "F" line has a name that looks like a number: counted
  // as a size, 99999 would turn the received total into 1.10 or the sent one into 0.60.
  write_file(Dir() / "2026-12-16.log",
             "2026-12-16 08:00:00 I [C=KZ;O=Org;CN=A]\t1048576\tin.cms\r\n"
             "2026-12-16 08:00:01 F \t\tletter.doc\r\n"
             "2026-12-16 08:10:00 O [C=KZ;O=Org;CN=B][C=KZ;O=Org;CN=C]\t524288\tout.cms\n"
             "2026-12-16 08:11:00 F \t\t99999\n");
  TTraffic traffic(Folder());
  RowList view;
  view.rows.push_back({});  // cleared first
  traffic.ShowDay(view, kMorning);
  EXPECT_EQ(view.clears, 1);
  // Four journal lines, then the received total, then the sent total.
  ASSERT_EQ(view.rows.size(), 6u);
  EXPECT_EQ(view.rows[0].date, "2026-12-16");
  EXPECT_EQ(view.rows[0].time, "08:00:00");
  EXPECT_EQ(view.rows[0].users, "[C=KZ;O=Org;CN=A]");
  EXPECT_EQ(view.rows[0].size, "1048576");
  EXPECT_EQ(view.rows[0].name, "in.cms");
  EXPECT_EQ(view.rows[0].image, 0);
  EXPECT_EQ(view.rows[1].users, "");
  EXPECT_EQ(view.rows[1].size, "");
  EXPECT_EQ(view.rows[1].image, 2);
  EXPECT_EQ(view.rows[2].image, 1);
  EXPECT_EQ(view.rows[2].users, "[C=KZ;O=Org;CN=B][C=KZ;O=Org;CN=C]");
  EXPECT_EQ(view.rows[0].kind, 0);
  const TrafficRow& in = view.rows[4];
  const TrafficRow& out = view.rows[5];
  EXPECT_EQ(in.date, "Всего принято");
  // 1048576 bytes divided by 1048576 give 1.00; the 524288 bytes sent give 0.50.
  EXPECT_EQ(in.size, "1.00 Мб.");
  EXPECT_EQ(in.image, 0);
  EXPECT_EQ(in.kind, 1);
  EXPECT_EQ(out.date, "Всего отправлено");
  EXPECT_EQ(out.size, "0.50 Мб.");
  EXPECT_EQ(out.image, 1);
  EXPECT_EQ(out.kind, 2);
  EXPECT_TRUE(in.time.empty() && in.users.empty() && in.name.empty());

  // A day without a file: only the totals.
  traffic.ShowDay(view, kMorning + 86400);
  ASSERT_EQ(view.rows.size(), 2u);
  EXPECT_EQ(view.rows[0].size, "0.00 Мб.");
  EXPECT_EQ(view.rows[1].size, "0.00 Мб.");
}

TEST_F(TrafficTest, MonthAndIntervalChooseTheirFiles) {
  fs::create_directories(Dir());
  // The 2027 file shares its month with two others, so ShowMonth has to compare the year as well.
  for (const char* day : {"2026-11-30", "2026-12-01", "2026-12-02", "2027-12-01"})
    write_file(Dir() / (std::string(day) + ".log"), std::string(day) + " 10:00:00 O [C=X]\t1\tm.cms\r\n");
  write_file(Dir() / "notadate.log", "2026-12-01 10:00:00 O [C=X]\t7\tbad.cms\r\n");
  // This date lies inside the interval asked for below, so only the file's ending keeps it out.
  write_file(Dir() / "2026-12-31.log.old", "2026-12-31 10:00:00 O [C=X]\t7\told.cms\r\n");
  write_file(Dir() / "2026-13-01.log", "2026-13-01 10:00:00 O [C=X]\t7\tbad.cms\r\n");
  TTraffic traffic(Folder());
  // Leaves out the two total rows and keeps the view's order, so the comparisons also check that
  // days come in ascending order.
  auto dates = [](const RowList& v) {
    std::vector<std::string> d;
    for (const auto& r : v.rows)
      if (r.kind == 0) d.push_back(r.date);
    return d;
  };
  RowList view;
  traffic.ShowInterval(view, "2026-12-01", "2026-12-01");
  EXPECT_EQ(dates(view), std::vector<std::string>{"2026-12-01"});
  traffic.ShowInterval(view, "2026-11-01", "2026-12-31");
  EXPECT_EQ(dates(view), (std::vector<std::string>{"2026-11-30", "2026-12-01", "2026-12-02"}));
  EXPECT_EQ(view.rows.back().size, "0.00 Мб.");
  // A reversed or malformed interval chooses no files, yet the view is still cleared and given its
  // two totals.
  traffic.ShowInterval(view, "2026-12-02", "2026-12-01");  // start after end
  EXPECT_EQ(view.rows.size(), 2u);
  traffic.ShowInterval(view, "2026-12", "2026-12-31");  // not a date
  EXPECT_EQ(view.rows.size(), 2u);
  traffic.ShowMonth(view, kMorning);
  EXPECT_EQ(dates(view), (std::vector<std::string>{"2026-12-01", "2026-12-02"}));
}

TEST_F(TrafficTest, BackupRestoreAndRemove) {
  TTraffic traffic(Folder());
  // Having no backup is no error: Restore and RemoveBackup return 0 and only log it.
  EXPECT_EQ(traffic.Restore(), 0);
  EXPECT_TRUE(Logged("Трафик:Restore() Резервная копия не найдена"));
  EXPECT_EQ(traffic.RemoveBackup(), 0);
  EXPECT_TRUE(Logged("Трафик:RemoveBackup() Резервная копия не найдена"));

  // The first backup of the day makes the day file (empty) and copies it.
  ASSERT_EQ(traffic.Backup(), 0);
  EXPECT_TRUE(Logged("Трафик:Backup() Резервная копия сохранена"));
  EXPECT_EQ(read_file(Dir() / "2026-12-16.log"), "");
  ASSERT_EQ(traffic.Write(TrafficOutText({"C=A"}, 1, "kept.cms")), 0);
  ASSERT_EQ(traffic.Backup(), 0);
  ASSERT_EQ(traffic.Write(TrafficOutText({"C=A"}, 2, "failed.cms")), 0);
  // The second backup replaced the empty first one, so the restored file holds kept.cms and loses
  // failed.cms, which was written after the copy.
  ASSERT_EQ(traffic.Restore(), 0);
  EXPECT_TRUE(Logged("Трафик:Restore() Резервная копия восстановлена"));
  const std::string kept = "2026-12-16 09:05:07 O [C=A]\t1\tkept.cms\r\n";
  EXPECT_EQ(read_file(Dir() / "2026-12-16.log"), kept);
  // Restore leaves the backup in place, so there is still a file to remove here.
  ASSERT_EQ(traffic.RemoveBackup(), 0);
  EXPECT_TRUE(Logged("Трафик:RemoveBackup() Резервная копия удалена"));
  EXPECT_FALSE(fs::exists(Dir() / "traf.bkp"));
  // No temporary copies are left beside them.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Dir())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(TrafficTest, WriteFailureIsReportedWithItsCode) {
  // The journal folder's place is taken by a file.
  write_file(Dir(), "not a folder");
  TTraffic traffic(Folder());
  // The exact code depends on the platform, so the test asks only that it is not 0 and that the
  // log shows the same number.
  const int rc = traffic.Write("O [C=A]\t1\tx.cms");
  EXPECT_NE(rc, 0);
  EXPECT_TRUE(Logged("Трафик:Write() Ошибка записи (" + std::to_string(rc) + ")"));
  EXPECT_NE(traffic.Backup(), 0);
}

TEST_F(TrafficTest, PastMidnightTheStartDaysFileGrows) {
  g_now = 1797465599;  // 2026-12-16 23:59:59
  TTraffic traffic(Folder());
  g_now += 6;  // 2026-12-17 00:00:05
  ASSERT_EQ(traffic.Write(TrafficInText("C=A", 3, "late.cms")), 0);
  // The file belongs to the day the object was built, but the stamp in the line is the time of
  // writing.
  EXPECT_EQ(read_file(Dir() / "2026-12-16.log"), "2026-12-17 00:00:05 I [C=A]\t3\tlate.cms\r\n");
  EXPECT_FALSE(fs::exists(Dir() / "2026-12-17.log"));
  ASSERT_EQ(traffic.Backup(), 0);
  EXPECT_EQ(read_file(Dir() / "traf.bkp"), read_file(Dir() / "2026-12-16.log"));
  RowList view;
  traffic.ShowMonth(view, g_now);
  ASSERT_EQ(view.rows.size(), 3u);
  EXPECT_EQ(view.rows[0].name, "late.cms");
}

TEST(TrafficJournalReader, LineEndsAndDamagedLines) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;
    double received;
  };
  const std::string i1 = "2026-12-16 08:00:00 I [C=A]\t100\tone";
  const std::string i2 = "2026-12-16 08:00:01 I [C=A]\t20\ttwo";
  // A line that is passed over adds neither a name nor bytes. The size "1e9" is different: its row
  // is shown but counts as 0, leaving only the 20 of the second line. 8589934592 is 2 to the power
  // 33, too large for a 32-bit sum but exact in a double.
  const Case cases[] = {
      {"CR LF", i1 + "\r\n" + i2 + "\r\n", {"one", "two"}, 120},
      {"LF", i1 + "\n" + i2 + "\n", {"one", "two"}, 120},
      {"lone CR", i1 + "\r" + i2 + "\r", {"one", "two"}, 120},
      {"last line without its end", i1 + "\r\n" + i2, {"one", "two"}, 120},
      {"cut short", i1 + "\r\n2026-12-16 08:0", {"one"}, 100},
      {"no tabs", "2026-12-16 08:00:00 I [C=A] 100 x\n" + i2 + "\n", {"two"}, 20},
      {"blank lines", "\n\r\n" + i1 + "\n\n", {"one"}, 100},
      {"size not a number", "2026-12-16 08:00:00 I [C=A]\t1e9\tx\n" + i2, {"x", "two"}, 20},
      {"size of 64 bits", "2026-12-16 08:00:00 I [C=A]\t8589934592\tbig\n", {"big"}, 8589934592.0},
  };
  for (const Case& c : cases) {
    RowList view;
    TrafficTotals totals;
    ReadTrafficJournal(c.bytes, view, totals);
    std::vector<std::string> names;
    for (const auto& r : view.rows) names.push_back(r.name);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(totals.received, c.received) << c.what;
    EXPECT_EQ(totals.sent, 0) << c.what;
  }
}

TEST_F(TrafficTest, MonthStripShowsUsedAndLimit) {
  Strip strip;
  TTraffic traffic(Folder(), &strip);
  std::array<double, 12> limit{};
  std::array<double, 12> used{};
  limit[11] = 100;
  used[11] = 1.5 * 1048576;
  // November's value must not show: the pinned clock is in December, which is index 11.
  used[10] = 99 * 1048576.0;
  traffic.ShowMonthTraffic(CurrentMonthTraffic(true, limit, used));  // December
  // Whole megabytes are cut, not rounded: 1.5 shows as "1".
  EXPECT_EQ(strip.used, "1");
  EXPECT_TRUE(strip.limit_on);
  EXPECT_EQ(strip.limit, "100");
  limit[11] = 12.5;
  // With the limit switched off the strip gets an empty text, although 12.5 is set.
  traffic.ShowMonthTraffic(CurrentMonthTraffic(false, limit, used));
  EXPECT_EQ(strip.used, "1");
  EXPECT_FALSE(strip.limit_on);
  EXPECT_EQ(strip.limit, "");
  // The strip shows the amount without its sign, so -3 megabytes become "3".
  traffic.ShowMonthTraffic({true, -3.0 * 1048576, 12.5});  // taken back below zero
  EXPECT_EQ(strip.used, "3");
  EXPECT_EQ(strip.limit, "12.5");
  // From the settings object.
  world.reg().TrafOut = true;
  world.reg().TrafLimit[11] = 50;
  // Seven bytes over two megabytes still show as "2".
  world.reg().TrafReal[11] = 2 * 1048576.0 + 7;
  traffic.ShowMonthTraffic();
  EXPECT_EQ(strip.used, "2");
  EXPECT_TRUE(strip.limit_on);
  EXPECT_EQ(strip.limit, "50");
}

}  // namespace
