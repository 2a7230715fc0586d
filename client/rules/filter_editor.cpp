/*
 * Carries out the edits of the filter dialog on a working copy of the filter lists and keeps one
 * rule across them: a sender and a file mask may not occur together in two lists. Show loads the
 * copy, the editing methods change it and count in Changes, and Save writes it only when something
 * was counted. Methods that can refuse return the text to show, or an empty string on success.
 * List numbers are positions in the working copy, so they shift after DeleteLists.
 */
#include "rules/filter_editor.h"

#include <algorithm>

namespace {

constexpr char kConflict[] = "Такая комбинация фильтра и пользователя уже существует в одном из фильтров!";

// Masks differing only in letter case count as the same, so *.txt and *.TXT clash.
bool same_mask(std::string_view a, std::string_view b) { return UpperCp1251(a) == UpperCp1251(b); }

// The entry to leave out is recognised by its address, not its content, so except must point into
// list.filters itself.
bool has_mask(const Tfiltr& list, std::string_view mask, const Tfiltr_item* except = nullptr) {
  return std::any_of(list.filters.begin(), list.filters.end(),
                     [&](const Tfiltr_item& f) { return &f != except && same_mask(f.fileMask, mask); });
}

bool has_sender(const Tfiltr& list, std::string_view dn) {
  return std::find(list.senders.begin(), list.senders.end(), dn) != list.senders.end();
}

// Erases from the highest position down, so the positions still to come stay valid: {1, 3, 1}
// becomes {1, 3}, then 3 goes before 1. Without removing duplicates, the second 1 would erase the
// neighbour that moved up.
void erase_selected(auto& items, std::vector<size_t> selected) {
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  for (auto it = selected.rbegin(); it != selected.rend(); ++it)
    if (*it < items.size()) items.erase(items.begin() + static_cast<std::ptrdiff_t>(*it));
}

}  // namespace

std::string UpperCp1251(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    // In CP1251 the small letters from 0xE0 to 0xFF lie 0x20 above their capitals, so 0xE0 becomes
    // 0xC0. The pair 0xB8 and 0xA8 lies outside that range and needs its own case.
    if ((c >= 'a' && c <= 'z') || c >= 0xE0) ch = static_cast<char>(c - 0x20);
    else if (c == 0xB8) ch = static_cast<char>(0xA8);  // ё
  }
  return out;
}

void TFiltrEditor::Show(const std::filesystem::path& file) {
  // Emptied before the load, so nothing from an earlier showing remains if the load adds nothing.
  lists().clear();
  TFiltrRules::LoadFilters(file, lists());
  Changes = 0;
}

std::string TFiltrEditor::CreateList(const std::string& name) {
  if (name.empty()) return "";
  for (const auto& l : lists())
    if (l.name == name) return "Такое имя уже существует!";
  lists().push_back(Tfiltr{name, 0, {}, {}});
  ++Changes;
  return "";
}

std::string TFiltrEditor::DeleteLists(std::vector<size_t> selected) {
  std::string message;
  std::sort(selected.begin(), selected.end());
  std::vector<size_t> removable;
  for (size_t i : selected) {
    if (i >= lists().size()) continue;
    // An enabled list is kept and reported, but the other selected lists are still deleted.
    if (lists()[i].enabled) message = "Фильтр включен !";
    else removable.push_back(i);
  }
  Changes += static_cast<int>(removable.size());
  erase_selected(lists(), removable);
  return message;
}

std::string TFiltrEditor::SetEnabled(size_t list, bool enabled) {
  Tfiltr& l = lists().at(list);
  if (l.name.empty()) return "Фильтр не может быть включен, отсутствует имя!";
  if (l.senders.empty()) return "Фильтр не может быть включен, отсутствует список адресов!";
  if (l.filters.empty()) return "Фильтр не может быть включен, отсутствует список фильтров!";
  l.enabled = enabled ? 1 : 0;
  ++Changes;
  return "";
}

// Looks at the other lists that hold this sender and compares their masks with those of the given
// list. If list 0 has sender A with *.txt and list 1 has *.TXT, adding A to list 1 is a conflict.
bool TFiltrEditor::SenderConflicts(size_t list, std::string_view sender) const {
  const TfiltrList& all = rules_.EditFilters;
  const Tfiltr& mine = all.at(list);
  for (size_t i = 0; i < all.size(); ++i) {
    if (i == list || !has_sender(all[i], sender)) continue;
    for (const auto& f : all[i].filters)
      if (has_mask(mine, f.fileMask)) return true;
  }
  return false;
}

