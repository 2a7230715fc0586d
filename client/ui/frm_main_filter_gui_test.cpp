// The filter panel and the find commands in the main window, on a real
// message database: the panel's controls narrow the selected folder's list
// (its pages and counts too), the date kinds follow the folder, a kept
// filter comes back at the next start and the reset lets it go; find looks
// through the rows' texts and the stored file names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QTest>
#include <algorithm>
#include <ctime>

#include "common/settings_keys.h"
#include "common/testing/gui_testing.h"
#include "foundation/code_pages.h"
#include "foundation/settings.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "ui/frm_find.h"
#include "ui/frm_main.h"
#include "ui/qt_text.h"
#include "ui/testing/client_world.h"
#include "ui/testing/modal_testing.h"

namespace {

using client_testing::ClientWorld;
namespace fs = std::filesystem;

constexpr uint32_t kInbox = 4, kPrepared = 5, kSent = 6;

// A client world whose database holds the messages a test stores.
class FilterWorld {
 public:
  FilterWorld() {
    EXPECT_TRUE(platform::Registry::set_string(platform::Hive::CurrentUser, common::kSettingsKey, "LastClientDN",
                                               "C=KZ;O=Org;CN=User;"));
    { Tfrm_main first; }  // makes the database
  }

  void Sql(const std::string& script) {
    std::string out;
    const fs::path db = world.app() / "data" / "db_pelmora.qdb";
    EXPECT_EQ(testing_support::run_program({"sqlite3", db.string(), script}, &out), 0) << out;
  }

  // One message; texts in the client's code page.
  void Store(uint32_t folder, const std::string& ref, const std::string& subject, int64_t recv, int64_t send = 0,
             int64_t create = 0, const std::string& filename = "") {
    Sql("insert into msgs_tbl (parentid, referens, send_from, size, daterecv, datesend, datecreate, comment, read, "
        "filename) values (" +
        std::to_string(folder) + ", '" + ref + "', 'C=KZ;O=Org;CN=Sender', 100, " + std::to_string(recv) + ", " +
        std::to_string(send) + ", " + std::to_string(create) + ", " + Quote(subject) + ", 1, " + Quote(filename) +
        ");");
  }

  static std::string Quote(const std::string& cp1251) {
    std::string out = "'";
    for (char c : Cp1251ToUtf8(cp1251)) {
      out += c;
      if (c == '\'') out += '\'';
    }
    return out + "'";
  }

