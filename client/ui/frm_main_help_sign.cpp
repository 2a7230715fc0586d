// The main window's about box, help and message-list signature commands.
#include <QApplication>
#include <QTreeWidget>
#include <algorithm>

#include "exchange/create_message.h"
#include "foundation/settings.h"
#include "ui/about_box.h"
#include "ui/frm_main.h"
#include "ui/frm_prepare.h"
#include "ui/frm_sign.h"
#include "ui/help_service.h"
#include "ui/message_list_cells.h"

// ---- The window as the signature commands see it ----

bool TMainSignWindow::Ready() const { return window_.Ready; }
void TMainSignWindow::ShowMessage(const std::string& text) { window_.ShowMessage(text); }
void TMainSignWindow::SetDbIdle(bool idle) { window_.Engine.Messages().SetDbIdle(idle); }
TVectorTreeStruct* TMainSignWindow::SelectedFolder() { return window_.SelectedFolder(); }

// Rows for which the model has no record are skipped, so the result can be shorter than the
// selection, and it is empty when nothing is selected. The pointers are borrowed from the model
// and say nothing about ownership.
std::vector<TRecord*> TMainSignWindow::SelectedMessages() {
  std::vector<TRecord*> records;
  for (int row : window_.SelectedListRows())
    if (TRecord* record = window_.lvData->Model()->RecordAt(row)) records.push_back(record);
  return records;
}

std::string TMainSignWindow::MessageFolder(const TRecord& record) { return record.messageDir; }

void TMainSignWindow::ShowSignDialog(const TSignPages& pages) {
  Tfrm_sign form(&window_);
  form.Fill(pages);
  form.exec();
}

void TMainSignWindow::Repaint() { window_.RepaintViews(); }
std::string TMainSignWindow::LongDate(int64_t time) { return DateToText(time); }
std::string TMainSignWindow::ShortDate(int64_t time) { return DateToTextShort(time); }

// The file is looked up through the folder selected at the time of the call, not one passed in, so
// the selection must still be on the message's folder.
int TMainSignWindow::FetchAttachment(uint32_t id, const std::string& destination, const std::string& name) {
  return window_.Engine.Messages().GetFileFromDB(window_.SelectedFolder(), id, destination, name);
}

void TMainSignWindow::EnableMainControls(bool enabled) { window_.EnableMainControls(enabled); }
void TMainSignWindow::ShowRunPage(int page) { window_.ShowRunPage(page); }

void TMainSignWindow::ResetTransfer() {
  window_.SetProgress(0);
  window_.SetStatusText(TStatusBar::List, 2, std::string());
}

// The order matters: the store is told first, while record->id can still be read, and the erase
// comes after the list has let go of its rows. The erase drops the folder's own pointer, so
// `record` must not be used after it. Only then are the remaining messages renumbered and the view
// filled again.
void TMainSignWindow::DropMessage(TVectorTreeStruct& folder, TRecord* record) {
  window_.Engine.Messages().MoveMessage(record, record->id, -1, &folder, true, 0);
  // The list lets go of the folder's rows before the record goes.
  window_.ResetList();
  auto& list = folder.messages;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& m) { return m.get() == record; }), list.end());
  if (window_.Tree) window_.Tree->RenumberMessages(&folder);
  window_.TreeView1Change();
}

// ---- Tfrm_main ----

void Tfrm_main::ConnectHelpAndSign() {
  // The application's help handler: F1 on any window that carries a help
  // context; the main window's own is HelpContext.
  new THelpKeys([this](int command, int context) { FormHelp(command, context); },
                [this](const QWidget* widget) {
                  // A widget of this window without a context of its own falls back to
                  // HelpContext. In another window a context of 0 stays 0.
                  const int context = HelpContextOf(widget);
                  return context == 0 && widget->window() == this ? HelpContext : context;
                },
                this);
  connect(N55, &QAction::triggered, this, [this] { N55Click(); });
  const std::pair<const char*, void (Tfrm_main::*)()> hidden[] = {
      {"N71", &Tfrm_main::N71Click}, {"N72", &Tfrm_main::N72Click}, {"N73", &Tfrm_main::N73Click}};
  // An action that is not found by its object name is skipped. The handler is copied into the
  // lambda because the connection outlives the loop variable.
  for (const auto& [name, handler] : hidden)
    if (auto* a = findChild<QAction*>(QString::fromLatin1(name)))
      connect(a, &QAction::triggered, this, [this, h = handler] { (this->*h)(); });
}

// The commands are kept between calls and rebuilt when Arch points to another gateway, since they
// hold references to it. Callers must test for null, which is returned while the gateway or the
// database is absent.
TSignCommands* Tfrm_main::SignCommands() {
  if (!Arch || !Sqlite) return nullptr;
  // The gateway is made anew by every settings apply.
  if (!sign_commands_ || sign_arch_ != Arch.get()) {
    // The adapter refers only to the window, so it survives a change of gateway.
    if (!sign_window_) sign_window_ = std::make_unique<TMainSignWindow>(*this);
    sign_commands_ = std::make_unique<TSignCommands>(*Arch, *Sqlite, Engine.DbLock, *sign_window_);
    sign_arch_ = Arch.get();
  }
  return sign_commands_.get();
}

// The check for new certificates applies only once the window is ready. Before that the stored
// information is still offered.
void Tfrm_main::N55Click() {
  if (Ready && !GuardNewCerts()) return;
  if (TSignCommands* commands = SignCommands()) commands->ShowStoredInfo();
}

void Tfrm_main::N71Click() {
  TSignCommands* commands = SignCommands();
  if (!commands) return;
  // A signed message of Prepared is built anew by the preparation model.
  Tfrm_prepare* prepare = PrepareForm();
  // Set at each call, so a null form also clears a pointer left by an earlier one.
  commands->preparation = prepare ? &prepare->prep : nullptr;
  commands->Sign();
}

void Tfrm_main::N72Click() { SignInfo(); }

void Tfrm_main::N73Click() {
  if (TSignCommands* commands = SignCommands()) commands->CoSign();
}

void Tfrm_main::SignInfo() {
  if (TSignCommands* commands = SignCommands()) commands->SignInfo();
}

void Tfrm_main::N6Click() {
  TAboutBox box(Arch.get());
  box.exec();
}

// Without settings the topic is built on an empty program folder.
void Tfrm_main::FormHelp(int command, int context) {
  ShowHelpTopic(HelpTopic(PReg ? PReg->appDir : std::string(), command, context));
}

void Tfrm_main::F11Click() { ShowHelpTopic(HelpTopic(PReg ? PReg->appDir : std::string(), 0, 0)); }
