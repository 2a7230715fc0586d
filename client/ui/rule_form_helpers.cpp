/*
 * Selection arithmetic on a QListWidget and the folder choice for the rule forms. The row
 * functions only read, while SelectOnly changes the list with its signals blocked.
 */
#include "ui/rule_form_helpers.h"

#include <QFileDialog>
#include <QListWidget>
#include <QSignalBlocker>
#include <algorithm>

#include "foundation/settings.h"
#include "ui/frm_abadd.h"
#include "ui/qt_text.h"

std::vector<size_t> SelectedRows(const QListWidget* list) {
  std::vector<size_t> rows;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->isSelected()) rows.push_back(static_cast<size_t>(i));
  return rows;
}

int LastSelectedRow(const QListWidget* list) {
  for (int i = list->count() - 1; i >= 0; --i)
    if (list->item(i)->isSelected()) return i;
  return -1;
}

void SelectOnly(QListWidget* list, int row) {
  const QSignalBlocker block(list);
  list->clearSelection();
  if (row < 0 || row >= list->count()) return;
  list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

int RowAfterRemoval(const std::vector<size_t>& selected, const std::vector<size_t>& removed, size_t left) {
  if (selected.empty()) return -1;
  int row = static_cast<int>(selected.back());
  // Rows removed above shift the rest up. Removing 1, 3 and 4 of six gives 4 - 3 + 1 = 2, where
  // old row 5 now stands; with five rows, left is 2 and the result is 1. An emptied list gives -1.
  if (!removed.empty()) row = static_cast<int>(removed.back()) - static_cast<int>(removed.size()) + 1;
  return std::min(row, static_cast<int>(left) - 1);
}

FolderAsk DefaultFolderAsk(QWidget* parent) {
  return [parent](const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, title, start);
  };
}

QString ChooseFolder(const FolderAsk& ask, const QString& title) {
  // Without PReg the browser gets no start folder and the choice is not saved.
  QString folder = ask(title, PReg ? ShownPath(PReg->LSPath) : QString());
  if (folder.isEmpty()) return {};
  if (PReg) {
    // Saved as chosen, before the trailing backslash is added.
    PReg->LSPath = AbCp(folder);
    PReg->SaveSettings();
  }
  if (!folder.endsWith(u'\\')) folder += u'\\';
  return folder;
}
