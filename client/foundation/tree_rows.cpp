/*
 * Turns rows of the message database into TRecord objects and holds the text and query helpers
 * this takes. ReadRecord fills a record from one message row; ReadChildRows then goes over a
 * folder's finished records and adds confirmation times, recipients and signature flags by
 * matching message ids. Recipient rows pass through the upper-casing table and a TSenderRows
 * comparison, so that the sender's own row is dropped. The table is built on first use and shared
 * from then on. CountOf and ReadChildRows finalize the statements they open, while FirstWith
 * leaves its statement to the caller.
 */
#include "foundation/tree_rows.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <utility>

#include "foundation/code_pages.h"
#include "foundation/dn_helpers.h"
#include "foundation/logger.h"
#include "platform/clock.h"
#include "platform/pump.h"

namespace tree_rows {
namespace {

constexpr char kSignatureFile[] = "PKCS7_MESSAGE_SIGNATURE.SGN";

// Upper-case partner of a lower-case letter, as code points.
char16_t UpperOf(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0x0430 && c <= 0x044F) return static_cast<char16_t>(c - 0x20);
  // These letters stand 0x50 above their upper-case partners, not 0x20: U+0451 (ё) gives U+0401
  // (Ё).
  if (c >= 0x0450 && c <= 0x045F) return static_cast<char16_t>(c - 0x50);
  // Cyrillic supplement: pairs of upper (even) and lower (odd) letters.
  if ((c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) || (c >= 0x04D0 && c <= 0x04FF))
    return (c & 1) ? static_cast<char16_t>(c - 1) : c;
  // Here the upper-case letter is the odd one, so an even code steps down: U+04C2 gives U+04C1.
  if (c >= 0x04C1 && c <= 0x04CE) return (c & 1) ? c : static_cast<char16_t>(c - 1);
  return c;
}

const std::array<unsigned char, 256>& UpperTable() {
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t{};
    std::unordered_map<char16_t, unsigned char> byte_of;
    // Counting down lets the lowest byte win where several bytes map to one code point, since a
    // later write replaces the earlier one.
    for (int b = 255; b >= 0; --b) byte_of[CodePageChar(static_cast<unsigned char>(b), kCodePageClient)] =
        static_cast<unsigned char>(b);
    for (int b = 0; b < 256; ++b) {
      t[b] = static_cast<unsigned char>(b);
      auto it = byte_of.find(UpperOf(CodePageChar(static_cast<unsigned char>(b), kCodePageClient)));
      // A byte keeps its own value when the code page lacks the upper-case letter. In
      // Windows-1251, 0xB8 (ё) goes through U+0451 and U+0401 to 0xA8 (Ё).
      if (it != byte_of.end()) t[b] = it->second;
    }
    return t;
  }();
  return table;
}

template <size_t... I>
void FirstN(Tsqlite& db, sqlite3_stmt*& slot, const std::string& sql, const std::vector<SqlValue>& v,
            std::index_sequence<I...>) {
  db.First(slot, sql, {v[I]...});
}

// Matches the run-time length to a compile-time one by counting N up from 0: three values pass N =
// 0, 1 and 2 and are bound at 3. Instantiation ends at 16; a longer list runs nothing and leaves
// slot null, which CountOf reports as failure.
template <size_t N = 0>
void FirstDispatch(Tsqlite& db, sqlite3_stmt*& slot, const std::string& sql, const std::vector<SqlValue>& v) {
  if (v.size() == N)
    FirstN(db, slot, sql, v, std::make_index_sequence<N>{});
  else if constexpr (N < 16)
    FirstDispatch<N + 1>(db, slot, sql, v);
  else
    slot = nullptr;
}

// Runs a statement over (parentid, value) rows of one folder's messages and
// hands each row to the record with that id.
template <typename F>
void ForEachChildRow(Tsqlite& db, const std::string& sql, uint32_t folder_id,
                     const std::unordered_map<uint32_t, std::vector<TRecord*>>& by_id, F each) {
  sqlite3_stmt* stmt = nullptr;
  db.First(stmt, sql, {folder_id});
  while (stmt && db.Step(stmt) == SQLITE_ROW) {
    auto it = by_id.find(static_cast<uint32_t>(db.sqlite3_column_int(stmt, 0)));
    // The query covers the whole folder, while the node may hold only some of its messages, such
    // as one page.
    if (it == by_id.end()) continue;
    for (TRecord* record : it->second) each(*record, stmt);
  }
  db.Finalize(stmt);
}

