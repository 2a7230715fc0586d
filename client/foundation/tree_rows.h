// Reading message rows into records: shared by the folder tree loader and
// the message list loading. Internal to the tree model.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/sqlite.h"
#include "foundation/vector_tree.h"

namespace tree_rows {

// The sixteen message columns, in this order, both readers select.
inline constexpr const char* kMessageColumns =
    "id, referens, send_from, size, daterecv, datesend, datecreate, comment, read, af, dsk, dsk_name, sign, streq, "
    "filename, narch";

// A record from columns 0..15 of the current row (listIndex and messageDir
// are the caller's).
std::unique_ptr<TRecord> ReadRecord(Tsqlite& db, sqlite3_stmt* stmt);

// True when the record is a stored delivery confirmation that is hidden.
bool IsHiddenConfirmation(const TRecord& record, const ITreeSettings& settings);

// The splash step after one record: advance, show the count, pump.
void SplashStep();

// Confirmation times, recipients (upper-cased) and signature flags of the
// node's records, read for the folder's messages only.
void ReadChildRows(Tsqlite& db, TVectorTreeStruct& node, const ITreeSettings& settings);

// folders_tbl.sortcolumn and wcolumn: ";"-separated decimal numbers; with
// widths, a part written with four or more characters is 150.
std::vector<int32_t> ReadColumnList(const std::string& text, bool widths);

// Windows-1251 upper-casing of the client's code page.
std::string UpperAnsi(std::string text);

// The envelope lists the sender too, so that she can open her own package;
// a recipient row that names the message's sender (canonical forms equal,
// letters compared without case) is not a recipient of the message. Rows
// stored before registration left the sender out are skipped by readers.
class TSenderRows {
 public:
  explicit TSenderRows(std::string_view sender);
  bool IsSender(std::string_view recipient) const;
  // The same for a row already upper-cased with UpperAnsi.
  bool IsSenderUpper(std::string_view upper_recipient) const;

 private:
  std::string canonical_;  // upper-cased; empty: no row names the sender
  std::string last_value_;  // upper-cased; a row without it is parsed no further
};
bool IsSenderRow(std::string_view recipient, std::string_view sender);
std::vector<std::string> RecipientsWithoutSender(const std::vector<std::string>& recipients,
                                                 std::string_view sender);

// Prepares a statement bound with a list of values of any length (the
// texts they view must outlive the call).
void FirstWith(Tsqlite& db, sqlite3_stmt*& slot, const std::string& sql, const std::vector<SqlValue>& values);

// "select count() ..." with its values; the count, or no change on failure.
bool CountOf(Tsqlite& db, const std::string& sql, const std::vector<SqlValue>& values, int32_t& out);

}  // namespace tree_rows
