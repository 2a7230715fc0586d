// The main window's service requests: "Запросы", "Запрос состояния
// доставки", the board-file request, "Запрос на обновление ПО", the request
// dialog as the engine's IServiceRequestWindow and the address book's
// request from the server. The requests themselves are the engine's
// (exchange/service_request.h).
#include <QAbstractButton>
#include <QButtonGroup>
#include <QDate>
#include <QTreeWidget>

#include "foundation/settings.h"
#include "gateway/cert_state.h"
#include "ui/frm_ab.h"
#include "ui/frm_group.h"
#include "ui/frm_main.h"
#include "ui/frm_request.h"
#include "ui/message_list_model.h"
#include "foundation/logger.h"
#include "ui/qt_text.h"

namespace {

// Menu commands and the engine meet here: ConnectRequests registers the window with the engine and
// wires four menu actions to their handlers. Each handler checks its own preconditions, gathers
// what is selected and hands the sending to Engine. While a service request runs, the engine uses
// the dialog methods to get the user's choice as plain values. BindAddressBook lends a book the
// same engine through a sender object.
constexpr char kRevoked[] = "Операция недоступна. Сертификат отозван либо просрочен.";

// An invalid date gives an empty string; 5 March 2024 gives "20240305".
std::string DayText(const QDate& d) {
  return d.isValid() ? FromQ(d.toString(u"yyyyMMdd"_qs)) : std::string();
}

// Both lists of the contact picker emptied, their rows' references cleared
// first.
void EmptyPickerLists(Tfrm_group& group) {
  for (QTreeWidget* list : {group.ListView1, group.ListView2}) {
    // The items must be visited before clear(), which deletes them.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      for (int c = 0; c < list->columnCount(); ++c) list->topLevelItem(i)->setData(c, Qt::UserRole, QVariant());
    list->clear();
  }
  group.picker.Clear();
}

}  // namespace

// Call it once: connecting again would make each menu click run its handler twice.
void Tfrm_main::ConnectRequests() {
  Engine.RequestWindow = this;
  connect(N54, &QAction::triggered, this, [this] { N54Click(); });
  connect(N77, &QAction::triggered, this, [this] { N77Click(); });
  connect(N65, &QAction::triggered, this, [this] { N65Click(); });
  connect(N67, &QAction::triggered, this, [this] { N67Click(); });
}

// The form is looked up on each call, and the window's own is made only when that lookup fails. As
// a child of the window, it is deleted with it.
TfrmRequest* Tfrm_main::RequestForm() {
  if (auto* form = qobject_cast<TfrmRequest*>(Form("frmRequest"))) return form;
  if (!own_request_form_) {
    own_request_form_ = new TfrmRequest(this);
    own_request_form_->setObjectName(u"frmRequestOwn"_qs);
  }
  return own_request_form_;
}

// ---- The request dialog ----

int Tfrm_main::RequestDialogKind() { return RequestForm()->ItemIndex(); }

void Tfrm_main::SetRequestDialogKind(int kind) { RequestForm()->SetItemIndex(kind); }

// The incoming kind is not read; the starting choice is whatever the form holds, for instance from
// SetRequestDialogKind. The fields are filled whatever the result, so the caller must test the
// result before using them.
int Tfrm_main::RunRequestDialog(int& kind, TRequestValues& values) {
  TfrmRequest& form = *RequestForm();
  // The form outlives each run, so items disabled earlier are enabled again.
  for (QAbstractButton* item : form.rgWhatItems->buttons()) item->setEnabled(true);
  form.rgWhatClick();
  // When set, the runRequestDialog hook takes the place of the modal loop.
  const int result = runRequestDialog ? runRequestDialog(form) : form.exec();
  kind = form.ItemIndex();
  values.edit1 = form.Edit1Text();
  values.edit2 = form.Edit2Text();
  values.dateFrom = DayText(form.FromDate());
  values.dateTo = DayText(form.ToDate());
  return result;
}

void Tfrm_main::ReplaceLastPaneLine(const std::string& text) { RichEdit1->ReplaceLastLine(text); }

void Tfrm_main::DeleteLastPaneLine() { RichEdit1->DeleteLastLine(); }

