/*
 * Shows a folder model as a tree, lets the user choose one folder, and adds or deletes user
 * folders on the way. The model draws itself through the form's private ITreeView side, and each
 * row keeps a plain pointer to its model node, which the handlers read back through
 * SelectedFolder. Fill has to run before adding or deleting, since it records the model they
 * change. Both change the model first and the row only after that succeeded, so a refusal leaves
 * the view as it was.
 */
#include "ui/frm_foldlist.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "rules/user_folders.h"
#include "ui/frm_abadd.h"

namespace {
constexpr int kFolderRole = Qt::UserRole;

// Answers null for a null item and also for a row whose stored pointer was cleared or never set.
TVectorTreeStruct* FolderOf(const QTreeWidgetItem* item) {
  return item ? static_cast<TVectorTreeStruct*>(item->data(0, kFolderRole).value<void*>()) : nullptr;
}
}  // namespace

Tfrm_foldlist::Tfrm_foldlist(const TSortList* sorts, QWidget* parent) : QDialog(parent), sorts_(sorts) {
  setWindowTitle(u"Выберите папку"_qs);
  auto* top = new QVBoxLayout(this);
  TreeView1 = new QTreeWidget(this);
  TreeView1->setHeaderHidden(true);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
  top->addWidget(TreeView1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  Button1 = new QPushButton(u"Выбрать"_qs, this);
  Button1->setDefault(true);
  Button2 = new QPushButton(u"Отмена"_qs, this);
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  top->addLayout(buttons);
  resize(340, 267);

  PopupMenu1 = new QMenu(this);
  N1 = PopupMenu1->addAction(u"Добавить каталог"_qs);
  N2 = PopupMenu1->addAction(u"Удалить каталог"_qs);

  askName = [this](QString& name) {
    bool ok = false;
    name = QInputDialog::getText(this, u"Новая папка"_qs, u"Имя папки"_qs, QLineEdit::Normal, {}, &ok);
    return ok;
  };
  // An empty caption falls back to the window title, which is what Button1Click relies on.
  showMessage = [this](const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Warning, caption.isEmpty() ? windowTitle() : caption, text, QMessageBox::Ok, this);
    box.exec();
  };
  runModal = [this] { return exec(); };

  connect(Button1, &QPushButton::clicked, this, &Tfrm_foldlist::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  connect(N1, &QAction::triggered, this, &Tfrm_foldlist::N1Click);
  connect(N2, &QAction::triggered, this, &Tfrm_foldlist::N2Click);
  // The two actions are switched just before the menu opens, so they follow the selection of that
  // moment.
  connect(PopupMenu1, &QMenu::aboutToShow, this, &Tfrm_foldlist::PopupMenu1Popup);
  // The position arrives in viewport coordinates, so it is mapped from the viewport and not from
  // the tree widget, whose frame would shift it.
  connect(TreeView1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(TreeView1->viewport()->mapToGlobal(at)); });
}

// Qt does not count nested calls here: a single EndUpdate turns painting back on, however many
// BeginUpdate calls came before.
void Tfrm_foldlist::BeginUpdate() { TreeView1->setUpdatesEnabled(false); }
void Tfrm_foldlist::EndUpdate() { TreeView1->setUpdatesEnabled(true); }
void Tfrm_foldlist::ClearItems() { TreeView1->clear(); }
int Tfrm_foldlist::ItemCount() const { return TreeView1->topLevelItemCount(); }
void Tfrm_foldlist::ExpandItem(Item item) { static_cast<QTreeWidgetItem*>(item)->setExpanded(true); }
void Tfrm_foldlist::SelectItem(Item item) { TreeView1->setCurrentItem(static_cast<QTreeWidgetItem*>(item)); }

