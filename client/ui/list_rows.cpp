/*
 * Reads and sets the selection of a flat tree list by row, a row being the index of a top-level
 * item.
 */
#include "ui/list_rows.h"

#include <QTreeWidget>
#include <algorithm>

std::vector<size_t> SelectedListRows(const QTreeWidget* list) {
  std::vector<size_t> rows;
  for (QTreeWidgetItem* item : list->selectedItems())
    rows.push_back(static_cast<size_t>(list->indexOfTopLevelItem(item)));
  // The selected items do not come in row order by themselves.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void SelectOnlyListRow(QTreeWidget* list, int row) {
  QTreeWidgetItem* item = list->topLevelItem(row);
  if (!item) return;
  list->clearSelection();
  item->setSelected(true);
  // Moves the current item without touching the selection just made.
  list->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
  list->scrollToItem(item);
}
