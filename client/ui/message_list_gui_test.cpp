/*
 * Drives the main window against a database filled through the sqlite3 program and checks the
 * message list by what its model, header, popup actions and status line report. A ListWorld makes
 * the database, Store adds messages, then a Tfrm_main is shown and Select moves the folder tree,
 * which loads the list; small helpers read the cells by tag and the roles as a view would. What
 * the window writes back, such as sort state, column order and widths, is read from folders_tbl.
 * The hidden confirmations are checked on a bare model without a window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QTest>
#include <tuple>

#include "common/settings_keys.h"
#include "common/testing/gui_testing.h"
#include "foundation/code_pages.h"
#include "foundation/settings.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "ui/frm_main.h"
#include "ui/qt_text.h"
#include "ui/testing/client_world.h"

namespace {

using client_testing::ClientWorld;
namespace fs = std::filesystem;

// These are row ids of folders_tbl in a newly made database, not the roles in treeid: the inbox
// has id 4, while FindByTreeId(4) finds the folder of deleted messages.
constexpr uint32_t kRoot = 1, kDocuments = 2, kHome = 3, kInbox = 4, kPrepared = 5, kSent = 6, kBoards = 8;

void SetSetting(const std::string& name, const std::string& value) {
  // A failed ASSERT leaves only this helper, not the test that called it; the failure is still
  // recorded.
  ASSERT_TRUE(platform::Registry::set_string(platform::Hive::CurrentUser, common::kSettingsKey, name, value));
}

// The text is made UTF-8 first and single quotes are doubled after that: it's becomes 'it''s'.
// Going byte by byte is enough, as no byte of a longer UTF-8 character equals a quote.
std::string Quote(const std::string& cp1251) {
  std::string out = "'";
  for (char c : Cp1251ToUtf8(cp1251)) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// One stored message; texts in the client's code page (the request state is
// stored in it as it stands).
struct Msg {
  // The defaults give a read, unmarked inbox message without recipients, so a test sets only what
  // it checks.
  uint32_t folder = kInbox;
  std::string from = "C=KZ;O=Org;CN=Sender";
  std::string subject = "Subject";
  double size = 1000;
  int64_t recv = 1236262020, send = 1236262020, create = 1236262020;
  int read = 1, af = 0, sign = 0, narch = 0;
  // Store puts this between quotes as it is, without Quote, so it must hold no single quote; an
  // empty one is stored as NULL.
  std::string streq;
  std::vector<std::string> to;
  // One conf_tbl row each, with the number as its confdate: 1 shows as E, 2 as D, another number
  // as a plus.
  std::vector<int64_t> confs;
  bool signature = false;
};

// A client world whose database holds the messages a test stores.
class ListWorld {
 public:
  // The member world is set up before this body runs. A window is made and destroyed at once
  // because it creates the database that Sql writes to; without it Store would find no tables.
  ListWorld() {
    SetSetting("LastClientDN", "C=KZ;O=Org;CN=User;");
    { Tfrm_main first; }  // makes the database
  }

  fs::path Db() const { return world.app() / "data" / "db_pelmora.qdb"; }

  // Goes through the sqlite3 command, so a script may hold several statements and may run while a
  // window is open. A failing script is recorded with its output and the test goes on; query
  // results end with a newline.
  std::string Sql(const std::string& script) {
    std::string out;
    EXPECT_EQ(testing_support::run_program({"sqlite3", Db().string(), script}, &out), 0) << out;
    return out;
  }

  uint32_t Store(const Msg& m) {
    // The count starts at 1000, so the first message gets id 1001 and a reference of REF with 29
    // digits, 32 characters in all.
    const uint32_t id = ++last_id_;
    char ref[40];
    std::snprintf(ref, sizeof ref, "REF%029u", id);
    std::string sql = "insert into msgs_tbl (id, parentid, referens, send_from, size, daterecv, datesend, datecreate, "
                      "comment, read, af, sign, streq, narch) values (" +
                      std::to_string(id) + "," + std::to_string(m.folder) + ",'" + ref + "'," + Quote(m.from) + "," +
                      std::to_string(m.size) + "," + std::to_string(m.recv) + "," + std::to_string(m.send) + "," +
                      std::to_string(m.create) + "," + Quote(m.subject) + "," + std::to_string(m.read) + "," +
                      std::to_string(m.af) + "," + std::to_string(m.sign) + "," +
                      (m.streq.empty() ? std::string("NULL") : "'" + m.streq + "'") + "," + std::to_string(m.narch) + ");";
    for (const std::string& to : m.to)
      sql += "insert into rcp_tbl (parentid, rcpname) values (" + std::to_string(id) + "," + Quote(to) + ");";
    for (int64_t c : m.confs)
      sql += "insert into conf_tbl (parentid, confname, confdate) values (" + std::to_string(id) + ",'x'," +
             std::to_string(c) + ");";
    if (m.signature)
      sql += "insert into files_tbl (parentid, fname, fsize) values (" + std::to_string(id) +
             ",'PKCS7_MESSAGE_SIGNATURE.SGN',10);";
    Sql(sql);
    return id;
  }

  // count messages in a folder, subjects "S00001"...; read alternating.
  void StoreMany(uint32_t folder, int count) {
    // A recursive query counts v from 1 to count and makes a message of each, with id last_id_ +
    // v, size v and v % 2 as the read mark, so odd ones are read. The query yields 1 before it
    // tests the limit, so count has to be at least 1.
    Sql("with recursive n(v) as (select 1 union all select v + 1 from n where v < " + std::to_string(count) +
        ") insert into msgs_tbl (id, parentid, referens, send_from, size, daterecv, datesend, datecreate, comment, "
        "read) select " + std::to_string(last_id_) + " + v, " + std::to_string(folder) +
        ", printf('M%031d', v), 'C=KZ;O=Org;CN=U' || (v % 7), v, 1236262020 + v, 1236262020 + v, 1236262020 + v, "
        "printf('S%05d', v), v % 2 from n;");
    // Moves past the ids just used: 250 messages take 1001 to 1250, and the next call starts at
    // 1251.
    last_id_ += static_cast<uint32_t>(count);
  }

  // The newline that ends the sqlite3 output is cut off, so that tests can compare the bare value.
  std::string FolderValue(uint32_t folder, const char* column) {
    std::string out = Sql(std::string("select ") + column + " from folders_tbl where id=" + std::to_string(folder) + ";");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  ClientWorld world;

 private:
  uint32_t last_id_ = 1000;
};

// A window whose server listing comes from the test.
class HomeWindow : public Tfrm_main {
 public:
  // Stands in for the server: the test's rows are copied, and HomeList owns the copies. It only
  // appends, so HomeList has to be empty by then or rows would show twice.
  bool LoadHomeCat() override {
    ++listings;
    for (const TListColumn& c : HomeListColumns(false)) MessageList()->AddColumn(c.caption, c.width, c.tag);
    for (const THomeTbl& row : rows) HomeList.push_back(std::make_unique<THomeTbl>(row));
    return true;
  }
  std::vector<THomeTbl> rows;
  int listings = 0;
};

// The selection goes through the tree widget, so the window's own handling of a changed folder
// runs, as after a click. The first checks keep a missing folder or one without a tree item from
// being used.
void Select(Tfrm_main& frm, TVectorTreeStruct* folder) {
  ASSERT_NE(folder, nullptr);
  ASSERT_NE(folder->treeNode, nullptr);
  frm.FolderTree()->setCurrentItem(static_cast<QTreeWidgetItem*>(folder->treeNode));
  ASSERT_EQ(frm.SelectedFolder(), folder);
}

void Select(Tfrm_main& frm, uint32_t id) { Select(frm, frm.Tree->FindById(id)); }

// The row is the position shown; the tag is the column's number in its own set, which a dragged
// column order does not change.
std::string Cell(Tfrm_main& frm, int row, int tag) { return frm.MessageList()->Model()->CellText(row, tag); }

std::vector<std::string> Column(Tfrm_main& frm, int tag) {
  std::vector<std::string> out;
  for (int r = 0; r < frm.MessageList()->Model()->rowCount(); ++r) out.push_back(Cell(frm, r, tag));
  return out;
}

// Asks the model in the way a view does; an invalid QVariant means that the view draws with its
// own default.
QVariant Role(Tfrm_main& frm, int row, int column, int role) {
  return frm.MessageList()->Model()->index(row, column).data(role);
}

std::vector<std::string> HeaderCaptions(Tfrm_main& frm) {
  std::vector<std::string> out;
  for (int i = 0; i < frm.MessageList()->ColumnCount(); ++i) out.push_back(frm.MessageList()->ColumnCaption(i));
  return out;
}

void Show(Tfrm_main& frm) {
  frm.resize(1150, 720);
  frm.show();
  // Lets the pending show and layout events run before the test goes on.
  QApplication::processEvents();
}

TEST(MessageListView, InboxRowsTextsImagesAndLooks) {
  ListWorld w;
  testing_support::ScopedEnv tz("TZ", "UTC");
  platform::reload_time_zone();
  Msg a;
  a.from = "C=KZ;O=Org;CN=Petrov";
  a.subject = "Годовой отчет";
  a.size = 1536;
  a.send = 0;
  a.read = 0;
  w.Store(a);
  Msg b;
  b.from = "C=KZ;O=Org;CN=Ivanov";
  b.subject = "Ответ на письмо";
  b.af = 1;
  b.narch = 1;
  w.Store(b);
  Msg c;
  c.from = "C=KZ;O=Org;CN=Sidorov";
  c.subject = "Пересланное";
  c.af = 2;
  c.size = 3 * 1048576;
  w.Store(c);
  w.Sql("update folders_tbl set wcolumn='150;160;90;130;130;280;' where id=4;");

  Tfrm_main frm;
  Show(frm);
  Select(frm, kInbox);
  EXPECT_EQ(HeaderCaptions(frm), (std::vector<std::string>{"От кого", "Тема", "Размер", "Дата приема",
                                                           "Дата отправки", "Референс"}));
  ASSERT_EQ(frm.MessageList()->Model()->rowCount(), 3);
  // Never sorted: by the first column, descending.
  EXPECT_EQ(Column(frm, 0), (std::vector<std::string>{"Sidorov", "Petrov", "Ivanov"}));
  EXPECT_EQ(Cell(frm, 1, 1), "Годовой отчет");
  EXPECT_EQ(Cell(frm, 1, 2), "1536 б");
  EXPECT_EQ(Cell(frm, 1, 3), "05.03.09 14:07:00");
  EXPECT_EQ(Cell(frm, 1, 4), "");  // no send time
  EXPECT_EQ(Cell(frm, 1, 5).size(), 32u);
  EXPECT_TRUE(Role(frm, 1, 0, Qt::FontRole).value<QFont>().bold());  // unread
  EXPECT_FALSE(Role(frm, 2, 0, Qt::FontRole).isValid());
  // In kKeptColour, 32768, red is the low byte and green the next one: 128 * 256, so QColor(0,
  // 128, 0).
  EXPECT_EQ(Role(frm, 2, 1, Qt::ForegroundRole).value<QColor>(), QColor(0, 128, 0));  // kept from archiving
  EXPECT_EQ(Role(frm, 0, 1, Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
  for (int row = 0; row < 3; ++row) EXPECT_FALSE(Role(frm, row, 0, Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_NE(Role(frm, 0, 0, TMessageListModel::kItemDataRole).value<quintptr>(), 0u);
  EXPECT_EQ(frm.StatusBar2->Text(0), u"Всего [3] - Выбрано [0]"_qs);
  EXPECT_EQ(frm.lbNote->text(), ToQ(PReg->VersionCaption + " -> Входящие"));

  // Ctrl+A selects every row; the status follows the selection.
  frm.MessageList()->Report()->setFocus();
  QTest::keyClick(frm.MessageList()->Report(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(frm.MessageList()->SelectedCount(), 3);
  EXPECT_EQ(frm.StatusBar2->Text(0), u"Всего [3] - Выбрано [3]"_qs);
  // One row: the reference goes to the clipboard.
  frm.MessageList()->SelectRow(1);
  frm.N76Click();
  EXPECT_EQ(FromQ(QApplication::clipboard()->text()), frm.MessageList()->Model()->RecordAt(1)->referens);
  testing_support::save_screenshot(&frm, "message_list_inbox");
  platform::reload_time_zone();
}

TEST(MessageListView, SortingByColumnsIsStoredPerFolder) {
  ListWorld w;
  for (const char* who : {"Bravo", "Alpha", "Charlie"}) {
    Msg m;
    m.from = std::string("C=KZ;O=Org;CN=") + who;
    // The numbers do not follow the names, Alpha 3, Bravo 1, Charlie 2, so sorting by subject
    // gives another order than sorting by sender.
    m.subject = std::string("re ") + (who[0] == 'A' ? "3" : who[0] == 'B' ? "1" : "2");
    w.Store(m);
  }
  Tfrm_main frm;
  Show(frm);
  Select(frm, kInbox);
  const std::vector<std::string> first = Column(frm, 0);
  EXPECT_EQ(first, (std::vector<std::string>{"Charlie", "Bravo", "Alpha"}));
  // The value holds the sort column and the direction, with 1 for descending; selecting the folder
  // for the first time already stores it.
  EXPECT_EQ(w.FolderValue(kInbox, "ftabname"), "0 1");
  EXPECT_EQ(frm.SortColumn, 0);
  EXPECT_EQ(frm.SortDescending, 1);
  EXPECT_EQ(frm.MessageList()->Header()->sortIndicatorSection(), 0);
  EXPECT_EQ(frm.MessageList()->Header()->sortIndicatorOrder(), Qt::DescendingOrder);

  // Raises the header's signal directly, as a click on the caption would. A click on the column
  // already sorted only turns the direction, here from 0 1 to 0 0.
  frm.MessageList()->Header()->sectionClicked(0);
  EXPECT_EQ(Column(frm, 0), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
  EXPECT_EQ(w.FolderValue(kInbox, "ftabname"), "0 0");
  frm.MessageList()->Header()->sectionClicked(0);
  EXPECT_EQ(Column(frm, 0), first);  // twice: the first order again
  // Another column keeps the direction last used.
  frm.MessageList()->Header()->sectionClicked(1);
  EXPECT_EQ(Column(frm, 1), (std::vector<std::string>{"re 3", "re 2", "re 1"}));
  EXPECT_EQ(w.FolderValue(kInbox, "ftabname"), "1 1");
  EXPECT_EQ(frm.MessageList()->Header()->sortIndicatorSection(), 1);

  // Selected again: the stored sort is applied, not flipped.
  Select(frm, kSent);
  Select(frm, kInbox);
  EXPECT_EQ(Column(frm, 1), (std::vector<std::string>{"re 3", "re 2", "re 1"}));
  EXPECT_EQ(w.FolderValue(kInbox, "ftabname"), "1 1");

  // Not stored while the window is busy.
  frm.Ready = false;
  // The shown rows are turned to ascending all the same; only the stored value keeps the old
  // direction.
  frm.lvDataColumnClick(1);
  EXPECT_EQ(w.FolderValue(kInbox, "ftabname"), "1 1");
  EXPECT_EQ(Column(frm, 1), (std::vector<std::string>{"re 1", "re 2", "re 3"}));
  frm.Ready = true;
}

TEST(MessageListView, DraggedColumnOrderAndWidthsComeBack) {
  ListWorld w;
  w.Store(Msg{});
  Tfrm_main frm;
  Show(frm);
  Select(frm, kInbox);
  QHeaderView* header = frm.MessageList()->Header();
  header->moveSection(header->visualIndex(1), 0);  // "Тема" to the front
  // The value lists logical column numbers in the order shown: 1 now stands before 0. It is in the
  // database as soon as the column has moved.
  EXPECT_EQ(w.FolderValue(kInbox, "sortcolumn"), "1;0;2;3;4;5;");
  header->resizeSection(2, 77);

  // The new folder's stored "150" gave the first width; the others are 100,
  // or as wide as their captions.
  auto unstored = [&frm](int tag) {
    return std::to_string(std::max(100, frm.MessageList()->CaptionWidth(frm.MessageList()->ColumnCaption(tag))));
  };
  // Widths are listed by logical number, not by position: the 150 of column 0 comes first although
  // column 1 is shown in front.
  const std::string widths = "150;100;77;" + unstored(3) + ";" + unstored(4) + ";";
  const std::string last = unstored(5);
  Select(frm, kSent);  // leaving stores the widths
  EXPECT_EQ(w.FolderValue(kInbox, "wcolumn"), widths + last + ";");
  EXPECT_EQ(header->logicalIndex(0), 0);  // the Sent columns in their own order
  Select(frm, kInbox);
  EXPECT_EQ(header->logicalIndex(0), 1);
  EXPECT_EQ(frm.MessageList()->ColumnCaption(header->logicalIndex(0)), "Тема");
  EXPECT_EQ(header->sectionSize(2), 77);
  // The arrow stays on the sorted column, whatever its position.
  EXPECT_TRUE(header->isSortIndicatorShown());
  EXPECT_EQ(header->sortIndicatorSection(), frm.SortColumn);
  EXPECT_EQ(frm.MessageList()->ColumnCaption(header->sortIndicatorSection()), "От кого");

  // 90 is below the 100 used for a column without a stored width and is stored all the same, so
  // 100 is a default and not a minimum.
  header->resizeSection(5, 90);
  frm.SaveColumnWidths();
  EXPECT_EQ(w.FolderValue(kInbox, "wcolumn"), widths + "90;");
}

TEST(MessageListView, StoredLayoutIsReadByTheNextRun) {
  ListWorld w;
  w.Store(Msg{});
  // Both lists are shorter than the six columns: columns 4 and 0 come first in the order, and only
  // columns 0 and 1 have widths.
  w.Sql("update folders_tbl set sortcolumn='4;0;', wcolumn='111;222;' where id=4;");
  Tfrm_main frm;
  Show(frm);
  Select(frm, kInbox);
  QHeaderView* header = frm.MessageList()->Header();
  EXPECT_EQ(header->logicalIndex(0), 4);
  EXPECT_EQ(header->logicalIndex(1), 0);
  EXPECT_EQ(header->sectionSize(0), 111);
  EXPECT_EQ(header->sectionSize(1), 222);
  // Beyond the stored widths: 100, or as wide as the caption.
  EXPECT_EQ(header->sectionSize(3),
            std::max(100, frm.MessageList()->CaptionWidth(frm.MessageList()->ColumnCaption(3))));
}

TEST(MessageListView, PagesOfAHundredAndNoColumnSortAboveAThousand) {
  ListWorld w;
  // 250 messages fill pages of 100, 100 and 50, while 1001 is just enough to turn the sorting by
  // columns off.
  w.StoreMany(kInbox, 250);
  w.StoreMany(kPrepared, 1001);
  Tfrm_main frm;
  PReg->Paginate = 1;
  Show(frm);
  Select(frm, kInbox);
  EXPECT_EQ(frm.MessageList()->Model()->rowCount(), 100);
  ASSERT_EQ(frm.PageButtons.size(), 3u);
  QList<QPushButton*> buttons = frm.ScrollBox1->widget()->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 3);
  // findChildren promises no order by position, so the buttons are put from left to right by their
  // x.
  std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
  EXPECT_EQ(buttons[0]->text(), u"1"_qs);
  EXPECT_EQ(buttons[2]->text(), u"3"_qs);
  EXPECT_FALSE(buttons[0]->isEnabled());
  EXPECT_TRUE(buttons[1]->isEnabled());
  EXPECT_TRUE(frm.errLabel->text().isEmpty());
  buttons[2]->click();
  // Pages are counted from 0, so the third button gives 2; the -1 expected below is what a newly
  // selected folder has.
  EXPECT_EQ(frm.State.CurrentPage, 2);
  EXPECT_EQ(frm.MessageList()->Model()->rowCount(), 50);
  EXPECT_FALSE(buttons[2]->isEnabled());
  EXPECT_TRUE(buttons[0]->isEnabled());
  EXPECT_EQ(frm.StatusBar2->Text(0), u"Всего [50] - Выбрано [0]"_qs);

  Select(frm, kPrepared);
  EXPECT_EQ(frm.errLabel->text(), u"Сортировка по столбцам отключена."_qs);
  ASSERT_EQ(frm.MessageList()->Model()->rowCount(), 100);
  // Ordered by id, descending as the first click left it.
  EXPECT_GT(frm.MessageList()->Model()->RecordAt(0)->id, frm.MessageList()->Model()->RecordAt(1)->id);
  // S01001 has the highest id, 1250 + 1001 = 2251, so it comes first in descending order.
  EXPECT_EQ(frm.MessageList()->Model()->RecordAt(0)->subject, "S01001");
  EXPECT_EQ(frm.State.CurrentPage, -1);
  EXPECT_EQ(buttons[0]->isVisible() && !buttons[0]->isEnabled(), true);

  // Without paging every message is one list.
  PReg->Paginate = 0;
  Select(frm, kInbox);
  EXPECT_EQ(frm.MessageList()->Model()->rowCount(), 250);
  // These are still the three buttons found on the first folder, used again after a folder of
  // eleven pages, so the window has to hide page buttons and not delete them.
  for (QPushButton* b : buttons) EXPECT_FALSE(b->isVisible());
}

TEST(MessageListView, SentShowsConfirmationsInColour) {
  ListWorld w;
  testing_support::ScopedEnv tz("TZ", "Asia/Almaty");
  platform::reload_time_zone();
  // The rows cover the four sign texts and the kinds of confirmation: 2 with a large number gives
  // D+, 1 gives E, none gives the dashes, and 2 twice gives DD.
  struct Row {
    const char* to;
    int sign;
    std::vector<int64_t> confs;
    const char* state;
  } rows[] = {{"C=KZ;O=Org;CN=Alpha", 0, {2, 1700000000}, "Доставлено"},
              {"C=KZ;O=Org;CN=Bravo", 1, {1}, ""},
              {"C=KZ;O=Org;CN=Charlie", 2, {}, ""},
              {"C=KZ;O=Org;CN=Delta", 5, {2, 2}, "Ожидание"}};
  int n = 0;
  for (const Row& r : rows) {
    Msg m;
    m.folder = kSent;
    m.to = {r.to, "C=KZ;O=Org;CN=Echo"};
    m.sign = r.sign;
    m.confs = r.confs;
    m.streq = r.state;
    m.subject = "Отправка " + std::to_string(++n);
    // Each message is sent an hour after the one before, so ascending send time is the order of
    // the table.
    m.send = 1236262020 + n * 3600;
    w.Store(m);
  }
  w.Sql("update folders_tbl set wcolumn='150;100;70;130;170;205;130;280;' where id=6;");
  Tfrm_main frm;
  Show(frm);
  Select(frm, kSent);
  // The first click takes column 3 in the descending direction left by the first selection; the
  // second turns it to ascending.
  frm.lvDataColumnClick(3);  // by send time
  frm.lvDataColumnClick(3);
  ASSERT_EQ(frm.MessageList()->Model()->rowCount(), 4);
  EXPECT_EQ(frm.SortDescending, 0);
  EXPECT_EQ(Column(frm, 0), (std::vector<std::string>{"[ALPHA][ECHO]", "[BRAVO][ECHO]", "[CHARLIE][ECHO]",
                                                      "[DELTA][ECHO]"}));
  EXPECT_EQ(Column(frm, 4), (std::vector<std::string>{"Доставлено", "Доставлено с ошибкой", "Ошибка отправки",
                                                      "Не определено(5)"}));
  EXPECT_EQ(Column(frm, 5), (std::vector<std::string>{"D+", "E", " --- ", "DD"}));
  EXPECT_EQ(Column(frm, 6), (std::vector<std::string>{"Доставлено", " --- ", " --- ", "Ожидание"}));
  // The first send time is one hour after 14:07 UTC; Almaty was six hours ahead then, which gives
  // 21:07.
  EXPECT_EQ(Cell(frm, 0, 3), "05.03.09 21:07:00");
  const QColor red(255, 0, 0), green(0, 128, 0);
  EXPECT_EQ(Role(frm, 0, 4, Qt::ForegroundRole).value<QColor>(), green);
  EXPECT_EQ(Role(frm, 2, 4, Qt::ForegroundRole).value<QColor>(), red);
  EXPECT_TRUE(Role(frm, 2, 4, Qt::FontRole).value<QFont>().bold());
  EXPECT_EQ(Role(frm, 0, 5, Qt::ForegroundRole).value<QColor>(), green);
  EXPECT_EQ(Role(frm, 1, 5, Qt::ForegroundRole).value<QColor>(), red);
  EXPECT_EQ(Role(frm, 2, 5, Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
  EXPECT_FALSE(Role(frm, 2, 5, Qt::FontRole).isValid());
  EXPECT_FALSE(Role(frm, 3, 5, Qt::FontRole).isValid());  // "DD": neither E nor +

  // The popup: delivery requests in Sent; no moving out of Sent.
  frm.MessageList()->SelectRow(0);
  frm.lvDataContextPopup();
  frm.pmDataInPopup();
  EXPECT_TRUE(frm.N77->isEnabled());
  EXPECT_TRUE(frm.pmDelete->isEnabled());
  EXPECT_FALSE(frm.pmMoveToFolder->isEnabled());
  EXPECT_FALSE(frm.N21->isEnabled());
  EXPECT_TRUE(frm.N76->isEnabled());
  EXPECT_FALSE(frm.SaveFiles->isEnabled());  // one message without attachments
  frm.MessageList()->ClearSelection();
  testing_support::save_screenshot(&frm, "message_list_sent");
  platform::reload_time_zone();
}

TEST(MessageListView, PreparedRowsWithASignatureAreLightGreen) {
  ListWorld w;
  Msg m;
  m.folder = kPrepared;
  m.to = {"C=KZ;O=Org;CN=Alpha"};
  m.signature = true;
  w.Store(m);
  m.signature = false;
  m.create = 0;
  w.Store(m);
  Tfrm_main frm;
  Show(frm);
  Select(frm, kPrepared);
  ASSERT_EQ(frm.MessageList()->Model()->rowCount(), 2);
  // Both messages have the same recipient and subject, so the sort does not settle which comes
  // first; the signed one is looked up.
  int signed_row = frm.MessageList()->Model()->RecordAt(0)->hasSignature ? 0 : 1;
  // kSignedRowColour, 11794120, is 179 * 65536 + 246 * 256 + 200, with blue in the high byte and
  // red in the low one.
  EXPECT_EQ(Role(frm, signed_row, 0, Qt::BackgroundRole).value<QColor>(), QColor(200, 246, 179));
  EXPECT_EQ(Role(frm, signed_row, 3, Qt::BackgroundRole).value<QColor>(), QColor(200, 246, 179));
  EXPECT_FALSE(Role(frm, 1 - signed_row, 0, Qt::BackgroundRole).isValid());
}

TEST(MessageListView, FolderSummaryAndIconView) {
  ListWorld w;
  Msg m;
  m.read = 0;
  w.Store(m);
  // With the unread message stored before, the inbox gets six messages, one for each image from 14
  // to 19; three of them are unread.
  for (auto [who, read, af] : {std::tuple{"Petrov", 1, 0}, std::tuple{"Ivanov", 1, 1}, std::tuple{"Sidorova", 1, 2},
                               std::tuple{"Kim", 0, 1}, std::tuple{"Akhmetov", 0, 2}}) {
    Msg more;
    more.from = std::string("C=KZ;O=Org;CN=") + who;
    more.read = read;
    more.af = af;
    w.Store(more);
  }
  m.folder = kSent;
  m.read = 1;
  w.Store(m);
  // Bank lies below the inbox, folder 4, and carries its image 12. It is inserted before the
  // window is made, so that the tree is built with it.
  w.Sql("insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
        "(4, 'Bank', 1, 8, 0, 12, 2);");
  Tfrm_main frm;
  Show(frm);
  Select(frm, kDocuments);
  EXPECT_EQ(HeaderCaptions(frm), (std::vector<std::string>{"Папка", "Непрочитано", "Всего"}));
  EXPECT_EQ(frm.lvDataPopup, nullptr);
  TMessageListModel* model = frm.MessageList()->Model();
  std::vector<std::string> names;
  int inbox_row = -1, bank_row = -1;
  for (int r = 0; r < model->rowCount(); ++r) {
    names.push_back(Cell(frm, r, 0));
    if (Cell(frm, r, 0) == "Входящие") inbox_row = r;
    if (Cell(frm, r, 0) == "Bank") bank_row = r;
  }
  ASSERT_GE(inbox_row, 0) << names.size();
  ASSERT_GE(bank_row, 0);
  EXPECT_EQ(Cell(frm, inbox_row, 1), "3");
  EXPECT_EQ(Cell(frm, inbox_row, 2), "6");
  EXPECT_TRUE(Role(frm, inbox_row, 0, Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(Role(frm, bank_row, 0, Qt::FontRole).isValid());
  EXPECT_EQ(Role(frm, bank_row, 0, TMessageListModel::kIndentRole).toInt(), 1);
  EXPECT_FALSE(Role(frm, 0, 0, TMessageListModel::kItemDataRole).isValid());
  // A folder of the first level keeps its sort state; it is stored all the same.
  EXPECT_EQ(w.FolderValue(kDocuments, "ftabname"), "0 0");
  testing_support::save_screenshot(&frm, "message_list_summary");

  // The icon styles show the same model.
  Select(frm, kInbox);
  frm.pvIcon1Click();
  EXPECT_EQ(frm.MessageList()->Current(), frm.MessageList()->Icons());
  EXPECT_EQ(frm.MessageList()->Icons()->viewMode(), QListView::IconMode);
  EXPECT_TRUE(frm.pvIcon1->isChecked());
  EXPECT_FALSE(frm.pvReport1->isChecked());
  EXPECT_EQ(frm.MessageList()->Icons()->model()->rowCount(), 6);
  testing_support::save_screenshot(&frm, "message_list_icons");
  frm.pvList1Click();
  EXPECT_EQ(frm.MessageList()->Icons()->flow(), QListView::TopToBottom);
  frm.pvSmallIcon1Click();
  EXPECT_EQ(frm.MessageList()->Icons()->viewMode(), QListView::ListMode);
  frm.pvReport1Click();
  EXPECT_EQ(frm.MessageList()->Current(), frm.MessageList()->Report());
}

TEST(MessageListView, HomeListingKeepsItsSortWhenRefreshed) {
  ListWorld w;
  HomeWindow frm;
  // Name, size and time each put the rows in another order, so a wrong sort column shows in the
  // first row.
  frm.rows = {{"b.cms", 300, "", "", 10}, {"a.cms", 100, "", "", 30}, {"c.pdf", 200, "", "", 20}};
  Show(frm);
  Select(frm, kHome);
  EXPECT_EQ(frm.listings, 1);
  EXPECT_EQ(frm.lvDataPopup, frm.pmDataHome);
  EXPECT_EQ(Column(frm, 0), (std::vector<std::string>{"c.pdf", "b.cms", "a.cms"}));
  // The first row points at HomeList[0], so the sort rearranges HomeList itself and not only the
  // shown rows.
  EXPECT_EQ(Role(frm, 0, 0, TMessageListModel::kItemDataRole).value<quintptr>(),
            reinterpret_cast<quintptr>(frm.HomeList[0].get()));
  frm.lvDataColumnClick(1);  // by size, in the direction last used
  EXPECT_EQ(Column(frm, 0), (std::vector<std::string>{"b.cms", "c.pdf", "a.cms"}));
  EXPECT_EQ(w.FolderValue(kHome, "ftabname"), "1 1");
  // The listing comes in again as b, a, c. The sort has to be applied to it without being turned,
  // giving the sizes 300, 200, 100 once more.
  frm.UpdateListView(frm.State.CurrentPage);
  EXPECT_EQ(frm.listings, 2);
  EXPECT_EQ(Column(frm, 0), (std::vector<std::string>{"b.cms", "c.pdf", "a.cms"}));
  EXPECT_EQ(frm.SortColumn, 1);
  EXPECT_EQ(frm.SortDescending, 1);
  EXPECT_EQ(frm.MessageList()->Header()->sortIndicatorSection(), 1);
  EXPECT_EQ(frm.MessageList()->Model()->CurrentSource(), TMessageListModel::Source::Home);
  EXPECT_EQ(Cell(frm, 1, 0), "c.pdf");
  EXPECT_FALSE(Role(frm, 1, 0, Qt::DecorationRole).value<QIcon>().isNull());
}

TEST(MessageListView, BoardPopupWithoutASelectedRow) {
  ListWorld w;
  HomeWindow frm;
  Show(frm);
  TVectorTreeStruct* boards = frm.Tree->FindById(kBoards);
  ASSERT_NE(boards, nullptr);
  auto board = std::make_unique<TVectorTreeStruct>();
  board->name = "Desk";
  board->treeid = 9;
  board->treestate = 1;
  board->id = static_cast<uint32_t>(-10);
  board->imgid = 1;
  board->dbName = "data\\db_pelmora.qdb";
  // The board is put into the tree by hand. The raw pointer is taken before the move, since the
  // parent then owns the node, and treeNode has to be set or Select fails.
  TVectorTreeStruct* node = board.get();
  boards->children.push_back(std::move(board));
  node->treeNode = frm.FolderTree()->AddItem(boards->treeNode, node->name, 1, 0, node);
  // Has to be set before Select, which loads the listing.
  frm.rows = {{"x.cms", 1, "", "", 1}};
  Select(frm, node);
  frm.MessageList()->ClearSelection();
  frm.lvDataContextPopup();
  // This entry needs no selected row. N65 and DelFile do, and DownloadFile stays off on a board
  // with or without one.
  EXPECT_TRUE(frm.N62->isEnabled());
  EXPECT_FALSE(frm.N65->isEnabled());
  EXPECT_FALSE(frm.DelFile->isEnabled());
  EXPECT_FALSE(frm.DownloadFile->isEnabled());
  frm.MessageList()->SelectRow(0);
  frm.lvDataContextPopup();
  EXPECT_TRUE(frm.N65->isEnabled());
  EXPECT_TRUE(frm.DelFile->isEnabled());
  EXPECT_FALSE(frm.DownloadFile->isEnabled());
  // In the home directory the board entries are off.
  Select(frm, kHome);
  frm.MessageList()->SelectRow(0);
  frm.lvDataContextPopup();
  EXPECT_FALSE(frm.N62->isEnabled());
  EXPECT_TRUE(frm.DownloadFile->isEnabled());
}

TEST(MessageListView, InboxPopupAndKeys) {
  ListWorld w;
  w.Store(Msg{});
  w.Store(Msg{});
  Tfrm_main frm;
  Show(frm);
  Select(frm, kInbox);
  frm.MessageList()->SelectRow(0);
  frm.lvDataContextPopup();
  for (QAction* a : {frm.N21, frm.N22, frm.pmMoveToFolder, frm.pmDelete, frm.pmMarkRead, frm.N55, frm.N76})
    EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
  frm.MessageList()->SelectAll();
  // With two rows selected N76 and N21 go off, while SaveFiles is on although neither message has
  // an attachment.
  frm.lvDataContextPopup();
  frm.pmDataInPopup();
  EXPECT_TRUE(frm.SaveFiles->isEnabled());
  EXPECT_FALSE(frm.N76->isEnabled());
  EXPECT_FALSE(frm.N21->isEnabled());
  EXPECT_FALSE(frm.N77->isEnabled());  // not in Sent
  // F5 reloads the folder.
  w.Store(Msg{});
  // The third message was written straight to the database, so its row can only show once the
  // folder is loaded again.
  QTest::keyClick(frm.MessageList()->Report(), Qt::Key_F5);
  EXPECT_EQ(frm.MessageList()->Model()->rowCount(), 3);
  // The error label's click clears it unless an archiving status shows.
  frm.errLabel->setText(u"x"_qs);
  frm.ArchiveStatus.active = true;
  frm.errLabelClick();
  EXPECT_EQ(frm.errLabel->text(), u"x"_qs);
  frm.ArchiveStatus.active = false;
  QTest::mouseClick(frm.errLabel, Qt::LeftButton);
  EXPECT_TRUE(frm.errLabel->text().isEmpty());
  EXPECT_EQ(frm.ArchiveStatus.maximum, 100);
}

TEST(MessageListView, DeleteKeyMovesTheSelectedMessagesToDeleted) {
  ListWorld w;
  w.Store(Msg{});
  w.Store(Msg{});
  Tfrm_main frm;
  Show(frm);
  Select(frm, kInbox);
  ASSERT_EQ(frm.MessageList()->Model()->rowCount(), 2);
  QTest::keyClick(frm.MessageList()->Report(), Qt::Key_Delete);  // nothing selected
  EXPECT_EQ(frm.MessageList()->Model()->rowCount(), 2);
  const uint32_t id = frm.MessageList()->Model()->RecordAt(0)->id;
  frm.MessageList()->SelectRow(0);
  QTest::keyClick(frm.MessageList()->Report(), Qt::Key_Delete);
  EXPECT_EQ(frm.MessageList()->Model()->rowCount(), 1);
  // One row counts as selected after the deletion, so the remaining message has taken over the
  // selection.
  EXPECT_EQ(frm.StatusBar2->Text(0), u"Всего [1] - Выбрано [1]"_qs);
  EXPECT_NE(frm.MessageList()->Model()->RecordAt(0)->id, id);
  const TVectorTreeStruct* deleted = frm.Tree->FindByTreeId(4);
  ASSERT_NE(deleted, nullptr);
  // The message is moved, not erased: its row is still there with the deleted folder as parent.
  // The newline belongs to the raw sqlite3 output.
  EXPECT_EQ(w.Sql("select parentid from msgs_tbl where id=" + std::to_string(id) + ";"),
            std::to_string(deleted->id) + "\n");
}

TEST(MessageListView, SortingKeepsTheAttachmentsOfTheSelectedRow) {
  ListWorld w;
  for (const char* who : {"Alpha", "Bravo"}) {
    Msg m;
    m.from = std::string("C=KZ;O=Org;CN=") + who;
    // Each message has one attachment of its own, whose name tells which message the attachment
    // list belongs to.
    const uint32_t id = w.Store(m);
    w.Sql("insert into files_tbl (parentid, fname, fsize) values (" + std::to_string(id) + ",'" +
          (who[0] == 'A' ? "alpha.txt" : "bravo.pdf") + "',10);");
  }
  Tfrm_main frm;
  Show(frm);
  Select(frm, kInbox);
  ASSERT_EQ(Column(frm, 0), (std::vector<std::string>{"Bravo", "Alpha"}));
  frm.MessageList()->SelectRow(0);
  ASSERT_EQ(frm.AttachmentList()->topLevelItemCount(), 1);
  EXPECT_EQ(frm.AttachmentList()->topLevelItem(0)->text(1), u"bravo.pdf"_qs);
  frm.MessageList()->Header()->sectionClicked(0);  // the first row is now another message
  ASSERT_EQ(Column(frm, 0), (std::vector<std::string>{"Alpha", "Bravo"}));
  // Row 0 is Alpha now, so the attachment list has to be filled anew; bravo.pdf here would belong
  // to a message no longer in that row.
  ASSERT_EQ(frm.AttachmentList()->topLevelItemCount(), 1);
  EXPECT_EQ(frm.AttachmentList()->topLevelItem(0)->text(1), u"alpha.txt"_qs);
}

TEST(MessageListView, ClosingTheWindowStoresTheShownWidths) {
  ListWorld w;
  w.Store(Msg{});
  {
    // The inner block destroys the window before the database is read, so the widths come from its
    // closing and not from leaving a folder.
    Tfrm_main frm;
    Show(frm);
    Select(frm, kInbox);
    frm.MessageList()->Header()->resizeSection(1, 222);
    frm.close();
  }
  // Six widths by tag; the second is the one the user set.
  const std::string widths = w.FolderValue(kInbox, "wcolumn");
  EXPECT_EQ(std::count(widths.begin(), widths.end(), ';'), 6) << widths;
  EXPECT_NE(widths.find(";222;"), std::string::npos) << widths;
  // The text 222; starts right after the first semicolon, so it is the second entry: in 150;222;
  // that is position 4.
  EXPECT_EQ(widths.find("222;"), widths.find(';') + 1) << widths;
}

TEST(MessageListView, StoredConfirmationsInSentShowOnlyWithShowC) {
  // Declared before the model, which is given its address, so the folder outlives the model.
  TVectorTreeStruct sent;
  sent.treeid = 3;
  sent.imgid = 14;
  sent.name = "Отправленные";
  for (const char* subject : {"#confirmation#", "Отчет"}) {
    auto r = std::make_unique<TRecord>();
    r->subject = subject;
    r->read = 1;
    r->size = 10;
    sent.messages.push_back(std::move(r));
  }
  TMessageListModel model;
  for (const TListColumn& c : ShowContColumns(3, 14)) model.AddColumn(c);
  model.ShowRecords(&sent);
  model.SetItemCount(2);
  EXPECT_EQ(model.CellText(0, 1), "");
  EXPECT_EQ(model.CellText(0, 2), "");
  EXPECT_FALSE(model.index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());  // the image stays
  EXPECT_EQ(model.CellText(1, 1), "Отчет");
  // The same records show their texts after the options change, without ShowRecords being called
  // again.
  model.SetOptions(0, false, true);
  EXPECT_EQ(model.CellText(0, 1), "#confirmation#");
  EXPECT_EQ(model.CellText(0, 2), "10 б");
}

TEST(MessageListView, HiddenHintListSortsAndCopies) {
  ListWorld w;
  Tfrm_main frm;
  // The dates are such that sorting them as text would give another order: as text 01.01.2011
  // comes before 02.01.2010, as a date after it.
  for (auto [who, when] : {std::pair{"beta", "02.01.2010 10:00:00"}, std::pair{"Alpha", "01.01.2011 09:00:00"},
                           std::pair{"gamma", "02.01.2010 09:30:00"}})
    new QTreeWidgetItem(frm.lvHint, {QString::fromLatin1(who), QString::fromLatin1(when)});
  auto captions = [&] {
    std::string out;
    for (int i = 0; i < frm.lvHint->topLevelItemCount(); ++i) out += frm.lvHint->topLevelItem(i)->text(0).toStdString() + " ";
    return out;
  };
  frm.lvHintColumnClick(0);  // the sort column already: descending
  EXPECT_EQ(captions(), "gamma beta Alpha ");
  frm.lvHintColumnClick(0);
  EXPECT_EQ(captions(), "Alpha beta gamma ");
  frm.lvHintColumnClick(1);  // by date, then time
  EXPECT_EQ(captions(), "gamma beta Alpha ");
  // Rows 0 and 2 are selected, so the copy holds gamma and Alpha, one line each in the order
  // shown, without beta between them.
  frm.lvHint->topLevelItem(0)->setSelected(true);
  frm.lvHint->topLevelItem(2)->setSelected(true);
  frm.N69Click();
  EXPECT_EQ(QApplication::clipboard()->text(),
            u"gamma   02.01.2010 09:30:00\nAlpha   01.01.2011 09:00:00\n"_qs);
}

}  // namespace
