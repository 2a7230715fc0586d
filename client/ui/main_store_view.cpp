#include "ui/main_store_view.h"

#include <QTreeWidgetItemIterator>

#include "ui/folder_tree_view.h"
#include "ui/frm_main.h"
#include "ui/qt_text.h"

int TMainStoreView::LogPaneLineCount() const { return w_.LogPaneLineCount(); }
void TMainStoreView::DeleteFirstLogPaneLines(int count) { w_.DeleteFirstLogPaneLines(count); }
void TMainStoreView::AppendLogPaneLine(std::string_view text, TColor color, int style) {
  w_.AppendLogPaneLine(text, color, style);
}
void TMainStoreView::ShowRunPage(TRunPage page) { w_.ShowRunPage(static_cast<int>(page)); }
void TMainStoreView::SetStoppable(bool stoppable) { w_.Button1->setEnabled(stoppable); }
void TMainStoreView::SetProgressMax(int maximum) { w_.SetProgressMax(maximum); }
void TMainStoreView::SetProgress(int position) { w_.SetProgress(position); }
void TMainStoreView::SetStatusText(int field, const std::string& text) {
  w_.SetStatusText(TStatusBar::List, field, text);
}

// The list is virtual: its rows follow the folder's records by index, so a
// record taken out leaves one row fewer.
void TMainStoreView::RowsRemoved(TVectorTreeStruct* folder, const std::vector<int>& rows) {
  if (folder != w_.SelectedFolder()) return;
  TMessageListModel* model = w_.MessageList()->Model();
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (*it >= 0 && *it < model->ItemCount()) model->SetItemCount(model->ItemCount() - 1);
  w_.AttachmentList()->Clear();
}

void TMainStoreView::RowsChanged(TVectorTreeStruct* folder, const std::vector<int>& rows) {
  if (folder == w_.SelectedFolder() && folder && rows.empty()) {
    // The folder's records were read again.
    w_.MessageList()->Model()->SetItemCount(static_cast<int>(folder->messages.size()));
    w_.AttachmentList()->Clear();
  }
  w_.MessageList()->Model()->RepaintAll();
  w_.FolderTree()->viewport()->update();
}

void TMainStoreView::FolderCountsChanged() { w_.FolderTree()->viewport()->update(); }

// The new folder's item goes below the item of the folder that holds it.
void TMainStoreView::FolderAdded(TVectorTreeStruct* folder) {
  TFolderTreePane* tree = w_.FolderTree();
  QTreeWidgetItem* parent = nullptr;
  for (QTreeWidgetItemIterator it(tree); *it && !parent; ++it)
    if (const TVectorTreeStruct* f = FolderOfItem(*it))
      for (const auto& child : f->children)
        if (child.get() == folder) parent = *it;
  folder->treeNode = tree->AddItem(parent, folder->name, folder->imgid, folder->simgid, folder);
}

void TMainStoreView::FolderRenamed(TVectorTreeStruct* folder) {
  if (QTreeWidgetItem* item = w_.FolderTree()->ItemOf(folder)) item->setText(0, ToQ(folder->name));
}

// The list lets go of the folder (its parent is selected) before it is
// freed; the item no longer carries it.
void TMainStoreView::FolderRemoved(TVectorTreeStruct* folder) {
  TFolderTreePane* tree = w_.FolderTree();
  QTreeWidgetItem* item = tree->ItemOf(folder);
  if (!item) return;
  tree->setCurrentItem(item->parent());
  item->setData(0, Qt::UserRole, QVariant());
  delete item;
}
