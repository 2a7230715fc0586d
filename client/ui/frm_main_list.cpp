// The main window's message list (lvData): what selecting a folder shows,
// rebuilding the list, sorting by a column, the stored column order and
// widths, the sort arrow, the popups' enabling, keys and view styles, the
// error label and the hidden hint list.
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "foundation/db_lock.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "ui/attachments_view.h"
#include "ui/frm_main.h"
#include "ui/qt_text.h"

namespace {

constexpr char kError[] = "[ERROR]";
// Compared byte for byte with a folder's name in lvDataColumnClick, so the source and the stored
// names must use the same encoding.
constexpr char kHomeFolderName[] = "Домашний каталог на сервере";
constexpr char kPreparedFolderName[] = "Подготовленные";
// Folder ids are unsigned here, so -10 becomes 4294967286, and lvDataContextPopup compares ids
// with that value.
constexpr uint32_t kBoardFolderId = static_cast<uint32_t>(-10);

// The three values of a folder's folders_tbl row the list stores.
using TLayout = TMessageStore::TFolderLayout;

// A click on a label.
class TClickFilter : public QObject {
 public:
  // The filter is a child of the object passed in and is deleted with it, so the callback must
  // stay valid for as long as that object lives.
  TClickFilter(QObject* parent, std::function<void()> click) : QObject(parent), click_(std::move(click)) {}

