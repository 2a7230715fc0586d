/*
 * Keeps the registered dialogs sorted by rank, so that the first visible one found from the front
 * is the one to receive names.
 */
#include "rules/dn_targets.h"

#include <algorithm>

void TDnTargetRegistry::Register(IDnTarget* target, TDnTargetRank rank) {
  Unregister(target);
  // Inserting before the first higher rank puts a target behind others of its own rank, so equal
  // ranks keep their order of registration. Registering a target again moves it, as its old entry
  // is removed first.
  const auto at = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.rank > rank; });
  entries_.insert(at, Entry{target, rank});
}

void TDnTargetRegistry::Unregister(IDnTarget* target) {
  std::erase_if(entries_, [&](const Entry& e) { return e.target == target; });
}

IDnTarget* TDnTargetRegistry::FirstVisible(TDnTargetRank* rank, TDnTargetRank last) const {
  for (const Entry& e : entries_)
    if (e.rank <= last && e.target->TargetVisible()) {
      if (rank) *rank = e.rank;
      return e.target;
    }
  return nullptr;
}

bool TDnTargetRegistry::Visible(TDnTargetRank rank) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.rank == rank && e.target->TargetVisible(); });
}

bool TDnTargetRegistry::Deliver(const std::vector<std::string>& dns) const {
  IDnTarget* target = FirstVisible(nullptr, TDnTargetRank::FilterSenders);
  if (!target) return false;
  for (const std::string& dn : dns)
    if (!target->TargetHolds(dn)) target->TargetAdd(dn);
  return true;
}

TDnTargetRegistry& DnTargets() {
  static TDnTargetRegistry registry;
  return registry;
}
