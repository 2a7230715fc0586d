#include "ui/folder_tree_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "common/testing/gui_testing.h"
#include "rules/sort_rules.h"
#include "ui/attachments_view.h"
#include "ui/qt_text.h"
#include "ui/testing/folder_world.h"

namespace {

using client_testing::FolderItem;
using client_testing::FolderOf;
using client_testing::FolderWorld;
using client_testing::ListedRefs;

// Answers the folder name prompt with the next scripted text.
class ScriptedNames {
 public:
  ScriptedNames() {
    SetFolderNamePrompt([this](const std::string& caption, const std::string& prompt, std::string& value) {
      asked.push_back(caption + "|" + prompt + "|" + value);
      if (answers.empty()) return false;
      value = answers.front();
      answers.erase(answers.begin());
      return true;
    });
  }
  ~ScriptedNames() { SetFolderNamePrompt(nullptr); }
  std::vector<std::string> answers, asked;
};

TEST(FolderTree, SelectingTwiceKeepsTheOrderAndBoldFollowsUnreadMessages) {
  FolderWorld w;
  w.AddMessage(FolderWorld::kInbox, "Входящие", "REF0001", 1000, 1, {});
  w.AddMessage(FolderWorld::kInbox, "Входящие", "REF0002", 3000, 0, {});
  w.AddMessage(FolderWorld::kInbox, "Входящие", "REF0003", 2000, 1, {});
  Tfrm_main frm;
  QTreeWidgetItem* inbox = FolderItem(frm, 1);
  ASSERT_NE(inbox, nullptr);
  frm.FolderTree()->setCurrentItem(inbox);
  const std::vector<std::string> first = ListedRefs(frm);
  ASSERT_EQ(first.size(), 3u);
  // Never sorted before: tag 0 descending, and that is stored.
  EXPECT_EQ(FolderOf(inbox)->sortColumn, 0);
  EXPECT_EQ(FolderOf(inbox)->sortDirection, 1);
  EXPECT_NE(w.Sql("select ftabname from folders_tbl where id=4;").find("0 1"), std::string::npos);
  frm.FolderTree()->setCurrentItem(FolderItem(frm, 3));
  frm.FolderTree()->setCurrentItem(inbox);
  EXPECT_EQ(ListedRefs(frm), first);
  // F5 and a double click reload the same folder in the same order.
  frm.TreeView1KeyDown(Qt::Key_F5);
  EXPECT_EQ(ListedRefs(frm), first);
  frm.TreeView1DblClick();
  EXPECT_EQ(ListedRefs(frm), first);

  EXPECT_TRUE(frm.TreeView1CustomDrawItem(inbox));
  EXPECT_FALSE(frm.TreeView1CustomDrawItem(FolderItem(frm, 3)));

  // The summary of "Документы": Inbox's row is bold, Sent's is not.
  QTreeWidgetItem* docs = FolderItem(frm, 6);
  frm.FolderTree()->setCurrentItem(docs);
  TMessageListModel* model = frm.MessageList()->Model();
  auto bold_row = [&](const std::string& name) {
    for (int row = 0; row < model->ItemCount(); ++row)
      if (model->CellText(row, 0) == name)
        return model->data(model->index(row, 0), Qt::FontRole).value<QFont>().bold();
    ADD_FAILURE() << "no summary row " << name;
    return false;
  };
  EXPECT_TRUE(bold_row("Входящие"));
  EXPECT_FALSE(bold_row("Отправленные"));
  testing_support::save_screenshot(&frm, "folder_tree_documents");

  // The last unread message read and the list rebuilt: regular again.
  frm.FolderTree()->setCurrentItem(inbox);
  frm.MessageList()->SelectAll();
  frm.pmMarkReadClick();
  frm.TreeView1Change();
  EXPECT_FALSE(frm.TreeView1CustomDrawItem(inbox));
}

TEST(FolderTree, PopupEnablesItsEntriesByTheFolderRole) {
  FolderWorld w;
  Tfrm_main frm;
  struct Case {
    int treeid;
    bool create, send, empty, receive, home;
  } cases[] = {
      {1, false, false, false, true, false}, {2, true, true, false, false, false},
      {4, false, false, true, false, false}, {5, false, false, false, false, true},
      {3, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    frm.FolderTree()->setCurrentItem(FolderItem(frm, c.treeid));
    frm.PopupMenu2Popup();
    EXPECT_EQ(frm.N38->isEnabled(), c.create) << c.treeid;
    EXPECT_EQ(frm.N15->isEnabled(), c.send) << c.treeid;
    EXPECT_EQ(frm.N40->isEnabled(), c.empty) << c.treeid;
    EXPECT_EQ(frm.pmTree->isEnabled(), c.receive) << c.treeid;
    EXPECT_EQ(frm.N42->isEnabled(), c.home) << c.treeid;
    EXPECT_TRUE(frm.N64->isEnabled()) << c.treeid;
  }
  EXPECT_FALSE(frm.N34->isVisible());
  EXPECT_FALSE(frm.N35->isVisible());
  EXPECT_FALSE(frm.N36->isVisible());
  EXPECT_FALSE(frm.N36->isEnabled());
}

TEST(FolderTree, MakesRenamesAndDeletesFoldersWithTheirRows) {
  FolderWorld w;
  Tfrm_main frm;
  client_testing::UsableCertificates();
  ScriptedNames names;
  QTreeWidgetItem* inbox = FolderItem(frm, 1);
  frm.FolderTree()->setCurrentItem(inbox);

  // Names that are no single folder name, or a folder the program empties.
  for (const char* bad : {"temp", "TeMp", "archtemp", "..\\x", "a/b", ".."}) {
    names.answers = {bad};
    frm.N34Click();
  }
  EXPECT_EQ(FolderOf(inbox)->children.size(), 0u);
  EXPECT_EQ(w.Sql("select count() from folders_tbl where treeid=8;"), "0\n");
  names.answers = {""};
  frm.N34Click();
  EXPECT_EQ(FolderOf(inbox)->children.size(), 0u);

  const std::string long_name(200, 'x');
  names.answers = {long_name};
  frm.N34Click();
  ASSERT_EQ(FolderOf(inbox)->children.size(), 1u);
  TVectorTreeStruct* made = FolderOf(inbox)->children[0].get();
  EXPECT_EQ(made->name, long_name.substr(0, 127));
  EXPECT_EQ(made->treeid, 8);
  EXPECT_EQ(made->imgid, FolderOf(inbox)->imgid);
  EXPECT_EQ(made->simgid, FolderOf(inbox)->simgid);
  EXPECT_EQ(made->index, 0);
  ASSERT_NE(made->id, 0u);
  EXPECT_EQ(w.Sql("select length(name), parentid, havefiles, treeid, treestate, imgid from folders_tbl where id=" +
                  std::to_string(made->id) + ";"),
            "200|4|1|8|0|12\n");
  ASSERT_EQ(inbox->childCount(), 1);
  QTreeWidgetItem* item = inbox->child(0);
  EXPECT_EQ(item->text(0), QString::fromStdString(long_name));
  EXPECT_EQ(FolderOf(item), made);
  // Its list shows the Inbox columns.
  frm.FolderTree()->setCurrentItem(item);
  ASSERT_EQ(frm.MessageList()->ColumnCount(), 6);
  EXPECT_EQ(frm.MessageList()->ColumnCaption(0), "От кого");

  names.answers = {"Проекты"};
  frm.N35Click();
  EXPECT_EQ(names.asked.back(), "Переименовать|Новое имя папки|" + long_name.substr(0, 127));
  EXPECT_EQ(made->name, "Проекты");
  EXPECT_EQ(item->text(0), u"Проекты"_qs);
  EXPECT_EQ(w.Sql("select count() from folders_tbl where id=" + std::to_string(made->id) +
                  " and name=cast(X'CFF0EEE5EAF2FB' as text);"),
            "1\n");
  names.answers = {"archTEMP"};
  frm.N35Click();
  EXPECT_EQ(made->name, "Проекты");

  // A sort rule targets it: refused once per rule, even empty and disabled.
  const uint32_t id = made->id;
  TSortList rules = {{"one", "", 1, 0, static_cast<int32_t>(id), {}}, {"two", "", 0, 1, static_cast<int32_t>(id), {}},
                     {"other", "", 1, 2, 4, {}}};
  ASSERT_TRUE(TSortEditor::SaveSorts(TSortEditor::SortFile(), rules));
  w.world.prompter.asked.clear();
  frm.N36Click();
  ASSERT_EQ(w.world.prompter.asked.size(), 2u);
  EXPECT_EQ(w.world.prompter.asked[0].text, "Выбранная папка используется сортировкой и не может быть удалена.");
  EXPECT_EQ(w.world.prompter.asked[0].caption, "Сортировка");
  EXPECT_EQ(FolderOf(inbox)->children.size(), 1u);

  // Holding messages: the second refusal.
  ASSERT_TRUE(TSortEditor::SaveSorts(TSortEditor::SortFile(), {}));
  made->messages.push_back(std::make_unique<TRecord>());
  w.world.prompter.asked.clear();
  frm.N36Click();
  ASSERT_EQ(w.world.prompter.asked.size(), 1u);
  EXPECT_EQ(w.world.prompter.asked[0].text, "Выбранная папка содержит сообщения и не может быть удалена.");
  made->messages.clear();

  frm.N36Click();
  EXPECT_EQ(FolderOf(inbox)->children.size(), 0u);
  EXPECT_EQ(inbox->childCount(), 0);
  EXPECT_EQ(w.Sql("select count() from folders_tbl where id=" + std::to_string(id) + ";"), "0\n");
  EXPECT_EQ(frm.FolderTree()->currentItem(), inbox);
}

TEST(FolderTree, CertificateStatesRefuseTheFolderCommands) {
  FolderWorld w;
  Tfrm_main frm;
  ScriptedNames names;
  frm.FolderTree()->setCurrentItem(FolderItem(frm, 1));
  client_testing::UsableCertificates();
  PReg->SIGNState = 3;  // revoked
  PReg->NewCertsPending = true;
  names.answers = {"new"};
  frm.N34Click();
  frm.N35Click();
  ASSERT_EQ(w.world.prompter.asked.size(), 2u);
  EXPECT_EQ(w.world.prompter.asked[0].text, "Операция недоступна. Сертификат отозван либо просрочен.");
  PReg->SIGNState = 100;
  frm.N34Click();
  ASSERT_EQ(w.world.prompter.asked.size(), 3u);
  EXPECT_EQ(w.world.prompter.asked[2].text, "Необходимо принять новые сертификаты!");
  EXPECT_TRUE(names.asked.empty());
  EXPECT_EQ(w.Sql("select count() from folders_tbl where treeid=8;"), "0\n");
}

}  // namespace
