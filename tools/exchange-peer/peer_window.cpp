/*
 * Supplies the receive run with sorting rules and hands each service reply, with the stored
 * engine, to a free handler function.
 */
#include "tools/exchange-peer/peer_window.h"

#include "exchange/service_reply_handlers.h"
#include "exchange/sort_rule_views.h"
#include "rules/address_book.h"

std::vector<TSortRuleView> PeerReceiveWindow::SortRules() const { return LoadSortRuleViews(); }

void PeerReceiveWindow::ImportBook(std::unique_ptr<TRecord> record) {
  // The book lives only for this call; the :: below is needed to reach the free function, not this
  // method.
  TAddressBook book;
  book.LoadAB();
  ::ImportBook(engine_, book, std::move(record));
}

void PeerReceiveWindow::workStateResp(const std::vector<std::string>& names, TRecord& record) {
  ::WorkStateResp(engine_, names, record);
}

void PeerReceiveWindow::ApplyUpdate(const std::vector<std::string>& names, TRecord& record) {
  ::ApplyUpdate(engine_, names, record);
}
