// The folder tree pane alone over a real message database: the tree model
// shows the database's folders in it, each item carries its folder, and a
// folder is drawn bold while unread messages of it are loaded.
#include "ui/folder_tree_pane.h"

#include <gtest/gtest.h>

#include <QTreeWidgetItemIterator>
#include <string>
#include <vector>

#include "common/testing/gui_testing.h"
#include "foundation/testing/tree_world.h"
#include "ui/folder_tree_view.h"
#include "ui/qt_text.h"

namespace {

using namespace tree_fakes;

constexpr int kInboxRole = 1, kSentRole = 3;

// The texts of the pane's items in the tree model's order of adding.
std::vector<std::string> Texts(const TFolderTreePane& pane) {
  std::vector<std::string> texts;
  for (QTreeWidgetItemIterator it(const_cast<TFolderTreePane*>(&pane)); *it; ++it)
    texts.push_back(FromQ((*it)->text(0)));
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST(FolderTreePane, ShowsTheDatabaseFoldersAndDrawsUnreadBold) {
  TreeWorld w;
  w.AddMany(4, 3);  // three unread messages in the Inbox
  w.WithDb(kMainDb, [&](Tsqlite& db) { w.Add(db, 6, Ref(90), "read", 2000, 1); });

  TFolderTreePane pane;
  pane.resize(260, 320);
  TVectorTree tree(&pane, &w.columns, TTreeServices{&w.sqlite, &w.lock, &w.window, &w.settings});
  tree.LoadTreeSQL(1, kMainDb, std::nullopt);
  tree.ShowTree();

  // The same folders as the model shows in a recording view.
  w.tree.LoadTreeSQL(1, kMainDb, std::nullopt);
  w.tree.ShowTree();
  ASSERT_GT(w.view.ItemCount(), 5);
  EXPECT_EQ(pane.ItemCount(), w.view.ItemCount());
  std::vector<std::string> recorded;
  for (const auto& e : w.view.items) recorded.push_back(e.text);
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(Texts(pane), recorded);

  QTreeWidgetItem* inbox = pane.ItemOfRole(kInboxRole);
  QTreeWidgetItem* sent = pane.ItemOfRole(kSentRole);
  ASSERT_TRUE(inbox && sent);
  EXPECT_EQ(FolderOfItem(inbox)->id, 4u);
  EXPECT_EQ(FolderOfItem(sent)->id, 6u);
  // The item selected by the model is the pane's current folder.
  EXPECT_EQ(pane.SelectedFolder(), FolderOfItem(pane.currentItem()));
  pane.setCurrentItem(sent);
  EXPECT_EQ(pane.SelectedFolder(), FolderOfItem(sent));

  // Bold while the Inbox's unread messages are loaded; Sent holds a read
  // one; a folder without loaded messages or without unread ones is not.
  tree.ReloadNode(FolderOfItem(inbox), -1, 0, 1);
  tree.ReloadNode(FolderOfItem(sent), -1, 0, 1);
  ASSERT_EQ(FolderOfItem(inbox)->messages.size(), 3u);
  EXPECT_TRUE(pane.DrawnBold(inbox));
  EXPECT_FALSE(pane.DrawnBold(sent));
  EXPECT_FALSE(pane.DrawnBold(nullptr));
  FolderOfItem(sent)->unread = 1;
  FolderOfItem(sent)->messages.clear();
  EXPECT_FALSE(pane.DrawnBold(sent));
  pane.show();
  testing_support::save_screenshot(&pane, "folder_tree_pane");

  // Shown again: the old items go, the same folders come back.
  tree.ShowTree();
  EXPECT_EQ(pane.ItemCount(), w.view.ItemCount());
}

}  // namespace
