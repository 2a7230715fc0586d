// The stored-message commands of the message list's and the folder tree's
// pop-up menus and of "Сервис": they hand the shown folder and the list's
// selection to the message store and bring the panes up to date.
#include <QApplication>
#include <memory>

#include "foundation/logger.h"
#include "store/message_store.h"
#include "ui/foldlist_picker.h"
#include "ui/frm_main.h"
#include "ui/frm_sort.h"
#include "ui/message_list_cells.h"
#include "ui/qt_text.h"

namespace {


}  // namespace

void Tfrm_main::ConnectStoreCommands() {
  connect(pmDelete, &QAction::triggered, this, [this] { pmDeleteClick(); });
  connect(N70, &QAction::triggered, this, [this] { N70Click(); });
  connect(pmMoveToFolder, &QAction::triggered, this, [this] { pmMoveToFolderClick(); });
  // "Копировать в папку ..." stays hidden and does nothing.
  connect(pmMarkRead, &QAction::triggered, this, [this] { pmMarkReadClick(); });
  connect(pmMarkNotRead, &QAction::triggered, this, [this] { pmMarkNotReadClick(); });
  connect(N78, &QAction::triggered, this, [this] { N78Click(); });
  connect(N79, &QAction::triggered, this, [this] { N79Click(); });
  connect(N47, &QAction::triggered, this, [this] { N47Click(); });
  connect(N40, &QAction::triggered, this, [this] { N40Click(); });
  // The tree's "Создать сообщение ..." and "Отправить сообщения" are the
  // toolbar's "Подготовить" and "Отправить".
  connect(N38, &QAction::triggered, this, [this] { tbPrepareClick(); });
  connect(N15, &QAction::triggered, this, [this] { SendMessageButtonClick(); });
  // Shift+Del empties the bin while the tree has the focus (the tree's other
  // keys are the main menu's).
  TreeView1->addAction(N40);
}

void Tfrm_main::pmDeleteClick() {
  const std::vector<int> rows = lvData->SelectedRows();
  TMessageListModel* model = lvData->Model();
  if (!rows.empty() && SelectedFolder() && (model->RecordAt(rows.front()) || model->HomeRowAt(rows.front())))
    DeleteSelectedMessages();
  lvData->FocusList();
}

void Tfrm_main::N70Click() {
  TVectorTreeStruct* folder = SelectedFolder();
  if (!folder) return;
  Engine.Messages().RestoreMessages(StoreSelection());
  lvData->ClearSelection();
  if (folder == SelectedFolder()) UpdateListView(State.CurrentPage);
  TreeView1->viewport()->update();
}

void Tfrm_main::pmMoveToFolderClick() {
  TVectorTreeStruct* source = SelectedFolder();
  if (!source || lvData->SelectedCount() == 0) return;
  // The picker is made for this one choice and freed after it.
  TSortList sorts;
  if (auto* form = qobject_cast<Tfrm_sort*>(Form("frm_sort")))
    sorts = form->editor.Sorts;
  else if (PReg)
    TSortEditor::LoadSorts(TSortEditor::SortFile(), sorts);
  auto form = std::make_unique<Tfrm_foldlist>(&sorts, this);
  form->setObjectName(u"frm_foldlist"_qs);
  TFoldlistPicker picker(*form);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const TStoreSelection selection = StoreSelection();
  try {
    Engine.Messages().MoveMessagesTo(selection, picker);
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::pmMoveToFolderClick()", "[ERROR]");
  }
  form.reset();
  QApplication::restoreOverrideCursor();
  lvData->ClearSelection();
  lvData->Model()->RepaintAll();
  TreeView1->viewport()->update();
  ListView1->Clear();
}

void Tfrm_main::N78Click() { Engine.Messages().MarkArch(StoreSelection(), 1); }
void Tfrm_main::N79Click() { Engine.Messages().MarkArch(StoreSelection(), 0); }

void Tfrm_main::N47Click() {
  // The automatic send stays off afterwards.
  Engine.Messages().PackTables([this] { Timer1->stop(); });
}

void Tfrm_main::N40Click() {
  Engine.Messages().EmptyDeleted();
  TreeView1->viewport()->update();
  const TVectorTreeStruct* shown = SelectedFolder();
  if (shown && (shown->treeid == kTreeDeleted || shown->treeid == kTreeDocuments)) UpdateListView(State.CurrentPage);
}