 protected:
  // Reacts to the release of the left button, then passes the event on, so the watched label still
  // handles it as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
      click_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> click_;
};

// The level of a tree item: 0 for a top-level item.
int Level(const QTreeWidgetItem* item) {
  int level = 0;
  // Counts the parents above the item: an item with a parent and a grandparent has level 2, and
  // null gives 0. The cap of 1000 ends the walk even if the chain were endless.
  for (const QTreeWidgetItem* p = item ? item->parent() : nullptr; p && level < 1000; p = p->parent()) ++level;
  return level;
}

// The tree item carries the address of its folder node as an integer in column 0. An item without
// that data yields 0 and so a null pointer. The address says nothing about whether the node still
// exists; FolderAlive checks that.
TVectorTreeStruct* FolderOf(const QTreeWidgetItem* item) {
  return item ? reinterpret_cast<TVectorTreeStruct*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

// Searches the subtree by address and never reads through the folder pointer, so it can be asked
// about a node that has already been deleted. The root counts as depth 0, and nodes deeper than
// 256 are not found.
bool Holds(const TVectorTreeStruct* node, const TVectorTreeStruct* folder, int depth) {
  if (!node || depth > 256) return false;
  if (node == folder) return true;
  for (const auto& child : node->children)
    if (Holds(child.get(), folder, depth + 1)) return true;
  return false;
}

// "d.m.y h:n:s" as (date, time) for the hint list's comparison.
std::pair<long long, long long> HintDateTime(const QString& text) {
  // Fields that sscanf does not reach keep their zero, so text without a date gives (0, 0) and
  // sorts before any real date.
  int d = 0, m = 0, y = 0, h = 0, n = 0, s = 0;
  std::sscanf(text.toStdString().c_str(), "%d.%d.%d %d:%d:%d", &d, &m, &y, &h, &n, &s);
  // Packs the parts so that plain number order is time order: "5.3.2001 14:07:09" becomes 20010305
  // and 140709. The pair compares the date first and the time only when the dates are equal.
  return {static_cast<long long>(y) * 10000 + m * 100 + d, static_cast<long long>(h) * 10000 + n * 100 + s};
}

}  // namespace

// ---- Wiring ----

void Tfrm_main::ConnectMessageList() {
  // Called at the end of BuildPopupMenus. It links the header, the list, the view styles, the
  // error label and the hint list to their handlers.
  TMessageListModel* model = lvData->Model();
  QHeaderView* header = lvData->Header();
  connect(header, &QHeaderView::sectionClicked, this, [this, model](int logical) {
    // The header reports a logical section index, while sorting works with the column's tag, so
    // the index is translated here after a range check.
    if (logical >= 0 && logical < model->ColumnCount()) lvDataColumnClick(model->Column(logical).tag);
  });
  connect(header, &QHeaderView::sectionMoved, this, [this] {
    // ApplyColumnLayout moves sections too, and each move arrives here. The flag keeps those from
    // being stored as if the user had dragged a column.
    if (!applying_columns_) lvDataColumnDragged();
    OnNotify();
  });
  // A resize only redraws the sort arrow. The widths are stored later, by SaveColumnWidths, when
  // the folder is left or the list rebuilt.
  connect(header, &QHeaderView::sectionResized, this, [this] { OnNotify(); });
  connect(lvData, &TMessageListView::Changed, this, [this] { lvDataChange(); });
  // The handler answers through the handled pointer, so the connection has to stay direct: a
  // queued call would come after the sender had read the answer.
  connect(lvData, &TMessageListView::KeyDown, this,
          [this](int key, Qt::KeyboardModifiers modifiers, bool* handled) { *handled = lvDataKeyDown(key, modifiers); });
  connect(lvData, &TMessageListView::ContextPopup, this, [this](const QPoint& at) {
    QMenu* menu = lvDataPopup;
    // lvDataPopup is null for folders without a menu, such as the summary, and a right click then
    // does nothing.
    if (!menu || !menu->isEnabled()) return;
    lvDataContextPopup();
    // Runs after lvDataContextPopup because it narrows the result: that method may enable
    // SaveFiles, and this one can switch it off again.
    if (menu == pmDataIn) pmDataInPopup();
    menu->popup(at);
  });
  connect(N76, &QAction::triggered, this, [this] { N76Click(); });
  connect(pvIcon1, &QAction::triggered, this, [this] { pvIcon1Click(); });
  connect(pvSmallIcon1, &QAction::triggered, this, [this] { pvSmallIcon1Click(); });
  connect(pvList1, &QAction::triggered, this, [this] { pvList1Click(); });
  connect(pvReport1, &QAction::triggered, this, [this] { pvReport1Click(); });
  errLabel->installEventFilter(new TClickFilter(errLabel, [this] { errLabelClick(); }));

  // Without this policy lvHint would not emit the signal that opens pmHint.
  lvHint->setContextMenuPolicy(Qt::CustomContextMenu);
  lvHint->header()->setSectionsClickable(true);
  connect(lvHint->header(), &QHeaderView::sectionClicked, this, [this](int column) { lvHintColumnClick(column); });
  connect(lvHint->header(), &QHeaderView::sectionResized, this, [this] { OnHintNotify(); });
  connect(N69, &QAction::triggered, this, [this] { N69Click(); });
}

// Runs both halves of a folder change in order. The tree already points to the new item when the
// signal arrives, but the list still shows the old folder, so its widths must be saved before the
// list is rebuilt.
void Tfrm_main::ConnectTreeSelection() {
  connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem*, QTreeWidgetItem*) {
    // Once the window is closed, changes of the current item are ignored, so emptying the tree
    // does not load folders.
    if (closed_) return;
    TreeView1Changing();
    TreeView1Change();
  });
}

TVectorTreeStruct* Tfrm_main::SelectedFolder() const { return FolderOf(TreeView1->currentItem()); }

// Guards the uses of the model's folder pointer, which can outlast a node of the tree. A null
// folder or a missing tree counts as not alive.
bool Tfrm_main::FolderAlive(const TVectorTreeStruct* folder) const {
  return folder && Tree && Holds(Tree->root.get(), folder, 0);
}

// Makes the model let go of its folder and its rows, so that nodes of the tree can be replaced
// without the list still referring to them.
void Tfrm_main::DetachList() {
  lvData->Model()->ShowNothing(nullptr);
  lvData->Model()->SetItemCount(0);
}

int Tfrm_main::GetIconIndex(const std::string& file_name) const { return FileIconIndex(file_name); }

