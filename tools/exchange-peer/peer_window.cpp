#include "tools/exchange-peer/peer_window.h"

#include "exchange/sort_rule_views.h"

std::vector<TSortRuleView> PeerReceiveWindow::SortRules() const { return LoadSortRuleViews(); }
