/*
 * Shows attachment rows in a three-column list whose header is visible only while there are rows.
 * ShowRows empties the list through Clear and then refills it, so rows never pile up between
 * messages.
 */
#include "ui/attachments_pane.h"

#include "ui/message_list_model.h"
#include "ui/qt_text.h"

TAttachmentsPane::TAttachmentsPane(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(u"ListView1"_qs);
  setRootIsDecorated(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformRowHeights(true);
  setHeaderLabels({u"N"_qs, u"Имя файла"_qs, u"Размер (байт)"_qs});
  setColumnWidth(0, 30);
  setColumnWidth(1, 200);
  setColumnWidth(2, 150);
  setHeaderHidden(true);
  setContextMenuPolicy(Qt::CustomContextMenu);
}

void TAttachmentsPane::Clear() {
  clear();
  setHeaderHidden(true);
}

void TAttachmentsPane::ShowRows(const std::vector<TAttachmentRow>& rows,
                                const std::function<int(const std::string&)>& icon_of) {
  setUpdatesEnabled(false);
  Clear();
  for (const TAttachmentRow& row : rows) {
    // Set inside the loop, so an empty vector keeps the header hidden as Clear left it.
    setHeaderHidden(false);
    auto* item = new QTreeWidgetItem(this, {ToQ(row.caption), ToQ(row.name), ToQ(row.size)});
    item->setIcon(0, TListImages::Item(icon_of ? icon_of(row.name) : 0));
  }
  // The number column widens to show its icon and number in full.
  const int width = columnWidth(0);
  // The column may grow but not shrink: from 30, contents needing 24 go back to 30, while contents
  // needing 52 keep 52.
  resizeColumnToContents(0);
  if (columnWidth(0) < width) setColumnWidth(0, width);
  setUpdatesEnabled(true);
}