void Tfrm_main::SetListCount(int count) {
  // Until PReg is set, the size is 0 and both flags are false, so the list can be counted or
  // emptied before the settings exist.
  lvData->SetRowCount(count, PReg ? PReg->SizeView : 0, PReg && PReg->ReadHead, PReg && PReg->ShowC);
}

// ---- Selecting a folder ----

void Tfrm_main::TreeView1Changing() {
  // Comes first, while the columns on the screen are still those of the folder being left.
  SaveColumnWidths();
  for (size_t i = 0; i < PageButtons.size(); ++i) {
    PageButtons[i]->SetVisible(false);
    PageButtons[i]->SetEnabled(i != 0);
  }
  // TreeView1Change passes this value on as the page to load. F5 calls that method without this
  // one, so a refresh keeps the current page.
  State.CurrentPage = -1;
}

// Drops the rows before the columns, so the view is not asked for cells of columns that are gone.
// The popup stays null until ShowFolderContents picks one for the folder.
void Tfrm_main::ResetList() {
  SetListCount(0);
  lvData->Model()->ClearColumns();
  lvDataPopup = nullptr;
  ListView1->Clear();
  for (QWidget* w : std::initializer_list<QWidget*>{tbForward, tbReply}) w->setEnabled(false);
  N17->setEnabled(false);
  N18->setEnabled(false);
}

// Picks the source of the rows by treestate: 0 shows stored messages, 1 the home directory listed
// from the server, 2 the summary and 4 the boards; anything else shows an empty list. The flag is
// false when a folder is selected and true when UpdateListView rebuilds the list.
void Tfrm_main::ShowFolderContents(TVectorTreeStruct* folder, int page, bool reapply_home_sort) {
  TMessageListModel* model = lvData->Model();
  switch (folder->treestate) {
    case 0:
      model->ShowRecords(folder);
      lvDataPopup = pmDataIn;
      LogMessage(false, 'D', 256, "%s", reapply_home_sort ? "UpdateListView ShowCont" : "TreeView1Change ShowCont");
      ShowCont(folder, page);
      break;
    case 1: {
      lvDataPopup = pmDataHome;
      // While the server is asked, the main controls and the list are off and Button1 is on. The
      // steps after the call undo exactly this.
      EnableMainControls(false);
      SetMessageListOffered(false);
      Button1->setEnabled(true);
      ShowRunPage(kPageSessionLog);
      const bool listed = LoadHomeCat();
      // The list page returns to the front only after a successful listing. On failure the session
      // log stays visible, and HomeList is shown behind it as it stands.
      if (listed) ShowRunPage(kPageMessageList);
      EnableMainControls(true);
      SetMessageListOffered(true);
      Button1->setEnabled(false);
      // The model gets the address of HomeList, not a copy, so later sorting of HomeList changes
      // what the rows show. The row count follows separately.
      model->ShowHome(&HomeList, folder);
      SetListCount(static_cast<int>(HomeList.size()));
      // Only a rebuild sorts here, because TreeView1Change makes its own click after this method
      // returns.
      if (reapply_home_sort && SortColumn >= 0 && SortColumn < model->ColumnCount()) {
        LogMessage(false, 'D', 256, "UpdateListView lvDataColumnClick");
        // The click flips the direction back to the stored one.
        if (folder->sortColumn >= 0) {
          SortColumn = folder->sortColumn;
          SortDescending = folder->sortDirection;
        }
        // With a stored direction of 1, this sets 0, and the click on the same column turns it
        // back into 1.
        SortDescending = SortDescending ? 0 : 1;
        lvDataColumnClick(SortColumn);
      }
      break;
    }
    case 2:
      model->ShowSummary(&Tree->summaryRows, folder);
      // The callers show headers only for treestate 0 or a folder with messages, so the summary
      // has to turn them on itself.
      lvData->SetHeadersVisible(true);
      Tree->ShowFolders(folder);
      // ShowFolders fills the summary rows, so they can be counted only after it.
      SetListCount(static_cast<int>(Tree->summaryRows.size()));
      break;
    case 4:
      lvDataPopup = pmDataHome;
      model->ShowNothing(folder);
      // Selecting the boards' folder lists the boards; a rebuild does not.
      if (!reapply_home_sort) {
        EnableMainControls(false);
        Button1->setEnabled(true);
        ShowRunPage(kPageSessionLog);
        LoadDesktopFolders();
        ShowRunPage(kPageMessageList);
        EnableMainControls(true);
        Button1->setEnabled(false);
      }
      break;
    default:
      model->ShowNothing(folder);
      break;
  }
}

