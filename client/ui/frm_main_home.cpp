// The main window's part of the server's home directory and the bulletin
// boards: listing them into the message list, fetching, deleting and
// sending to a board from the listing's popup, and the update dialog after
// a receive run. The store side is THomeDirectory (exchange/home_directory).
#include "exchange/home_directory.h"
#include "foundation/dn_helpers.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "gateway/cert_state.h"
#include "ui/frm_main.h"
#include "ui/frm_prepare.h"
#include "ui/frm_update.h"
#include "ui/message_list_cells.h"
#include "ui/qt_text.h"

namespace {

constexpr char kNotReady[] = "Операция недоступна в данный момент!";
constexpr char kRevoked[] = "Операция недоступна. Сертификат отозван либо просрочен.";

// The listing as lvData and the note strip show it.
class THomeListingView : public IHomeListingView {
 public:
  // Keeps a reference to the window and a borrowed folder pointer, so it must not outlive the call
  // it is made for.
  THomeListingView(Tfrm_main& window, TVectorTreeStruct* folder) : w_(window), folder_(folder) {}
  void SetNote(const std::string& text) override { w_.lbNote->setText(ToQ(text)); }
  void ShowHeaders(bool visible) override { w_.MessageList()->SetHeadersVisible(visible); }
  void AddListingColumns(bool read_head) override {
    for (const TListColumn& c : HomeListColumns(read_head)) w_.MessageList()->AddColumn(c.caption, c.width, c.tag);
  }
  // The list's columns were made in tag order, so they carry their tags.
  void ListingEnded(bool) override {
    // The rows come from the window's HomeList, which must stay in place while the model shows it.
    // The flag passed in is ignored: a listing that was stopped shows the rows read so far.
    // Without settings the view size is 0 and both options are off.
    w_.MessageList()->Model()->ShowHome(&w_.HomeList, folder_);
    w_.MessageList()->SetRowCount(static_cast<int>(w_.HomeList.size()), PReg ? PReg->SizeView : 0,
                                  PReg && PReg->ReadHead, PReg && PReg->ShowC);
  }

 private:
  Tfrm_main& w_;
  TVectorTreeStruct* folder_;
};

// A null folder counts as no board, so callers may pass the selection unchecked.
bool IsBoard(const TVectorTreeStruct* folder) { return folder && folder->id == kBoardNodeId; }

}  // namespace

void Tfrm_main::ConnectHomeDirectory() {
  connect(DownloadFile, &QAction::triggered, this, [this] { DownloadFileClick(); });
  connect(DelFile, &QAction::triggered, this, [this] { DelFileClick(); });
  connect(N62, &QAction::triggered, this, [this] { N62Click(); });
  // A handler that was set earlier is kept.
  if (!DesktopRequest)
    DesktopRequest = [this](const std::string& board, const std::string& file_name) {
      SendDesktopRequest(board, file_name);
    };
}

// False when no folder is selected; otherwise the result is that of the listing itself.
bool Tfrm_main::LoadHomeCat() {
  TVectorTreeStruct* folder = SelectedFolder();
  if (!folder) return false;
  THomeListingView view(*this, folder);
  return THomeDirectory(Engine).LoadHomeCat(folder->name, IsBoard(folder), view);
}

void Tfrm_main::LoadDesktopFolders() { THomeDirectory(Engine).LoadDesktopFolders(SelectedFolder()); }

// The refusals are tested in a fixed order: not ready, revoked or expired certificate, new
// certificates waiting, another run. Each ends the command before any control has changed.
void Tfrm_main::DownloadFileClick() {
  if (!GuardReady()) return;
  if (GetRevState() != 0) {
    ShowMessage(kRevoked);
    return;
  }
  if (!GuardNewCerts()) return;
  // Another run going on (started from this one's event loop) is kept out.
  MainState::RunGuard guard = State.TryBeginRun();
  if (!guard) {
    ShowMessage(kNotReady);
    return;
  }
  // Cleared so that a flag left by an earlier run is not taken for this one's.
  UpdatesArrived = false;
  EnableMainControls(false);
  SetMessageListOffered(false);
  ShowRunPage(kPageSessionLog);
  // Must follow EnableMainControls(false): this is the button that stops the run, so it is enabled
  // just while the run lasts.
  Button1->setEnabled(true);
  // After a failed run the session log stays in front, so its messages can be read.
  if (Engine.ReceiveMessages(1)) ShowRunPage(kPageMessageList);
  Button1->setEnabled(false);
  // The run is given up before the controls return and the folder is reloaded, so neither happens
  // while it still counts as going on.
  guard.Release();
  EnableMainControls(true);
  SetMessageListOffered(true);
  ReloadSelectedFolder();
  SetProgress(0);
  SetTransferText("");
}

void Tfrm_main::DelFileClick() { DeleteFromServer(); }

void Tfrm_main::DeleteFromServer() {
  TVectorTreeStruct* folder = SelectedFolder();
  if (!folder) return;
  // The names are copied, because the refresh passed below can fill the listing anew.
  std::vector<std::string> names;
  for (int row : lvData->SelectedRows())
    if (const THomeTbl* listed = lvData->Model()->HomeRowAt(row)) names.push_back(listed->name);
  if (names.empty()) return;
  THomeDirectory(Engine).DeleteFromServer(names, IsBoard(folder), folder->name,
                                          [this] { UpdateListView(State.CurrentPage); });
}

void Tfrm_main::N62Click() {
  if (!GuardCertificates()) return;
  TVectorTreeStruct* folder = SelectedFolder();
  // The container is tested before the name, and absent settings count as a missing container, so
  // the uses of PReg further down are reached only when it is set.
  const char* missing = !PReg || PReg->LastClientCont.empty() ? "Не задан ключевой контейнер пользователя !"
                        : PReg->LastClientDN.empty()          ? "Не задано имя пользователя !"
                                                              : nullptr;
  if (missing) {
    MessageBox(missing, "Ошибка", mb::kIconError | mb::kSystemModal);
    ShowModalForm("frm_options");
    // The command is not resumed after the options dialog; it has to be given again.
    return;
  }
  if (!IsBoard(folder)) return;
  std::string address;
  // The organisation becomes the one recipient: a name with O=Test Network and C=RU gives "Test
  // Network.RU".
  DNToOrgAddress(PReg->LastClientDN, address);
  Tfrm_prepare* form = PrepareForm();
  // PrepareForm may hand back a form that was used before, so its old contents go first. Refill
  // must come after the model is filled and before the dialog is shown.
  form->prep.Clear();
  form->prep.Recipients = {address};
  form->prep.BoardMode = true;
  form->prep.BoardName = folder->name;
  form->Refill();
  form->exec();
  // The form outlives this command, so board mode is taken back; otherwise its next use would
  // still be a send to the board.
  form->prep.BoardMode = false;
  form->prep.BoardName.clear();
}

void Tfrm_main::ShowUpdateDialog() {
  Tfrm_update dialog(Engine, DesktopRequest, this);
  dialog.exec();
}
