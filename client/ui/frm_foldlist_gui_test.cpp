/*
 * Drives the folder picker against a test store, with the modal parts replaced by hooks so that no
 * test waits for a user. The fixture fills the form from the tree node with role 6 and collects
 * the messages it would show. The tests press the handlers directly and then compare three places:
 * the rows of the widget, the nodes of the model and the records in the database.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QTreeWidget>

#include "common/testing/gui_testing.h"
#include "store/testing/store_world.h"
#include "rules/testing/folder_testing.h"
#include "rules/user_folders.h"
#include "ui/foldlist_picker.h"

namespace {

class FolderPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    form_.showMessage = [this](const QString& t, const QString&) { messages_.push_back(t); };
    form_.Fill(w_.tree, w_.tree.FindByTreeId(6));
  }
  // Searches all levels for the exact caption and takes the first match, null without one.
  QTreeWidgetItem* Item(const QString& name) {
    const auto found = form_.TreeView1->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
  }
  // Clears the old selection first, because the form acts on the first selected row. The item must
  // not be null.
  void Select(QTreeWidgetItem* item) {
    form_.TreeView1->clearSelection();
    item->setSelected(true);
  }
  // Adds a folder under the Inbox the way a user would, with the name box answered at once. The
  // result is looked up by caption, so a refused name gives null as long as no other row has it.
  QTreeWidgetItem* Add(const QString& name) {
    Select(Item(u"Входящие"_qs));
    form_.askName = [name](QString& n) {
      n = name;
      return true;
    };
    form_.N1Click();
    return Item(name);
  }
  std::string Count(const std::string& sql, SqlValues values) { return folder_testing::QueryOne(w_, sql, values); }

  // The form holds pointers into the model and to the rules, so it is declared after both and
  // destroyed before them.
  tree_fakes::StoreWorld w_;
  TSortList sorts_;
  Tfrm_foldlist form_{&sorts_};
  std::vector<QString> messages_;
};

TEST_F(FolderPicker, ChoosingNeedsASelection) {
  form_.show();
  form_.Button1Click();
  EXPECT_EQ(messages_, std::vector<QString>{u"Ничего не выбрано !"_qs});
  // The result is still 0, so the press without a selection did not accept the dialog.
  EXPECT_EQ(form_.result(), 0);
  Select(Item(u"Отправленные"_qs));
  form_.Button1Click();
  EXPECT_EQ(form_.result(), QDialog::Accepted);
  EXPECT_EQ(form_.SelectedFolder()->id, tree_fakes::kSent);

  // The move command's picker: the chosen folder, none on cancel.
  TFoldlistPicker picker(form_);
  // Fill rebuilds the rows inside PickFolder, so the selection has to be made here, after filling
  // and before the answer is read.
  form_.runModal = [this] {
    Select(Item(u"Отправленные"_qs));
    return int(QDialog::Accepted);
  };
  EXPECT_EQ(picker.PickFolder(w_.tree, w_.tree.FindByTreeId(6))->id, tree_fakes::kSent);
  form_.runModal = [] { return int(QDialog::Rejected); };
  EXPECT_EQ(picker.PickFolder(w_.tree, w_.tree.FindByTreeId(6)), nullptr);
}

TEST_F(FolderPicker, FolderAddedUnderTheInboxIsStoredWithRoleEight) {
  form_.show();
  Select(Item(u"Входящие"_qs));
  form_.PopupMenu1Popup();
  EXPECT_TRUE(form_.N1->isEnabled());
  EXPECT_FALSE(form_.N2->isEnabled());  // the Inbox itself cannot go
  QTreeWidgetItem* item = Add(u"Договоры"_qs);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->parent(), Item(u"Входящие"_qs));
  // The new folder is expected as the last child of the Inbox.
  TVectorTreeStruct* node = w_.tree.FindByTreeId(kRoleInbox)->children.back().get();
  EXPECT_EQ(node->name, "Договоры");
  EXPECT_EQ(node->treeid, 8);
  // A user folder takes both image numbers from its parent.
  EXPECT_EQ(node->imgid, w_.tree.FindByTreeId(kRoleInbox)->imgid);
  EXPECT_EQ(node->simgid, w_.tree.FindByTreeId(kRoleInbox)->simgid);
  EXPECT_EQ(Count("select treeid from folders_tbl where id=?", {node->id}), "8");
  EXPECT_EQ(Count("select parentid from folders_tbl where id=?", {node->id}), std::to_string(tree_fakes::kInbox));
  Select(item);
  form_.PopupMenu1Popup();
  EXPECT_FALSE(form_.N1->isEnabled());
  EXPECT_TRUE(form_.N2->isEnabled());
  testing_support::save_screenshot(&form_, "frm_foldlist");

  // Two dots and either kind of slash are refused with one message each. Messages are cleared on
  // each pass, so the comparison sees just the current name.
  for (const QString& bad : {u".."_qs, u"a\\b"_qs, u"a/b"_qs}) {
    messages_.clear();
    EXPECT_EQ(Add(bad), nullptr);
    EXPECT_EQ(messages_, std::vector<QString>{u"Недопустимое имя папки !"_qs});
  }
  // Only "Договоры" was stored; the three refused names left no record.
  EXPECT_EQ(Count("select count() from folders_tbl where treeid=?", {8}), "1");
}

TEST_F(FolderPicker, DeletingRespectsSortingRulesAndMessages) {
  form_.show();
  QTreeWidgetItem* item = Add(u"Архив"_qs);
  ASSERT_NE(item, nullptr);
  TVectorTreeStruct* node = w_.tree.FindByTreeId(kRoleInbox)->children.back().get();
  const uint32_t id = node->id;
  // The rule is enabled and targets the new folder by its id, which is enough to block the
  // deletion.
  sorts_.push_back(TSort{"Архив", "", 1, 0, static_cast<int32_t>(id), {"C=KZ;O=X"}});
  Select(item);
  form_.N2Click();
  EXPECT_EQ(messages_, std::vector<QString>{u"Выбранная папка используется сортировкой и не может быть удалена."_qs});

  // A disabled rule lets it go, but not while it holds a message that the
  // model has not loaded.
  sorts_[0].enabled = 0;
  w_.AddMany(id, 1);
  // The refused attempt left the row in place and selected, so the handler can be called again
  // without selecting.
  form_.N2Click();
  EXPECT_EQ(messages_.back(), u"Выбранная папка содержит сообщения и не может быть удалена."_qs);
  w_.WithDb(tree_fakes::kMainDb, [&](Tsqlite& db) { db.Exec("delete from msgs_tbl where parentid=?", {id}); });
  form_.N2Click();
  // The count stays at two, the rule's refusal and the message refusal, so the third attempt
  // passed silently.
  EXPECT_EQ(messages_.size(), 2u);
  EXPECT_EQ(Item(u"Архив"_qs), nullptr);
  EXPECT_EQ(w_.tree.FindById(id), nullptr);
  EXPECT_EQ(Count("select count() from folders_tbl where id=?", {id}), "0");
  // Deleting the folder does not touch the disabled rule, which keeps the old id.
  EXPECT_EQ(sorts_[0].folderId, static_cast<int32_t>(id));

  // The Inbox is never deleted from here.
  Select(Item(u"Входящие"_qs));
  form_.N2Click();
  EXPECT_NE(w_.tree.FindByTreeId(kRoleInbox), nullptr);
}

}  // namespace