// Loads the newly selected folder: reset, captions, rows, sort, then column layout. The list does
// not repaint and the tree takes no input until the end. The inner try blocks keep a failed load
// from skipping the steps after it.
void Tfrm_main::TreeView1Change() {
  if (!Tree) return;
  lvData->setUpdatesEnabled(false);
  TreeView1->setEnabled(false);
  try {
    ResetList();
    TVectorTreeStruct* folder = SelectedFolder();
    lvData->Model()->ShowNothing(folder);
    if (folder) {
      UpdateFilterControls(folder->treeid);
      Panel5->setVisible(folder->havefiles != 0);
      lbNote->setText(ToQ((PReg ? PReg->VersionCaption : std::string()) + " -> " + folder->name));
      ClearList();
      // A folder of messages shows its kind's captions, also with no rows.
      lvData->SetHeadersVisible(!folder->messages.empty() || folder->treestate == 0);
      if (folder->sortColumn == -1) {
        // No sort is stored for this folder. Where the click below sorts, it flips this 0, so the
        // folder opens on column 0 with direction 1.
        SortColumn = 0;
        SortDescending = 0;
      } else {
        SortColumn = folder->sortColumn;
        // A stored 1 becomes 0 here and the click makes it 1 again; a stored 0 goes through 1 in
        // the same way.
        SortDescending = folder->sortDirection ? 0 : 1;  // the click below flips it back
      }
      try {
        ShowFolderContents(folder, State.CurrentPage, false);
      } catch (const std::exception&) {
        LogMessage(false, 'E', 256, "%s #300 frm_main::TreeView1Change(ShowCont)", kError);
      }
      Tree->RenumberMessages(folder);
      try {
        if (SortColumn >= 0 && SortColumn < lvData->Model()->ColumnCount()) {
          LogMessage(false, 'D', 256, "TreeView1Change lvDataColumnClick");
          lvDataColumnClick(SortColumn);
        }
        // Follows the load, which builds the columns anew; an order or width applied earlier would
        // be lost with the old columns.
        ApplyColumnLayout(folder);
        lvDataChange();
      } catch (const std::exception&) {
        LogMessage(false, 'E', 256, "%s #300 frm_main::TreeView1Change(Columns)", kError);
      }
    }
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::TreeView1Change()", kError);
  }
  // Reached after a failure as well, since the exceptions are caught above. Otherwise the list
  // would stay frozen and the tree disabled.
  lvData->setUpdatesEnabled(true);
  TreeView1->setEnabled(true);
  OnNotify();
  Pump();
}

// ---- Building the list ----

void Tfrm_main::ShowCont(TVectorTreeStruct* folder, int page) {
  try {
    // The columns come first and the row count last, after the reload, so the view never asks for
    // more rows than folder->messages holds.
    lvData->AddFolderColumns(*folder);
    Tree->ReloadNode(folder, page, Tree->Settings().Paginate(), SortColumn);
    lvData->Model()->ShowRecords(folder);
    SetListCount(static_cast<int>(folder->messages.size()));
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::ShowCont()", kError);
  }
}

