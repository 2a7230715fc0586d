// The sorting rules in force as the receive run reads them, from the rules
// the sort form keeps (data\sort.dat of the work folder).
#pragma once
#include <vector>

#include "exchange/receive_run.h"
#include "rules/sort_rules.h"

std::vector<TSortRuleView> SortRuleViews(const TSortList& rules);

// The rules of data\sort.dat; none when the file is missing or unreadable.
std::vector<TSortRuleView> LoadSortRuleViews();
