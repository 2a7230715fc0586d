// The attachment list (ListView1) of the selected message: filling it when
// a message is selected, opening and saving attachments, saving every
// attachment of the selected messages, its popup and keys, and adding a
// message's sender to the address book.
#include "ui/attachments_view.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <filesystem>

#include "foundation/db_lock.h"
#include "foundation/dn_helpers.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "foundation/tree_rows.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "ui/folder_tree_view.h"
#include "ui/frm_ab.h"
#include "ui/frm_main.h"
#include "ui/qt_text.h"

namespace fs = std::filesystem;

namespace {

constexpr char kError[] = "[ERROR]";
constexpr int kFreeNameTries = 100000;
constexpr int kBusyFile = 5;  // the file is held open elsewhere

// Holds the replaceable opener for the whole process. While it is empty, OpenOnDesktop uses the
// platform's default program.
TDesktopOpener& Opener() {
  static TDesktopOpener opener;
  return opener;
}

TFolderChooser& Chooser() {
  static TFolderChooser chooser;
  return chooser;
}

// A saved or opened attachment is data, never a program.
void DropExecuteBits(const std::string& file) {
  // A failed permission change is reported in ec and not thrown, so it does not interrupt the
  // caller's saving or opening.
  std::error_code ec;
  fs::permissions(ToWidePath(file), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove | fs::perm_options::nofollow, ec);
}

bool IsRegularFile(const std::string& file) {
  std::error_code ec;
  // The status is taken of the entry itself, so a symbolic link gives false even when it points to
  // a regular file. A missing file gives false too.
  return fs::is_regular_file(fs::symlink_status(ToWidePath(file), ec));
}

// Hands the attachment list's key presses to the window.
class TAttachmentKeys : public QObject {
 public:
  // The filter is a child of the list it watches, so Qt deletes it together with the list and the
  // creator keeps no pointer.
  explicit TAttachmentKeys(Tfrm_main* window) : QObject(window->AttachmentList()), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Returning true stops the key press here, so the list does not handle the same key a second
      // time.
      if (window_->ListView1KeyDown(key->key(), key->modifiers())) return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  Tfrm_main* window_;
};

}  // namespace

void SetDesktopOpener(TDesktopOpener opener) { Opener() = std::move(opener); }

bool OpenOnDesktop(const fs::path& file) {
  if (Opener()) return Opener()(file);
  return platform::open_with_default_program(file);
}

void SetFolderChooser(TFolderChooser chooser) { Chooser() = std::move(chooser); }

// Returns an empty string when the dialog is cancelled. The start folder is turned into a disk
// path for the dialog, and the chosen one back into the program's form.
std::string ChooseFolder(const std::string& title, const std::string& start) {
  if (Chooser()) return Chooser()(title, start);
  const QString chosen = QFileDialog::getExistingDirectory(
      QApplication::activeWindow(), ToQ(title), QString::fromStdString(platform::store_disk_path(start).string()));
  return chosen.isEmpty() ? std::string() : platform::program_folder(fs::path(chosen.toStdString()));
}

std::string FreeAttachmentName(const std::string& folder, const std::string& name) {
  std::string tried = name;
  std::error_code ec;
  for (int n = 1; n <= kFreeNameTries && fs::exists(fs::symlink_status(ToWidePath(folder + tried), ec)); ++n)
    tried = "[" + std::to_string(n) + "]" + name;
  return tried;
}

// ---- The main window's handlers ----

void Tfrm_main::ConnectAttachments() {
  // The actions are picked by position, so the popup's first three entries must keep this order.
  const QList<QAction*> entries = PopupMenu1->actions();
  N48 = entries.value(0);
  N49 = entries.value(1);
  N66 = entries.value(2);
  connect(N49, &QAction::triggered, this, [this] { N49Click(); });
  connect(N66, &QAction::triggered, this, [this] { N66Click(); });
  ListView1->addActions({N49, N66});
  connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { ListView1DblClick(); });
  ListView1->installEventFilter(new TAttachmentKeys(this));
  connect(lvData, &TMessageListView::Changed, this, [this] { lvDataSelectItem(); });
  connect(SaveFiles, &QAction::triggered, this, [this] { pmSaveAttachClick(); });
  connect(pmAddRecipientToAB, &QAction::triggered, this, [this] { pmAddRecipientToABClick(); });
}