// Rebuilds the list for the folder already selected, for instance to turn to another page. It
// makes no click for stored messages, because ShowCont passes SortColumn to the reload.
void Tfrm_main::UpdateListView(int page) {
  lvData->setUpdatesEnabled(false);
  try {
    SetListCount(0);
    lvData->SetHeadersVisible(false);
    // Must come before ResetList, which removes the columns whose widths are read here.
    // ApplyColumnLayout puts the saved widths back at the end.
    SaveColumnWidths();
    ResetList();
    TVectorTreeStruct* folder = SelectedFolder();
    lvData->Model()->ShowNothing(folder);
    if (folder && Tree) {
      lbNote->setText(ToQ((PReg ? PReg->VersionCaption : std::string()) + " -> " + folder->name));
      ClearList();
      // A folder of messages shows its kind's captions, also with no rows.
      lvData->SetHeadersVisible(!folder->messages.empty() || folder->treestate == 0);
      ShowFolderContents(folder, page, true);
      Tree->RenumberMessages(folder);
      ApplyColumnLayout(folder);
      lvDataChange();
    }
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::UpdateListView()", kError);
  }
  lvData->setUpdatesEnabled(true);
  OnNotify();
}

// Wraps the rebuild in a wait cursor with the controls off. UpdateListView catches its own
// standard exceptions, so the cursor and the controls are restored after a failed rebuild too.
void Tfrm_main::RefreshList(int page) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  EnableMainControls(false);
  UpdateListView(page);
  QApplication::restoreOverrideCursor();
  EnableMainControls(true);
  Pump();
}

// ---- Sorting, column order and widths ----

void Tfrm_main::lvDataColumnClick(int tag) {
  // Serves real header clicks and also the clicks made by code after a load. Such callers set
  // SortColumn to the same tag and SortDescending to the opposite of what they want, because the
  // flip below applies to them as well.
  try {
    QTreeWidgetItem* item = TreeView1->currentItem();
    TVectorTreeStruct* folder = FolderOf(item);
    if (!folder || !Tree) return;
    // Sorts only from the third tree level down, plus the home directory, which is recognised by
    // its name.
    if (Level(item) > 1 || folder->name == kHomeFolderName) {
      // A second click on the same column turns the direction round; a click on another column
      // keeps the current direction.
      if (tag == SortColumn) SortDescending = SortDescending ? 0 : 1;
      SortColumn = tag;
      folder->sortColumn = SortColumn;
      folder->sortDirection = SortDescending;
      TMessageListModel* model = lvData->Model();
      // Server listings exist only in memory and are sorted there. Other folders are read again
      // with the new column, after the folder's sort fields have been set.
      if (folder->treeid == kTreeHome || folder->treeid == kTreeBoards) {
        if (HomeList.size() > 1)
          SortMessageList(HomeList, *lvData, SortDescending, tag, 0, static_cast<int>(HomeList.size()) - 1);
      } else {
        LogMessage(false, 'D', 256, "lvDataColumnClick ReloadNode(%s)", folder->name.c_str());
        Tree->ReloadNode(folder, State.CurrentPage, Tree->Settings().Paginate(), tag);
        Tree->RenumberMessages(folder);
        if (model->CurrentSource() == TMessageListModel::Source::Records)
          SetListCount(static_cast<int>(folder->messages.size()));
      }
      model->RepaintAll();
      // The rows behind the selection were loaded again.
      if (lvData->SelectedCount() > 0) lvDataSelectItem();
    }
    // Before the window is ready, nothing is written. Two ints with a space and the terminator
    // need at most 24 characters, so 32 hold them; column 3 with direction 1 is stored as "3 1".
    if (Ready) {
      char text[32];
      std::snprintf(text, sizeof text, "%i %i", SortColumn, SortDescending);
      Engine.Messages().StoreFolderLayout(folder, TLayout::Sort, text);
    }
  } catch (const std::exception&) {
    LogMessage(false, 'E', 64, "ERROR lvDataColumnClick:300");
  }
  OnNotify();
}

