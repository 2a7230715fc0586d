// The folder tree pane (TreeView1): the tree model's view, the folder each
// item carries, and folders with unread messages drawn bold. The window
// wires its selection, keys and popup to its own handlers.
#pragma once
#include <QTreeWidget>

#include "foundation/vector_tree.h"

class TFolderTreePane : public QTreeWidget, public ITreeView {
  Q_OBJECT

 public:
  explicit TFolderTreePane(QWidget* parent = nullptr);

  // The folder of the current item; null without one.
  TVectorTreeStruct* SelectedFolder() const;
  // The item that carries the folder; null without one.
  QTreeWidgetItem* ItemOf(const TVectorTreeStruct* folder) const;
  // The first item whose folder has the role; null without one.
  QTreeWidgetItem* ItemOfRole(int treeid) const;
  // True when the item's folder is drawn bold: it has unread messages
  // loaded.
  bool DrawnBold(const QTreeWidgetItem* item) const;
  // The viewport width that shows the names of the first level below the
  // root whole, in the pane's font (bold where the folder is drawn bold).
  int FirstLevelWidth() const;

  // ---- ITreeView ----
  void BeginUpdate() override;
  void EndUpdate() override;
  void ClearItems() override;
  Item AddItem(Item parent, const std::string& text, int image, int selected_image,
               TVectorTreeStruct* data) override;
  int ItemCount() const override;
  void ExpandItem(Item item) override;
  void SelectItem(Item item) override;
};
