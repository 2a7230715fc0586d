// The stored-message commands reached through the window's own menu
// entries, on a real message database.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "common/testing/gui_testing.h"
#include "exchange/headless_ui.h"
#include "foundation/code_pages.h"
#include "exchange/exchange_ui.h"
#include "ui/frm_foldlist.h"
#include "ui/qt_prompter.h"
#include "ui/qt_text.h"
#include "ui/testing/folder_world.h"
#include "ui/testing/modal_testing.h"

namespace {

using client_testing::FolderItem;
using client_testing::FolderOf;
using client_testing::FolderWorld;
using client_testing::ListedRefs;

// Three Inbox messages in a test database, with the boxes answered from a script. The tests
// trigger the window's actions and then compare the list on screen with the rows in msgs_tbl, so a
// change that reaches only one of the two is noticed.
class StoreCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppPrompter(&prompter_);
    // REF0002 is the one unread message (0 after the number, the others have 1), and REF0003 has
    // no attachment. The tests on bold rows depend on this mix.
    w_.AddMessage(FolderWorld::kInbox, "Входящие", "REF0001", 1000, 1, {{"a.txt", "alpha"}});
    w_.AddMessage(FolderWorld::kInbox, "Входящие", "REF0002", 3000, 0, {{"b.txt", "bravo"}});
    w_.AddMessage(FolderWorld::kInbox, "Входящие", "REF0003", 2000, 1, {});
  }
  void TearDown() override {
    // The prompter is a member of this fixture, so it is unhooked before it is destroyed.
    SetAppPrompter(nullptr);
    // The boxes are printed only for a failed test, where an unexpected question is often the
    // cause.
    if (HasFailure())
      for (const TPrompt& p : prompter_.asked) std::cerr << "box: " << Cp1251ToUtf8(p.text) << "\n";
  }

  // The window shown with the Inbox selected.
  void Open(Tfrm_main& frm) {
    client_testing::UsableCertificates();
    frm.show();
    frm.FolderTree()->setCurrentItem(FolderItem(frm, 1));
    ASSERT_EQ(ListedRefs(frm).size(), 3u);
  }
  // The row is searched by reference because the list's order need not be the order of insertion.
  // A reference that is not listed gives the list's size, one past the last row.
  static int RowOf(Tfrm_main& frm, const std::string& ref) {
    const std::vector<std::string> refs = ListedRefs(frm);
    return static_cast<int>(std::find(refs.begin(), refs.end(), ref) - refs.begin());
  }
  // Each result row ends in a line break, hence "4\n" in the comparisons.
  std::string ParentOf(const std::string& ref) {
    return w_.Sql("select parentid from msgs_tbl where referens='" + ref + "';");
  }
  std::vector<std::string> Asked() const {
    std::vector<std::string> texts;
    for (const TPrompt& p : prompter_.asked) texts.push_back(p.text);
    return texts;
  }
  static void SelectRows(Tfrm_main& frm, std::initializer_list<std::string> refs) {
    TMessageListView* list = frm.MessageList();
    // Clearing first makes the selection exactly the given references; the select calls below only
    // add to it.
    list->ClearSelection();
    for (const std::string& ref : refs)
      list->Selection()->select(list->Model()->index(RowOf(frm, ref), 0),
                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  FolderWorld w_;
  TScriptedPrompter prompter_;
};

TEST_F(StoreCommands, DeleteRestoreAndEmptyTheBinFromTheMenus) {
  Tfrm_main frm;
  Open(frm);
  SelectRows(frm, {"REF0002", "REF0003"});
  frm.pmDelete->trigger();
  EXPECT_EQ(ListedRefs(frm), std::vector<std::string>{"REF0001"});
  // These are database ids: 7 is Deleted and 4 is the Inbox. FolderItem counts differently: there
  // 1 is the Inbox and 4 is Deleted, so the two kinds of number must not be mixed.
  EXPECT_EQ(ParentOf("REF0002"), "7\n");
  EXPECT_EQ(ParentOf("REF0003"), "7\n");
  EXPECT_EQ(ParentOf("REF0001"), "4\n");
  // The delete command hands the focus back to the list, so the keyboard goes on working there.
  EXPECT_EQ(frm.focusWidget(), frm.MessageList()->Report());

  // "Восстановить" shows in Deleted only and brings both back.
  frm.FolderTree()->setCurrentItem(FolderItem(frm, 4));
  ASSERT_EQ(ListedRefs(frm).size(), 2u);
  SelectRows(frm, {"REF0002", "REF0003"});
  EXPECT_TRUE(frm.N70->isVisible());
  frm.N70->trigger();
  // Deleted is still the shown folder, so the command itself has to refill the list; no folder
  // change does it here.
  EXPECT_TRUE(ListedRefs(frm).empty());
  EXPECT_EQ(ParentOf("REF0002"), "4\n");
  EXPECT_EQ(ParentOf("REF0003"), "4\n");

  // Deleted again; "Очистить корзину" asks first: No keeps them, Yes
  // deletes them for good with their files.
  frm.FolderTree()->setCurrentItem(FolderItem(frm, 1));
  SelectRows(frm, {"REF0002", "REF0003"});
  frm.pmDelete->trigger();
  frm.FolderTree()->setCurrentItem(FolderItem(frm, 4));
  ASSERT_EQ(ListedRefs(frm).size(), 2u);
  // Runs the pop-up's preparation directly, since triggering an action does not open its menu.
  frm.PopupMenu2Popup();
  EXPECT_TRUE(frm.N40->isEnabled());
  EXPECT_EQ(frm.N40->shortcut(), QKeySequence(u"Shift+Del"_qs));
  // The answer has to be queued before the trigger, because the box is asked and answered inside
  // that call.
  prompter_.Push(mb::kIdNo);
  frm.N40->trigger();
  EXPECT_EQ(Asked().back(), "Вы действительно хотите удалить все сообщения ?");
  EXPECT_EQ(w_.Sql("select count(*) from msgs_tbl where parentid=7;"), "2\n");
  prompter_.Push(mb::kIdYes);
  frm.N40->trigger();
  EXPECT_EQ(w_.Sql("select count(*) from msgs_tbl where parentid=7;"), "0\n");
  // Only the message that was never in the bin is left in the table.
  EXPECT_EQ(w_.Sql("select referens from msgs_tbl;"), "REF0001\n");
  EXPECT_TRUE(ListedRefs(frm).empty());
  testing_support::save_screenshot(&frm, "store_commands_bin_emptied");
}

TEST_F(StoreCommands, MoveToAUserFolderBelowTheInboxThroughThePicker) {
  Tfrm_main frm;
  Open(frm);
  TVectorTreeStruct* inbox = FolderOf(FolderItem(frm, 1));
  TVectorTreeStruct* reports = frm.Engine.Messages().AddFolder(inbox, "Reports");
  ASSERT_NE(reports, nullptr);
  // The id is the parentid expected for the moved messages further down.
  ASSERT_NE(reports->id, 0u);
  frm.FolderTree()->setCurrentItem(FolderItem(frm, 1));
  SelectRows(frm, {"REF0002", "REF0001"});
  // The checks inside the callback count only if it runs; without this flag a picker that never
  // opened would go unnoticed there.
  bool seen = false;
  QString title;
  // Set up before the trigger, which does not return until the picker has been closed.
  client_testing::WhileModal(
      [&title](QWidget* dialog) {
        auto* picker = qobject_cast<Tfrm_foldlist*>(dialog);
        ASSERT_NE(picker, nullptr);
        title = picker->windowTitle();
        // The iterator visits nested items too, which is needed because "Reports" lies below the
        // Inbox.
        for (QTreeWidgetItemIterator it(picker->TreeView1); *it; ++it)
          if ((*it)->text(0) == u"Reports"_qs) picker->TreeView1->setCurrentItem(*it);
        testing_support::save_screenshot(picker, "store_commands_move_picker");
        picker->Button1->click();
      },
      &seen);
  frm.pmMoveToFolder->trigger();
  EXPECT_TRUE(seen);
  EXPECT_EQ(title, u"Выберите папку"_qs);
  const std::string target = std::to_string(reports->id) + "\n";
  EXPECT_EQ(ParentOf("REF0002"), target);
  EXPECT_EQ(ParentOf("REF0001"), target);
  EXPECT_EQ(ParentOf("REF0003"), "4\n");
  EXPECT_EQ(ListedRefs(frm), std::vector<std::string>{"REF0003"});
  // The picker was made for the choice and is gone again.
  EXPECT_EQ(frm.findChild<Tfrm_foldlist*>(), nullptr);
  // The moved messages open in their new folder with their attachments.
  QTreeWidgetItem* item = nullptr;
  // Found by the folder object itself, not by its caption, so another folder of the same name
  // could not be taken for it.
  for (QTreeWidgetItemIterator it(frm.FolderTree()); *it; ++it)
    if (FolderOf(*it) == reports) item = *it;
  ASSERT_NE(item, nullptr);
  frm.FolderTree()->setCurrentItem(item);
  EXPECT_EQ(ListedRefs(frm).size(), 2u);

  // A cancelled picker moves nothing.
  frm.FolderTree()->setCurrentItem(FolderItem(frm, 1));
  SelectRows(frm, {"REF0003"});
  // Button2 is the picker's cancel; Button1 above confirmed the choice.
  client_testing::WhileModal([](QWidget* dialog) { static_cast<Tfrm_foldlist*>(dialog)->Button2->click(); });
  frm.pmMoveToFolder->trigger();
  EXPECT_EQ(ParentOf("REF0003"), "4\n");
}

TEST_F(StoreCommands, ReadUnreadRepaintRowsAndTheFoldersBoldState) {
  Tfrm_main frm;
  Open(frm);
  TMessageListModel* model = frm.MessageList()->Model();
  // The row is looked up at each call, so the answer stays right if marking reorders the list.
  auto bold = [&frm, model](const std::string& ref) {
    return model->data(model->index(RowOf(frm, ref), 0), Qt::FontRole).value<QFont>().bold();
  };
  QTreeWidgetItem* inbox = FolderItem(frm, 1);
  // The checks after the mark mean something only if this row starts out bold.
  ASSERT_TRUE(bold("REF0002"));  // unread
  EXPECT_FALSE(bold("REF0001"));
  EXPECT_TRUE(frm.TreeView1CustomDrawItem(inbox));
  SelectRows(frm, {"REF0002"});
  frm.pmMarkRead->trigger();
  EXPECT_FALSE(bold("REF0002"));
  EXPECT_EQ(w_.Sql("select read from msgs_tbl where referens='REF0002';"), "1\n");
  // REF0002 was the Inbox's only unread message, so reading it takes the folder out of bold as
  // well.
  EXPECT_FALSE(frm.TreeView1CustomDrawItem(inbox));
  SelectRows(frm, {"REF0001", "REF0003"});
  frm.pmMarkNotRead->trigger();
  // The command works on the selection alone: REF0002 was not selected and stays read.
  EXPECT_FALSE(bold("REF0002"));
  EXPECT_TRUE(bold("REF0001"));
  EXPECT_TRUE(bold("REF0003"));
  EXPECT_EQ(w_.Sql("select referens from msgs_tbl where read=0 order by referens;"), "REF0001\nREF0003\n");
  EXPECT_TRUE(frm.TreeView1CustomDrawItem(inbox));
}

TEST_F(StoreCommands, ArchivingMarksAndPackingTheTables) {
  Tfrm_main frm;
  Open(frm);
  SelectRows(frm, {"REF0002", "REF0003"});
  frm.N78->trigger();
  // Columns are joined by "|" and rows end in a line break; REF0001 was not selected and keeps 0.
  EXPECT_EQ(w_.Sql("select referens, narch from msgs_tbl order by referens;"), "REF0001|0\nREF0002|1\nREF0003|1\n");
  SelectRows(frm, {"REF0003"});
  frm.N79->trigger();
  EXPECT_EQ(w_.Sql("select referens from msgs_tbl where narch=1;"), "REF0002\n");

  // Refused while the archive manager's jobs are applied.
  EXPECT_EQ(frm.N47->shortcut(), QKeySequence(u"Ctrl+M"_qs));
  // The timer runs so that the two outcomes can be told apart: a refused pack leaves it running, a
  // completed one stops it.
  frm.Timer1->start();
  frm.ArchRunning = true;
  frm.N47->trigger();
  ASSERT_FALSE(Asked().empty());
  EXPECT_EQ(Asked().back(), "Запущен процесс архивации, операция невозможна.");
  EXPECT_TRUE(frm.Timer1->isActive());
  EXPECT_FALSE(frm.SessionLog()->toPlainText().contains(u"упаковка таблиц"_qs));
  frm.ArchRunning = false;
  // The count is compared before and after, because the refusal above has already left a box in
  // the list.
  const size_t boxes = prompter_.asked.size();
  frm.N47->trigger();
  EXPECT_EQ(prompter_.asked.size(), boxes);
  EXPECT_FALSE(frm.Timer1->isActive());  // the automatic send stays off
  EXPECT_TRUE(frm.SessionLog()->toPlainText().contains(u"Подождите, идет упаковка таблиц базы данных"_qs));
  EXPECT_TRUE(frm.SessionLog()->toPlainText().contains(u"Упаковка завершена"_qs));
  EXPECT_EQ(frm.PageControl1->currentIndex(), 0);
  // Packing rewrites the database file, so both its structure and the number of messages are
  // checked afterwards.
  EXPECT_EQ(w_.Sql("pragma integrity_check;"), "ok\n");
  EXPECT_EQ(w_.Sql("select count(*) from msgs_tbl;"), "3\n");
}

}  // namespace