void Tfrm_main::lvDataColumnDragged() {
  TVectorTreeStruct* folder = lvData->Model()->Folder();
  // The model's folder may be gone from the tree, and then neither the node nor its stored row is
  // touched.
  if (!Ready || !FolderAlive(folder)) return;
  folder->columnOrder = lvData->ColumnOrder();
  std::string text;
  // Tags are written in screen order, each followed by a semicolon: 2, 0, 1 becomes "2;0;1;".
  for (int tag : folder->columnOrder) text += std::to_string(tag) + ";";
  Engine.Messages().StoreFolderLayout(folder, TLayout::Order, text);
}

void Tfrm_main::SaveColumnWidths() {
  // The columns on the screen belong to the folder the model shows, which
  // is the selected one except while the selection moves.
  TVectorTreeStruct* folder = lvData->Model()->Folder();
  if (!Ready || !FolderAlive(folder)) return;
  folder->columnWidths = lvData->ColumnWidths();
  std::string text;
  for (int width : folder->columnWidths) text += std::to_string(width) + ";";
  // A list without columns gives an empty text, which is not stored, so the widths saved earlier
  // survive.
  if (!text.empty()) Engine.Messages().StoreFolderLayout(folder, TLayout::Widths, text);
}

void Tfrm_main::ApplyColumnLayout(TVectorTreeStruct* folder) {
  if (!folder) return;
  // Moving sections emits sectionMoved each time. The flag makes the header's handler skip
  // storing, so a half-applied order is not saved as the user's own.
  applying_columns_ = true;
  lvData->ApplyColumnLayout(folder->columnOrder, folder->columnWidths);
  applying_columns_ = false;
}

void Tfrm_main::SetColumnImageList(int index, bool show, int direction) {
  // When show is false the call does nothing; an arrow already shown stays.
  if (show) lvData->ShowSortArrow(index, direction);
}

void Tfrm_main::OnNotify() {
  try {
    // Redraws the arrow from the current sort state. It is called after moves, resizes and
    // reloads, any of which can leave the arrow out of place.
    lvData->ShowSortArrow(SortColumn, SortDescending);
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::OnNotify()", kError);
  }
}

// ---- Selection, keys, popups ----

void Tfrm_main::lvDataChange() {
  StatusBar2->SetText(0, ToQ(ListCountText(lvData->Model()->ItemCount(), lvData->SelectedCount())));
}

// Takes the folder, the selected rows and the sort column as they are now. Row numbers shift after
// a reload or a delete, so build a new one for each action.
TStoreSelection Tfrm_main::StoreSelection() const { return {SelectedFolder(), lvData->SelectedRows(), SortColumn}; }

void Tfrm_main::pmMarkReadClick() { Engine.Messages().MarkRead(StoreSelection(), 1); }
void Tfrm_main::pmMarkNotReadClick() { Engine.Messages().MarkRead(StoreSelection(), 0); }

void Tfrm_main::DeleteSelectedMessages() {
  // Rows of a server listing are deleted on the server.
  const int row = Engine.Messages().DeleteMessages(StoreSelection(), [this] { DeleteFromServer(); });
  // The old row numbers no longer match after the delete, so the selection is cleared before the
  // row returned by the store is selected. A negative row means there is nothing to select.
  lvData->ClearSelection();
  if (row >= 0) lvData->SelectRow(row);
  lvData->Model()->RepaintAll();
  lvData->FocusList();
}

// Returns true for keys it has dealt with, which the list gets back through its handled pointer.
bool Tfrm_main::lvDataKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  bool handled = false;
  if (key == Qt::Key_Delete) {
    // The first selected row must carry a message or a listing row.
    const std::vector<int> rows = lvData->SelectedRows();
    TMessageListModel* model = lvData->Model();
    if (!rows.empty() && SelectedFolder() && (model->RecordAt(rows.front()) || model->HomeRowAt(rows.front())))
      DeleteSelectedMessages();
    // Delete counts as handled even when nothing was deleted, so the list does not act on the key
    // itself.
    handled = true;
  } else if (key == Qt::Key_F5) {
    // Loads the folder again as if just selected, which for the home directory means asking the
    // server again.
    TreeView1Change();
    handled = true;
  } else if (key == Qt::Key_A && (modifiers & Qt::ControlModifier)) {
    lvData->SelectAll();
    handled = true;
  }
  lvData->FocusList();
  return handled;
}

