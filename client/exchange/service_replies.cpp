/*
 * Turns reply texts (message status, update lists, registry templates, address book entries) into
 * plain data, and does two jobs that change something: replacing a program file and merging book
 * records into the local book. Status texts and book replies go through one line splitter; the
 * records ReadBookReply returns are what MergeBookReply takes, and RegTemplateToIni produces ini
 * text of the kind ReadRegSections parses. Readers copy what they return, so the input may go away
 * afterwards. Nothing is kept between calls.
 */
#include "exchange/service_replies.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>

#include "common/settings_keys.h"
#include "foundation/code_pages.h"
#include "foundation/file_copy.h"
#include "platform/errors.h"
#include "platform/ini_file.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReferenceLine = "Статус сообщения";
constexpr std::string_view kSearchDone = "Поиск завершен";
constexpr size_t kReferensLength = 32;

enum class Count { None, Delivered, Deleted, Error, Undetermined };

// Tested in this order; the first phrase a line holds decides.
struct Phrase {
  std::string_view text;
  Count count;
};
// The order matters. The recipient total comes first so that such a line is never counted, and the
// failure phrases stand before the success one. "Не доставлено" followed by a comma is
// undetermined, followed by a full stop it is an error.
constexpr std::array<Phrase, 8> kPhrases{{
    {"Количество получателей", Count::None},
    {"Проверьте входные", Count::Undetermined},
    {"Сообщение не доставлено,", Count::Undetermined},
    {"Нет информации", Count::Undetermined},
    {"Сообщение не доставлено.", Count::Error},
    {"с ошибкой", Count::Error},
    {"Сообщение удалено", Count::Deleted},
    {"успешно получено", Count::Delivered},
}};

// Calls line(text) for each line of the text (ends: LF, a CR before it
// dropped) until it returns false.
template <class Line>
void ForEachLine(std::string_view text, Line line) {
  size_t start = 0;
  // A last line without a line feed is still passed on, but a final line feed adds no empty line:
  // "a\r\nb" and "a\r\nb\n" both give "a" and "b".
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(start, end - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (!line(l)) return;
    start = next;
  }
}

// Removes one semicolon at most, so "x;;" becomes "x;".
std::string_view DropOneSemicolon(std::string_view dn) {
  if (!dn.empty() && dn.back() == ';') dn.remove_suffix(1);
  return dn;
}

bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t\r") == std::string_view::npos; }

// Changes only a to z and ignores the locale; other bytes, such as national letters, must match
// exactly.
char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

}  // namespace

TStatusText ReadStatusText(std::string_view text) {
  TStatusText out;
  // Only totals are kept, so the state lists groups in a fixed order and not in the order of the
  // lines: an error followed by two deliveries gives "++E". When room runs out, the later groups
  // are the ones cut.
  size_t delivered = 0, deleted = 0, errors = 0, undetermined = 0;
  ForEachLine(text, [&](std::string_view line) {
    if (line.substr(0, kReferenceLine.size()) == kReferenceLine) {
      // Skips the phrase and one separator, then takes up to 32 bytes. The min keeps substr within
      // range when the line ends right after the phrase.
      std::string_view ref = line.substr(std::min(line.size(), kReferenceLine.size() + 1), kReferensLength);
      while (!ref.empty() && (ref.back() == ' ' || ref.back() == '\t')) ref.remove_suffix(1);
      out.hasReference = !ref.empty();
      out.referens = std::string(ref);
      return true;
    }
    // The closing line stops the reading, so text after it is not counted.
    if (line.find(kSearchDone) != std::string_view::npos) return false;
    for (const Phrase& p : kPhrases) {
      if (line.find(p.text) == std::string_view::npos) continue;
      switch (p.count) {
        case Count::Delivered: ++delivered; break;
        case Count::Deleted: ++deleted; break;
        case Count::Error: ++errors; break;
        case Count::Undetermined: ++undetermined; break;
        case Count::None: break;
      }
      // Leaves the phrase loop, so a line counts once even if it holds several phrases.
      break;
    }
    return true;
  });
  // Each group only as far as the string still has room.
  for (const auto& [n, c] : {std::pair{delivered, '+'}, {deleted, 'D'}, {errors, 'E'}, {undetermined, '?'}})
    out.state.append(std::min(n, kDeliveryStateMax - out.state.size()), c);
  return out;
}

