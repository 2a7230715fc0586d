/*
 * Turns the sort-rule file into a rule list and back, and runs one editing session over those
 * rules. Create fills the working list Sorts, Show fills the separate EditSorts, and the edits are
 * made there; Save acts on them when Changes is above zero. Removed rules that own a folder wait
 * in RemovedSorts, so folders are touched at Save and not while editing. Save settles the folders
 * first, because their new ids go into the file, then writes the file and reads it back into
 * Sorts.
 */
#include "rules/sort_rules.h"

#include <algorithm>
#include <optional>

#include "foundation/db_lock.h"
#include "foundation/logger.h"
#include "foundation/sqlite.h"
#include "foundation/vector_tree.h"
#include "rules/rule_file_io.h"
#include "rules/user_folders.h"

namespace sort_file {
namespace {
constexpr size_t kField = rule_file::kTextField;
constexpr size_t kTextMax = kField - 1;

// A cursor over the file's bytes that never reads past their end.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  uint64_t left() const { return bytes_.size() - pos_; }
  bool u32(uint32_t& value) {
    if (left() < 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes_.data() + pos_);
    value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
            static_cast<uint32_t>(b[3]) << 24;
    pos_ += 4;
    return true;
  }
  // n bytes kept as a 256-byte field keeps them: up to the first zero, at
  // most 255 characters.
  bool text(uint64_t n, std::string& value) {
    if (left() < n) return false;
    std::string_view raw = bytes_.substr(pos_, static_cast<size_t>(n));
    // Without a zero, find gives npos and the cut falls at 255. The position still moves by all n
    // bytes: a 300-byte sender keeps 255 but skips 300, so the next field is read from its true
    // start.
    raw = raw.substr(0, std::min(raw.find('\0'), kTextMax));
    value.assign(raw);
    pos_ += static_cast<size_t>(n);
    return true;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

bool read_rule(Cursor& in, bool old_form, TSort& rule) {
  uint32_t count = 0;
  if (!in.text(kField, rule.name) || !in.u32(count)) return false;
  // Fixed-size senders let the count be checked before the loop; the product is 64-bit, so
  // 0x7FFFFFFF * 256 does not wrap. Old-form senders vary in length, so there the loop itself
  // meets the end.
  if (!old_form && static_cast<uint64_t>(count) * kField > in.left()) return false;
  // Every sender takes at least four bytes, so the loop ends with the data.
  for (uint32_t i = 0; i < count; ++i) {
    std::string sender;
    uint32_t length = kField;
    if (old_form && !in.u32(length)) return false;
    if (!in.text(length, sender)) return false;
    rule.senders.push_back(std::move(sender));
  }
  uint32_t enabled = 0, index = 0, folder = 0;
  if (!in.text(kField, rule.folderName) || !in.u32(enabled) || !in.u32(index) || !in.u32(folder)) return false;
  rule.enabled = enabled;
  rule.creationIndex = index;
  rule.folderId = static_cast<int32_t>(folder);
  return true;
}
}  // namespace

TSortList Read(std::string_view bytes) {
  TSortList rules;
  // The old form has no header and starts straight with the count. Bytes shorter than the header
  // also compare as old.
  const bool old_form = bytes.substr(0, kHeader.size()) != kHeader;
  Cursor in(old_form ? bytes : bytes.substr(kHeader.size()));
  uint32_t count = 0;
  if (!in.u32(count)) return rules;
  for (uint32_t i = 0; i < count; ++i) {
    TSort rule;
    if (!read_rule(in, old_form, rule)) break;
    rules.push_back(std::move(rule));
  }
  return rules;
}

// After 14 bytes of header and count, a rule without senders takes 256 + 4 + 256 + 12 = 528 bytes
// and each sender adds 256. The field order must match read_rule.
std::string Bytes(const TSortList& rules) {
  std::string out(kHeader);
  rule_file::put_int32(out, static_cast<int32_t>(rules.size()));
  for (const TSort& r : rules) {
    rule_file::put_text(out, r.name);
    rule_file::put_int32(out, static_cast<int32_t>(r.senders.size()));
    for (const std::string& s : r.senders) rule_file::put_text(out, s);
    rule_file::put_text(out, r.folderName);
    rule_file::put_int32(out, static_cast<int32_t>(r.enabled));
    rule_file::put_int32(out, static_cast<int32_t>(r.creationIndex));
    rule_file::put_int32(out, r.folderId);
  }
  return out;
}
}  // namespace sort_file

namespace {
constexpr const char* kLoadOp = "TSortEditor::LoadSorts()";
constexpr const char* kSaveOp = "TSortEditor::SaveSorts()";

// Same limit as the file's text field, so a sender compares equal before saving and after loading.
std::string Cut(const std::string& text) { return text.substr(0, std::min(text.size(), sort_file::kTextMax)); }
}  // namespace

std::filesystem::path TSortEditor::SortFile() { return rule_file::work_file("data\\sort.dat"); }

bool TSortEditor::LoadSorts(const std::filesystem::path& file, TSortList& list) {
  std::string bytes;
  if (rule_file::read_rule_file(file, kLoadOp, bytes) != rule_file::FileState::Read) return false;
  list = sort_file::Read(bytes);
  return true;
}

bool TSortEditor::SaveSorts(const std::filesystem::path& file, const TSortList& list) {
  return rule_file::write_rule_file(file, sort_file::Bytes(list), kSaveOp);
}

void TSortEditor::Create(const std::filesystem::path& file) {
  LogMessage(false, 'I', 256, "Загрузка формы сортировок");
  LoadSorts(file, Sorts);
}

void TSortEditor::Show(const std::filesystem::path& file) {
  LoadSorts(file, EditSorts);
  Changes = 0;
}

std::string TSortEditor::CreateRule(const std::string& typed) {
  // The name is also the folder's: one path component of at most 127 bytes.
  const std::string name = CutText(typed, TVectorTreeStruct::kNameMax);
  if (!IsFolderNameAllowed(name)) return kBadFolderName;
  if (std::any_of(EditSorts.begin(), EditSorts.end(), [&](const TSort& r) { return r.name == name; }))
    return kExists;
  TSort rule;
  rule.name = name;
  rule.creationIndex = static_cast<uint32_t>(EditSorts.size());
  EditSorts.push_back(std::move(rule));
  ++Changes;
  return {};
}

int64_t TSortEditor::FolderMessages(int32_t folder_id) {
  if (!tree_) return 0;
  // Locals are destroyed in reverse order: the database closes before the lock is released.
  std::optional<DbLockGuard> guard;
  if (tree_->services.lock) guard.emplace(*tree_->services.lock);
  Tsqlite db(kMainDbName);
  // A database that does not open cannot prove the folder empty.
  if (!db.Db) return 1;
  return CountFolderMessages(db, static_cast<uint32_t>(folder_id));
}

TSortEditor::Removal TSortEditor::RemoveRules(std::vector<size_t> selected) {
  Removal result;
  // Ascending order without repeats makes original - removed the current position: with rows 0 and
  // 2 selected, erasing 0 moves row 2 to 1. Later erasures lie further down, so positions already
  // in kept stay right.
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  size_t removed = 0;
  for (size_t original : selected) {
    const size_t at = original - removed;
    if (at >= EditSorts.size()) break;
    TSort& rule = EditSorts[at];
    if (rule.enabled) {
      result.messages.emplace_back(kEnabled);
      result.kept.push_back(at);
      continue;
    }
    if (rule.folderId >= 0) {
      if (FolderMessages(rule.folderId) > 0) {
        result.messages.emplace_back(kNotEmpty);
        result.kept.push_back(at);
        continue;
      }
      RemovedSorts.push_back(rule);
    }
    EditSorts.erase(EditSorts.begin() + static_cast<std::ptrdiff_t>(at));
    ++removed;
    ++Changes;
    // The row that moved into the gap, or the last one: erasing row 2 of three leaves two, and
    // min(2, 1) = 1.
    result.select = EditSorts.empty() ? -1 : static_cast<int>(std::min(at, EditSorts.size() - 1));
  }
  return result;
}

std::string TSortEditor::AddSender(const std::vector<size_t>& selected, const std::string& dn) {
  const std::string sender = Cut(dn);
  // The search covers the selected rules too and ends before any list is changed; a sender that
  // passes is added to each selected rule.
  for (const TSort& r : EditSorts)
    if (std::find(r.senders.begin(), r.senders.end(), sender) != r.senders.end()) return kSenderUsed;
  bool added = false;
  for (size_t i : selected)
    if (i < EditSorts.size()) {
      EditSorts[i].senders.push_back(sender);
      added = true;
    }
  if (added) ++Changes;
  return {};
}

bool TSortEditor::RemoveSenders(size_t rule, std::vector<size_t> lines) {
  if (rule >= EditSorts.size()) return false;
  TSort& r = EditSorts[rule];
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  // From the highest line down, so an erase does not shift the lines still to go.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (*it < r.senders.size()) r.senders.erase(r.senders.begin() + static_cast<std::ptrdiff_t>(*it));
  ++Changes;
  if (!r.senders.empty()) return false;
  r.enabled = 0;
  return true;
}

std::string TSortEditor::SetEnabled(size_t rule, bool enabled) {
  if (rule >= EditSorts.size()) return {};
  TSort& r = EditSorts[rule];
  if (r.name.empty()) return kNoName;
  if (r.senders.empty()) return kNoSenders;
  r.enabled = enabled ? 1 : 0;
  ++Changes;
  return {};
}

void TSortEditor::ReplaceSenders(const std::vector<size_t>& selected, const std::vector<std::string>& dns) {
  std::vector<std::string> senders;
  for (const std::string& dn : dns) senders.push_back(Cut(dn));
  for (size_t i : selected)
    if (i < EditSorts.size()) EditSorts[i].senders = senders;
  ++Changes;
}

bool TSortEditor::SenderTaken(const std::string& dn, bool via_group, const std::vector<size_t>& selected,
                              size_t target, size_t dropped) const {
  for (size_t i = 0; i < EditSorts.size(); ++i) {
    // A row choice passes over the selected rules; a group member is looked for in them as well.
    if (!via_group && std::find(selected.begin(), selected.end(), i) != selected.end()) continue;
    const auto& s = EditSorts[i].senders;
    // Names the target is about to drop do not count: with {X, Y} and dropped 1, the search starts
    // at Y. min keeps the start inside a shorter list.
    const size_t first = i == target ? std::min(dropped, s.size()) : 0;
    if (std::find(s.begin() + static_cast<std::ptrdiff_t>(first), s.end(), dn) != s.end()) return true;
  }
  return false;
}

void TSortEditor::DropFirstSenders(size_t target, size_t count) {
  if (target >= EditSorts.size()) return;
  auto& s = EditSorts[target].senders;
  s.erase(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(count, s.size())));
}