// Switches the items off first and then turns on what the selection and the folder allow. Later
// blocks override earlier ones, so their order matters.
void Tfrm_main::lvDataContextPopup() {
  try {
    QTreeWidgetItem* item = TreeView1->currentItem();
    TVectorTreeStruct* folder = FolderOf(item);
    // With no folder, or one at the top level, the items keep the state they had.
    if (!folder || !item->parent()) return;
    for (QAction* a : {DownloadFile, N21, N22, pmMoveToFolder, pmCopyToFolder, pmDelete, pmMarkRead, pmMarkNotRead,
                       pmAddRecipientToAB, DelFile, SaveFiles, N55, N76})
      a->setEnabled(false);
    const int selected = lvData->SelectedCount();
    const int treeid = folder->treeid;
    if (selected > 0) {
      DownloadFile->setEnabled(true);
      const TVectorTreeStruct* parent = FolderOf(item->parent());
      // Subfolders count as inbox only directly below it; a folder two levels down does not.
      const bool inbox = treeid == kTreeInbox || (parent && parent->treeid == kTreeInbox);
      N21->setEnabled(inbox);
      N22->setEnabled(inbox);
      const bool fixed = treeid == kTreePrepared || treeid == kTreeSent || treeid == kTreeArchive;
      for (QAction* a : {pmMoveToFolder, pmDelete, pmMarkRead, pmMarkNotRead, pmAddRecipientToAB})
        a->setEnabled(!fixed);
      // Overrides the loop above for deleting: in the prepared and sent folders moving stays off
      // but deleting is allowed, while the archive allows neither.
      pmDelete->setEnabled(treeid != kTreeArchive);
      for (QAction* a : {pmCopyToFolder, DelFile, SaveFiles, N55, N76}) a->setEnabled(true);
    }
    if (selected > 1) {
      SaveFiles->setEnabled(true);
      // These items work on a single message, so a larger selection turns them off again.
      for (QAction* a : {N55, N76, N21, N22, pmAddRecipientToAB}) a->setEnabled(false);
    }
    // The board folder has the last word: N62 needs no selection there, while downloading is off
    // even with one.
    if (folder->id == kBoardFolderId) {
      N62->setEnabled(true);
      N65->setEnabled(selected > 0);
      DelFile->setEnabled(selected > 0);
      DownloadFile->setEnabled(false);
    } else {
      N62->setEnabled(false);
      N65->setEnabled(false);
    }
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::lvDataContextPopup()", kError);
  }
}

void Tfrm_main::pmDataInPopup() {
  const TVectorTreeStruct* folder = SelectedFolder();
  const int selected = lvData->SelectedCount();
  N77->setEnabled(selected > 0 && folder && folder->treeid == kTreeSent);
  // A single message with an empty attachments list has nothing to save. With several rows
  // selected, the pane is not consulted.
  if (selected == 1 && ListView1->topLevelItemCount() == 0) SaveFiles->setEnabled(false);
}

void Tfrm_main::N76Click() {
  const std::vector<int> rows = lvData->SelectedRows();
  int row = lvData->FocusedRow();
  if (rows.empty()) return;
  // The focused row counts only if it is also selected. With rows 4 and 7 selected and the focus
  // on 9, row 4 is used.
  if (std::find(rows.begin(), rows.end(), row) == rows.end()) row = rows.front();
  if (const TRecord* record = lvData->Model()->RecordAt(row))
    QApplication::clipboard()->setText(ToQ(record->referens));
}

