// The message list pane alone over a real message database: the tree model
// adds the folder's columns and reads its records through the pane, which
// shows them row by row; the selection survives a new row count where its
// rows remain and is shared by the report and the icon views.
#include "ui/message_list_view.h"

#include <gtest/gtest.h>

#include <QHeaderView>

#include <string>
#include <vector>

#include "common/testing/gui_testing.h"
#include "foundation/testing/tree_world.h"

namespace {

using namespace tree_fakes;

constexpr uint32_t kInboxId = 4;

int TagOf(const TMessageListView& pane, const std::string& caption) {
  for (int c = 0; c < pane.ColumnCount(); ++c)
    if (pane.ColumnCaption(c) == caption) return pane.ColumnTag(c);
  return -1;
}

TEST(MessageListPane, ShowsAFoldersRecordsWithItsColumns) {
  TreeWorld w;
  w.AddMany(kInboxId, 3);  // subjects s3, s2, s1
  TMessageListView pane;
  pane.resize(640, 240);
  TVectorTree tree(&w.view, &pane, TTreeServices{&w.sqlite, &w.lock, &w.window, &w.settings});
  tree.LoadTreeSQL(1, kMainDb, std::nullopt);
  TVectorTreeStruct* inbox = tree.FindById(kInboxId);
  ASSERT_TRUE(inbox);

  pane.AddFolderColumns(*inbox);
  ASSERT_EQ(pane.ColumnCount(), 6);
  EXPECT_EQ(pane.ColumnCaption(0), "От кого");
  const int subject = TagOf(pane, "Тема");
  ASSERT_GE(subject, 0);
  EXPECT_EQ(pane.ColumnTag(pane.Model()->ColumnOfTag(subject)), subject);

  // Read and sorted by the subject through the pane's columns.
  tree.ReloadNode(inbox, -1, 0, subject);
  ASSERT_EQ(inbox->messages.size(), 3u);
  pane.Model()->ShowRecords(inbox);
  pane.SetRowCount(static_cast<int>(inbox->messages.size()), 0, false, false);
  ASSERT_EQ(pane.Model()->ItemCount(), 3);
  std::vector<std::string> subjects;
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(pane.Model()->RecordAt(row), inbox->messages[static_cast<size_t>(row)].get());
    subjects.push_back(pane.Model()->CellText(row, subject));
  }
  // Ascending: the window's sort direction is 0.
  EXPECT_EQ(subjects, (std::vector<std::string>{"s1", "s2", "s3"}));

  // A new row count keeps the selected rows that remain.
  pane.SelectRow(1);
  pane.SetRowCount(3, 0, false, false);
  EXPECT_EQ(pane.SelectedRows(), std::vector<int>{1});
  EXPECT_EQ(pane.FocusedRow(), 1);
  pane.SelectRow(2);
  pane.SetRowCount(2, 0, false, false);
  EXPECT_TRUE(pane.SelectedRows().empty());
  pane.SetRowCount(3, 0, false, false);

  // One selection for every view style.
  pane.SelectRow(0);
  pane.SetViewStyle(TMessageListView::Style::Icon);
  EXPECT_EQ(pane.Current(), pane.Icons());
  EXPECT_EQ(pane.SelectedRows(), std::vector<int>{0});
  pane.SetViewStyle(TMessageListView::Style::Report);
  EXPECT_EQ(pane.Current(), pane.Report());
  // A folder's stored column layout comes back and reads back; the sort
  // arrow sits on the sorted column wherever it shows.
  pane.ApplyColumnLayout({subject, 0}, {150, 90, 60, 70, 80, 95});
  const std::vector<int> order = pane.ColumnOrder();
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[0], subject);
  EXPECT_EQ(order[1], 0);
  EXPECT_EQ(pane.ColumnWidths(), (std::vector<int>{150, 90, 60, 70, 80, 95}));
  pane.ShowSortArrow(subject, 1);
  EXPECT_TRUE(pane.Header()->isSortIndicatorShown());
  EXPECT_EQ(pane.Header()->sortIndicatorSection(), subject);
  EXPECT_EQ(pane.Header()->sortIndicatorOrder(), Qt::DescendingOrder);
  pane.ShowSortArrow(99, 0);
  EXPECT_FALSE(pane.Header()->isSortIndicatorShown());
  pane.ShowSortArrow(subject, 0);
  pane.SetHeadersVisible(true);
  pane.show();
  testing_support::save_screenshot(&pane, "message_list_pane");
}

}  // namespace
