/*
 * Loads and saves the distribution rules as a binary file of 32-bit numbers and fixed-width text
 * fields. LoadRules works out the version from the first number, lets read_rule parse one rule at
 * a time and disables enabled rules that would send to the user's own name. SaveRules checks the
 * whole list before RulesBytes lays it out. The field order in RulesBytes and read_rule must stay
 * the same.
 */
#include "rules/distribution_rules.h"

#include <algorithm>

#include "foundation/dn_helpers.h"
#include "foundation/settings.h"
#include "rules/rule_file_io.h"

namespace {

constexpr int32_t kLastCount = 999999;   // a first value above it is a version
constexpr int32_t kVersionFileName = 1000000;  // adds the file-name subject
// Name, directory and subject, then two 4-byte numbers: the enabled flag and the recipient count.
constexpr uint64_t kHead = 3 * rule_file::kTextField + 8;

// One rule; false (nothing kept) when the bytes end inside it.
bool read_rule(rule_file::Reader& in, int32_t version, Tas& rule) {
  if (in.left() < kHead) return false;
  int32_t count = 0;
  in.text(rule.name);
  in.text(rule.directory);
  rule_file::add_trailing_backslash(rule.directory);
  in.text(rule.subject);
  in.int32(rule.enabled);
  in.int32(count);
  // The count comes from the file, so it is checked before the resize; -5 cast to size_t would ask
  // for an enormous vector.
  if (!in.fits(count, rule_file::kTextField)) return false;
  rule.recipients.resize(static_cast<size_t>(count));
  for (auto& r : rule.recipients) in.text(r);
  // Fields an older version lacks keep their defaults from Tas.
  if (version >= kVersionFileName && !in.int32(rule.fileNameSubject)) return false;
  if (version > kVersionFileName && (!in.int32(rule.toBoard) || !in.text(rule.board))) return false;
  return true;
}

}  // namespace

std::filesystem::path TAsRules::RulesFile() { return rule_file::work_file("data\\as.dat"); }

std::string TAsRules::OwnNameNotice(std::string_view rule_name) {
  return "Рассылка " + std::string(rule_name) + " содержит имя отправителя и будет отключена.";
}

bool TAsRules::LoadRules(const std::filesystem::path& file, TasList& target, const Notice& notice) {
  std::string bytes;
  const auto state = rule_file::read_rule_file(file, "LoadRules()", bytes);
  // This return must stay above clear(), or a missing file would empty the caller's list.
  if (state == rule_file::FileState::Missing) return true;
  target.clear();
  if (state == rule_file::FileState::Unreadable) return false;
  // An unparsable own name names nobody.
  const std::string own = PReg ? OrderDN(PReg->LastClientDN) : std::string();
  const bool quiet = PReg && PReg->Remote;

  rule_file::Reader in(bytes);
  int32_t first = 0, count = 0, version = 0;
  if (!in.int32(first)) return true;
  // A first number of 2 means an old file with two rules and version 0; 1000001 is a version, and
  // the count follows it.
  if (first > kLastCount) {
    version = first;
    if (!in.int32(count)) return true;
  } else {
    count = first;
  }
  for (int32_t i = 0; i < count; ++i) {
    Tas rule;
    if (!read_rule(in, version, rule)) break;
    // Without the test for an empty own name, a recipient whose OrderDN is also empty would count
    // as the sender.
    if (rule.enabled != 0 && !own.empty() &&
        std::any_of(rule.recipients.begin(), rule.recipients.end(),
                    [&](const std::string& r) { return OrderDN(r) == own; })) {
      // Only the loaded copy changes; the file keeps the old flag until the rules are saved.
      rule.enabled = 0;
      if (!quiet && notice) notice(OwnNameNotice(rule.name));
    }
    target.push_back(std::move(rule));
  }
  return true;
}

bool TAsRules::IsComplete(const Tas& rule) {
  return !rule.name.empty() && !rule.directory.empty() && !rule.recipients.empty();
}

std::string TAsRules::RulesBytes(const TasList& rules) {
  std::string out;
  rule_file::put_int32(out, kVersion);
  rule_file::put_int32(out, static_cast<int32_t>(rules.size()));
  for (const auto& rule : rules) {
    rule_file::put_text(out, rule.name);
    rule_file::put_text(out, rule.directory);
    rule_file::put_text(out, rule.subject);
    rule_file::put_int32(out, rule.enabled);
    rule_file::put_int32(out, static_cast<int32_t>(rule.recipients.size()));
    for (const auto& r : rule.recipients) rule_file::put_text(out, r);
    rule_file::put_int32(out, rule.fileNameSubject);
    rule_file::put_int32(out, rule.toBoard);
    rule_file::put_text(out, rule.board);
  }
  return out;
}

bool TAsRules::SaveRules(const std::filesystem::path& file, const TasList& rules) {
  if (!std::all_of(rules.begin(), rules.end(), IsComplete)) return false;
  return rule_file::write_rule_file(file, RulesBytes(rules), "SaveRules()");
}
