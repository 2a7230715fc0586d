// Rows of the flat lists the forms show in a QTreeWidget.
#pragma once
#include <cstddef>
#include <vector>

class QTreeWidget;

// The selected rows, top to bottom.
std::vector<size_t> SelectedListRows(const QTreeWidget* list);
// Makes the row the only selected one and scrolls it into view; nothing
// for a row the list lacks.
void SelectOnlyListRow(QTreeWidget* list, int row);