// The focused row can lie outside the selection, so it counts only when it is selected. With rows
// 2 and 5 selected, focus on 5 gives 5, while focus on 3 gives 2. Without a selection the answer
// is null, which callers must check.
TRecord* Tfrm_main::SelectedRecord() const {
  const std::vector<int> rows = lvData->SelectedRows();
  if (rows.empty()) return nullptr;
  int row = lvData->FocusedRow();
  if (std::find(rows.begin(), rows.end(), row) == rows.end()) row = rows.front();
  return lvData->Model()->RecordAt(row);
}

void Tfrm_main::lvDataSelectItem() {
  const std::vector<int> rows = lvData->SelectedRows();
  // Selecting a second message empties the attachment list and disables
  // reply and forward; only no selection at all leaves everything as it is.
  if (rows.empty()) return;
  QTreeWidgetItem* item = TreeView1->currentItem();
  TVectorTreeStruct* folder = FolderOfItem(item);
  TRecord* record = SelectedRecord();
  if (record && folder) {
    bool inbox = false;
    int depth = 0;
    // Walks from the selected folder up through its parents, so a subfolder of the inbox counts as
    // inbox too. The depth limit bounds the walk.
    for (QTreeWidgetItem* i = item; i && depth < 256 && !inbox; i = i->parent(), ++depth) {
      const TVectorTreeStruct* f = FolderOfItem(i);
      inbox = f && f->treeid == kTreeInbox;
    }
    const bool reply = rows.size() == 1 && inbox;
    for (QWidget* w : std::initializer_list<QWidget*>{tbForward, tbReply}) w->setEnabled(reply);
    N17->setEnabled(reply);
    N18->setEnabled(reply);
  }
  // Hidden first and shown again below only for the deleted folder, so it does not linger after a
  // change of folder.
  N70->setVisible(false);
  for (const char* name : {"N71", "N72", "N73"})
    if (auto* a = findChild<QAction*>(QString::fromLatin1(name))) a->setEnabled(false);
  // Emptied before the checks below, so the previous message's attachments do not stay when
  // nothing is loaded or loading throws.
  ListView1->Clear();
  if (!folder) return;
  try {
    if (folder->treeid == kTreeDeleted) N70->setVisible(true);
    if (folder->treeid != kTreeHome && folder->treeid != kTreeBoards && rows.size() == 1 && record)
      ShowAttachmentRows(folder, record->id);
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::lvDataSelectItem()", kError);
  }
}

// No result from the store leaves the pane untouched. Rows are shown only if exactly one message
// is selected at this point; otherwise an empty list is passed, which also hides the header.
void Tfrm_main::ShowAttachmentRows(TVectorTreeStruct* folder, uint32_t id) {
  const auto rows = Engine.Messages().AttachmentRows(folder, id);
  if (!rows) return;
  const bool one = lvData->SelectedRows().size() == 1;
  ListView1->ShowRows(one ? *rows : std::vector<TAttachmentRow>{},
                      [this](const std::string& name) { return GetIconIndex(name); });
}

void Tfrm_main::N66Click() { ListView1DblClick(); }

void Tfrm_main::ListView1DblClick() {
  if (!Ready) return;
  // Held until the method returns, so reading the attachment and marking the message happen under
  // one lock.
  DbLockGuard lock(Engine.DbLock);
  // Qt does not support exceptions leaving a slot, so they end here as a log line.
  try {
    const QList<QTreeWidgetItem*> chosen = ListView1->selectedItems();
    TRecord* record = SelectedRecord();
    TVectorTreeStruct* folder = SelectedFolder();
    if (chosen.size() != 1 || lvData->SelectedCount() != 1 || !record || !folder) return;
    const std::string name = FromQ(chosen.front()->text(1));
    // The name comes from a database: it is used as one path component or
    // not at all.
    if (!platform::is_single_component(name) || record->messageDir.empty()) {
      LogMessage(false, 'E', 512, "%s frm_main::ListView1DblClick(%s)", kError, name.c_str());
      return;
    }
    record->read = 1;
    const std::string target = record->messageDir + name;
    // Only the busy result stops here. Whether a file was really produced is decided further down
    // by looking at the target itself.
    if (Engine.Messages().GetFileFromDB(folder, record->id, target, name) == kBusyFile) {
      MessageBox("Файл уже используется!", "Pelmora5", mb::kIconWarning | mb::kSystemModal);
      return;
    }
    LogMessage(false, 'I', 64, "DblCl()");
    Engine.Messages().MarkOpened(folder, *record);
    lvData->Model()->RepaintAll();
    // A missing file or a symbolic link ends the opening here, after the message has already been
    // marked as opened.
    if (!IsRegularFile(target)) return;
    DropExecuteBits(target);
    const fs::path file = ToWidePath(target);
    // Without a program for the file, its folder is shown instead.
    if (!OpenOnDesktop(file)) OpenOnDesktop(file.parent_path());
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::ListView1DblClick()", kError);
  }
}