  ClientWorld world;
};

template <class W>
W* Control(Tfrm_main& frm, const char* name) {
  W* w = frm.FilterPanel()->findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

void Show(Tfrm_main& frm) {
  frm.resize(1150, 720);
  frm.show();
  QApplication::processEvents();
}

void Select(Tfrm_main& frm, uint32_t id) {
  TVectorTreeStruct* folder = frm.Tree->FindById(id);
  ASSERT_NE(folder, nullptr);
  frm.FolderTree()->setCurrentItem(static_cast<QTreeWidgetItem*>(folder->treeNode));
  ASSERT_EQ(frm.SelectedFolder(), folder);
}

std::vector<std::string> Refs(Tfrm_main& frm) {
  std::vector<std::string> refs;
  for (int row = 0; row < frm.MessageList()->Model()->ItemCount(); ++row)
    if (const TRecord* r = frm.MessageList()->Model()->RecordAt(row)) refs.push_back(r->referens);
  std::sort(refs.begin(), refs.end());
  return refs;
}

// The page buttons shown, in their order, and which of them is disabled.
std::string PageStrip(Tfrm_main& frm) {
  QList<QPushButton*> buttons = frm.ScrollBox1->widget()->findChildren<QPushButton*>();
  std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
  std::string strip;
  for (QPushButton* b : buttons)
    if (!b->isHidden()) strip += b->isEnabled() ? FromQ(b->text()) : "[" + FromQ(b->text()) + "]";
  return strip;
}

QPushButton* PageButton(Tfrm_main& frm, const QString& caption) {
  for (QPushButton* b : frm.ScrollBox1->widget()->findChildren<QPushButton*>())
    if (b->text() == caption && !b->isHidden()) return b;
  return nullptr;
}

// Local midnight of a day in the zone in force.
int64_t LocalMidnight(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

TEST(FilterPanelInWindow, TextInTheCheckedFieldsNarrowsTheList) {
  FilterWorld w;
  w.Store(kInbox, "REF-A", "Счёт 50% за d'Artagnan", 1000);
  w.Store(kInbox, "REF-B", "Счёт 50 за dArtagnan", 1000);
  w.Store(kInbox, "REF-C", "Договор", 1000);
  w.Store(kInbox, "REF-D", "", 1000);
  Tfrm_main frm;
  Show(frm);
  // The root chosen at start holds no messages.
  EXPECT_FALSE(frm.FilterPanel()->isVisible());
  Select(frm, kInbox);
  EXPECT_TRUE(frm.FilterPanel()->isVisible());
  ASSERT_EQ(Refs(frm).size(), 4u);

  // "Тема" with an empty text: no filter, the whole folder.
  Control<QCheckBox>(frm, "CheckBox3")->click();
  Control<QPushButton>(frm, "SpeedButton2")->click();
  EXPECT_EQ(Refs(frm).size(), 4u);

  // An apostrophe and a percent sign are only text to look for.
  auto* text = Control<QLineEdit>(frm, "FilterInput");
  text->setText(u"50% за d'Art"_qs);
  QTest::keyClick(text, Qt::Key_Return);
  EXPECT_EQ(Refs(frm), std::vector<std::string>{"REF-A"});
  EXPECT_EQ(frm.StatusBar2->Text(0), u"Всего [1] - Выбрано [0]"_qs);
  testing_support::save_screenshot(&frm, "filter_panel_in_use");

  // The reference box joins with OR; the subject box off looks only there.
  text->setText(u"REF-C"_qs);
  Control<QCheckBox>(frm, "CheckBox2")->click();
  Control<QPushButton>(frm, "SpeedButton2")->click();
  EXPECT_EQ(Refs(frm), std::vector<std::string>{"REF-C"});
  text->setText(u"Договор"_qs);
  Control<QPushButton>(frm, "SpeedButton2")->click();
  EXPECT_EQ(Refs(frm), std::vector<std::string>{"REF-C"});
  Control<QCheckBox>(frm, "CheckBox3")->click();
  Control<QPushButton>(frm, "SpeedButton2")->click();
  EXPECT_TRUE(Refs(frm).empty());

  // A folder that holds no messages hides the panel.
  Select(frm, 1);
  EXPECT_FALSE(frm.FilterPanel()->isVisible());
}

// "Дата" with "Принят" and "Тема" with an empty text: the messages received
// from the picked day's local midnight to 86400 seconds later, under zones
// whose day has a daylight-saving change (Santiago's day starts at 01:00).
TEST(FilterPanelInWindow, DayOfReceiptInSeveralZones) {
  FilterWorld w;
  Tfrm_main frm;
  Show(frm);
  const struct {
    const char* zone;
    int year, month, day;
  } days[] = {{"UTC", 2026, 3, 29},
              {"Europe/Berlin", 2026, 3, 29},
              {"Europe/Berlin", 2026, 10, 25},
              {"America/Santiago", 2026, 9, 6},
              {"Asia/Almaty", 2026, 1, 15}};
  for (const auto& d : days) {
    SCOPED_TRACE(d.zone);
    testing_support::ScopedEnv tz("TZ", d.zone);
    platform::reload_time_zone();
    const int64_t from = LocalMidnight(d.year, d.month, d.day);
    std::tm check{};
    ASSERT_TRUE(platform::local_time(from, check));
    ASSERT_EQ(check.tm_mday, d.day);
    ASSERT_TRUE(platform::local_time(from - 1, check));
    ASSERT_NE(check.tm_mday, d.day);  // the first second of the day
    w.Sql("delete from msgs_tbl;");
    w.Store(kInbox, "BEFORE", "a", from - 1);
    w.Store(kInbox, "FIRST", "b", from);
    w.Store(kInbox, "NOON", "", from + 43200);
    w.Store(kInbox, "LAST", "d", from + 86400);
    w.Store(kInbox, "AFTER", "e", from + 86401);
    w.Store(kInbox, "SENT-THAT-DAY", "f", from - 86400 * 3, from + 600);

    Select(frm, kInbox);
    auto* subject = Control<QCheckBox>(frm, "CheckBox3");
    if (!subject->isChecked()) subject->click();
    auto* date = Control<QCheckBox>(frm, "CheckBox6");
    if (!date->isChecked()) date->click();
    Control<QRadioButton>(frm, "RadioButton10")->click();
    Control<QDateEdit>(frm, "DateTimePicker1")->setDate(QDate(d.year, d.month, d.day));
    Control<QPushButton>(frm, "SpeedButton2")->click();
    EXPECT_EQ(Refs(frm), (std::vector<std::string>{"FIRST", "LAST", "NOON"}));
    // Without the day the empty text filters nothing.
    date->click();
    Control<QPushButton>(frm, "SpeedButton2")->click();
    EXPECT_EQ(Refs(frm).size(), 6u);
  }
  platform::reload_time_zone();
}

TEST(FilterPanelInWindow, DateKindsFollowTheSelectedFolder) {
  FilterWorld w;
  Tfrm_main frm;
  Show(frm);
  auto kinds = [&] {
    return std::string(Control<QRadioButton>(frm, "RadioButton8")->isEnabled() ? "S" : "-") +
           (Control<QRadioButton>(frm, "RadioButton9")->isEnabled() ? "C" : "-") +
           (Control<QRadioButton>(frm, "RadioButton10")->isEnabled() ? "R" : "-");
  };
  EXPECT_EQ(kinds(), "---");  // the radio buttons start disabled
  Select(frm, kPrepared);
  EXPECT_EQ(kinds(), "-C-");
  Control<QCheckBox>(frm, "CheckBox6")->click();
  EXPECT_EQ(kinds(), "-C-");
  testing_support::save_screenshot(frm.FilterPanel(), "filter_panel_prepared_day");
  // A text box does not widen the choice.
  Control<QCheckBox>(frm, "CheckBox4")->click();
  EXPECT_EQ(kinds(), "-C-");
  Select(frm, kSent);
  EXPECT_EQ(kinds(), "S--");
  Select(frm, kInbox);
  EXPECT_EQ(kinds(), "S-R");
  Select(frm, 2);  // Documents
  EXPECT_EQ(kinds(), "SCR");
  Control<QCheckBox>(frm, "CheckBox6")->click();
  EXPECT_EQ(kinds(), "---");
}

// Pages and counts follow the filter; a kept filter comes back at the next
// start; "Сбросить фильтр" lets it go and lists the whole folder from its
// first page.
TEST(FilterPanelInWindow, KeptFilterPagesAndReset) {
  FilterWorld w;
  w.Sql(
      "with recursive n(v) as (select 1 union all select v + 1 from n where v < 250) insert into msgs_tbl "
      "(parentid, referens, send_from, size, daterecv, datesend, datecreate, comment, read) select 4, "
      "printf('M%05d', v), 'C=KZ;O=Org;CN=U', 10, 1000 + v, 1000 + v, 1000 + v, printf('S%05d', v) || case when v "
      "<= 130 then ' keep' else '' end, 1 from n;");
  {
    Tfrm_main frm;
    PReg->Paginate = 1;
    Show(frm);
    Select(frm, kInbox);
    EXPECT_EQ(PageStrip(frm), "[1]23");
    Control<QCheckBox>(frm, "CheckBox1")->click();
    Control<QCheckBox>(frm, "CheckBox3")->click();
    QTest::keyClicks(Control<QLineEdit>(frm, "FilterInput"), "keep");
    QTest::keyClick(Control<QLineEdit>(frm, "FilterInput"), Qt::Key_Return);
    EXPECT_EQ(PageStrip(frm), "[1]2");
    EXPECT_EQ(frm.MessageList()->Model()->ItemCount(), 100);
    PageButton(frm, u"2"_qs)->click();
    EXPECT_EQ(frm.MessageList()->Model()->ItemCount(), 30);
    EXPECT_EQ(frm.StatusBar2->Text(0), u"Всего [30] - Выбрано [0]"_qs);
    EXPECT_EQ(PageStrip(frm), "1[2]");
    frm.close();
  }
  {
    Tfrm_main frm;
    PReg->Paginate = 1;
    Show(frm);
    EXPECT_TRUE(Control<QCheckBox>(frm, "CheckBox1")->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(frm, "CheckBox3")->isChecked());
    EXPECT_EQ(Control<QLineEdit>(frm, "FilterInput")->text(), u"keep"_qs);
    Select(frm, kInbox);
    EXPECT_EQ(PageStrip(frm), "[1]2");
    PageButton(frm, u"2"_qs)->click();
    ASSERT_EQ(frm.MessageList()->Model()->ItemCount(), 30);

    Control<QPushButton>(frm, "SpeedButton1")->click();
    EXPECT_FALSE(Control<QCheckBox>(frm, "CheckBox1")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(frm, "CheckBox3")->isChecked());
    EXPECT_EQ(PageStrip(frm), "[1]23");
    EXPECT_EQ(frm.State.CurrentPage, -1);
    ASSERT_EQ(frm.MessageList()->Model()->ItemCount(), 100);
    EXPECT_EQ(frm.MessageList()->Model()->RecordAt(0)->referens, "M00001");
    EXPECT_EQ(frm.StatusBar2->Text(0), u"Всего [100] - Выбрано [0]"_qs);
  }
  {
    Tfrm_main frm;
    EXPECT_FALSE(Control<QCheckBox>(frm, "CheckBox1")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(frm, "CheckBox3")->isChecked());
    EXPECT_TRUE(Control<QLineEdit>(frm, "FilterInput")->text().isEmpty());
  }
}

// Fills the find dialog when it comes up and confirms or closes it.
void AnswerFind(const QString& text, bool match_case, bool whole, bool confirm, bool* seen,
                const char* screenshot = nullptr) {
  client_testing::WhileModal(
      [=](QWidget* dialog) {
        auto* find = qobject_cast<TfrmFind*>(dialog);
        ASSERT_NE(find, nullptr);
        find->edFind->setText(text);
        find->cbCase->setChecked(match_case);
        find->cbFull->setChecked(whole);
        if (screenshot) testing_support::save_screenshot(find, screenshot);
        (confirm ? find->btnOK : find->btnClose)->click();
      },
      seen);
}

int SelectedRow(Tfrm_main& frm) {
  const std::vector<int> rows = frm.MessageList()->SelectedRows();
  return rows.size() == 1 ? rows.front() : -1;
}

TEST(FindInWindow, FindsTextsAndStoredFileNamesAndReportsTheEnd) {
  FilterWorld w;
  w.Store(kInbox, "REF-1", "Годовой отчёт", 100, 0, 0, "in_0001.cms");
  w.Store(kInbox, "REF-2", "Отчёт", 200, 0, 0, "outer_pkg_7731.cms");
  w.Store(kInbox, "REF-3", "отчёт за квартал", 300, 0, 0, "in_0003.cms");
  Tfrm_main frm;
  Show(frm);
  Select(frm, kInbox);
  ASSERT_EQ(frm.MessageList()->Model()->ItemCount(), 3);
  auto row_of = [&](const std::string& ref) {
    for (int row = 0; row < 3; ++row)
      if (frm.MessageList()->Model()->RecordAt(row)->referens == ref) return row;
    return -1;
  };

  // The dialog starts from the saved values; "Закрыть" changes nothing.
  PReg->FindTextA = "old";
  bool seen = false;
  client_testing::WhileModal(
      [](QWidget* dialog) {
        auto* find = qobject_cast<TfrmFind*>(dialog);
        ASSERT_NE(find, nullptr);
        EXPECT_EQ(find->edFind->text(), u"old"_qs);
        EXPECT_EQ(find->windowTitle(), u"Поиск"_qs);
        EXPECT_EQ(find->property("helpContext").toInt(), 121);
        find->edFind->setText(u"7731"_qs);
        find->btnClose->click();
      },
      &seen);
  frm.N57->trigger();
  ASSERT_TRUE(seen);
  EXPECT_EQ(PReg->FindTextA, "old");
  EXPECT_EQ(SelectedRow(frm), -1);

  // Only the stored file name holds it.
  AnswerFind(u"7731"_qs, false, false, true, &seen, "find_dialog");
  frm.N57->trigger();
  ASSERT_TRUE(seen);
  EXPECT_EQ(PReg->FindTextA, "7731");
  EXPECT_EQ(SelectedRow(frm), row_of("REF-2"));
  EXPECT_TRUE(w.world.prompter.asked.empty());
  // Find again after the last match: not found, and again not found.
  frm.N58->trigger();
  ASSERT_EQ(w.world.prompter.asked.size(), 1u);
  EXPECT_EQ(w.world.prompter.asked[0].text, "Не найдено !");
  frm.N58->trigger();
  ASSERT_EQ(w.world.prompter.asked.size(), 2u);
  EXPECT_EQ(w.world.prompter.asked[1].text, "Не найдено !");
  EXPECT_EQ(SelectedRow(frm), row_of("REF-2"));

  // Case does not count unless asked for; find again walks on.
  w.world.prompter.asked.clear();
  AnswerFind(u"ОТЧЁТ"_qs, false, false, true, &seen);
  frm.N57->trigger();
  std::vector<int> found = {SelectedRow(frm)};
  frm.N58->trigger();
  found.push_back(SelectedRow(frm));
  frm.N58->trigger();
  found.push_back(SelectedRow(frm));
  EXPECT_EQ(found, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(w.world.prompter.asked.empty());
  AnswerFind(u"ОТЧЁТ"_qs, true, false, true, &seen);
  frm.N57->trigger();
  ASSERT_EQ(w.world.prompter.asked.size(), 1u);
  EXPECT_TRUE(PReg->FindCase);
  // The whole text: only the cell that is exactly it.
  AnswerFind(u"отчёт"_qs, false, true, true, &seen);
  frm.N57->trigger();
  EXPECT_EQ(SelectedRow(frm), row_of("REF-2"));
  EXPECT_TRUE(PReg->FindFull);
}

}  // namespace
