/*
 * Edits INI text as a list of lines, so comments and unknown lines survive a rewrite unless their
 * section is removed. In memory, parse classifies the lines, find_section gives the range that
 * lookups and changes work in, and text joins the raw lines again. Lookups use name and value
 * while text writes raw, so a change must keep them in step. IniFile holds no parsed state: a read
 * parses the file anew, and a write goes through update, which locks, loads, changes and replaces.
 */
#include "platform/ini_file.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/cp1251.h"
#include "platform/file_replace.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The length 3 is given because the set holds a NUL, at which a plain C string would end.
bool has_line_bytes(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

}  // namespace

bool IniDocument::valid_section(std::string_view section) {
  return !trim(section).empty() && !has_line_bytes(section) && section.find(']') == section.npos;
}

// Refuses what parse would read back differently: outer blanks would be trimmed, '=' would move
// the split, and a leading '[' or ';' would make a header or a comment. The emptiness test comes
// first, so front is not called on an empty key.
bool IniDocument::valid_key(std::string_view key) {
  std::string_view t = trim(key);
  return !t.empty() && t.size() == key.size() && !has_line_bytes(key) && key.find('=') == key.npos &&
         key.front() != '[' && key.front() != ';';
}

bool IniDocument::valid_value(std::string_view value) { return !has_line_bytes(value); }

IniDocument IniDocument::parse(std::string_view text) {
  IniDocument doc;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    Line line;
    line.raw = std::string(text.substr(pos, end - pos));
    std::string_view t = trim(line.raw);
    if (!t.empty() && t.front() == '[') {
      size_t close = t.find(']');
      line.kind = Kind::Section;
      // In "[Main]" the bracket is at 5, so 4 characters from 1 give "Main"; without a closing
      // bracket the rest of the line is the name.
      line.name = std::string(trim(t.substr(1, close == t.npos ? t.npos : close - 1)));
    } else if (!t.empty() && t.front() != ';' && t.find('=') != t.npos) {
      // The first '=' splits, so "a=b=c" gives the name "a" and the value "b=c".
      size_t eq = t.find('=');
      line.kind = Kind::Entry;
      line.name = std::string(trim(t.substr(0, eq)));
      line.value = std::string(trim(t.substr(eq + 1)));
    }
    doc.lines_.push_back(std::move(line));
    // One line end: CR LF, LF or CR.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    pos = end + 1;
  }
  return doc;
}

std::string IniDocument::text() const {
  std::string out;
  for (const auto& line : lines_) {
    out += line.raw;
    out += "\r\n";
  }
  return out;
}

// Finds the first section of that name. A later header of the same name ends the range like any
// other, so its entries are not merged in.
std::pair<size_t, size_t> IniDocument::find_section(std::string_view section) const {
  std::string_view want = trim(section);
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind != Kind::Section || !cp1251_iequal(lines_[i].name, want)) continue;
    size_t end = i + 1;
    while (end < lines_.size() && lines_[end].kind != Kind::Section) ++end;
    return {i + 1, end};
  }
  return {std::string::npos, std::string::npos};
}

std::optional<std::string> IniDocument::get(std::string_view section, std::string_view key) const {
  auto [b, e] = find_section(section);
  if (b == std::string::npos) return std::nullopt;
  std::string_view want = trim(key);
  for (size_t i = b; i < e; ++i)
    if (lines_[i].kind == Kind::Entry && cp1251_iequal(lines_[i].name, want)) return lines_[i].value;
  return std::nullopt;
}

bool IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
  if (!valid_section(section) || !valid_key(key) || !valid_value(value)) return false;
  Line entry;
  entry.kind = Kind::Entry;
  entry.name = std::string(key);
  entry.value = std::string(trim(value));
  auto [b, e] = find_section(section);
  if (b == std::string::npos) {
    // A blank line sets the new section off, unless the document is empty or already ends in one.
    if (!lines_.empty() && !trim(lines_.back().raw).empty()) lines_.push_back(Line{});
    Line head;
    head.kind = Kind::Section;
    head.name = std::string(trim(section));
    head.raw = "[" + head.name + "]";
    lines_.push_back(std::move(head));
    entry.raw = entry.name + "=" + entry.value;
    lines_.push_back(std::move(entry));
    return true;
  }
  // A new key goes right after the last entry, before trailing blanks or comments: with the header
  // at 0, entries at 1 and 2 and a blank line at 3, it is inserted at 3. In a section without
  // entries it follows the header.
  size_t after_last = b;
  for (size_t i = b; i < e; ++i) {
    if (lines_[i].kind != Kind::Entry) continue;
    if (cp1251_iequal(lines_[i].name, entry.name)) {
      // The key keeps the spelling it was first written with.
      lines_[i].value = entry.value;
      // raw must be rebuilt too, or text would still write the old value.
      lines_[i].raw = lines_[i].name + "=" + entry.value;
      return true;
    }
    after_last = i + 1;
  }
  entry.raw = entry.name + "=" + entry.value;
  lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(after_last), std::move(entry));
  return true;
}

