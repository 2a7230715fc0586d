// The ".qab" text form of the address book: export, import and the
// duplicate rules of the merge.
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "foundation/logger.h"
#include "rules/address_book.h"

namespace fs = std::filesystem;

namespace {

// Drops at most one trailing ";", so "C=KZ;O=ORG;" and "C=KZ;O=ORG" give the same key. The result
// is a view into the argument and must not outlive that string.
std::string_view dn_key(std::string_view dn) {
  if (!dn.empty() && dn.back() == ';') dn.remove_suffix(1);
  return dn;
}

// A value as it can stand between "[" and "]": the format has no escape,
// so a "]" would shift every later field on import.
std::string field(std::string_view value, bool& replaced) {
  std::string out(value);
  for (char& c : out)
    if (c == ']') {
      // One byte replaces one byte, so the length stays. The flag is set here but not cleared,
      // which lets a caller pass one flag through many calls and learn at the end whether any
      // value changed.
      c = ')';
      replaced = true;
    }
  return out;
}

// A decimal number of the file: optional sign and digits, within [lo, hi].
bool parse_number(const std::string& text, int64_t lo, int64_t hi, int64_t& value) {
  if (text.empty()) return false;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // A lone sign has no digits and is refused. The digit check below also keeps out leading blanks
  // and trailing text, which strtoll would accept.
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  // strtoll reports overflow through errno and does not reset it on success, so a stale ERANGE
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // On refusal value keeps what the caller put there; it is written only after all checks have
  // passed.
  if (errno == ERANGE || v < lo || v > hi) return false;
  value = v;
  return true;
}

// INT32_MAX + 1 would be signed overflow, so the top id turns into -1 instead.
int32_t raised(int32_t id) { return id == INT32_MAX ? -1 : id + 1; }

// The id fix: raised by one while an addressee has it (-1 past the top, so
// the next save numbers it).
template <class Taken>
void fix_taken_id(int32_t& id, const Taken& taken) {
  // Steps upward until a free id is met: with 0, 1 and 2 taken, 1 becomes 3 and 5 stays 5. The set
  // must hold every id in use at the time of the call.
  while (taken.contains(id)) {
    if (id == INT32_MAX) {
      id = -1;
      return;
    }
    ++id;
  }
}

}  // namespace

