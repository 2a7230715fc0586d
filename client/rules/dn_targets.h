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
};

// The order in which targets are asked.
enum class TDnTargetRank {
  PrepareRecipients = 0,  // the preparation dialog's recipient list
  SortRuleAddresses = 1,  // the sorting-rule dialog's address list
  DistributionRecipients = 2,
  FilterSenders = 3,
};

class TDnTargetRegistry {
 public:
  void Register(IDnTarget* target, TDnTargetRank rank);
  void Unregister(IDnTarget* target);
  IDnTarget* FirstVisible() const;
  // Hands the DNs, in order, to the first visible target, skipping those it
  // holds already. False when no target is visible.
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