std::string TFiltrEditor::AddSender(size_t list, const std::string& dn) {
  // A sender already present is no error and does not count as a change.
  if (has_sender(lists().at(list), dn)) return "";
  std::vector<std::string> shown = lists()[list].senders;
  shown.push_back(dn);
  return KeepSenders(list, shown, kConflict);
}

std::string TFiltrEditor::ReplaceSenders(size_t list, const std::vector<std::string>& dns) {
  return KeepSenders(list, dns, "Такая комбинация маски и пользователя уже существует в одном из фильтров!");
}

// Stores the senders without a conflict even when others are dropped, so a returned message does
// not mean that nothing changed.
std::string TFiltrEditor::KeepSenders(size_t list, const std::vector<std::string>& shown, const char* message) {
  std::vector<std::string> kept;
  bool dropped = false;
  for (const auto& dn : shown) {
    if (SenderConflicts(list, dn)) dropped = true;
    else kept.push_back(dn);
  }
  lists().at(list).senders = std::move(kept);
  ++Changes;
  return dropped ? message : "";
}

void TFiltrEditor::RemoveSenders(size_t list, std::vector<size_t> selected) {
  Tfiltr& l = lists().at(list);
  erase_selected(l.senders, std::move(selected));
  // SetEnabled refuses a list without senders, so one that loses its last sender is switched off
  // here.
  if (l.senders.empty()) l.enabled = 0;
  ++Changes;
}

// The counterpart of SenderConflicts for a new mask: it looks for lists with the same mask that
// share a sender with this one. The mask must also be new within its own list, apart from the
// entry being edited.
std::string TFiltrEditor::CheckFilter(size_t list, const Tfiltr_item& item, const Tfiltr_item* edited) const {
  const TfiltrList& all = rules_.EditFilters;
  const Tfiltr& mine = all.at(list);
  if (has_mask(mine, item.fileMask, edited)) return "Такой фильтр уже существует!";
  for (size_t i = 0; i < all.size(); ++i) {
    if (i == list || !has_mask(all[i], item.fileMask)) continue;
    for (const auto& s : mine.senders)
      if (has_sender(all[i], s)) return kConflict;
  }
  return "";
}

std::string TFiltrEditor::AddFilter(size_t list, const Tfiltr_item& item) {
  std::string message = CheckFilter(list, item, nullptr);
  if (!message.empty()) return message;
  lists()[list].filters.push_back(item);
  ++Changes;
  return "";
}

std::string TFiltrEditor::ChangeFilter(size_t list, size_t edited, const Tfiltr_item& item) {
  Tfiltr_item& target = lists().at(list).filters.at(edited);
  // Passing the stored entry itself lets a filter keep its mask, or change only its letter case,
  // without clashing with itself.
  std::string message = CheckFilter(list, item, &target);
  if (!message.empty()) return message;
  target = item;
  ++Changes;
  return "";
}

void TFiltrEditor::RemoveFilters(size_t list, std::vector<size_t> selected) {
  Tfiltr& l = lists().at(list);
  erase_selected(l.filters, std::move(selected));
  if (l.filters.empty()) l.enabled = 0;
  ++Changes;
}

bool TFiltrEditor::Save(const std::filesystem::path& file) {
  if (Changes <= 0) return true;
  // On failure Changes keeps its value, so a later Save tries again.
  if (!TFiltrRules::SaveFilters(file, lists())) return false;
  // Filters is read back from the file just written, so it matches what was stored.
  TFiltrRules::LoadFilters(file, rules_.Filters);
  Changes = 0;
  return true;
}

void TFiltrEditor::Close(const std::filesystem::path& file, bool save) {
  if (Changes > 0 && save) Save(file);
  lists().clear();
  Changes = 0;
}

std::string TFiltrEditor::CheckItem(const Tfiltr_item& item) {
  if (item.name.empty()) return "Укажите назване фильтра !";
  // Combination 0 needs both masks; any other value is content with one of them.
  if (item.combination == 0 && (item.fileMask.empty() || item.subjectMask.empty()))
    return "Укажите тему сообщения и маску файла !";
  if (item.combination != 0 && item.fileMask.empty() && item.subjectMask.empty())
    return "Укажите тему сообщения или маску файла !";
  if (item.directory.empty()) return "Укажите каталог для сохранения !";
  return "";
}

std::string TFiltrEditor::FilterItemName(std::string_view typed) {
  static const std::string_view allowed =
      "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZzАаБбВвГгДдЕеЁёЖжЗзИиЙйКкЛлМмНнОоПпРрСсТтУуФфХхЦцЧчШшЬьЩщЪъ"
      "ЫыЭэЮюЯя1234567890_. ";
  std::string out;
  for (char c : typed)
    if (allowed.find(c) != std::string_view::npos) out += c;
  return out;
}
