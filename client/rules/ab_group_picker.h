// What the address book needs of the contact picker to edit a group: the
// available and the chosen addressees in, the chosen ones out on OK.
#pragma once
#include <vector>

class TAddrBook;

class IAbGroupPicker {
 public:
  virtual ~IAbGroupPicker() = default;
  // "Сохранить" enabled, "ОК" disabled; true when the user confirmed.
  virtual bool PickGroupMembers(const std::vector<TAddrBook*>& available, std::vector<TAddrBook*>& chosen) = 0;
};
