// The window of a first start at the settings' 800 x 600: the first level's
// folder names and the list's column captions show whole in the desktop's
// font, an empty folder shows its kind's captions; stored widths are kept.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>

#include "common/settings_keys.h"
#include "common/testing/gui_testing.h"
#include "platform/registry.h"
#include "ui/qt_text.h"
#include "ui/testing/folder_world.h"

namespace {

using client_testing::FolderItem;
using client_testing::FolderWorld;
using client_testing::ListedRefs;

const std::string kMainFormKey = std::string(common::kSettingsKey) + "MainForm\\";

// The settings as a first start finds them: no tree width stored (the
// world's first window wrote one).
void ForgetTreeWidth() {
  platform::Registry::delete_value(platform::Hive::CurrentUser, kMainFormKey, "pnTreeWidth");
}

// Every caption of the list's columns fits its column.
void ExpectWholeCaptions(Tfrm_main& frm, const char* folder) {
  QHeaderView* header = frm.MessageList()->Header();
  TMessageListModel* model = frm.MessageList()->Model();
  ASSERT_GT(model->columnCount(), 0) << folder;
  EXPECT_FALSE(frm.MessageList()->Report()->isHeaderHidden()) << folder;
  for (int c = 0; c < model->columnCount(); ++c) {
    const QString caption = model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_GE(header->sectionSize(c), header->fontMetrics().horizontalAdvance(caption))
        << folder << ": " << caption.toStdString();
  }
}

TEST(FirstStart, At800x600TheFolderNamesAndTheCaptionsShowWhole) {
  FolderWorld w;
  w.AddMessage(FolderWorld::kInbox, "Входящие", "REF0001", 1000, 0, {{"a.txt", "alpha"}},
               "C=RU;O=Test Network;CN=Борис Петров");
  w.AddMessage(FolderWorld::kSent, "Отправленные", "REF0002", 2000, 1, {{"b.txt", "bravo"}},
               "C=RU;O=Test Network;CN=Алиса Иванова");
  ForgetTreeWidth();
  Tfrm_main frm;
  frm.show();
  QApplication::processEvents();
  EXPECT_EQ(frm.size(), QSize(800, 600));

  // The tree's own measure of its rows (the first level's names and the
  // folders below them, as the delegate draws them) fits its viewport.
  TFolderTreePane* tree = frm.FolderTree();
  QTreeWidgetItem* root = tree->topLevelItem(0);
  ASSERT_NE(root, nullptr);
  ASSERT_GT(root->childCount(), 2);
  EXPECT_LE(static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0), tree->viewport()->width());
  EXPECT_GE(tree->viewport()->width(), tree->FirstLevelWidth());

  tree->setCurrentItem(FolderItem(frm, 1));
  EXPECT_EQ(ListedRefs(frm), std::vector<std::string>{"REF0001"});
  ExpectWholeCaptions(frm, "Inbox");
  testing_support::save_screenshot(&frm, "first_start_inbox");
  tree->setCurrentItem(FolderItem(frm, 3));
  EXPECT_EQ(ListedRefs(frm), std::vector<std::string>{"REF0002"});
  ExpectWholeCaptions(frm, "Sent");
  testing_support::save_screenshot(&frm, "first_start_sent");
  // An empty folder: its kind's captions, no rows.
  tree->setCurrentItem(FolderItem(frm, 4));
  EXPECT_EQ(frm.MessageList()->Model()->rowCount(), 0);
  ExpectWholeCaptions(frm, "Deleted");
  testing_support::save_screenshot(&frm, "first_start_empty_folder");

  // A width the user gave a column is kept, narrower than its caption.
  tree->setCurrentItem(FolderItem(frm, 1));
  frm.MessageList()->Header()->resizeSection(1, 30);
  tree->setCurrentItem(FolderItem(frm, 3));
  tree->setCurrentItem(FolderItem(frm, 1));
  EXPECT_EQ(frm.MessageList()->Header()->sectionSize(1), 30);
}

TEST(FirstStart, AStoredTreeWidthIsKept) {
  FolderWorld w;
  platform::Registry::set_string(platform::Hive::CurrentUser, kMainFormKey, "pnTreeWidth", "120");
  Tfrm_main frm;
  frm.show();
  QApplication::processEvents();
  EXPECT_EQ(frm.pnTree->width(), 120);
}

}  // namespace
