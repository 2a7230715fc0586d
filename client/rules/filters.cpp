/*
 * Turns filter lists into the bytes of the rule file and back, and matches texts against masks.
 * Loading picks the current or the older form from the first bytes, then both run through
 * read_lists and read_list, which differ only in the fields of a filter. Saving writes the current
 * form only, so an older file changes form at its first save. FiltersBytes and read_list must keep
 * the same field order.
 */
#include "rules/filters.h"


namespace {

constexpr char kHeader[] = "Version:000";
constexpr size_t kHeaderSize = sizeof(kHeader) - 1;  // 11, no terminator
// Bytes one filter takes: four text fields and the combination, 4 * 256 + 4 = 1028, against 3 *
// 256 = 768 in the older form.
constexpr uint64_t kItemSize = 4 * rule_file::kTextField + 4;
constexpr uint64_t kOldItemSize = 3 * rule_file::kTextField;

// One list of either form; false (nothing appended) when it is cut short.
bool read_list(rule_file::Reader& in, bool current, Tfiltr& list) {
  int32_t count = 0;
  if (!in.text(list.name) || !in.int32(list.enabled) || !in.int32(count)) return false;
  // Checked before resize, so a damaged count cannot ask for a huge allocation. Two current
  // filters need 2 * 1028 = 2056 bytes; once that room is confirmed, the reads in the loop need no
  // checks of their own.
  if (!in.fits(count, current ? kItemSize : kOldItemSize)) return false;
  list.filters.resize(static_cast<size_t>(count));
  for (auto& item : list.filters) {
    in.text(item.name);
    in.text(item.directory);
    rule_file::add_trailing_backslash(item.directory);
    in.text(item.fileMask);
    if (current) {
      in.text(item.subjectMask);
      in.int32(item.combination);
    }
  }
  if (!in.int32(count) || !in.fits(count, rule_file::kTextField)) return false;
  list.senders.resize(static_cast<size_t>(count));
  for (auto& sender : list.senders) in.text(sender);
  return true;
}

void read_lists(rule_file::Reader& in, bool current, TfiltrList& target) {
  int32_t count = 0;
  if (!in.int32(count)) return;
  for (int32_t i = 0; i < count; ++i) {
    Tfiltr list;
    // The list count itself is not checked against the data: the first list cut short ends the
    // loop, and a negative count never starts it.
    if (!read_list(in, current, list)) return;
    target.push_back(std::move(list));
  }
}

}  // namespace

std::filesystem::path TFiltrRules::FiltersFile() { return rule_file::work_file("data\\filtr.dat"); }

bool TFiltrRules::LoadFilters(const std::filesystem::path& file, TfiltrList& target) {
  std::string bytes;
  const auto state = rule_file::read_rule_file(file, "LoadFilters()", bytes);
  if (state == rule_file::FileState::Missing) return true;
  target.clear();
  if (state == rule_file::FileState::Unreadable) return false;
  if (bytes.size() <= 10) return true;
  rule_file::Reader in(bytes);
  // An older file starts with a 4-byte count, which leaves 7 bytes of the first list name in this
  // 11-byte window, too few for the 8 characters of "Version:". A list of that name is therefore
  // not taken for a header.
  if (std::string_view(bytes).substr(0, kHeaderSize).find("Version:") != std::string_view::npos) {
    in.skip(kHeaderSize);
    LoadFiltersV0(in, target);
  } else {
    LoadFiltersOld(in, target);
  }
  return true;
}

void TFiltrRules::LoadFiltersV0(rule_file::Reader& in, TfiltrList& target) { read_lists(in, true, target); }

void TFiltrRules::LoadFiltersOld(rule_file::Reader& in, TfiltrList& target) { read_lists(in, false, target); }

std::string TFiltrRules::FiltersBytes(const TfiltrList& lists) {
  std::string out(kHeader, kHeaderSize);
  rule_file::put_int32(out, static_cast<int32_t>(lists.size()));
  for (const auto& list : lists) {
    rule_file::put_text(out, list.name);
    rule_file::put_int32(out, list.enabled);
    rule_file::put_int32(out, static_cast<int32_t>(list.filters.size()));
    for (const auto& item : list.filters) {
      rule_file::put_text(out, item.name);
      rule_file::put_text(out, item.directory);
      rule_file::put_text(out, item.fileMask);
      rule_file::put_text(out, item.subjectMask);
      rule_file::put_int32(out, item.combination);
    }
    rule_file::put_int32(out, static_cast<int32_t>(list.senders.size()));
    for (const auto& sender : list.senders) rule_file::put_text(out, sender);
  }
  return out;
}

bool TFiltrRules::SaveFilters(const std::filesystem::path& file, const TfiltrList& lists) {
  return rule_file::write_rule_file(file, FiltersBytes(lists), "SaveFilters()");
}

bool TFiltrRules::MatchMask(std::string_view text, std::string_view mask, bool inverted) {
  if (!mask.empty() && mask.front() == '!') {
    inverted = !inverted;
    mask.remove_prefix(1);
  }
  // Greedy match remembering only the last "*": a later "*" can absorb
  // whatever an earlier one would have, so retrying the earlier ones never
  // finds more. Each retry moves the text start on by one.
  size_t t = 0, m = 0;
  size_t star = std::string_view::npos, resume = 0;
  bool matched = true;
  while (t < text.size()) {
    // A "*" in the mask must not match a "*" in the text as a plain character: with mask "*" and
    // text "*A" it would be used up and "A" left over.
    if (m < mask.size() && (mask[m] == '?' || (mask[m] != '*' && mask[m] == text[t]))) {
      ++t;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // Lets the last "*" take one character more. For "AAB.DOC.DOC" and "*.DOC" the mask is used
      // up at position 7 with text left, so the match starts again from position 4 and succeeds
      // from 7.
      m = star + 1;
      t = ++resume;
    } else {
      matched = false;
      break;
    }
  }
  if (matched) {
    while (m < mask.size() && mask[m] == '*') ++m;
    matched = m == mask.size();
  }
  return matched != inverted;
}