// The image numbers are ignored; every row gets the style's folder icon. The row stores only the
// address of data, so the node must live as long as the row can be used.
ITreeView::Item Tfrm_foldlist::AddItem(Item parent, const std::string& text, int image, int selected_image,
                                       TVectorTreeStruct* data) {
  (void)image;
  (void)selected_image;
  // Without a parent the row becomes a top-level one; either way Qt owns it from here on.
  auto* item = parent ? new QTreeWidgetItem(static_cast<QTreeWidgetItem*>(parent))
                      : new QTreeWidgetItem(TreeView1);
  item->setText(0, AbQt(text));
  item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
  item->setData(0, kFolderRole, QVariant::fromValue(static_cast<void*>(data)));
  item->setExpanded(true);
  return item;
}

// Keeps the address of tree for N1Click and N2Click, so the model must outlive their use.
// ITreeView is a private base, which lets only the form itself hand out this view.
void Tfrm_foldlist::Fill(TVectorTree& tree, TVectorTreeStruct* documents) {
  tree_ = &tree;
  tree.ShowTreeTo(this, documents);
  TreeView1->expandAll();
}

TVectorTreeStruct* Tfrm_foldlist::SelectedFolder() const {
  const auto items = TreeView1->selectedItems();
  return items.isEmpty() ? nullptr : FolderOf(items.first());
}

void Tfrm_foldlist::Button1Click() {
  if (TreeView1->selectedItems().isEmpty()) {
    showMessage(u"Ничего не выбрано !"_qs, {});
    return;
  }
  accept();
}

// Both actions start disabled and at most one comes back: adding for the Inbox, deleting for a
// user folder. Without a selection both stay off.
void Tfrm_foldlist::PopupMenu1Popup() {
  N1->setEnabled(false);
  N2->setEnabled(false);
  if (const TVectorTreeStruct* f = SelectedFolder()) {
    N1->setEnabled(f->treeid == kRoleInbox);
    N2->setEnabled(f->treeid == kRoleUserFolder);
  }
}

void Tfrm_foldlist::N1Click() {
  TVectorTreeStruct* parent = SelectedFolder();
  // The handler repeats the menu's condition because it can also be called directly, as the tests
  // do.
  if (!parent || !tree_ || parent->treeid != kRoleInbox) return;
  QString name;
  if (!askName(name) || name.isEmpty()) return;
  std::string refusal;
  TVectorTreeStruct* node = AddUserFolder(*tree_, *parent, AbCp(name), refusal);
  // A null node means nothing was added; the reason is shown only if there is one.
  if (!node) {
    if (!refusal.empty()) showMessage(AbQt(refusal), windowTitle());
    return;
  }
  QTreeWidgetItem* at = TreeView1->selectedItems().first();
  AddItem(at, node->name, node->imgid, node->simgid, node);
  at->setExpanded(true);
}

void Tfrm_foldlist::N2Click() {
  TVectorTreeStruct* folder = SelectedFolder();
  if (!folder || !tree_ || folder->treeid != kRoleUserFolder) return;
  // Stands in for the rules when the form was made without a list, so the call always has one to
  // check.
  const TSortList none;
  // An empty string means the folder was deleted; any other text is the reason it was not.
  if (const std::string refusal = DeleteUserFolder(*tree_, *folder, sorts_ ? *sorts_ : none); !refusal.empty()) {
    showMessage(AbQt(refusal), u"Сортировка"_qs);
    return;
  }
  QTreeWidgetItem* item = TreeView1->selectedItems().first();
  // The folder has left the model, so its row gives up the pointer before it is destroyed; a
  // lookup made meanwhile gets null instead of the old address.
  item->setData(0, kFolderRole, QVariant::fromValue(static_cast<void*>(nullptr)));
  std::unique_ptr<QTreeWidgetItem> gone(item);  // leaves its parent as it goes
}

// Null means the dialog was not accepted. Otherwise the result points into tree and belongs to it,
// so the caller must not free it.
TVectorTreeStruct* Tfrm_foldlist::PickFolder(TVectorTree& tree, TVectorTreeStruct* documents) {
  Fill(tree, documents);
  if (runModal() != QDialog::Accepted) return nullptr;
  return SelectedFolder();
}
