/*
 * Turns the raw text of the archiver link and of clear-job files into plain values, and checks
 * names before a caller uses them as paths. Command text is cut by ReceivedArchText first, then
 * searched for command words and split into values by position. ParseClearJob walks its text
 * backwards through TakeLast and marks each record valid or not. Nothing here touches files or
 * keeps state.
 */
#include "exchange/arch_link_text.h"

#include <charconv>
#include <optional>

#include "common/archiver_link.h"
#include "foundation/message_path.h"
#include "platform/paths.h"

std::string_view ReceivedArchText(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  return bytes.substr(0, common::kArchCommandMax);
}

TArchCommands RecogniseArchCommands(std::string_view text) {
  auto has = [&](std::string_view word) { return text.find(word) != std::string_view::npos; };
  TArchCommands c;
  c.archDelete = has("arch:delete");
  c.archLoad = has("arch:load");
  c.archSync = has("arch:sync");
  c.archStart = has("arch:start");
  c.archEnd = has("arch:end");
  c.errorMessage = has("error_message");
  return c;
}

// Labels are not compared. In "arch:load\nname:a:b\nt:c\n" the LF is at 9, the colon at 14 and the
// next LF at 18, so first is "a:b"; the search resumes from 18 and gives "c".
TArchValues ArchCommandValues(std::string_view text) {
  TArchValues v;
  const size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return v;
  const size_t c1 = text.find(':', lf);
  if (c1 == std::string_view::npos) return v;
  const size_t e1 = text.find('\n', c1 + 1);
  v.first = std::string(text.substr(c1 + 1, e1 == std::string_view::npos ? std::string_view::npos : e1 - c1 - 1));
  if (e1 == std::string_view::npos) return v;
  const size_t c2 = text.find(':', e1);
  if (c2 == std::string_view::npos) return v;
  const size_t e2 = text.find('\n', c2 + 1);
  v.second = std::string(text.substr(c2 + 1, e2 == std::string_view::npos ? std::string_view::npos : e2 - c2 - 1));
  return v;
}

std::string ArchErrorText(std::string_view text) {
  const size_t colon = text.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(text.substr(colon + 1));
}

bool IsArchiveName(std::string_view name) { return platform::is_single_component(name); }

bool IsArchiveDbPath(std::string_view path) {
  static constexpr std::string_view kFolder = "\\data\\arch\\";
  static constexpr std::string_view kExt = ".qdb";
  // The folder takes 11 bytes and the extension 4, so 15 or fewer leave no name before ".qdb".
  // This also keeps the subtraction below from wrapping.
  if (path.size() <= kFolder.size() + kExt.size() || path.substr(0, kFolder.size()) != kFolder) return false;
  const std::string_view name = path.substr(kFolder.size());
  if (name.substr(name.size() - kExt.size()) != kExt) return false;
  return platform::is_single_component(name);
}

bool IsClearJobName(std::string_view name) {
  if (name.size() != 14 || name.substr(0, 6) != "jobv2_" || name.substr(10) != ".txt") return false;
  for (char c : name.substr(6, 4))
    if (c < '0' || c > '9') return false;
  return true;
}

namespace {

// Takes the line behind the last LF and ends the text before that LF (and
// before the CR of its CR LF pair). None when no LF is left.
std::optional<std::string_view> TakeLast(std::string_view& text) {
  const size_t lf = text.rfind('\n');
  if (lf == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(lf + 1);
  size_t end = lf;
  if (end > 0 && text[end - 1] == '\r') --end;
  text = text.substr(0, end);
  return line;
}

// The digit test comes first because from_chars would accept "-3" for a signed type. A value too
// large for T, such as 99999999999 for 32 bits, fails through r.ec.
template <typename T>
bool Decimal(std::string_view s, T& out) {
  if (s.empty() || s.size() > 20) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

std::vector<TClearJobRecord> ParseClearJob(std::string_view text) {
  std::vector<TClearJobRecord> records;
  // A record takes five lines, so there are never more than a fifth of
  // the file's LFs; the loop ends when no LF is left.
  while (text.find('\n') != std::string_view::npos) {
    const size_t before = text.size();
    std::string_view folder = *TakeLast(text);
    if (folder.empty()) continue;
    TClearJobRecord r;
    // One byte above the limit is kept, so an overlong name fails the size check below instead of
    // passing as a shortened one.
    r.folder = std::string(folder.substr(0, kClearJobFolderMax + 1));
    const auto referens = TakeLast(text);
    const auto date = referens ? TakeLast(text) : std::nullopt;
    const auto folder_id = date ? TakeLast(text) : std::nullopt;
    // Each step runs only if the one before found a line, so a present id means that all five
    // lines exist and the dereferences below are valid.
    const auto id = folder_id ? TakeLast(text) : std::nullopt;
    if (referens) r.referens = std::string(referens->substr(0, kClearJobReferensMax + 1));
    r.valid = id && Decimal(*id, r.id) && Decimal(*folder_id, r.folderId) && Decimal(*date, r.dateCreate) &&
              r.folder.size() <= kClearJobFolderMax && platform::is_single_component(r.folder) &&
              (r.referens.empty() || IsPathReferens(r.referens));
    records.push_back(std::move(r));
    if (!id || text.size() >= before) break;
  }
  return records;
}