bool TAddressBook::ExportAB(const fs::path& file) {
  // Binary mode keeps "\r\n" as written; text mode on Windows would turn it into "\r\r\n". An
  // existing file is emptied as soon as it is opened.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  bool replaced = false;
  std::string text = "[ADDRESS LIST][" + std::to_string(addressees.size()) + "]\r\n";
  for (auto& a : addressees) {
    // An empty value is written as one blank, and the addressee keeps it.
    if (a->info.empty()) a->info = " ";
    if (a->dn.empty()) a->dn = " ";
    if (a->name.empty()) a->name = " ";
    text += "[" + field(a->name, replaced) + "][" + field(a->dn, replaced) + "][" + field(a->info, replaced) + "][" +
            std::to_string(a->groupId) + "][" + std::to_string(a->id) + "]\r\n";
  }
  text += "[GROUP LIST][" + std::to_string(groups.size()) + "]\r\n";
  for (const auto& g : groups) {
    text += "[" + field(g->name, replaced) + "][" + std::to_string(g->id) + "][" + std::to_string(g->members.size()) +
            "]";
    for (const TAddrBook* m : g->members) text += "[" + field(m->dn, replaced) + "]";
    text += "\r\n";
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a write error that shows up only then still reaches the fail()
  // check in the return.
  out.close();
  if (replaced)
    LogMessage(false, 'I', 1024, "Экспорт адресной книги: символ \"]\" в значениях заменен на \")\"");
  return !out.fail();
}

// Works on the stream's buffer directly, so line breaks and other text before the next "[" are
// skipped, and each call goes on where the last one stopped. A "[" inside a value is kept as part
// of it.
std::optional<std::string> TAddressBook::ReadField(std::istream& in) {
  std::istreambuf_iterator<char> it(in), end;
  while (it != end && *it != '[') ++it;
  if (it == end) return std::nullopt;
  ++it;
  std::string value;
  while (it != end && *it != ']') value += *it++;
  if (it == end) return std::nullopt;  // cut inside the value
  ++it;
  return value;
}

bool TAddressBook::CheckDuplicateAB(TAddrBook& entry, bool fix_id) const {
  const std::string_view key = dn_key(entry.dn);
  for (const auto& a : addressees)
    if (dn_key(a->dn) == key) return true;
  if (fix_id) {
    std::unordered_set<int32_t> taken;
    for (const auto& a : addressees) taken.insert(a->id);
    fix_taken_id(entry.id, taken);
  }
  return false;
}

// Names are compared exactly. The ids are checked in one walk in book order, and each hit raises
// the id for the groups still to come: against groups 1 and 2, an incoming 1 ends as 3.
bool TAddressBook::CheckDuplicateGroup(TGroupBook& group) const {
  for (const auto& g : groups)
    if (g->name == group.name) return true;
  for (const auto& g : groups)
    if (g->id == group.id) group.id = raised(group.id);
  return false;
}

// Returns the number of addressees added; new groups are not counted. Entries read before a cut or
// a bad number are still merged.
int TAddressBook::ImportABFile(const fs::path& file) {
  int added = 0;
  std::ifstream in(file, std::ios::binary);
  if (in) {
    // Once set, every later read yields nothing, so the loops below end without touching the
    // stream again.
    bool stop = false;
    auto next = [&]() -> std::optional<std::string> {
      if (stop) return std::nullopt;
      auto v = ReadField(in);
      if (!v) stop = true;
      return v;
    };
    auto number = [&](int64_t lo, int64_t hi, int64_t& value) {
      auto v = next();
      if (!v) return false;
      if (!parse_number(*v, lo, hi, value)) {
        LogMessage(false, 'E', 1024, "%s #300 ImportABFile()[Импорт адресной книги] неверное число [%s]", "[ERROR]",
                   v->c_str());
        stop = true;
        return false;
      }
      return true;
    };

    int64_t n = 0;
    // Without the expected heading n stays 0 and the value just read is used up; the group heading
    // is then looked for in the next one.
    if (auto head = next(); head && *head == "ADDRESS LIST" && !number(0, UINT32_MAX, n)) n = 0;
    std::vector<std::unique_ptr<TAddrBook>> read;
    // The count is an upper limit, not a size to reserve: a file claiming 99999999 entries but
    // holding one ends at the second.
    for (int64_t i = 0; i < n && !stop; ++i) {
      auto a = std::make_unique<TAddrBook>();
      // The three reads run left to right, in file order. As stop is sticky, a present info means
      // name and dn are present too, so checking info is enough.
      auto name = next(), dn = next(), info = next();
      int64_t group_id = 0, id = 0;
      if (!info || !number(INT32_MIN, INT32_MAX, group_id) || !number(INT32_MIN, INT32_MAX, id)) break;
      a->name = *name;
      a->dn = *dn;
      a->info = *info;
      a->groupId = static_cast<int32_t>(group_id);
      a->id = static_cast<int32_t>(id);
      if (!CheckDuplicateAB(*a, true)) read.push_back(std::move(a));
    }
    int64_t m = 0;
    if (auto head = next(); head && *head == "GROUP LIST" && !number(0, UINT32_MAX, m)) m = 0;

    // Second pass against the growing book: catches duplicates inside the
    // file. The DN and id sets stand for the walks over the book.
    std::unordered_set<std::string> dns;
    std::unordered_set<int32_t> ids;
    for (const auto& a : addressees) {
      dns.insert(std::string(dn_key(a->dn)));
      ids.insert(a->id);
    }
    for (auto& a : read) {
      const std::string key(dn_key(a->dn));
      if (dns.contains(key)) continue;
      // The id was fixed against the book alone; entries added in this pass may have taken it
      // since. With 0 and 1 in the book, file ids 0 and 1 both arrive here as 2, and the second
      // becomes 3.
      fix_taken_id(a->id, ids);
      dns.insert(key);
      ids.insert(a->id);
      addressees.push_back(std::move(a));
      ++added;
    }

    std::unordered_map<std::string, std::vector<TAddrBook*>> by_dn;
    // Built after the merge, so members can refer to new addressees as well. The key is the full
    // DN, without dn_key's trimming. The pointers survive growth of the vector because it holds
    // unique_ptrs.
    for (auto& a : addressees) by_dn[a->dn].push_back(a.get());
    std::vector<std::unique_ptr<TGroupBook>> new_groups;
    for (int64_t i = 0; i < m && !stop; ++i) {
      auto g = std::make_unique<TGroupBook>();
      auto name = next();
      int64_t id = 0, k = 0;
      if (!name || !number(INT32_MIN, INT32_MAX, id) || !number(INT32_MIN, INT32_MAX, k)) break;
      g->name = *name;
      g->id = static_cast<int32_t>(id);
      bool cut = false;
      // A zero or negative member count gives a group without members.
      for (int64_t j = 0; j < k; ++j) {
        auto member = next();
        if (!member) {
          cut = true;
          break;
        }
        if (auto it = by_dn.find(*member); it != by_dn.end())
          for (TAddrBook* a : it->second) {
            g->members.push_back(a);
            a->groupId = g->id;
          }
      }
      // A group whose member list is cut short is not added; the complete groups before it are.
      if (cut) break;
      // The check sees the groups the book had before the import, since the new ones join it after
      // the loop.
      if (!CheckDuplicateGroup(*g)) new_groups.push_back(std::move(g));
    }
    for (auto& g : new_groups) groups.push_back(std::move(g));
  }
  // Runs on every path, even when the file could not be opened.
  SaveAB();
  LoadAB();
  return added;
}
