#include "ui/folder_tree_pane.h"

#include <QStyle>
#include <algorithm>
#include <QStyledItemDelegate>
#include <QTreeWidgetItemIterator>

#include "ui/folder_tree_view.h"
#include "ui/qt_text.h"

namespace {

QTreeWidgetItem* AsItem(ITreeView::Item item) { return static_cast<QTreeWidgetItem*>(item); }

// Draws a folder bold while it has unread messages loaded.
class TFolderDelegate : public QStyledItemDelegate {
 public:
  explicit TFolderDelegate(TFolderTreePane* pane) : QStyledItemDelegate(pane), pane_(pane) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->font.setBold(pane_->DrawnBold(pane_->itemFromIndex(index)));
  }

 private:
  TFolderTreePane* pane_;
};

}  // namespace

TFolderTreePane::TFolderTreePane(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(u"TreeView1"_qs);
  setHeaderHidden(true);
  setColumnCount(1);
  setSortingEnabled(true);
  sortByColumn(0, Qt::AscendingOrder);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setItemDelegate(new TFolderDelegate(this));
}

TVectorTreeStruct* TFolderTreePane::SelectedFolder() const { return FolderOfItem(currentItem()); }

QTreeWidgetItem* TFolderTreePane::ItemOf(const TVectorTreeStruct* folder) const {
  if (!folder) return nullptr;
  for (QTreeWidgetItemIterator it(const_cast<TFolderTreePane*>(this)); *it; ++it)
    if (FolderOfItem(*it) == folder) return *it;
  return nullptr;
}

QTreeWidgetItem* TFolderTreePane::ItemOfRole(int treeid) const {
  for (QTreeWidgetItemIterator it(const_cast<TFolderTreePane*>(this)); *it; ++it) {
    const TVectorTreeStruct* folder = FolderOfItem(*it);
    if (folder && folder->treeid == treeid) return *it;
  }
  return nullptr;
}

bool TFolderTreePane::DrawnBold(const QTreeWidgetItem* item) const {
  const TVectorTreeStruct* folder = FolderOfItem(item);
  return folder && !folder->messages.empty() && folder->unread != 0;
}

int TFolderTreePane::FirstLevelWidth() const {
  // The item's size as its delegate draws it (bold where the folder is
  // drawn bold), beside the indentation of its level.
  QStyleOptionViewItem option;
  option.initFrom(this);
  option.font = font();
  const int small_icon = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
  option.decorationSize = iconSize().isValid() ? iconSize() : QSize(small_icon, small_icon);
  option.showDecorationSelected = true;
  option.features |= QStyleOptionViewItem::HasDecoration;
  const int indent = indentation() * (rootIsDecorated() ? 2 : 1);
  int widest = 0;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    const QTreeWidgetItem* root = topLevelItem(i);
    for (int c = 0; c < root->childCount(); ++c) {
      const QModelIndex index = indexFromItem(root->child(c));
      widest = std::max(widest, indent + itemDelegateForIndex(index)->sizeHint(option, index).width());
    }
  }
  return widest;
}

// ---- ITreeView ----

void TFolderTreePane::BeginUpdate() {
  setUpdatesEnabled(false);
  setSortingEnabled(false);
}

void TFolderTreePane::EndUpdate() {
  setSortingEnabled(true);
  sortByColumn(0, Qt::AscendingOrder);
  setUpdatesEnabled(true);
}

void TFolderTreePane::ClearItems() { clear(); }

ITreeView::Item TFolderTreePane::AddItem(Item parent, const std::string& text, int image, int selected_image,
                                         TVectorTreeStruct* data) {
  auto* item = parent ? new QTreeWidgetItem(AsItem(parent)) : new QTreeWidgetItem(this);
  item->setText(0, ToQ(text));
  item->setIcon(0, style()->standardIcon(image == 0 ? QStyle::SP_ComputerIcon : QStyle::SP_DirIcon));
  item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(data)));
  item->setData(0, Qt::UserRole + 1, selected_image);
  return item;
}

int TFolderTreePane::ItemCount() const {
  int n = 0;
  for (QTreeWidgetItemIterator it(const_cast<TFolderTreePane*>(this)); *it; ++it) ++n;
  return n;
}

void TFolderTreePane::ExpandItem(Item item) {
  if (item) AsItem(item)->setExpanded(true);
}

void TFolderTreePane::SelectItem(Item item) {
  if (item) setCurrentItem(AsItem(item));
}
