// What the rule dialogs (filters, distribution) need of the contact picker:
// it reloads the address book, offers its groups and then its addressees,
// puts the names the dialog holds on its chosen side (a name the book lacks
// as an unnamed row), and shows itself with "Сохранить" off and "ОК" on.
// Its "ОК" writes the chosen names, groups expanded, into the first visible
// DN target (DnTargets()) and closes with the result 6.
#pragma once
#include <string>
#include <vector>

class ITargetPicker {
 public:
  virtual ~ITargetPicker() = default;
  // True when the picker closed through its "ОК" (result 6).
  virtual bool PickForTarget(const std::vector<std::string>& chosen) = 0;
};
