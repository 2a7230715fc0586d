/*
 * Opens the traffic window through the main window's menu action and compares its rows with
 * journal files written by the tests. Journal writes the log of one day, Open runs a test's steps
 * inside the modal window, and Rows turns the table into values that can be compared whole. The
 * date is pinned to 15 May 2026, so the day and month views give the same rows on any run. The
 * other tests cover a day without traffic, a refused opening and a missing window.
 */
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include "common/testing/gui_testing.h"
#include "foundation/settings.h"
#include "platform/testing/test_support.h"
#include "ui/frm_main.h"
#include "ui/frm_traffic.h"
#include "ui/testing/client_world.h"
#include "ui/testing/fixed_day.h"
#include "ui/testing/modal_testing.h"

namespace {

using client_testing::ClientWorld;
using client_testing::ScopedDay;
using client_testing::WhileModal;

// Holds what identifies a row in the comparisons. Time and user are left out and checked cell by
// cell in the first test.
struct Row {
  QString caption, size, name;
  int image, kind;
  bool operator==(const Row&) const = default;
};

// Lets GoogleTest print readable rows when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.caption.toStdString() << ", " << r.size.toStdString() << ", " << r.name.toStdString() << ", "
            << r.image << ", " << r.kind << "}";
}

std::vector<Row> Rows(const TfrmTraffic& f) {
  std::vector<Row> out;
  for (int r = 0; r < f.ListView1->rowCount(); ++r) {
    // The image and the kind are read from the first cell; AddRow stores the image only there.
    const QTableWidgetItem* c = f.ListView1->item(r, 0);
    out.push_back({c->text(), f.ListView1->item(r, 3)->text(), f.ListView1->item(r, 4)->text(),
                   c->data(TfrmTraffic::kImageRole).toInt(), c->data(TfrmTraffic::kKindRole).toInt()});
  }
  return out;
}

// The totals are ordinary table rows with their title in the date column, a size in megabytes and
// no file name.
Row Received(const QString& mb) { return {u"Всего принято"_qs, mb, {}, 0, 1}; }
Row Sent(const QString& mb) { return {u"Всего отправлено"_qs, mb, {}, 1, 2}; }

class TrafficViewer : public ::testing::Test {
 protected:
  void SetUp() override { viewer_.setObjectName(u"frmTraffic"_qs); }
  // A day's lines go into a file named after that day, such as 2026-05-15.log.
  void Journal(const std::string& day, const std::string& lines) {
    testing_support::write_file(world_.app() / "data" / "traffic" / (day + ".log"), lines);
  }
  void Open(const std::function<void(TfrmTraffic&)>& steps) {
    // Shows that the steps really ran; without it a window that did not open would let the test
    // pass with nothing checked.
    bool seen = false;
    WhileModal([&](QWidget* w) { steps(*qobject_cast<TfrmTraffic*>(w)); }, &seen);
    frm_.N51->trigger();
    EXPECT_TRUE(seen);
  }

  // Declared first, so the date is already fixed when the world and the forms are built, and is
  // released after they are gone.
  ScopedDay day_{2026, 5, 15};
  ClientWorld world_;
  Tfrm_main frm_;
  TfrmTraffic viewer_;
};