std::string Tfrm_main::ChooseSaveFolder() {
  std::string folder = ChooseFolder("Выберите папку для сохранения", PReg ? PReg->LSPath : std::string());
  if (folder.empty()) return folder;
  if (PReg) {
    PReg->LSPath = folder;
    PReg->SaveSettings();
  }
  if (folder.back() != '\\') folder += '\\';
  return folder;
}

void Tfrm_main::N49Click() {
  if (!Ready) return;
  DbLockGuard lock(Engine.DbLock);
  try {
    const std::string folder = ChooseSaveFolder();
    if (folder.empty()) return;
    TRecord* record = SelectedRecord();
    TVectorTreeStruct* shown = SelectedFolder();
    if (!record || !shown) return;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = ListView1->topLevelItem(i);
      if (!row->isSelected()) continue;
      const std::string name = FromQ(row->text(1));
      if (!platform::is_single_component(name)) {
        LogMessage(false, 'E', 512, "%s frm_main::N49Click(%s)", kError, name.c_str());
        continue;
      }
      // An existing file is not overwritten. The name is looked up afresh for each row, after the
      // earlier files were written, so two rows named a.txt saved into an empty folder become
      // a.txt and [1]a.txt. The store is still asked for the attachment by its original name.
      const std::string saved = folder + FreeAttachmentName(folder, name);
      Engine.Messages().GetFileFromDB(shown, record->id, saved, name);
      DropExecuteBits(saved);
    }
    Engine.Messages().MarkOpened(shown, *record);
    lvData->Model()->RepaintAll();
    TreeView1->viewport()->update();
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::N49Click()", kError);
  }
}

// Saves the attachments of all selected messages into one folder chosen once. Each message's names
// are read from the shown folder's database, each file is saved and reported in the log and the
// log pane, and then the message is marked read.
void Tfrm_main::pmSaveAttachClick() {
  if (!GuardNewCerts() || !Ready) return;
  TVectorTreeStruct* shown = SelectedFolder();
  if (!shown) return;
  DbLockGuard lock(Engine.DbLock);
  // Declared outside the try block so that the Close after the handler is reached both after a
  // normal run and after an exception.
  Tsqlite db;
  try {
    db.Open(shown->dbName);
    const std::string folder = ChooseSaveFolder();
    // The log lines name the folder as the user reads paths.
    const std::string shown_folder = FromQ(ShownPath(folder));
    if (!folder.empty()) {
      for (int row : lvData->SelectedRows()) {
        TRecord* record = lvData->Model()->RecordAt(row);
        if (!record || !db.Db) continue;
        std::vector<std::string> files;
        sqlite3_stmt* stmt = nullptr;
        // The names are collected and the statement finalized before any file is saved, so this
        // select is no longer open when the row is updated below.
        db.Prepare(stmt, "select fname, fsize from files_tbl where parentid=?", {record->id});
        while (stmt && db.Step(stmt) == 100 /* SQLITE_ROW */) files.push_back(db.ColumnText(stmt, 0));
        if (stmt) db.Finalize(stmt);
        const std::string& ref = record->referens;
        for (const std::string& name : files) {
          // A name that is not a single path component is never joined to the folder. Its result
          // stays 0, so it is reported below as not saved under its raw name.
          const bool usable = platform::is_single_component(name);
          const std::string saved = usable ? FreeAttachmentName(folder, name) : name;
          const int result = usable ? Engine.Messages().GetFileFromDB(shown, record->id, folder + saved, name) : 0;
          if (usable) DropExecuteBits(folder + saved);
          // Only 1 counts as saved; every other result, the busy file included, takes the failure
          // branch.
          if (result == 1) {
            LogMessage(false, 'I', 1024, "Сохранение вложения из [%s.cms]: Вложение [%s] успешно сохранено в каталог: [%s]",
                       ref.c_str(), saved.c_str(), shown_folder.c_str());
            WriteLogPane(this, clGreen, kLogPaneBold,
                         "Сохранение вложения из [%s.cms]: Вложение [%s] успешно сохранено в каталог: [%s]",
                         ref.c_str(), saved.c_str(), shown_folder.c_str());
          } else {
            LogMessage(false, 'E', 1024, "Сохранение вложения из [%s.cms]: Вложение [%s] НЕ сохранено в каталог: [%s]",
                       ref.c_str(), saved.c_str(), shown_folder.c_str());
            WriteLogPane(this, clRed, kLogPaneBold,
                         "Сохранение вложения из [%s.cms]: Вложение [%s] НЕ сохранено в каталог: [%s]", ref.c_str(),
                         saved.c_str(), shown_folder.c_str());
          }
          LogMessage(false, 'I', 64, "SaveAttach()");
        }
        // Runs once per message, whether or not it has attachments. The database row and the
        // loaded record are changed together so that the repainted list agrees with what is
        // stored.
        db.Exec("update msgs_tbl set read=? where id=?", {1, record->id});
        record->read = 1;
        if (files.empty()) {
          LogMessage(false, 'I', 256, "Сообщение [%s.cms] не содержит вложений", ref.c_str());
          WriteLogPane(this, clRed, kLogPaneBold, "Сообщение [%s.cms] не содержит вложений", ref.c_str());
        }
      }
    }
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::pmSaveAttachClick()", kError);
  }
  db.Close();
  LogMessage(false, 'I', 64, "SaveAttach(END)");
  lvData->Model()->RepaintAll();
  TreeView1->viewport()->update();
}