// ---- Commands ----

void Tfrm_main::N54Click() {
  if (!GuardReady()) return;
  if (::GetRevState() != 0) {
    ShowMessage(kRevoked);
    return;
  }
  // Without PReg no certificates count as pending, and the request goes ahead.
  const bool newCerts = PReg && PReg->NewCertsPending;
  if (newCerts) ShowMessage("Необходимо принять новые сертификаты!");
  const int row = SelectedListIndex();
  if (!newCerts) {
    Tfrm_group* group = frm_group;
    QAbstractItemView::SelectionMode modes[2] = {};
    if (group) {
      EmptyPickerLists(*group);
      modes[0] = group->ListView1->selectionMode();
      modes[1] = group->ListView2->selectionMode();
      group->ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
      group->ListView2->setSelectionMode(QAbstractItemView::SingleSelection);
    }
    Engine.SendServiceRequest(false);
    // The form is compared with the global again because events may run during the send; the modes
    // go back only to the same form.
    if (group && group == frm_group) {
      group->ListView1->setSelectionMode(modes[0]);
      group->ListView2->setSelectionMode(modes[1]);
    }
  } else {
    // An empty guard means no run could begin, so nothing is received. Otherwise it is held to the
    // end of this branch.
    MainState::RunGuard guard = State.TryBeginRun();
    if (guard && Engine.ReceiveMessages(0)) ShowRunPage(kPageMessageList);
  }
  // Selection returns by position, not by message: row 4 is not reselected when only three rows
  // remain.
  if (row >= 0 && row < ListItemCount()) SelectListItem(row);
}

void Tfrm_main::N77Click() {
  TVectorTreeStruct* folder = SelectedFolder();
  std::vector<int> rows;
  if (folder) rows = SelectedListRows();
  Engine.StatusRequests(folder, rows);
}

void Tfrm_main::SendDesktopRequest(const std::string& board, const std::string& file) {
  Engine.SendDesktopRequest(board, file);
}

void Tfrm_main::N65Click() {
  if (!GuardNewCerts() || !PReg) return;
  QTreeWidgetItem* node = TreeView1->currentItem();
  const int row = SelectedListIndex();
  const THomeTbl* listed = row >= 0 ? lvData->Model()->HomeRowAt(row) : nullptr;
  if (!node || !listed) return;
  const std::string board = FromQ(node->text(0));
  // Both names are copied before the send, so they do not depend on the node or row surviving it.
  const std::string file = listed->name;
  // The list's pop-up is taken away while the request runs.
  QMenu* popup = std::exchange(lvDataPopup, nullptr);
  // Nothing thrown by the send leaves this handler, so the pop-up below is always put back.
  try {
    Engine.SendDesktopRequest(board, file);
  } catch (...) {
    LogMessage(false, 'E', 256, "%s 300 : Запрос", "[ERROR]");
  }
  lvDataPopup = popup ? popup : pmDataHome;
}

void Tfrm_main::N67Click() {
  if (!GuardReady()) return;
  if (::GetRevState() != 0) {
    ShowMessage(kRevoked);
    return;
  }
  if (!PReg || PReg->UpdateDSK.empty()) {
    ShowMessage("Доска для обновлений не заполнена!");
    return;
  }
  if (!GuardNewCerts()) return;
  Engine.SendDesktopRequest(PReg->UpdateDSK, kUpdateListFile);
}

// ---- The address book ----

void Tfrm_main::BindAddressBook(Tfrm_ab& book) {
  // The window owns both helpers and makes them once; every book bound here shares them through
  // plain pointers, so the window must outlive their use.
  if (!ab_rev_state_) ab_rev_state_ = std::make_unique<TCertRevState>();
  if (!ab_request_sender_) ab_request_sender_ = std::make_unique<TEngineAbRequestSender>(Engine);
  book.revState = ab_rev_state_.get();
  book.requestSender = ab_request_sender_.get();
  book.logPane = this;
  book.showMainPage = [this](int page) { ShowRunPage(page); };
  // PReg is read at each call, so later changes are seen and a null one gives an empty name.
  book.lastClientDN = [] { return PReg ? PReg->LastClientDN : std::string(); };
}
