/*
 * Holds the contact picker's state as two lists of rows and writes the chosen names into a target
 * dialog. The lists are filled from the book, rows move between them by position, and confirming
 * opens groups into members before the rules of the target's rank apply. Rows carry raw pointers
 * to entries of the book or of the picker itself, so they must be refilled when those entries are
 * replaced. Sorting and searching work on the available list, and positions held from before a
 * sort or move may point at other rows.
 */
#include "rules/contact_picker.h"

#include <algorithm>

#include "foundation/dn_helpers.h"
#include "foundation/settings.h"

namespace {
constexpr const char* kUsedBySorting = "Пользователь с таким именем уже задействован в сортировке";

// An empty part is found in every text, which is why the searches turn away an empty string before
// they get here.
bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
}  // namespace

TPickRow TGroupPicker::RowOf(TAddrBook* a) {
  return TPickRow{a, nullptr, a->name, a->dn, a->info, kImageAddressee};
}

// Also destroys the addressees made by AddUnknown, so pointers to them taken from earlier results
// end here.
void TGroupPicker::Clear() {
  available.clear();
  chosen.clear();
  own_.clear();
}

void TGroupPicker::AddGroup(TGroupBook* group, bool to_chosen) {
  (to_chosen ? chosen : available).push_back(TPickRow{nullptr, group, group->name, {}, {}, kImageGroup});
}

void TGroupPicker::AddAddressee(TAddrBook* addressee, bool to_chosen) {
  (to_chosen ? chosen : available).push_back(RowOf(addressee));
}

void TGroupPicker::AddUnknown(const std::string& dn, const std::string& blank, bool to_chosen) {
  auto a = std::make_unique<TAddrBook>();
  a->name = blank;
  a->dn = dn;
  a->info = blank;
  AddAddressee(a.get(), to_chosen);
  // Moving the unique_ptr does not move the addressee, so the pointer already stored in the row
  // stays valid until Clear.
  own_.push_back(std::move(a));
}

void TGroupPicker::FillForNames(TAddressBook& book, const std::vector<std::string>& current,
                                const std::string& blank) {
  Clear();
  for (auto& g : book.groups) AddGroup(g.get());
  for (auto& a : book.addressees) AddAddressee(a.get());
  for (const std::string& dn : current) {
    // Groups are passed over and the DN must match exactly. A found row leaves the available list,
    // so a DN repeated in current with a single row in the book gets an extra row of the picker's
    // own the second time.
    const auto it = std::find_if(available.begin(), available.end(),
                                 [&](const TPickRow& r) { return r.addressee && r.dn == dn; });
    if (it != available.end())
      Move(available, chosen, {static_cast<size_t>(it - available.begin())});
    else
      AddUnknown(dn, blank, true);
  }
}

void TGroupPicker::FormCreate() {
  sortDirection = 0;
  sortColumn = 0;
  Sort();
  SortByColumn(0);
}

void TGroupPicker::FormShow() {
  sortDirection = 0;
  sortColumn = 0;
  Sort();
  SortByColumn(0);
}

// Starting at column 0, direction 0 and listTag 1, a first call with 0 just clears the tag; the
// next one flips the direction to 1. Going to another column keeps the direction, so a descending
// name sort becomes a descending DN sort.
void TGroupPicker::SortByColumn(int position) {
  if (position == sortColumn) {
    if (listTag == 1)
      listTag = 0;  // the first click only puts the arrow on the column
    else
      sortDirection = 1 - sortDirection;
  }
  sortColumn = position;
  Sort();
}

int TGroupPicker::Compare(const TPickRow& a, const TPickRow& b) const {
  auto key = [&](const TPickRow& r) -> const std::string& {
    return sortColumn == 0 ? r.caption : sortColumn == 1 ? r.dn : r.info;
  };
  // Descending order swaps the arguments, so equal rows still compare as 0 and the stable sort
  // leaves them in their present order.
  return sortDirection == 0 ? AbCompareText(key(a), key(b)) : AbCompareText(key(b), key(a));
}

void TGroupPicker::Sort() {
  std::stable_sort(available.begin(), available.end(),
                   [&](const TPickRow& a, const TPickRow& b) { return Compare(a, b) < 0; });
}

// Takes positions in any order, with repeats or past the end. From {A, B, C, D} with rows {3, 1,
// 1, 9} the list becomes {1, 3}: B and D are appended in that order and {A, C} remains.
void TGroupPicker::Move(std::vector<TPickRow>& from, std::vector<TPickRow>& to, std::vector<size_t> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::erase_if(rows, [&](size_t r) { return r >= from.size(); });
  for (size_t r : rows) to.push_back(from[r]);
  // Erasing from the highest position down keeps the lower ones valid; going upward, each erase
  // would shift the rows still to be removed.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) from.erase(from.begin() + static_cast<std::ptrdiff_t>(*it));
}