// No selection disables all three entries and one row enables them all. With several rows only N66
// stays off, because its handler opens exactly one attachment.
void Tfrm_main::PopupMenu1Popup() {
  const qsizetype chosen = ListView1->selectedItems().size();
  for (QAction* a : {N48, N49, N66}) a->setEnabled(chosen == 1);
  if (chosen > 1) {
    N48->setEnabled(true);
    N49->setEnabled(true);
  }
}

// The result tells the key filter whether the press was used. Other modifiers held along with Ctrl
// do not prevent the match.
bool Tfrm_main::ListView1KeyDown(int key, Qt::KeyboardModifiers modifiers) {
  if (key != Qt::Key_A || !(modifiers & Qt::ControlModifier)) return false;
  ListView1->selectAll();
  return true;
}

void Tfrm_main::pmAddRecipientToABClick() {
  if (!GuardCertificates()) return;
  auto* ab = qobject_cast<Tfrm_ab*>(Form("frm_ab"));
  TRecord* record = SelectedRecord();
  if (!ab || !record) return;
  // The book is loaded afresh before the search, since the whole list is written back by SaveAB
  // after the new entry is appended.
  ab->LoadAB();
  // One trailing semicolon is dropped here and from each entry below, so CN=A; and CN=A compare as
  // equal. This changes the loaded record itself.
  if (!record->sender.empty() && record->sender.back() == ';') record->sender.pop_back();
  const std::string sender = record->sender;
  const std::string canonical = OrderDN(tree_rows::UpperAnsi(sender));
  for (const auto& entry : ab->addressees) {
    if (!entry->dn.empty() && entry->dn.back() == ';') entry->dn.pop_back();
    // Both sides go through the same steps, upper case, OrderDN and upper case again, so letter
    // case cannot hide a duplicate.
    if (tree_rows::UpperAnsi(OrderDN(tree_rows::UpperAnsi(entry->dn))) == tree_rows::UpperAnsi(canonical)) {
      MessageBox("Адресат уже занесен в адресную книгу", "Pelmora5", mb::kIconWarning | mb::kSystemModal);
      return;
    }
  }
  // Reached only when no entry matched. The entry stores the reordered upper-case form and an
  // upper-case name, while the log and the message box show the sender as the record has it.
  auto added = std::make_unique<TAddrBook>();
  added->dn = canonical;
  added->name = tree_rows::UpperAnsi(DNCommonName(sender));
  ab->addressees.push_back(std::move(added));
  ab->SaveAB();
  LogMessage(false, 'I', 512, "Адресат [%s] добавлен в адресную книгу", sender.c_str());
  MessageBox("Адресат [" + sender + "] добавлен в адресную книгу", "Pelmora5", mb::kIconWarning | mb::kSystemModal);
}
