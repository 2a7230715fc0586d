#include "tools/exchange-peer/peer_window.h"

#include "exchange/sort_rule_views.h"

std::vector<TSortRuleView> PeerReceiveWindow::SortRules() const { return LoadSortRuleViews(); }

void PeerReceiveWindow::MoveMessage(TRecord* record, uint32_t id, int64_t target_id, TVectorTreeStruct* source,
                                    bool remove_files, int64_t send_time) {
  if (!engine_.Tree) return;
  if (!store_) store_ = std::make_unique<PeerStore>(*engine_.Tree);
  store_->MoveMessage(record, id, target_id, source, remove_files, send_time);
}
