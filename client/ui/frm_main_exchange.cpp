// The main window's side of the exchange: the engine's window interfaces
// (sending, receiving, the preparation dialog) made of the window's list
// and tree, the store's view on the window and the exchange commands of the
// toolbar and the menus. The automatic exchange is frm_main_schedule.cpp.
#include <QApplication>
#include <QFileDialog>
#include <algorithm>
#include <exception>
#include <utility>

#include "exchange/sort_rule_views.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "gateway/cert_state.h"
#include "platform/paths.h"
#include "rules/sort_rules.h"
#include "ui/attachments_view.h"
#include "ui/folder_tree_view.h"
#include "ui/frm_ab.h"
#include "ui/frm_as.h"
#include "ui/frm_group.h"
#include "ui/frm_main.h"
#include "ui/frm_prepare.h"
#include "ui/frm_sort.h"
#include "ui/main_store_view.h"
#include "ui/qt_text.h"

// Wires the window to Engine and answers what Engine asks of it. ConnectExchange hands over the
// window and its store view, then ties the controls to handlers that only forward to Engine. A run
// started by hand is bracketed by HandRunStarted and HandRunEnded, which share a nesting count, a
// stack of stoppable flags and the remembered list row. The remaining methods read or change the
// list and tree, or fetch the dialog, files and sorting rules.
void Tfrm_main::ConnectExchange() {
  Engine.SendWindow = this;
  Engine.ReceiveWindow = this;
  store_view_ = std::make_unique<TMainStoreView>(*this);
  // Engine gets raw pointers to one object in both roles, so store_view_ has to stay alive for as
  // long as Engine may use them.
  Engine.StoreView = store_view_.get();
  Engine.StoreObserver = store_view_.get();
  auto receive = [this] { ReceiveMessageButtonClick(); };
  auto send = [this] { SendMessageButtonClick(); };
  auto prepare = [this] { tbPrepareClick(); };
  connect(ReceiveMessageButton, &QToolButton::clicked, this, receive);
  connect(mnReceive, &QAction::triggered, this, receive);
  if (auto* pm = PopupMenu2->findChild<QAction*>(u"pmReceive"_qs)) connect(pm, &QAction::triggered, this, receive);
  connect(SendMessageButton, &QToolButton::clicked, this, send);
  connect(mnSend, &QAction::triggered, this, send);
  connect(tbPrepare, &QToolButton::clicked, this, prepare);
  connect(mnPrepare, &QAction::triggered, this, prepare);
  connect(N74, &QAction::triggered, this, [this] { N74Click(); });
  ConnectReplyForward();
  ConnectSchedule();
}

// ---- The preparation dialog ----

Tfrm_prepare* Tfrm_main::PrepareForm() {
  // A form found by name wins; otherwise one dialog is built on first need and reused, so later
  // calls return the same object.
  auto* form = qobject_cast<Tfrm_prepare*>(Form("frm_prepare"));
  if (!form) {
    if (!own_prepare_) {
      own_prepare_ = std::make_unique<Tfrm_prepare>(Engine, this);
      own_prepare_->setObjectName(u"frm_prepare"_qs);
    }
    form = own_prepare_.get();
  }
  form->mainWindow = this;
  // Filled only while empty: a link already set is kept, and a form not found now is looked up
  // again on the next call.
  if (!form->picker) form->picker = qobject_cast<Tfrm_group*>(Form("frm_group"));
  if (!form->addressBook) form->addressBook = qobject_cast<Tfrm_ab*>(Form("frm_ab"));
  return form;
}

void Tfrm_main::ShowPrepareDialog() {
  Tfrm_prepare* form = PrepareForm();
  form->exec();
}

bool Tfrm_main::PreparedSelected() const {
  const TVectorTreeStruct* folder = SelectedFolder();
  return folder && folder->treeid == kSendPreparedRole;
}

// ---- The exchange commands by hand ----

void Tfrm_main::ReceiveMessageButtonClick() { Engine.ReceiveByHand(); }
void Tfrm_main::SendMessageButtonClick() { Engine.SendByHand(); }
void Tfrm_main::tbPrepareClick() { Engine.PrepareByHand(); }
void Tfrm_main::N74Click() { Engine.LoadPackageFiles(); }

void Tfrm_main::HandRunStarted(bool stoppable) {
  // Only the outermost of nested runs records the row, so an inner run can't overwrite it.
  if (hand_runs_++ == 0) hand_row_ = SelectedListIndex();
  hand_stoppable_.push_back(stoppable);
  if (stoppable) Button1->setEnabled(true);
}

void Tfrm_main::HandRunEnded(bool reload) {
  if (!hand_stoppable_.empty()) {
    if (hand_stoppable_.back()) Button1->setEnabled(false);
    hand_stoppable_.pop_back();
  }
  // Reloading comes before the row check, so the row is tested against the refreshed list.
  if (reload) ReloadSelectedFolder();
  if (hand_runs_ > 0 && --hand_runs_ == 0) {
    // With row 4 remembered, a list of 5 rows gets it selected again, while a list of 4 is left
    // alone because its last row is 3.
    const int row = std::exchange(hand_row_, -1);
    if (row >= 0 && row < ListItemCount()) SelectListItem(row);
  }
}

// ---- Views and the list ----

void Tfrm_main::RepaintViews() {
  TreeView1->viewport()->update();
  lvData->Model()->RepaintAll();
}

bool Tfrm_main::CertificateUnusable() { return GetRevState() != 0; }

int Tfrm_main::SelectedListIndex() const {
  const std::vector<int> rows = lvData->SelectedRows();
  return rows.empty() ? -1 : rows.front();
}

int Tfrm_main::ListItemCount() const { return lvData->Model()->ItemCount(); }

// An index out of range, including the -1 that SelectedListIndex gives for no selection, is
// ignored.
void Tfrm_main::SelectListItem(int row) {
  if (row < 0 || row >= ListItemCount()) return;
  lvData->SelectRow(row);
  lvDataSelectItem();
}

std::vector<int> Tfrm_main::SelectedListRows() const {
  std::vector<int> rows = lvData->SelectedRows();
  std::sort(rows.begin(), rows.end());
  return rows;
}

void Tfrm_main::ReloadSelectedFolder() {
  TreeView1->viewport()->update();
  TreeView1Change();
}

std::vector<std::string> Tfrm_main::ChoosePackageFiles() {
  // A callback set here replaces the file dialog entirely. Cancelling the dialog yields an empty
  // list.
  if (choosePackageFiles) return choosePackageFiles();
  const QString start = PReg ? QString::fromStdString(platform::store_disk_path(PReg->LSPath).string()) : QString();
  const QStringList chosen = QFileDialog::getOpenFileNames(this, u"Загрузить"_qs, start, u"Файлы сообщений (*.cms)"_qs);
  std::vector<std::string> files;
  for (const QString& f : chosen) files.push_back(platform::program_name(std::filesystem::path(f.toStdString())));
  return files;
}

// ---- Sorting rules ----

std::vector<TSortRuleView> Tfrm_main::SortRules() const {
  // The list of an existing frm_sort takes precedence and the file is then not read; with neither
  // the form nor PReg the result is built from no rules.
  TSortList rules;
  if (auto* form = qobject_cast<Tfrm_sort*>(Form("frm_sort")))
    rules = form->editor.Sorts;
  else if (PReg)
    TSortEditor::LoadSorts(TSortEditor::SortFile(), rules);
  return SortRuleViews(rules);
}
