/*
 * Checks the message list from two sides. The MessageList tests write rows into a test database,
 * set the panel, the sort direction or the settings, and then call ReloadNode. That call replaces
 * the folder's messages, so the assertions read the node and the fake window only afterwards. The
 * MessageListQuery tests need no database: they hand BuildListQuery its input and compare the
 * statement text and the bound values, whose order must follow the question marks.
 */
#include <gtest/gtest.h>

#include "foundation/message_list_query.h"
#include "foundation/message_path.h"
#include "foundation/testing/tree_world.h"

using namespace tree_fakes;

namespace {

// The golden statements are compared as whole strings, so the column order and each space here
// count.
constexpr char kSelect[] =
    "select msgs_tbl.id, msgs_tbl.referens, msgs_tbl.send_from, msgs_tbl.size, msgs_tbl.daterecv, "
    "msgs_tbl.datesend, msgs_tbl.datecreate, msgs_tbl.comment, msgs_tbl.read, msgs_tbl.af, msgs_tbl.dsk, "
    "msgs_tbl.dsk_name, msgs_tbl.sign, msgs_tbl.streq, msgs_tbl.filename, msgs_tbl.narch";

// A loaded tree with three list columns. The third value of a column is its tag, which ReloadNode
// takes as its last argument to choose the sort key; 0 there means no sorting. The inbox pointer
// belongs to the tree and is valid only while this world lives.
struct ListWorld : TreeWorld {
  ListWorld() {
    columns.columns = {{"Тема", 100, 1}, {"Кому", 100, 2}, {"Дата создания", 100, 3}};
    tree.LoadTreeSQL(1, kMainDb, std::nullopt);
    inbox = tree.FindById(4);
  }
  std::vector<std::string> Subjects() const {
    std::vector<std::string> out;
    for (auto& r : inbox->messages) out.push_back(r->subject);
    return out;
  }
  TVectorTreeStruct* inbox = nullptr;
};

TEST(MessageList, PagesOfHundredWithButtons) {
  ListWorld w;
  w.AddMany(4, 250);
  // Page -1 reads the first page and leaves the window's current page at -1. 250 messages at 100 a
  // page need three buttons, the last for the remaining 50.
  w.tree.ReloadNode(w.inbox, -1, 1, 0);
  EXPECT_EQ(w.inbox->messages.size(), 100u);
  EXPECT_EQ(w.inbox->total, 250);
  EXPECT_EQ(w.inbox->unread, 250);
  ASSERT_EQ(w.window.buttons.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const FakeButton& b = *w.window.buttons[static_cast<size_t>(i)];
    EXPECT_EQ(b.caption, std::to_string(i + 1));
    EXPECT_EQ(b.tag, i);
    // A button is 25 wide with a gap of 1, so the lefts are 0, 26 and 52.
    EXPECT_EQ(b.left, i * 26);
    EXPECT_EQ(b.top, 1);
    EXPECT_EQ(b.width, 25);
    EXPECT_TRUE(b.visible);
    // The button of the page on show is disabled, so page -1 disables the first one.
    EXPECT_EQ(b.enabled, i != 0);
  }
  EXPECT_EQ(w.window.current_page, -1);

  // Pressing a button only asks the window for a refresh and notes the page; the messages change
  // with the ReloadNode that follows.
  w.tree.ShowButtonPage(w.window.buttons[2].get());
  EXPECT_EQ(w.window.refreshed, std::vector<int>{2});
  EXPECT_EQ(w.window.current_page, 2);
  // Page 2 starts at offset 2 * 100 = 200, so its first row is message 200 and 50 rows are left.
  w.tree.ReloadNode(w.inbox, 2, 1, 0);
  ASSERT_EQ(w.inbox->messages.size(), 50u);
  EXPECT_EQ(w.inbox->messages[0]->referens, Ref(200));
  EXPECT_EQ(w.window.buttons.size(), 3u);
  EXPECT_TRUE(w.window.buttons[0]->enabled);
  EXPECT_FALSE(w.window.buttons[2]->enabled);
  EXPECT_EQ(w.inbox->messages[0]->messageDir, w.inbox->filesDir + MessageDay(1200) + "\\" + Ref(200) + "\\");

  // Without paging every message is read and the buttons go.
  w.tree.ReloadNode(w.inbox, -1, 0, 0);
  EXPECT_EQ(w.inbox->messages.size(), 250u);
  EXPECT_EQ(w.window.VisibleButtons(), 0);

  // A filter down to one page hides the buttons, which stay made.
  w.window.panel.FilterInput = "s25";
  // This box searches the subject. The text may stand anywhere in it, yet "s125" does not match
  // because its "s" is not followed by "25". The total stays 250, since it counts the folder and
  // not the matches.
  w.window.panel.CheckBox3 = true;
  w.tree.ReloadNode(w.inbox, -1, 1, 0);
  EXPECT_EQ(w.Subjects(), (std::vector<std::string>{"s250", "s25"}));
  EXPECT_EQ(w.inbox->total, 250);
  EXPECT_EQ(w.window.buttons.size(), 3u);
  EXPECT_EQ(w.window.VisibleButtons(), 0);
  EXPECT_EQ(w.window.current_page, -1);
}

TEST(MessageList, SortingStopsAboveAThousand) {
  // The two counts sit on both sides of the limit: 1000 messages are still sorted, 1001 fall back
  // to the order of ids and put a notice in the window.
  for (int count : {1000, 1001}) {
    SCOPED_TRACE(count);
    ListWorld w;
    w.AddMany(4, count);
    w.tree.ReloadNode(w.inbox, -1, 0, 1);  // "Тема"
    ASSERT_EQ(w.inbox->messages.size(), static_cast<size_t>(count));
    if (count == 1000) {
      // Subjects sort as text, so "s10" comes directly after "s1" and before "s2".
      EXPECT_EQ(w.inbox->messages[0]->subject, "s1");
      EXPECT_EQ(w.inbox->messages[1]->subject, "s10");
      EXPECT_TRUE(w.window.err_labels.empty());
    } else {
      EXPECT_EQ(w.inbox->messages[0]->referens, Ref(0));
      EXPECT_EQ(w.window.err_labels, std::vector<std::string>{"Сортировка по столбцам отключена."});
    }
  }
}

TEST(MessageList, SortsByFirstRecipientDescending) {
  ListWorld w;
  w.WithDb(kMainDb, [&](Tsqlite& db) {
    // The names go in as b, c, a, so that neither the order of ids nor its reverse gives the
    // expected c, b, a.
    for (const char* name : {"C=KZ;CN=b", "C=KZ;CN=c", "C=KZ;CN=a"}) {
      // Character 8 is the last letter of the name, which gives each message a different
      // reference. The name doubles as the subject, so Subjects() shows the recipient order.
      uint32_t id = w.Add(db, 4, Ref(static_cast<unsigned>(name[8])), name, 0);
      db.Exec("insert into rcp_tbl (parentid, rcpname) values (?, ?)", {id, name});
    }
  });
  w.window.direction = 1;
  w.tree.ReloadNode(w.inbox, -1, 1, 2);
  EXPECT_EQ(w.Subjects(), (std::vector<std::string>{"C=KZ;CN=c", "C=KZ;CN=b", "C=KZ;CN=a"}));
}

TEST(MessageList, DateFilterWithEmptyTextCountsPagesOnly) {
  ListWorld w;
  w.window.panel.DateTimePicker1 = {2023, 11, 14, 10, 0, 0};
  const int64_t from = PickerTime(w.window.panel.DateTimePicker1);
  w.WithDb(kMainDb, [&](Tsqlite& db) {
    db.Exec("begin");
    // The last of these rows lies at 149 * 500 = 74500 seconds, well inside the day of 86400
    // seconds.
    for (unsigned i = 0; i < 150; ++i) w.Add(db, 4, Ref(i), "in", from + i * 500);  // up to from + 74500
    // Both ends of the range are inclusive: the row at exactly 86400 is found, while those one
    // second past the end and one second before the start are not.
    w.Add(db, 4, Ref(500), "edge", from + 86400);
    w.Add(db, 4, Ref(501), "after", from + 86401);
    w.Add(db, 4, Ref(502), "before", from - 1);
    db.Exec("commit");
  });
  // The date part alone makes the panel filter, although the search text is empty.
  w.window.panel.CheckBox6 = true;
  w.window.panel.RadioButton9 = true;
  w.tree.ReloadNode(w.inbox, -1, 1, 0);
  // The total covers the folder's 153 rows, but the buttons follow the 151 found ones: one page of
  // 100 and one of 51.
  EXPECT_EQ(w.inbox->total, 153);
  EXPECT_EQ(w.inbox->messages.size(), 100u);
  EXPECT_EQ(w.window.VisibleButtons(), 2);  // 151 found
  w.tree.ReloadNode(w.inbox, 1, 1, 0);
  ASSERT_EQ(w.inbox->messages.size(), 51u);
  EXPECT_EQ(w.inbox->messages.back()->subject, "edge");
}

TEST(MessageList, TextFiltersAndRecipientsAfterTheSecondEquals) {
  ListWorld w;
  w.WithDb(kMainDb, [&](Tsqlite& db) {
    uint32_t a = w.Add(db, 4, Ref(1), "xabcx", 0);
    // Replacing the first three characters keeps the reference at its full length. The upper-case
    // "ABC" is still found by "abc", because LIKE in SQLite ignores case for ASCII letters.
    uint32_t b = w.Add(db, 4, "ABC" + Ref(2).substr(3), "other", 0);
    uint32_t c = w.Add(db, 4, Ref(3), "third", 0);
    uint32_t d = w.Add(db, 4, Ref(4), "fourth", 0);
    // The recipient pattern is "%=%=%abc%", so the text must come after at least two equals signs.
    // Here "abc" follows the third. In the next row it follows only the first, and that message
    // must not be found.
    db.Exec("insert into rcp_tbl (parentid, rcpname) values (?, ?)", {c, "C=KZ;O=org;CN=abc"});
    db.Exec("insert into rcp_tbl (parentid, rcpname) values (?, ?)", {d, "C=abc;O=org;CN=x"});
    (void)a;
    (void)b;
  });
  w.window.panel.FilterInput = "abc";
  w.window.panel.CheckBox3 = true;
  w.tree.ReloadNode(w.inbox, -1, 1, 0);
  EXPECT_EQ(w.Subjects(), std::vector<std::string>{"xabcx"});
  // A second text box widens the result, since the text parts are joined with OR.
  w.window.panel.CheckBox2 = true;
  w.tree.ReloadNode(w.inbox, -1, 1, 0);
  EXPECT_EQ(w.Subjects(), (std::vector<std::string>{"xabcx", "other"}));
  // Clearing the whole panel drops the two earlier boxes, so a hit can come only from the
  // recipients.
  w.window.panel = {};
  w.window.panel.FilterInput = "abc";
  w.window.panel.CheckBox5 = true;
  w.tree.ReloadNode(w.inbox, -1, 1, 0);
  EXPECT_EQ(w.Subjects(), std::vector<std::string>{"third"});
  // An injection attempt is only a text to look for.
  w.window.panel.FilterInput = "' OR 1=1 --";
  // CheckBox5 is still set from the step before, so all four text parts look for this text.
  w.window.panel.CheckBox2 = w.window.panel.CheckBox3 = w.window.panel.CheckBox4 = true;
  w.tree.ReloadNode(w.inbox, -1, 1, 0);
  EXPECT_TRUE(w.inbox->messages.empty());
  EXPECT_EQ(w.inbox->total, 4);
}

TEST(MessageList, ConfirmationsHiddenButCounted) {
  ListWorld w;
  w.WithDb(kMainDb, [&](Tsqlite& db) {
    w.Add(db, 4, Ref(1), "#confirmation#", 0);
    // The last argument marks this message as read, so the one unread message counted below is the
    // hidden confirmation.
    w.Add(db, 4, Ref(2), "plain", 0, 1);
  });
  w.tree.ReloadNode(w.inbox, -1, 1, 0);
  EXPECT_EQ(w.Subjects(), std::vector<std::string>{"plain"});
  EXPECT_EQ(w.inbox->messages[0]->listIndex, 1u);
  EXPECT_EQ(w.inbox->total, 2);
  EXPECT_EQ(w.inbox->unread, 1);
  // The setting takes effect at the next reload, which then lists both rows.
  w.settings.show_c = true;
  w.tree.ReloadNode(w.inbox, -1, 1, 0);
  EXPECT_EQ(w.inbox->messages.size(), 2u);
}

TEST(MessageListQuery, GoldenStatementsPerFilter) {
  const std::string like = "%abc%";
  const int64_t from = PickerTime({2024, 3, 1, 12, 0, 0});
  struct Case {
    const char* what;
    TSearchPanel panel;
    std::string list;
    std::string count;
    std::vector<TListBind> listValues;
    std::vector<TListBind> countValues;
  };
  TSearchPanel subject;
  subject.FilterInput = "abc";
  subject.CheckBox3 = true;
  TSearchPanel ref_subject = subject;
  ref_subject.CheckBox2 = true;
  // The copy keeps the search text but switches the subject part off, leaving the recipient as the
  // only text part.
  TSearchPanel to_date = subject;
  to_date.CheckBox3 = false;
  to_date.CheckBox5 = true;
  to_date.CheckBox6 = true;
  to_date.RadioButton8 = true;
  to_date.DateTimePicker1 = {2024, 3, 1, 12, 0, 0};
  TSearchPanel date_only;
  date_only.CheckBox6 = true;
  date_only.RadioButton10 = true;
  date_only.DateTimePicker1 = to_date.DateTimePicker1;
  // This subquery stands in the select list, ahead of the where clause, so its pattern is bound
  // before the folder id.
  const std::string rcpn =
      ", (select count() from rcp_tbl where rcp_tbl.parentid=msgs_tbl.id AND rcpname LIKE ?) as rcpn ";
  // Each case uses folder 7 and offset 200. The list values end with the page size 100 and the
  // offset; the count statement has no limit and so takes two values fewer. Without a filter it is
  // empty and has no values.
  const Case cases[] = {
      {"none", TSearchPanel{}, std::string(kSelect) + "   from msgs_tbl where parentid=?   LIMIT ? OFFSET ?", "",
       {int64_t{7}, int64_t{100}, int64_t{200}}, {}},
      {"subject", subject,
       std::string(kSelect) + "   from msgs_tbl where parentid=? AND ( ( msgs_tbl.comment LIKE ? )) " +
           "  LIMIT ? OFFSET ? ",
       "select count() as c from msgs_tbl where parentid=? AND ( ( msgs_tbl.comment LIKE ? )) ",
       {int64_t{7}, like, int64_t{100}, int64_t{200}}, {int64_t{7}, like}},
      {"referens or subject", ref_subject,
       std::string(kSelect) + "   from msgs_tbl where parentid=? AND ( ( msgs_tbl.referens LIKE ?   OR  " +
           "msgs_tbl.comment LIKE ? ))   LIMIT ? OFFSET ? ",
       "select count() as c from msgs_tbl where parentid=? AND ( ( msgs_tbl.referens LIKE ?   OR  "
       "msgs_tbl.comment LIKE ? )) ",
       {int64_t{7}, like, like, int64_t{100}, int64_t{200}}, {int64_t{7}, like, like}},
      {"recipient and send date", to_date,
       std::string(kSelect) + "  " + rcpn + " from msgs_tbl where msgs_tbl.parentid=? AND ( ( rcpn>0 )  AND  " +
           "(msgs_tbl.datesend>=? AND msgs_tbl.datesend<=?) )   LIMIT ? OFFSET ?",
       "select count() as c" + rcpn + " from msgs_tbl where msgs_tbl.parentid=? AND ( ( rcpn>0 )  AND  " +
           "(msgs_tbl.datesend>=? AND msgs_tbl.datesend<=?) )",
       {std::string("%=%=%abc%"), int64_t{7}, from, from + 86400, int64_t{100}, int64_t{200}},
       {std::string("%=%=%abc%"), int64_t{7}, from, from + 86400}},
      {"received date", date_only,
       std::string(kSelect) + "   from msgs_tbl where parentid=? AND (   (msgs_tbl.daterecv>=? AND " +
           "msgs_tbl.daterecv<=?) )   LIMIT ? OFFSET ? ",
       "select count() as c from msgs_tbl where parentid=? AND (   (msgs_tbl.daterecv>=? AND "
       "msgs_tbl.daterecv<=?) ) ",
       {int64_t{7}, from, from + 86400, int64_t{100}, int64_t{200}}, {int64_t{7}, from, from + 86400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TListQueryInput in;
    in.folderId = 7;
    in.panel = c.panel;
    // The builder takes the text from searchText, so the panel's own field has to be copied over.
    in.searchText = c.panel.FilterInput;
    in.offset = 200;
    TListQuery q = BuildListQuery(in);
    EXPECT_EQ(q.list, c.list);
    EXPECT_EQ(q.count, c.count);
    EXPECT_EQ(q.listValues, c.listValues);
    EXPECT_EQ(q.countValues, c.countValues);
  }
}

TEST(MessageListQuery, SearchTextNeverChangesTheStatement) {
  TSearchPanel panel;
  // With all four text parts on, every place that takes the search text is present in the
  // reference statement.
  panel.CheckBox2 = panel.CheckBox3 = panel.CheckBox4 = panel.CheckBox5 = true;
  TListQueryInput in;
  in.panel = panel;
  in.searchText = "x";
  const TListQuery reference = BuildListQuery(in);
  // The seed is fixed and unsigned arithmetic wraps, so each run tries the same 300 texts.
  unsigned seed = 12345;
  for (int n = 0; n < 300; ++n) {
    std::string text;
    size_t len = 1 + (seed = seed * 1103515245 + 12345) % 40;
    // The bytes run from 1 to 255, never zero, and need not form valid UTF-8. The shift takes
    // higher bits of the generator, whose low bits repeat quickly.
    for (size_t i = 0; i < len; ++i) text += static_cast<char>(1 + ((seed = seed * 1103515245 + 12345) >> 16) % 255);
    for (const char* special : {"'", "%", "_", ") OR (1=1", "--", ";", "\\"})
      if (n % 7 == 0) text += special;
    in.searchText = text;
    TListQuery q = BuildListQuery(in);
    ASSERT_EQ(q.list, reference.list);
    ASSERT_EQ(q.count, reference.count);
    // The recipient pattern is the first bound value, with the text unchanged between its percent
    // signs.
    EXPECT_EQ(std::get<std::string>(q.listValues[0]), "%=%=%" + text + "%");
  }
}

TEST(MessageList, SummaryAndReloadFrom) {
  ListWorld w;
  w.AddMany(4, 3);
  w.AddMany(5, 2, 10);
  // ShowFolders has to set up its own three columns, so the message columns are removed first.
  w.columns.columns.clear();
  TVectorTreeStruct* docs = w.tree.FindByTreeId(6);
  w.tree.ShowFolders(docs);
  ASSERT_EQ(w.columns.columns.size(), 3u);
  EXPECT_EQ(w.columns.columns[0].caption, "Папка");
  ASSERT_EQ(w.tree.summaryRows.size(), 5u);
  EXPECT_EQ(w.tree.summaryRows[0]->name, "Входящие");
  EXPECT_EQ(w.tree.summaryRows[0]->total, 3u);
  EXPECT_EQ(w.tree.summaryRows[0]->unread, 3u);
  EXPECT_EQ(w.tree.summaryRows[0]->imageIndex, 2u);
  // The inbox is emptied first so that the count proves a reload: from a null node the whole tree
  // is read again, giving 3 + 2 = 5 messages.
  w.tree.FreeMessages(w.inbox);
  w.tree.ReloadNodeFrom(nullptr);
  EXPECT_EQ(w.tree.CountMessages(), 5u);
}

}  // namespace