void LogTiming(const ITreeSettings& settings, const char* what, int64_t start) {
  if (settings.Debug())
    LogMessage(false, 'D', 128, "[DEBUG] %s, Time=[%s]", what, FormatElapsed(platform::tick_millis() - start).c_str());
}

}  // namespace

// A ";"-separated list of decimal numbers; the first part is always taken,
// a later empty part is skipped. wide: a part of 4 characters or more is 150.
std::vector<int32_t> ReadColumnList(const std::string& text, bool widths) {
  std::vector<int32_t> out;
  if (text.empty()) return out;
  size_t start = 0;
  for (bool first = true;; first = false) {
    size_t end = text.find(';', start);
    std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // ";5" gives 0 and 5, because strtol turns the empty first part into 0, while "12;;3;" gives
    // 12 and 3.
    if (first || !part.empty()) {
      if (widths && part.size() >= 4)
        out.push_back(150);
      else
        out.push_back(static_cast<int32_t>(std::strtol(part.c_str(), nullptr, 10)));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string UpperAnsi(std::string text) {
  const auto& table = UpperTable();
  for (char& c : text) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
  return text;
}

TSenderRows::TSenderRows(std::string_view sender) : canonical_(UpperAnsi(OrderDN(sender))) {
  // The canonical form keeps every value as written, so a row that names
  // the sender holds the last of them (the common name) as it stands.
  std::string_view tail = canonical_;
  while (!tail.empty() && tail.back() == ';') tail.remove_suffix(1);
  // A canonical form ending in "CN=IVANOV;" leaves "IVANOV" here. Without any "=" last_value_
  // stays empty and IsSenderUpper goes straight to the full comparison.
  if (const size_t eq = tail.rfind('='); eq != std::string_view::npos) last_value_ = tail.substr(eq + 1);
}

bool TSenderRows::IsSender(std::string_view recipient) const {
  return !canonical_.empty() && IsSenderUpper(UpperAnsi(std::string(recipient)));
}

bool TSenderRows::IsSenderUpper(std::string_view upper) const {
  if (canonical_.empty()) return false;
  // The substring test is cheap and can only rule a row out; a row that contains the value must
  // still match as a whole below.
  if (!last_value_.empty() && upper.find(last_value_) == std::string_view::npos) return false;
  return UpperAnsi(OrderDN(upper)) == canonical_;
}

bool IsSenderRow(std::string_view recipient, std::string_view sender) {
  return TSenderRows(sender).IsSender(recipient);
}

std::vector<std::string> RecipientsWithoutSender(const std::vector<std::string>& recipients,
                                                 std::string_view sender) {
  // The sender is brought to canonical form once for the whole list. Kept recipients retain their
  // order and letter case, unlike those stored by ReadChildRows.
  const TSenderRows rows(sender);
  std::vector<std::string> kept;
  kept.reserve(recipients.size());
  for (const std::string& r : recipients)
    if (!rows.IsSender(r)) kept.push_back(r);
  return kept;
}

void FirstWith(Tsqlite& db, sqlite3_stmt*& slot, const std::string& sql, const std::vector<SqlValue>& values) {
  FirstDispatch(db, slot, sql, values);
}

bool CountOf(Tsqlite& db, const std::string& sql, const std::vector<SqlValue>& values, int32_t& out) {
  sqlite3_stmt* stmt = nullptr;
  FirstWith(db, stmt, sql, values);
  bool ok = stmt && db.Step(stmt) == SQLITE_ROW;
  if (ok) out = db.sqlite3_column_int(stmt, 0);
  db.Finalize(stmt);
  return ok;
}

// Columns are read by position, so the numbers here and the order of kMessageColumns must change
// together. stmt must stand on a row; it is neither stepped nor finalized here.
std::unique_ptr<TRecord> ReadRecord(Tsqlite& db, sqlite3_stmt* stmt) {
  auto r = std::make_unique<TRecord>();
  r->id = static_cast<uint32_t>(db.sqlite3_column_int(stmt, 0));
  r->referens = CutText(db.ColumnText(stmt, 1), TRecord::kReferensMax);
  // Built after the cut, so the name has at most 32 + 4 = 36 bytes; an empty referens gives no
  // name rather than a bare ".cms".
  if (!r->referens.empty()) r->fileName = r->referens + ".cms";
  // Converted before the cut, so the limit of 99 counts bytes of the client code page and no UTF-8
  // sequence is split.
  r->sender = CutText(Utf8ToCodePage(db.ColumnText(stmt, 2), kCodePageClient), TRecord::kSenderMax);
  r->size = db.sqlite3_column_double(stmt, 3);
  r->daterecv = db.sqlite3_column_int(stmt, 4);
  r->datesend = db.sqlite3_column_int(stmt, 5);
  r->datecreate = db.sqlite3_column_int(stmt, 6);
  r->subject = Utf8ToCodePage(db.ColumnText(stmt, 7), kCodePageClient);
  r->read = static_cast<uint32_t>(db.sqlite3_column_int(stmt, 8));
  r->af = db.sqlite3_column_int(stmt, 9);
  r->dsk = db.sqlite3_column_int(stmt, 10);
  r->boardName = CutText(db.ColumnText(stmt, 11), TRecord::kPathMax);
  r->sign = static_cast<uint32_t>(db.sqlite3_column_int(stmt, 12));
  r->statusQuery = db.ColumnText(stmt, 13);
  r->packageName = CutText(db.ColumnText(stmt, 14), TRecord::kPathMax);
  r->narch = db.sqlite3_column_int(stmt, 15);
  return r;
}

bool IsHiddenConfirmation(const TRecord& record, const ITreeSettings& settings) {
  return record.subject == "#confirmation#" && !settings.ShowC();
}

void SplashStep() {
  IStartupSplash* splash = StartupSplash();
  if (!splash) return;
  // The position stops at the maximum, so further records leave a full count as it is.
  if (splash->Position() < splash->Maximum()) splash->SetPosition(splash->Position() + 1);
  splash->SetCountLabel(std::to_string(splash->Position()) + "  " + std::to_string(splash->Maximum()));
  platform::pump();
}

// Meant to run once on freshly read records: rows are appended to confirmations and recipients
// without clearing them first. node.messages must not change meanwhile, since by_id holds plain
// pointers to its records.
void ReadChildRows(Tsqlite& db, TVectorTreeStruct& node, const ITreeSettings& settings) {
  std::unordered_map<uint32_t, std::vector<TRecord*>> by_id;
  by_id.reserve(node.messages.size());
  for (auto& record : node.messages) by_id[record->id].push_back(record.get());

  // Each reads the rows of this folder's messages in row order, so every
  // record sees its rows in the order they were written.
  int64_t start = platform::tick_millis();
  ForEachChildRow(db,
                  "select conf_tbl.parentid, conf_tbl.confdate from conf_tbl, msgs_tbl where "
                  "conf_tbl.parentid=msgs_tbl.id and msgs_tbl.parentid=? order by conf_tbl.id",
                  node.id, by_id, [&db](TRecord& r, sqlite3_stmt* s) {
                    r.confirmations.push_back(db.sqlite3_column_int(s, 1));
                  });
  LogTiming(settings, "conf", start);

  start = platform::tick_millis();
  // A message's rows follow each other: its sender is brought to
  // canonical form once for them.
  const TRecord* last = nullptr;
  // Empty until the first row, where last is still null and differs from any record, so the sender
  // is set before it is used. Messages whose rows alternate would only rebuild it more often.
  std::optional<TSenderRows> sender;
  ForEachChildRow(db,
                  "select rcp_tbl.parentid, rcp_tbl.rcpname from rcp_tbl, msgs_tbl where "
                  "rcp_tbl.parentid=msgs_tbl.id and msgs_tbl.parentid=? order by rcp_tbl.id",
                  node.id, by_id, [&db, &last, &sender](TRecord& r, sqlite3_stmt* s) {
                    if (last != &r) sender.emplace(r.sender);
                    last = &r;
                    std::string name = UpperAnsi(db.ColumnText(s, 1));
                    if (!sender->IsSenderUpper(name)) r.recipients.push_back(std::move(name));
                  });
  LogTiming(settings, "rcp", start);

  start = platform::tick_millis();
  // No row order is needed here: a second matching row sets the same flag again, and records
  // without a row keep their 0.
  sqlite3_stmt* stmt = nullptr;
  db.First(stmt,
           "select files_tbl.parentid, files_tbl.id from files_tbl, msgs_tbl where files_tbl.parentid=msgs_tbl.id "
           "and msgs_tbl.parentid=? and files_tbl.fname=?",
           {node.id, kSignatureFile});
  while (stmt && db.Step(stmt) == SQLITE_ROW) {
    auto it = by_id.find(static_cast<uint32_t>(db.sqlite3_column_int(stmt, 0)));
    if (it != by_id.end())
      for (TRecord* r : it->second) r->hasSignature = 1;
  }
  db.Finalize(stmt);
  LogTiming(settings, "sign", start);
}

}  // namespace tree_rows