TEST_F(TrafficViewer, DayMonthAndIntervalWithTheirTotals) {
  // Received is 1048576 bytes, 1.00 in megabytes, and sent is 524288, 0.50. The F line has an
  // empty size. These lines end in CR LF and those of the other two days in LF alone; the expected
  // names are the same either way.
  Journal("2026-05-15",
          "2026-05-15 09:05:07 I [C=KZ;O=Org;CN=User]\t1048576\tin.cms\r\n"
          "2026-05-15 09:05:07 F \t\treport.txt\r\n"
          "2026-05-15 10:00:00 O [C=KZ;O=Org;CN=A][C=KZ;O=Org;CN=B]\t524288\tout.cms\r\n");
  Journal("2026-05-02", "2026-05-02 08:00:00 O [C=KZ;O=Org]\t1048576\tREQUEST\n");
  // The last day of April lies outside the current month, so this line may appear only in the
  // interval view.
  Journal("2026-04-30", "2026-04-30 08:00:00 I [C=KZ;O=Org]\t2097152\tCONFIRMATION\n");
  const Row in{u"2026-05-15"_qs, u"1048576"_qs, u"in.cms"_qs, 0, 0};
  const Row file{u"2026-05-15"_qs, {}, u"report.txt"_qs, 2, 0};
  const Row out{u"2026-05-15"_qs, u"524288"_qs, u"out.cms"_qs, 1, 0};
  const Row request{u"2026-05-02"_qs, u"1048576"_qs, u"REQUEST"_qs, 1, 0};
  const Row confirmation{u"2026-04-30"_qs, u"2097152"_qs, u"CONFIRMATION"_qs, 0, 0};
  Open([&](TfrmTraffic& v) {
    EXPECT_EQ(v.windowTitle(), u"Трафик"_qs);
    EXPECT_EQ(v.property("helpContext").toInt(), 128);
    EXPECT_TRUE(v.RadioButton2->isChecked());
    EXPECT_FALSE(v.DateTimePicker1->isEnabled());
    EXPECT_EQ(v.DateTimePicker1->date(), QDate(2026, 5, 15));
    // The attached file counts in neither total.
    EXPECT_EQ(Rows(v), (std::vector<Row>{in, file, out, Received(u"1.00 Мб."_qs), Sent(u"0.50 Мб."_qs)}));
    EXPECT_EQ(v.ListView1->item(0, 2)->text(), u"[C=KZ;O=Org;CN=User]"_qs);
    EXPECT_EQ(v.ListView1->item(0, 1)->text(), u"09:05:07"_qs);
    // The totals stand out; the journal lines do not.
    EXPECT_EQ(v.ListView1->item(3, 2)->background().color(), QColor(200, 246, 179));
    EXPECT_EQ(v.ListView1->item(4, 4)->background().color(), QColor(246, 179, 200));
    EXPECT_TRUE(v.ListView1->item(4, 0)->font().bold());
    EXPECT_EQ(v.ListView1->item(0, 0)->background().style(), Qt::NoBrush);
    EXPECT_FALSE(v.ListView1->item(0, 0)->font().bold());
    testing_support::save_screenshot(&v, "frm_traffic");

    QTest::mouseClick(v.RadioButton1, Qt::LeftButton);
    std::vector<Row> month = Rows(v);
    // Three lines of 15 May, one of 2 May and the two totals; an assertion, because the rows are
    // indexed next.
    ASSERT_EQ(month.size(), 6u);
    EXPECT_EQ(month[4], Received(u"1.00 Мб."_qs));
    // 524288 + 1048576 = 1572864 bytes, which is 1.50 megabytes.
    EXPECT_EQ(month[5], Sent(u"1.50 Мб."_qs));
    EXPECT_FALSE(v.DateTimePicker2->isEnabled());

    QTest::mouseClick(v.RadioButton3, Qt::LeftButton);
    EXPECT_TRUE(v.DateTimePicker1->isEnabled());
    EXPECT_TRUE(v.DateTimePicker2->isEnabled());
    EXPECT_EQ(Rows(v).size(), 5u);  // today to today
    // Setting the date is enough to refill the list, with no further click. Received is now
    // 1048576 + 2097152 = 3145728 bytes, 3.00 megabytes, and the days come oldest first.
    v.DateTimePicker1->setDate(QDate(2026, 4, 30));
    EXPECT_EQ(Rows(v), (std::vector<Row>{confirmation, request, in, file, out, Received(u"3.00 Мб."_qs),
                                         Sent(u"1.50 Мб."_qs)}));
    // The list is refilled after each of the two changes; only the final range, 2 May alone, is
    // compared.
    v.DateTimePicker1->setDate(QDate(2026, 5, 2));
    v.DateTimePicker2->setDate(QDate(2026, 5, 2));
    EXPECT_EQ(Rows(v), (std::vector<Row>{request, Received(u"0.00 Мб."_qs), Sent(u"1.00 Мб."_qs)}));
    // A start after the end: only the totals.
    v.DateTimePicker1->setDate(QDate(2026, 5, 16));
    EXPECT_EQ(Rows(v), (std::vector<Row>{Received(u"0.00 Мб."_qs), Sent(u"0.00 Мб."_qs)}));

    QTest::mouseClick(v.RadioButton2, Qt::LeftButton);
    EXPECT_FALSE(v.DateTimePicker1->isEnabled());
    EXPECT_FALSE(v.DateTimePicker2->isEnabled());
    EXPECT_EQ(Rows(v).size(), 5u);
  });

  // The choice stays; the next opening refills it for today.
  viewer_.RadioButton3->setChecked(true);
  // The pickers were left at 16 May and 2 May. Five rows show that both dates went back to today
  // before the interval was read.
  Open([&](TfrmTraffic& v) {
    EXPECT_EQ(v.DateTimePicker1->date(), QDate(2026, 5, 15));
    EXPECT_EQ(v.DateTimePicker2->date(), QDate(2026, 5, 15));
    EXPECT_EQ(Rows(v).size(), 5u);
  });
}

// No log is written here, so a missing file must give zero totals and not an empty list.
TEST_F(TrafficViewer, ADayWithoutTrafficShowsTheTwoTotals) {
  Open([&](TfrmTraffic& v) {
    EXPECT_EQ(Rows(v), (std::vector<Row>{Received(u"0.00 Мб."_qs), Sent(u"0.00 Мб."_qs)}));
  });
  // Refused while new certificates wait.
  PReg->NewCertsPending = true;
  // Triggered without Open, since no window should appear; the refusal shows up as a prompt
  // instead.
  frm_.N51->trigger();
  EXPECT_FALSE(viewer_.isVisible());
  // An assertion, because back() on an empty list is undefined.
  ASSERT_FALSE(world_.prompter.asked.empty());
  EXPECT_EQ(world_.prompter.asked.back().text, "Необходимо принять новые сертификаты!");
}

// Unlike the fixture, this test creates no TfrmTraffic, so N51 has no window to open. The three
// actions must then do nothing visible: no modal window and no prompt.
TEST(TrafficMenus, ShowNothingWhileTheirFormsAreMissing) {
  ClientWorld world;
  Tfrm_main frm;
  for (QAction* a : {frm.N32, frm.N51, frm.N52}) a->trigger();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(world.prompter.asked.empty());
}

}  // namespace
