// Pieces the rule forms (filters, distribution) share: list-box selection
// in the forms' terms and the folder choice that remembers LSPath.
#pragma once
#include <QString>
#include <functional>
#include <vector>

class QListWidget;
class QWidget;

// The refusal of commands that work on one selected entry.
inline constexpr char16_t kSeveralSelected[] = u"Выбрано больше одной записи !";

// The selected rows in list order.
std::vector<size_t> SelectedRows(const QListWidget* list);
// The last selected row (the one commands work on), -1 without a selection.
int LastSelectedRow(const QListWidget* list);
// Makes row the only selected one (none for -1) without selection signals.
void SelectOnly(QListWidget* list, int row);
// The row to show after a deletion of the selected rows (list order) of
// which removed went: the one that took the place of the last removed, or
// the one before it at the end; without a removal the last selected.
int RowAfterRemoval(const std::vector<size_t>& selected, const std::vector<size_t>& removed, size_t left);

// Shows a folder browser titled title, starting at LSPath.
using FolderAsk = std::function<QString(const QString& title, const QString& start)>;
FolderAsk DefaultFolderAsk(QWidget* parent);
// Asks for a folder; a chosen one is stored in LSPath (settings saved) and
// returned with a trailing "\"; empty when nothing was chosen.
QString ChooseFolder(const FolderAsk& ask, const QString& title);
