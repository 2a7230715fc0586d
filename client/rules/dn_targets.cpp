#include "rules/dn_targets.h"

#include <algorithm>

void TDnTargetRegistry::Register(IDnTarget* target, TDnTargetRank rank) {
  Unregister(target);
  const auto at = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.rank > rank; });
  entries_.insert(at, Entry{target, rank});
}

void TDnTargetRegistry::Unregister(IDnTarget* target) {
  std::erase_if(entries_, [&](const Entry& e) { return e.target == target; });
}

IDnTarget* TDnTargetRegistry::FirstVisible() const {
  for (const Entry& e : entries_)
    if (e.target->TargetVisible()) return e.target;
  return nullptr;
}

bool TDnTargetRegistry::Deliver(const std::vector<std::string>& dns) const {
  IDnTarget* target = FirstVisible();
  if (!target) return false;
  for (const std::string& dn : dns)
    if (!target->TargetHolds(dn)) target->TargetAdd(dn);
  return true;
}

TDnTargetRegistry& DnTargets() {
  static TDnTargetRegistry registry;
  return registry;
}