bool IniDocument::remove_key(std::string_view section, std::string_view key) {
  auto [b, e] = find_section(section);
  if (b == std::string::npos) return false;
  std::string_view want = trim(key);
  for (size_t i = b; i < e; ++i) {
    if (lines_[i].kind == Kind::Entry && cp1251_iequal(lines_[i].name, want)) {
      // Just the first match goes, so a later duplicate becomes the one get finds.
      lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

bool IniDocument::remove_section(std::string_view section) {
  auto [b, e] = find_section(section);
  if (b == std::string::npos) return false;
  // The range starts after the header, so b - 1 takes the header too; comments and blank lines
  // before the next header go with it.
  lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(b - 1), lines_.begin() + static_cast<ptrdiff_t>(e));
  return true;
}

bool IniDocument::has_section(std::string_view section) const {
  return find_section(section).first != std::string::npos;
}

std::vector<std::string> IniDocument::sections() const {
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    if (line.kind != Kind::Section) continue;
    bool seen = false;
    for (const auto& s : out) seen = seen || cp1251_iequal(s, line.name);
    if (!seen) out.push_back(line.name);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> IniDocument::entries(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  auto [b, e] = find_section(section);
  if (b == std::string::npos) return out;
  for (size_t i = b; i < e; ++i) {
    if (lines_[i].kind != Kind::Entry) continue;
    bool seen = false;
    // Keeps the first of duplicate keys, the one get would return.
    for (const auto& kv : out) seen = seen || cp1251_iequal(kv.first, lines_[i].name);
    if (!seen) out.emplace_back(lines_[i].name, lines_[i].value);
  }
  return out;
}

std::vector<std::string> IniDocument::keys(std::string_view section) const {
  std::vector<std::string> out;
  for (auto& kv : entries(section)) out.push_back(std::move(kv.first));
  return out;
}

// ---- IniFile ----

IniDocument IniFile::load() const {
  std::ifstream in(file_, std::ios::binary);
  // A file that cannot be opened reads as an empty document, so a first write can create it.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return IniDocument::parse(text.str());
}

// The lock is held over load, change and replace, so writers that take it cannot lose each other's
// changes. It is on the folder because the rename puts a new file in place, which a lock on the
// old one would not cover. When change returns false, nothing is written.
template <typename Change>
bool IniFile::update(Change change) {
  // The folder's lock makes writers of one file take turns; readers see
  // either the old or the new file.
  ExclusiveLock lock(file_.parent_path(), false);
  if (!lock.ok()) return false;
  IniDocument doc = load();
  if (!change(doc)) return false;
  return replace_file_contents(file_, doc.text());
}

std::string IniFile::read_string(std::string_view section, std::string_view key, std::string_view def) const {
  auto v = load().get(section, key);
  return v ? *v : std::string(def);
}

int IniFile::read_integer(std::string_view section, std::string_view key, int def) const {
  auto v = load().get(section, key);
  if (!v || v->empty()) return def;
  int out = 0;
  const char* b = v->data();
  const char* e = b + v->size();
  // from_chars accepts a minus but no plus, so a leading '+' is skipped.
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, out);
  // Text left over, as in "12abc", or a number outside the range of int gives def.
  return ec == std::errc() && p == e ? out : def;
}

bool IniFile::read_bool(std::string_view section, std::string_view key, bool def) const {
  // "2" reads as true and "0" as false, while a word such as "true" is no number and gives def.
  return read_integer(section, key, def ? 1 : 0) != 0;
}

bool IniFile::value_exists(std::string_view section, std::string_view key) const {
  return load().get(section, key).has_value();
}

bool IniFile::section_exists(std::string_view section) const { return load().has_section(section); }
std::vector<std::string> IniFile::sections() const { return load().sections(); }
std::vector<std::string> IniFile::keys(std::string_view section) const { return load().keys(section); }
std::vector<std::pair<std::string, std::string>> IniFile::entries(std::string_view section) const {
  return load().entries(section);
}

bool IniFile::write_string(std::string_view section, std::string_view key, std::string_view value) {
  // Checked before update, so a refused write neither waits for the lock nor reads the file.
  if (!IniDocument::valid_section(section) || !IniDocument::valid_key(key) || !IniDocument::valid_value(value))
    return false;
  return update([&](IniDocument& doc) { return doc.set(section, key, value); });
}

bool IniFile::write_integer(std::string_view section, std::string_view key, int value) {
  return write_string(section, key, std::to_string(value));
}

bool IniFile::write_bool(std::string_view section, std::string_view key, bool value) {
  return write_string(section, key, value ? "1" : "0");
}

bool IniFile::delete_key(std::string_view section, std::string_view key) {
  // A missing key makes the change return false, so the file is not rewritten.
  return update([&](IniDocument& doc) { return doc.remove_key(section, key); });
}

bool IniFile::erase_section(std::string_view section) {
  return update([&](IniDocument& doc) { return doc.remove_section(section); });
}

bool IniFile::edit(const std::function<bool(IniDocument&)>& change) {
  // The change runs under the folder lock and must work on the document it is given: a write
  // through an IniFile in the same folder would wait for that lock without end.
  return update([&](IniDocument& doc) { return change(doc); });
}

}  // namespace platform
