// The main window's handlers of the centre's service replies: the engine's
// handlers on the window's engine and the address book form's book.
#include "exchange/service_reply_handlers.h"
#include "ui/frm_ab.h"
#include "ui/frm_main.h"

void Tfrm_main::ImportBook(std::unique_ptr<TRecord> record) {
  if (auto* ab = qobject_cast<Tfrm_ab*>(Form("frm_ab"))) {
    ::ImportBook(Engine, ab->book, std::move(record), [ab] { ab->LoadAB(); });
    return;
  }
  // Without the form (a window made without the program entry) the book
  // is read from its files for the merge.
  TAddressBook book;
  book.LoadAB();
  ::ImportBook(Engine, book, std::move(record));
}

void Tfrm_main::workStateResp(const std::vector<std::string>& names, TRecord& record) {
  ::WorkStateResp(Engine, names, record);
  RepaintViews();
}

void Tfrm_main::ApplyUpdate(const std::vector<std::string>& names, TRecord& record) {
  ::ApplyUpdate(Engine, names, record);
}
