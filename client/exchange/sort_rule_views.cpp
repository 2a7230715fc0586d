/*
 * Turns the sort form's rules into views for the receive run, in list order; disabled rules are
 * kept and marked, not dropped.
 */
#include "exchange/sort_rule_views.h"

std::vector<TSortRuleView> SortRuleViews(const TSortList& rules) {
  std::vector<TSortRuleView> views;
  views.reserve(rules.size());
  for (const TSort& rule : rules) views.push_back({rule.name, rule.enabled != 0, rule.folderId, rule.senders});
  return views;
}

std::vector<TSortRuleView> LoadSortRuleViews() {
  TSortList rules;
  TSortEditor::LoadSorts(TSortEditor::SortFile(), rules);
  return SortRuleViews(rules);
}