void TGroupPicker::MoveToChosen(std::vector<size_t> rows, bool request_visible) {
  if (request_visible) {
    // The rows that go back land below the selection, which keeps its
    // positions.
    available.insert(available.end(), chosen.begin(), chosen.end());
    chosen.clear();
  }
  Move(available, chosen, std::move(rows));
}

void TGroupPicker::MoveToAvailable(std::vector<size_t> rows) { Move(chosen, available, std::move(rows)); }

void TGroupPicker::MoveAllToChosen() {
  chosen.insert(chosen.end(), available.begin(), available.end());
  available.clear();
}

void TGroupPicker::MoveAllToAvailable() {
  available.insert(available.end(), chosen.begin(), chosen.end());
  chosen.clear();
}

// Does not wrap round to the top. On a miss lastFound stays, so repeating FindNext searches the
// same rows again.
std::optional<size_t> TGroupPicker::FindFrom(size_t first, std::string_view text) {
  for (size_t i = first; i < available.size(); ++i) {
    const TPickRow& r = available[i];
    if (Contains(r.caption, text) || Contains(r.dn, text) || Contains(r.info, text)) {
      lastFound = static_cast<int>(i);
      return i;
    }
  }
  return std::nullopt;
}

std::optional<size_t> TGroupPicker::Search(std::string_view text) {
  // Reset before the empty check, so clearing the search text also forgets the last hit.
  lastFound = 0;
  if (text.empty()) return std::nullopt;
  return FindFrom(0, text);
}

std::optional<size_t> TGroupPicker::FindNext(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return FindFrom(static_cast<size_t>(lastFound) + 1, text);
}

// Repeats are kept: an addressee chosen directly and through a group appears twice, with different
// viaGroup values. Null members are skipped.
std::vector<TPickedName> TGroupPicker::ChosenNames() const {
  std::vector<TPickedName> names;
  for (const TPickRow& r : chosen) {
    if (r.group) {
      for (const TAddrBook* m : r.group->members)
        if (m) names.push_back({m, true});
    } else if (r.addressee) {
      names.push_back({r.addressee, false});
    }
  }
  return names;
}

std::vector<TAddrBook*> TGroupPicker::ChosenAddressees() const {
  std::vector<TAddrBook*> out;
  for (const TPickRow& r : chosen)
    if (r.addressee) out.push_back(r.addressee);
  return out;
}

std::string TGroupPicker::AddRecipient(const TAddrBook& addressee, IDnTarget& list) {
  // Checked first, so a DN already in the list returns no message, even the user's own. An empty
  // string means there was no refusal.
  if (list.TargetHolds(addressee.dn)) return {};
  // With no PReg the own name is empty, and the test below refuses nobody.
  const std::string own = OrderDN(PReg ? PReg->LastClientDN : std::string());
  // Two names that cannot be put in order are not the same name.
  if (!own.empty() && own == OrderDN(addressee.dn))
    return "Невозможно установить получателя с именем отправителя! [" + own + "]";
  list.TargetAdd(addressee.dn);
  return {};
}

// Drops repeats silently and, unlike AddRecipient, lets the user's own name through.
void TGroupPicker::AddToListBox(const TAddrBook& addressee, IDnTarget& list) {
  if (!list.TargetHolds(addressee.dn)) list.TargetAdd(addressee.dn);
}

TGroupPicker::Confirmation TGroupPicker::Confirm(const TDnTargetRegistry& targets) const {
  Confirmation result;
  TDnTargetRank rank{};
  IDnTarget* target = targets.FirstVisible(&rank);
  // With no visible target the result has no message and close stays false.
  if (!target) return result;
  const std::vector<TPickedName> names = ChosenNames();
  switch (rank) {
    case TDnTargetRank::PrepareRecipients:
    case TDnTargetRank::DistributionRecipients:
      // The list is rebuilt from the chosen names. A refused name is left out and its message
      // collected, while the others are added and the picker still closes.
      target->TargetClear();
      for (const TPickedName& n : names)
        if (std::string refusal = AddRecipient(*n.addressee, *target); !refusal.empty())
          result.messages.push_back(std::move(refusal));
      break;
    case TDnTargetRank::SortRuleAddresses:
      // Every name is checked before the rule changes, so a refusal leaves
      // the rule whole.
      for (const TPickedName& n : names)
        if (target->TargetRefuses(n.addressee->dn, n.viaGroup)) {
          // The first refusal ends the check, so there is one message at most, and close stays
          // false.
          result.messages.emplace_back(kUsedBySorting);
          return result;
        }
      [[fallthrough]];
    case TDnTargetRank::FilterSenders:
      target->TargetClear();
      for (const TPickedName& n : names) AddToListBox(*n.addressee, *target);
      break;
    case TDnTargetRank::ServiceRequest:
      target->TargetClear();
      for (const TPickedName& n : names)
        if (!n.viaGroup) target->TargetAdd(n.addressee->dn);
      break;
  }
  result.close = true;
  return result;
}