// Reads records of the form text[list] from the end, so they come out last first: "a[1]\r\nb[2]"
// gives b with 2, then a with 1. A bracket pair is closed by the nearest "[" before it, so an
// earlier "[" stays in the text part.
std::vector<TUpdList> ReadUpdateList(std::string_view text) {
  std::vector<TUpdList> list;
  size_t end = text.size();  // the part still to read is [0, end)
  while (end > 0) {
    const size_t close = text.rfind(']', end - 1);
    if (close == std::string_view::npos || close == 0) break;
    const size_t open = text.rfind('[', close - 1);
    if (open == std::string_view::npos) break;
    // With open at 0 the subtraction would wrap round and search the whole text, hence the test.
    const size_t previous = open == 0 ? std::string_view::npos : text.rfind(']', open - 1);
    size_t start = 0;
    if (previous != std::string_view::npos) {
      // Past the bracket and the line end that separates the records.
      start = previous + 1;
      while (start < open && (text[start] == '\r' || text[start] == '\n')) ++start;
    }
    list.push_back({std::string(text.substr(start, open - start)), std::string(text.substr(open + 1, close - open - 1))});
    if (previous == std::string_view::npos) break;
    // Keeps the previous "]" inside the remaining part, where the next round needs it as its
    // closing bracket.
    end = previous + 1;
  }
  return list;
}

std::optional<std::string> RegTemplateToIni(std::string_view bytes) {
  // Only text that starts with the little-endian UTF-16 mark FF FE is accepted.
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xFE)
    return std::nullopt;
  // The UTF-16 units after the mark, split into lines of at most
  // kRegLineMax units, each keeping its own line feed.
  std::vector<std::u16string> lines(1);
  // Takes two bytes at a time, low byte first; an odd byte at the end is dropped.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (lines.back().size() >= kRegLineMax) lines.emplace_back();
    lines.back().push_back(unit);
    if (unit == u'\n') lines.emplace_back();
  }
  if (lines.back().empty()) lines.pop_back();
  std::string out;
  bool kept = false;
  for (size_t n = 1; n < lines.size(); ++n) {  // the header line is skipped
    std::string utf8;
    // Units are converted one at a time, so a character stored as a surrogate pair comes out as
    // two question marks.
    for (char16_t unit : lines[n]) {
      char buf[4];
      // A lone surrogate half has no 8-bit form.
      const int len = unit >= 0xD800 && unit <= 0xDFFF ? 0 : WideCharToUtf8(buf, unit, sizeof buf);
      if (len > 0)
        utf8.append(buf, static_cast<size_t>(len));
      else
        utf8.push_back('?');
    }
    std::string line = Utf8ToCodePage(utf8, kCodePageClient);
    const size_t hive = line.find("HKEY_CURRENT_USER");
    // sizeof counts the literal's terminator, giving 18: the 17 letters of the hive name and the
    // backslash after it. "[HKEY_CURRENT_USER\Software\X]" becomes "[Software\X]". The min covers
    // a line that ends with the name.
    if (hive != std::string::npos) line.erase(hive, std::min(line.size() - hive, sizeof "HKEY_CURRENT_USER"));
    if (!line.empty() && line[0] == '\r') continue;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.resize(line.size() - 2);
    std::erase(line, '"');
    out += line;
    out += "\r\n";
    kept = true;
  }
  // A template with nothing but a header or blank lines gives the same result as one without the
  // mark.
  if (!kept) return std::nullopt;
  return out;
}

std::vector<TRegSection> ReadRegSections(std::string_view ini_text) {
  const platform::IniDocument doc = platform::IniDocument::parse(ini_text);
  std::vector<TRegSection> out;
  for (const std::string& section : doc.sections()) {
    TRegSection s{section, doc.entries(section)};
    out.push_back(std::move(s));
  }
  return out;
}

// Accepts the settings key itself and keys below it, without regard to ASCII case or closing
// backslashes.
bool InsideSettingsKey(std::string_view path) {
  std::string_view key = common::kSettingsKey;
  key.remove_suffix(1);  // without its closing "\"
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.size() < key.size() || !EqualFolded(path.substr(0, key.size()), key)) return false;
  if (path.size() == key.size()) return true;
  // Below the key: a separator, then a non-empty name without "." parts.
  std::string_view rest = path.substr(key.size());
  // Without this test a sibling key whose name merely begins with the settings key's name would
  // pass.
  if (rest[0] != '\\') return false;
  rest.remove_prefix(1);
  while (!rest.empty()) {
    const size_t sep = rest.find('\\');
    const std::string_view part = rest.substr(0, sep);
    if (part.empty() || part == "." || part == "..") return false;
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return true;
}

// The whole name must match, in any ASCII case, so "Values" is not covered by "Value".
bool SecretRegValue(std::string_view name) {
  return EqualFolded(name, "ProxyPWD") || EqualFolded(name, "Value") || EqualFolded(name, "ValueHash");
}

bool SealedRegValue(std::string_view name) { return EqualFolded(name, "ProxyPWD"); }

std::string BackupFolder(const std::string& app_dir, int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  char day[40];
  std::snprintf(day, sizeof day, "%04d%02d%02d", (tm.tm_year + 1900) % 10000, tm.tm_mon + 1, tm.tm_mday);
  return app_dir + "backup\\" + day + "\\";
}