bool TSortEditor::Save(const std::filesystem::path& file) {
  if (Changes <= 0) return true;
  // Held until the return, so the file write and the reload of Sorts also run under the lock.
  std::optional<DbLockGuard> guard;
  if (tree_ && tree_->services.lock) guard.emplace(*tree_->services.lock);
  if (tree_) {
    Tsqlite db(kMainDbName);
    if (!db.Db) {
      // Nothing is changed: the removed rules wait for the next save.
      LogMessage(false, 'E', 256, "%s #300 %s", "[ERROR]", "frm_sort::Button1Click()");
      return false;
    }
    TVectorTreeStruct* inbox = tree_->FindByTreeId(kRoleInbox);
    // Deletes come before the name lookup below: a rule removed and made again under the same name
    // would otherwise find the old row and get no folder.
    for (const TSort& r : RemovedSorts) {
      db.Exec("delete from folders_tbl where id=?", {r.folderId});
      if (inbox) RemoveFolderNode(*tree_, *inbox, tree_->FindById(static_cast<uint32_t>(r.folderId)));
    }
    for (TSort& r : EditSorts) {
      sqlite3_stmt* stmt = nullptr;
      // Stays true when the query gives no row, so a failed lookup makes no folder. The lookup
      // covers the whole table, so a new rule named like any other folder keeps -1.
      bool exists = true;
      db.First(stmt, "select count(id) from folders_tbl where name=?", {r.name});
      if (stmt && db.Step(stmt) == SQLITE_ROW) exists = db.sqlite3_column_int(stmt, 0) > 0;
      db.Finalize(stmt);
      if (exists || !inbox) continue;
      TVectorTreeStruct* node = AppendFolderNode(*inbox, r.name);
      // The id is taken from the node once the row is in. On a failure the node comes out again
      // and folderId is unchanged.
      if (InsertFolderRow(db, inbox->id, *node))
        r.folderId = static_cast<int32_t>(node->id);
      else
        RemoveFolderNode(*tree_, *inbox, node);
      tree_->RenumberChildren(inbox);
    }
    tree_->ShowTree();
  }
  RemovedSorts.clear();
  // On a failure Changes stays above zero, so another Save can retry the file; folders made above
  // are then found by name and not made twice.
  if (!SaveSorts(file, EditSorts)) return false;
  LoadSorts(file, Sorts);
  Changes = 0;
  return true;
}

void TSortEditor::Close(const std::filesystem::path& file, bool save) {
  if (Changes > 0 && save) Save(file);
  // Clearing RemovedSorts as well forgets removals that were not saved, so the folders of those
  // rules stay.
  EditSorts.clear();
  RemovedSorts.clear();
  Changes = 0;
}
