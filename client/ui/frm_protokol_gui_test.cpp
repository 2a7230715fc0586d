/*
 * Checks the log browser against real folders on disk with the date fixed to 20 May 2026. One test
 * opens it modally through the main window's menu action, runs its steps while the dialog is up,
 * and reads the listing, the search pattern, the paths sent to the desktop and the client's log.
 * The other works on the browser object directly, without showing it, to test the year limits and
 * the sort order.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "common/testing/gui_testing.h"
#include "foundation/code_pages.h"
#include "foundation/settings.h"
#include "platform/testing/test_support.h"
#include "ui/attachments_view.h"
#include "ui/frm_main.h"
#include "ui/frm_protokol.h"
#include "ui/testing/client_world.h"
#include "ui/testing/fixed_day.h"
#include "ui/testing/modal_testing.h"
#include "ui/up_down.h"

namespace {

using client_testing::ClientWorld;
using client_testing::ScopedDay;
using client_testing::WhileModal;
namespace fs = std::filesystem;

QStringList Listed(const Tfrm_protokol& f) {
  QStringList out;
  for (int i = 0; i < f.ListView1->topLevelItemCount(); ++i) out << f.ListView1->topLevelItem(i)->text(0);
  return out;
}

class LogBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_.setObjectName(u"frm_protokol"_qs);
    // Collects the paths instead of starting a desktop program, and reports success.
    SetDesktopOpener([this](const fs::path& p) {
      opened_.push_back(p);
      return true;
    });
    // Created out of date order and across two months, so both the sorting and the month filter
    // have something to do.
    for (const char* day : {"20260503", "20260517", "20260509", "20251130", "20251101"})
      fs::create_directories(logs() / day / "Pelmora 5");
    testing_support::write_file(logs() / "20260509" / "Pelmora 5" / "Pelmora 5.txt", "log\n");
    // Its name fits the May 2026 prefix, so only the directory test can keep it out of the list.
    testing_support::write_file(logs() / "20260511.txt", "not a day folder\n");
  }
  // The opener captures this fixture, so it must be gone before the fixture is destroyed.
  void TearDown() override { SetDesktopOpener(nullptr); }
  fs::path logs() const { return world_.app() / "data" / "logs"; }
  // The expectations live inside `steps`; without the check of `seen`, a dialog that never
  // appeared would let the test pass with none of them run.
  void Open(const std::function<void(Tfrm_protokol&)>& steps) {
    bool seen = false;
    WhileModal([&](QWidget* w) { steps(*qobject_cast<Tfrm_protokol*>(w)); }, &seen);
    frm_.N32->trigger();
    EXPECT_TRUE(seen);
  }
  void Select(Tfrm_protokol& f, const QString& day) {
    const auto items = f.ListView1->findItems(day, Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    // Making the item current also selects it, and the selection is what the open commands read.
    f.ListView1->setCurrentItem(items[0]);
  }

  // Comes first because the browser's constructor takes the starting year and month from the
  // current date.
  ScopedDay day_{2026, 5, 20};
  ClientWorld world_;
  Tfrm_main frm_;
  Tfrm_protokol browser_;
  std::vector<fs::path> opened_;
};

TEST_F(LogBrowser, ListsTheMonthsDayFoldersNewestFirstAndOpensThem) {
  Open([&](Tfrm_protokol& f) {
    EXPECT_EQ(f.windowTitle(), u"Протоколы"_qs);
    EXPECT_EQ(f.property("helpContext").toInt(), 112);
    EXPECT_EQ(f.Edit1->text(), u"2026"_qs);
    EXPECT_TRUE(f.Edit1->isReadOnly());
    EXPECT_EQ(f.ComboBox1->count(), 12);
    EXPECT_EQ(f.ComboBox1->currentText(), u"Май"_qs);
    // Today's folder holds this run's own log; the file named like a day
    // folder is logged, not listed.
    EXPECT_EQ(Listed(f), (QStringList{u"20260520"_qs, u"20260517"_qs, u"20260509"_qs, u"20260503"_qs}));
    // The expected tail is 18 characters long; the part before it is the temporary work folder and
    // differs from run to run.
    EXPECT_EQ(f.Pattern().substr(f.Pattern().size() - 18), "\\data\\logs\\202605*");
    testing_support::save_screenshot(&f, "frm_protokol");

    Select(f, u"20260509"_qs);
    // Emitting the signal tests its connection as well as the handler: the double-click yields the
    // log file, the menu action the day folder.
    emit f.ListView1->itemDoubleClicked(f.ListView1->currentItem(), 0);
    f.N1->trigger();
    ASSERT_EQ(opened_.size(), 2u);
    EXPECT_EQ(opened_[0], logs() / "20260509" / "Pelmora 5" / "Pelmora 5.txt");
    // Proves that the converted path names a file that exists on this disk.
    EXPECT_TRUE(fs::is_regular_file(opened_[0]));
    EXPECT_EQ(opened_[1], logs() / "20260509");

    // November of the year before, through the up-down.
    f.ComboBox1->setCurrentIndex(10);
    // Index 10 is month 11 and the year is still 2026, so the pattern changes and the list
    // empties.
    EXPECT_TRUE(f.Pattern().ends_with("202611*"));
    EXPECT_TRUE(Listed(f).isEmpty());
    QTest::mouseClick(f.UpDown1->down, Qt::LeftButton);
    EXPECT_EQ(f.Edit1->text(), u"2025"_qs);
    EXPECT_TRUE(f.Pattern().ends_with("202511*"));
    EXPECT_EQ(Listed(f), (QStringList{u"20251130"_qs, u"20251101"_qs}));
  });
  EXPECT_TRUE(world_.Logged("Find log dir: "));
  EXPECT_TRUE(world_.Logged("data\\logs\\202605*"));
  // The attribute is printed in hex: 10 for a directory, 20 for a file.
  EXPECT_TRUE(world_.Logged("Log dir: attr[10] 20260517"));
  EXPECT_TRUE(world_.Logged("Log dir: attr[20] 20260511.txt"));

  // The year and month stay; nothing selected opens nothing.
  Open([&](Tfrm_protokol& f) {
    // Values set in the first opening are still there, so showing the dialog refreshes the list
    // without resetting the choice.
    EXPECT_EQ(f.Edit1->text(), u"2025"_qs);
    EXPECT_EQ(Listed(f).size(), 2);
    f.ListView1->clearSelection();
    f.ListView1DblClick();
    f.N1Click();
  });
  // Still the two paths from the first opening.
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(LogBrowser, TheYearStopsAt2004And2054) {
  browser_.UpDown1->SetPosition(2005);
  browser_.UpDown1->StepDown();
  // The second step starts at the lower limit and must leave 2004 in place; the two clicks below
  // do the same at 2054.
  browser_.UpDown1->StepDown();
  EXPECT_EQ(browser_.Edit1->text(), u"2004"_qs);
  browser_.UpDown1->SetPosition(2053);
  QTest::mouseClick(browser_.UpDown1->up, Qt::LeftButton);
  QTest::mouseClick(browser_.UpDown1->up, Qt::LeftButton);
  EXPECT_EQ(browser_.Edit1->text(), u"2054"_qs);
  // The dialog was never shown, so this listing came from the year change alone; month 05 is from
  // the fixed date.
  EXPECT_TRUE(browser_.Pattern().ends_with("205405*"));
  EXPECT_EQ(Tfrm_protokol::ListView1Compare(u"20260501"_qs, u"20260502"_qs) > 0, true);
  EXPECT_EQ(Tfrm_protokol::ListView1Compare(u"abc"_qs, u"ABC"_qs), 0);
}

}  // namespace
