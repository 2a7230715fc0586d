// The attachment list pane (ListView1): the attachments of the one selected
// message, numbered, with their sizes and file icons; headerless while
// empty. The window wires its keys, popup and double click.
#pragma once
#include <QTreeWidget>
#include <functional>
#include <string>
#include <vector>

#include "store/message_store.h"

class TAttachmentsPane : public QTreeWidget {
  Q_OBJECT

 public:
  explicit TAttachmentsPane(QWidget* parent = nullptr);

  // Empty, headers hidden.
  void Clear();
  // Shows the rows (emptied first); icon_of gives a name's file icon.
  void ShowRows(const std::vector<TAttachmentRow>& rows, const std::function<int(const std::string&)>& icon_of);
};
