// Dialogs that take distinguished names chosen in the address book or the
// contact picker: the first visible one, in a fixed order, receives them.
#pragma once
#include <string>
#include <vector>

class IDnTarget {
 public:
  virtual ~IDnTarget() = default;
  virtual bool TargetVisible() const = 0;
  // True when the target already holds exactly this text.
  virtual bool TargetHolds(const std::string& dn) const = 0;
  virtual void TargetAdd(const std::string& dn) = 0;
  // The contact picker's "ОК" empties the target's list first; a rule
  // dialog drops as many of its rule's first names with it.
  virtual void TargetClear() {}
  // A name the target will not take, asked of every chosen name before
  // anything changes; via_group: it came as a member of a chosen group.
  virtual bool TargetRefuses(const std::string& dn, bool via_group) const {
    (void)dn;
    (void)via_group;
    return false;
  }
};

// The order in which targets are asked.
enum class TDnTargetRank {
  PrepareRecipients = 0,  // the preparation dialog's recipient list
  SortRuleAddresses = 1,  // the sorting-rule dialog's address list
  DistributionRecipients = 2,
  FilterSenders = 3,
  ServiceRequest = 4,  // the service-request dialog's sender edit (picker only)
};

class TDnTargetRegistry {
 public:
  void Register(IDnTarget* target, TDnTargetRank rank);
  void Unregister(IDnTarget* target);
  // The first visible target up to the rank `last`, and its rank.
  IDnTarget* FirstVisible(TDnTargetRank* rank = nullptr, TDnTargetRank last = TDnTargetRank::ServiceRequest) const;
  bool Visible(TDnTargetRank rank) const;
  // Hands the DNs, in order, to the first visible target, skipping those it
  // holds already. False when no target is visible. The address book's
  // choice: the service-request dialog takes names only from the picker.
  bool Deliver(const std::vector<std::string>& dns) const;

 private:
  struct Entry {
    IDnTarget* target;
    TDnTargetRank rank;
  };
  std::vector<Entry> entries_;
};

// The registry of the run.
TDnTargetRegistry& DnTargets();
