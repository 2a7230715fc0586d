// The folder picker "Выберите папку": the Documents subtree of the tree
// model, from which the move command takes its target folder; folders can
// be added under the Inbox and user folders deleted from its pop-up menu.
#pragma once
#include <QDialog>
#include <functional>

#include "foundation/vector_tree.h"
#include "rules/sort_rules.h"

class QAction;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The store operations reach it as their IFolderPicker through
// TFoldlistPicker (ui/foldlist_picker.h).
class Tfrm_foldlist : public QDialog, private ITreeView {
  Q_OBJECT
 public:
  // sorts: the sorting rules in force (a folder an enabled rule targets
  // stays); null for none.
  explicit Tfrm_foldlist(const TSortList* sorts = nullptr, QWidget* parent = nullptr);

  QTreeWidget* TreeView1;
  QMenu* PopupMenu1;
  QAction* N1;  // "Добавить каталог"
  QAction* N2;  // "Удалить каталог"
  QPushButton* Button1;  // "Выбрать"
  QPushButton* Button2;  // "Отмена"

  // Fills the tree with the folders below documents.
  void Fill(TVectorTree& tree, TVectorTreeStruct* documents);
  // The folder of the selected node, null without one.
  TVectorTreeStruct* SelectedFolder() const;

  void Button1Click();
  void PopupMenu1Popup();
  void N1Click();
  void N2Click();

  // Fills, shows and answers the chosen folder, null on cancel.
  TVectorTreeStruct* PickFolder(TVectorTree& tree, TVectorTreeStruct* documents);

  // Hooks for the modal parts; tests replace them.
  std::function<bool(QString&)> askName;  // the standard input box "Новая папка"
  std::function<void(const QString&, const QString&)> showMessage;  // text, caption
  std::function<int()> runModal;

 private:
  // ITreeView over TreeView1.
  void BeginUpdate() override;
  void EndUpdate() override;
  void ClearItems() override;
  Item AddItem(Item parent, const std::string& text, int image, int selected_image, TVectorTreeStruct* data) override;
  int ItemCount() const override;
  void ExpandItem(Item item) override;
  void SelectItem(Item item) override;

  const TSortList* sorts_;
  TVectorTree* tree_ = nullptr;
};