void Tfrm_main::pvIcon1Click() {
  lvData->SetViewStyle(TMessageListView::Style::Icon);
  // A click has already checked the item; this keeps the menu right when the method is called from
  // code. The action group unchecks the other styles.
  pvIcon1->setChecked(true);
}

void Tfrm_main::pvSmallIcon1Click() {
  lvData->SetViewStyle(TMessageListView::Style::SmallIcon);
  pvSmallIcon1->setChecked(true);
}

void Tfrm_main::pvList1Click() {
  lvData->SetViewStyle(TMessageListView::Style::List);
  pvList1->setChecked(true);
}

void Tfrm_main::pvReport1Click() {
  lvData->SetViewStyle(TMessageListView::Style::Report);
  pvReport1->setChecked(true);
}

void Tfrm_main::errLabelClick() {
  // While the archive status is active, a click is ignored, so its text and gauge stay. Afterwards
  // a click clears them and sets the maximum back to 100.
  if (ArchiveStatus.active) return;
  errLabel->clear();
  if (ArchiveGauge) {
    ArchiveGauge->setMaximum(100);
    ArchiveGauge->hide();
  }
  ArchiveStatus.text.clear();
  ArchiveStatus.maximum = 100;
  ArchiveStatus.color = 0;
}

// ---- The hidden hint list ----

int Tfrm_main::lvHintCompare(QTreeWidgetItem* a, QTreeWidgetItem* b) const {
  int result = 0;
  if (HintSortColumn == 0) {
    result = a->text(0).compare(b->text(0), Qt::CaseInsensitive);
  } else {
    // The columns after the first hold dates, so they are compared as numbers; as text,
    // "10.1.2001" would come before "9.1.2001".
    const auto x = HintDateTime(a->text(HintSortColumn)), y = HintDateTime(b->text(HintSortColumn));
    result = x < y ? -1 : y < x ? 1 : 0;
  }
  // QString::compare promises only the sign of its result, so it is reduced to -1, 0 or 1 before
  // the direction may negate it.
  result = result < 0 ? -1 : result > 0 ? 1 : 0;
  return HintSortDescending == 1 ? -result : result;
}

void Tfrm_main::lvHintColumnClick(int column) {
  if (column == HintSortColumn) HintSortDescending = HintSortDescending ? 0 : 1;
  HintSortColumn = column;
  // Taking an item out of the tree hands it to this vector, and adding it back returns ownership,
  // so the same items are reordered and none is copied.
  std::vector<QTreeWidgetItem*> items;
  while (lvHint->topLevelItemCount() > 0) items.push_back(lvHint->takeTopLevelItem(0));
  // The sort is stable: rows with equal keys keep the order they had, so an earlier sort by the
  // other column still shows among them.
  std::stable_sort(items.begin(), items.end(),
                   [this](QTreeWidgetItem* a, QTreeWidgetItem* b) { return lvHintCompare(a, b) < 0; });
  for (QTreeWidgetItem* item : items) lvHint->addTopLevelItem(item);
  OnHintNotify();
}

void Tfrm_main::OnHintNotify() {
  try {
    QHeaderView* header = lvHint->header();
    // The arrow is hidden while the sort column lies outside the existing columns.
    header->setSortIndicatorShown(HintSortColumn >= 0 && HintSortColumn < lvHint->columnCount());
    // Only draws the arrow; the rows were already put in order by lvHintColumnClick.
    header->setSortIndicator(HintSortColumn, HintSortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::OnHintNotify()", kError);
  }
}

void Tfrm_main::N69Click() {
  QString text;
  // Goes through the rows from top to bottom, so the copied lines follow the screen and not the
  // order of the clicks. Each line holds both columns with three spaces between them.
  for (int i = 0; i < lvHint->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvHint->topLevelItem(i);
    if (item->isSelected()) text += item->text(0) + u"   "_qs + item->text(1) + u"\n"_qs;
  }
  // With no row selected the text is empty and still replaces what the clipboard held.
  QApplication::clipboard()->setText(text);
}
