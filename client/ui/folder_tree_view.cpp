// The folder tree (TreeView1): reloading the selected folder, bold folders
// with unread messages, the folder popup, refreshing the home directory, and
// making, renaming and deleting the user's folders.
#include "ui/folder_tree_view.h"

#include <QApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <cctype>
#include <filesystem>

#include "foundation/db_lock.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "gateway/cert_state.h"
#include "platform/paths.h"
#include "rules/sort_rules.h"
#include "ui/frm_main.h"
#include "ui/frm_sort.h"
#include "ui/qt_text.h"

namespace {

constexpr char kError[] = "[ERROR]";
constexpr char kMainDb[] = "data\\db_pelmora.qdb";
constexpr int kTreeUserFolder = 8;

TNamePrompt& NamePrompt() {
  static TNamePrompt prompt;
  return prompt;
}

bool SameIgnoringCase(const std::string& a, const char* b) {
  const std::string_view other(b);
  if (a.size() != other.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(other[i])))
      return false;
  return true;
}

// Hands the tree's key presses to the window.
class TTreeKeys : public QObject {
 public:
  explicit TTreeKeys(Tfrm_main* window) : QObject(window->FolderTree()), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && window_->TreeView1KeyDown(static_cast<QKeyEvent*>(event)->key()))
      return true;
    return QObject::eventFilter(watched, event);
  }

 private:
  Tfrm_main* window_;
};

// The hidden entries the form gives the folder popup, by name.
QAction* PopupEntry(QMenu* menu, const char* name) {
  for (QAction* a : menu->actions())
    if (a->objectName() == QLatin1String(name)) return a;
  return nullptr;
}

}  // namespace