// Copies the new file beside the target first and then swaps by renaming, so a failed copy leaves
// the target untouched. The old file ends up in backup_dir, which must be on the same file system,
// since rename cannot move between two.
TReplaceResult ReplaceProgramFile(const fs::path& fresh, const fs::path& target, const fs::path& backup_dir) {
  const auto failed = [](const std::error_code& ec) {
    return TReplaceResult{false, WinErrorOr300(ec.value())};
  };
  std::error_code ec;
  const fs::path staged = target.parent_path() / ("." + target.filename().string() + ".update");
  if (unsigned code = CopyFileReplacing(fresh, staged)) return {false, code};
  const bool had = fs::exists(fs::symlink_status(target, ec));
  // Read before the target is moved away: the new file takes over its permission bits, or 0755 if
  // there was none.
  const fs::perms mode = had ? fs::status(target, ec).permissions() : fs::perms(0755);
  fs::permissions(staged, mode & fs::perms(0777), ec);
  const auto drop_staged = [&] {
    // A separate error code keeps the clean-up from overwriting the one about to be returned.
    std::error_code ignored;
    fs::remove(staged, ignored);
  };
  fs::create_directories(backup_dir, ec);
  if (ec) {
    drop_staged();
    return failed(ec);
  }
  const fs::path kept = backup_dir / target.filename();
  if (had) {
    fs::rename(target, kept, ec);
    if (ec) {
      drop_staged();
      return failed(ec);
    }
  }
  fs::rename(staged, target, ec);
  if (ec) {
    std::error_code back;
    // The target's place is empty at this point, so the old file is moved back before the failure
    // is reported.
    if (had) fs::rename(kept, target, back);
    drop_staged();
    return failed(ec);
  }
  return {true, 0};
}

// A record is a "[dn]" line and five "name=value" lines. Values are taken by position, whatever
// their names, and only the first two are kept.
TBookReply ReadBookReply(std::string_view text) {
  TBookReply reply;
  std::string_view trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
    trimmed.remove_suffix(1);
  if (trimmed == kEmptyBookText) {
    reply.empty = true;
    return reply;
  }
  std::vector<std::string_view> lines;
  ForEachLine(text, [&](std::string_view l) {
    lines.push_back(l);
    return true;
  });
  size_t i = 0;
  while (i < lines.size()) {
    if (IsBlank(lines[i])) {
      ++i;
      continue;
    }
    std::string_view dn = lines[i++];
    if (!dn.empty() && dn.front() == '[') dn.remove_prefix(1);
    // Searches from the end, so a "]" inside the DN stays part of it.
    const size_t close = dn.rfind(']');
    if (close != std::string_view::npos) dn = dn.substr(0, close);
    std::vector<std::string_view> values;
    while (values.size() < 5 && i < lines.size()) {
      const size_t eq = lines[i].find('=');
      if (eq == std::string_view::npos) break;
      // Cuts at the first "=", so a value may contain further ones.
      values.push_back(lines[i++].substr(eq + 1));
    }
    if (values.size() < 5) break;  // a record cut short ends the reading
    if (!dn.empty()) reply.records.push_back({std::string(dn), std::string(values[0]), std::string(values[1])});
    // Whatever follows the fifth value, up to the next header.
    while (i < lines.size() && (lines[i].empty() || lines[i].front() != '[')) ++i;
  }
  return reply;
}

// Marks the book against the reply through state: 0 for entries found in it, 1 for new ones, and 2
// for those it does not name. noted is the size of the book before the merge.
TBookMerge MergeBookReply(TAddressBook& book, const std::vector<TBookRecord>& records) {
  TBookMerge merge;
  merge.noted = static_cast<int>(book.addressees.size());
  for (auto& a : book.addressees) {
    a->state = 2;
    // Stored DNs lose their closing semicolon here and reply DNs below, so a plain comparison is
    // enough. The copy is built before the assignment, because the view points into the string
    // being replaced.
    a->dn = std::string(DropOneSemicolon(a->dn));
  }
  for (const TBookRecord& r : records) {
    const std::string_view dn = DropOneSemicolon(r.dn);
    bool matched = false;
    // Goes on after a match, so several entries with the same DN are all updated while known rises
    // by one.
    for (auto& a : book.addressees) {
      if (a->dn != dn) continue;
      if (a->name != r.name) a->name = r.name;
      if (a->info != r.info) a->info = r.info;
      a->state = 0;
      matched = true;
    }
    if (matched) {
      ++merge.known;
      continue;
    }
    auto entry = std::make_unique<TAddrBook>();
    entry->name = r.name;
    entry->dn = std::string(dn);
    entry->info = r.info;
    entry->state = 1;
    entry->id = -1;
    book.addressees.push_back(std::move(entry));
    ++merge.fresh;
  }
  return merge;
}