TVectorTreeStruct* FolderOfItem(const QTreeWidgetItem* item) {
  return item ? reinterpret_cast<TVectorTreeStruct*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

void SetFolderNamePrompt(TNamePrompt prompt) { NamePrompt() = std::move(prompt); }

bool AskFolderName(const std::string& caption, const std::string& prompt, std::string& value) {
  if (NamePrompt()) return NamePrompt()(caption, prompt, value);
  bool ok = false;
  const QString text =
      QInputDialog::getText(QApplication::activeWindow(), ToQ(caption), ToQ(prompt), QLineEdit::Normal, ToQ(value), &ok);
  if (!ok) return false;
  value = FromQ(text);
  return true;
}

bool UsableFolderName(const std::string& name) {
  return platform::is_single_component(name) && !SameIgnoringCase(name, "temp") &&
         !SameIgnoringCase(name, "archtemp");
}

// ---- Wiring ----

void Tfrm_main::ConnectFolderTree() {
  N38 = PopupEntry(PopupMenu2, "pmNewMessage");
  N15 = PopupEntry(PopupMenu2, "pmSend");
  N40 = PopupEntry(PopupMenu2, "pmEmptyBin");
  pmTree = PopupEntry(PopupMenu2, "pmReceive");
  N42 = PopupEntry(PopupMenu2, "pmHomeRefresh");
  N64 = PopupEntry(PopupMenu2, "pmArchives");
  N34 = PopupEntry(PopupMenu2, "pmNewFolder");
  N35 = PopupEntry(PopupMenu2, "pmRenameFolder");
  N36 = PopupEntry(PopupMenu2, "pmDeleteFolder");
  N36->setEnabled(false);
  connect(N42, &QAction::triggered, this, [this] { N42Click(); });
  connect(N34, &QAction::triggered, this, [this] { N34Click(); });
  connect(N35, &QAction::triggered, this, [this] { N35Click(); });
  connect(N36, &QAction::triggered, this, [this] { N36Click(); });
  connect(PopupMenu2, &QMenu::aboutToShow, this, [this] { PopupMenu2Popup(); });
  connect(TreeView1, &QTreeWidget::itemDoubleClicked, this, [this] { TreeView1DblClick(); });
  TreeView1->installEventFilter(new TTreeKeys(this));
}

// ---- Reloading and drawing ----

void Tfrm_main::TreeView1DblClick() {
  if (TreeView1->currentItem()) TreeView1Change();
}

bool Tfrm_main::TreeView1KeyDown(int key) {
  if (key != Qt::Key_F5) return false;
  if (TreeView1->currentItem()) TreeView1Change();
  return true;
}

bool Tfrm_main::TreeView1CustomDrawItem(const QTreeWidgetItem* item) const { return TreeView1->DrawnBold(item); }

// ---- The folder popup ----

void Tfrm_main::PopupMenu2Popup() {
  for (QAction* a : {N38, N15, N40, pmTree, N42}) a->setEnabled(false);
  N64->setEnabled(true);
  const TVectorTreeStruct* folder = SelectedFolder();
  if (!folder) return;
  switch (folder->treeid) {
    case kTreeInbox:
      pmTree->setEnabled(true);
      break;
    case kTreePrepared:
      N38->setEnabled(true);
      N15->setEnabled(true);
      break;
    case kTreeDeleted:
      N40->setEnabled(true);
      break;
    case kTreeHome:
      N42->setEnabled(true);
      break;
    default:
      break;
  }
}

void Tfrm_main::N42Click() {
  TMessageListModel* model = lvData->Model();
  SetListCount(0);
  lvData->SetHeadersVisible(false);
  lvData->setUpdatesEnabled(false);
  ClearList();
  lvDataPopup = pmDataHome;
  model->ShowHome(&HomeList, SelectedFolder());
  ListView1->clear();
  ListView1->setHeaderHidden(true);
  model->ClearColumns();
  EnableMainControls(false);
  Button1->setEnabled(true);
  ShowRunPage(kPageSessionLog);
  if (LoadHomeCat()) ShowRunPage(kPageMessageList);
  EnableMainControls(true);
  Button1->setEnabled(false);
  SetListCount(static_cast<int>(HomeList.size()));
  lvData->setUpdatesEnabled(true);
  model->RepaintAll();
}

// ---- Making, renaming and deleting folders ----

bool Tfrm_main::GuardCertificates() {
  if (GetRevState() != 0) {
    ShowMessage("Операция недоступна. Сертификат отозван либо просрочен.");
    return false;
  }
  return GuardNewCerts();
}

void Tfrm_main::N34Click() {
  if (!GuardCertificates()) return;
  QTreeWidgetItem* item = TreeView1->currentItem();
  TVectorTreeStruct* parent = FolderOfItem(item);
  if (!parent || !Tree) return;
  std::string name;
  if (!AskFolderName("Новая папка", "Имя папки", name) || name.empty()) return;
  if (!UsableFolderName(name)) {
    ShowMessage("Недопустимое имя папки.");
    return;
  }
  // The item shows the name as typed; the model keeps it cut to its limit.
  if (TVectorTreeStruct* made = Engine.Messages().AddFolder(parent, name))
    if (QTreeWidgetItem* added = TreeView1->ItemOf(made)) added->setText(0, ToQ(name));
}

void Tfrm_main::N35Click() {
  if (!GuardCertificates()) return;
  QTreeWidgetItem* item = TreeView1->currentItem();
  TVectorTreeStruct* folder = FolderOfItem(item);
  if (!folder) return;
  std::string name = folder->name;
  if (!AskFolderName("Переименовать", "Новое имя папки", name) || name.empty()) return;
  if (!UsableFolderName(name)) {
    ShowMessage("Недопустимое имя папки.");
    return;
  }
  Engine.Messages().RenameFolder(folder, name);
  item->setText(0, ToQ(name));
}

void Tfrm_main::N36Click() {
  QTreeWidgetItem* item = TreeView1->currentItem();
  TVectorTreeStruct* folder = FolderOfItem(item);
  if (!folder || !Tree) return;
  TSortList rules;
  if (auto* sort = qobject_cast<Tfrm_sort*>(Form("frm_sort")))
    rules = sort->editor.Sorts;
  else
    TSortEditor::LoadSorts(TSortEditor::SortFile(), rules);
  bool used = false;
  for (const TSort& rule : rules) {
    if (rule.folderId < 0 || static_cast<uint32_t>(rule.folderId) != folder->id) continue;
    used = true;
    MessageBox("Выбранная папка используется сортировкой и не может быть удалена.", "Сортировка",
               mb::kIconWarning | mb::kSystemModal);
  }
  if (used) return;
  if (!folder->messages.empty()) {
    MessageBox("Выбранная папка содержит сообщения и не может быть удалена.", "Сортировка",
               mb::kIconWarning | mb::kSystemModal);
    return;
  }
  TVectorTreeStruct* parent = FolderOfItem(item->parent());
  if (!parent) return;
  Engine.Messages().RemoveFolder(parent, folder);
}
