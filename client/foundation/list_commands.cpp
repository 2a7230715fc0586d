/*
 * Carries out the main window's list commands on the message database, and holds the sort and size
 * texts for listings. The commands that mark, sign or look up messages first check Ready(), then
 * clear the idle flag, take the tree's lock and open a database; scope guards undo the flag and
 * the lock on every return. Marking changes the record in memory together with the table row of
 * the same id, so the list can be repainted without reading the database again. The connection and
 * the lock belong to the tree's services, and either may be null.
 */
#include "foundation/list_commands.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <variant>

#include "foundation/db_lock.h"
#include "foundation/dn_helpers.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "foundation/tree_rows.h"
#include "platform/clock.h"
#include "platform/pump.h"

namespace {

constexpr char kMainDb[] = "data\\db_pelmora.qdb";

// Clears DbIdle for a command and sets it again at its end.
class BusyDb {
 public:
  // The destructor sets the flag to true whatever it was before, so two of these must not be
  // nested: the inner one would report idle while the outer command still runs.
  explicit BusyDb(IStoreWindow& window) : window_(window) { window_.SetDbIdle(false); }
  ~BusyDb() { window_.SetDbIdle(true); }
  BusyDb(const BusyDb&) = delete;
  BusyDb& operator=(const BusyDb&) = delete;

 private:
  IStoreWindow& window_;
};

// Holds the tree's database lock, when it has one, for a scope.
class LockOf {
 public:
  // The pointer is kept, so the unlock goes to the same lock that was taken, also when the scope
  // is left by a return or an exception.
  explicit LockOf(TVectorTree& tree) : lock_(tree.services.lock) {
    if (lock_) lock_->LockDB();
  }
  ~LockOf() {
    if (lock_) lock_->UnlockDB();
  }
  LockOf(const LockOf&) = delete;
  LockOf& operator=(const LockOf&) = delete;

 private:
  TDbLock* lock_;
};

// n / d rounded to two places, a half to the even neighbour, in hundredths.
uint64_t Hundredths(uint64_t n, uint64_t d) {
  // d must not be 0. For 1152 / 1024 whole is 1 and rest 128; 12800 / 1024 gives h = 12 with 512
  // left, exactly half, and as 12 is even the result stays 112.
  const uint64_t whole = n / d, rest = n % d;
  const unsigned __int128 scaled = static_cast<unsigned __int128>(rest) * 100;
  uint64_t h = static_cast<uint64_t>(scaled / d);
  const unsigned __int128 left = scaled % d;
  // h may reach 100 here, and the sum below carries it: 2047 / 1024 gives 99 with 924 left, so h
  // becomes 100 and the result 200.
  if (left * 2 > d || (left * 2 == d && (h & 1))) ++h;
  return whole * 100 + h;
}

// One key of a listing row: a text (upper-cased) or a number.
using SortKey = std::variant<std::string, int64_t>;

int Compare(const SortKey& a, const SortKey& b) {
  // Both keys must hold the same alternative, since std::get throws on the other one.
  if (const auto* x = std::get_if<int64_t>(&a)) {
    const int64_t y = std::get<int64_t>(b);
    return *x < y ? -1 : *x > y ? 1 : 0;
  }
  // char_traits<char> compares bytes as unsigned, so Cyrillic letters sort
  // after Latin ones.
  const int c = std::get<std::string>(a).compare(std::get<std::string>(b));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

std::string AttachmentSizeText(double size, int size_view, char decimal_point) {
  // Truncated to whole bytes first; a negative size from a damaged row
  // keeps its sign.
  const double whole = size < 0 ? -size : size;
  // Converting a double outside the range of uint64_t is undefined, so values from 1.8e19 up, a
  // little below 2^64, are replaced by the maximum.
  const uint64_t bytes = whole >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(whole);
  // Needs at least one whole byte: -0.5 is cut to 0 and gets no minus.
  const std::string sign = size <= -1 ? "-" : "";
  if (size_view != 1 && size_view != 2) return sign + std::to_string(bytes) + " б";
  const uint64_t h = Hundredths(bytes, size_view == 1 ? 1024 : 1048576);
  std::string text = std::to_string(h / 100);
  if (h % 100) {
    char frac[4];
    std::snprintf(frac, sizeof frac, "%02u", static_cast<unsigned>(h % 100));
    std::string f = frac;
    // h % 100 is 1 to 99 here, so at most one zero goes: 1536 bytes give h = 150, the digits 50
    // and the text 1,5.
    if (f.back() == '0') f.pop_back();
    text += decimal_point;
    text += f;
  }
  // A size that rounds to zero loses its sign: -5 bytes in kilobytes are written as plain 0.
  return (h ? sign : std::string()) + text + (size_view == 1 ? " Кб" : " Мб");
}

char LocaleDecimalPoint() {
  const std::lconv* conv = std::localeconv();
  return conv && conv->decimal_point && conv->decimal_point[0] ? conv->decimal_point[0] : '.';
}

void SwapListRecords(THomeList& list, int a, int b) {
  if (a == b || a < 0 || b < 0 || static_cast<size_t>(a) >= list.size() || static_cast<size_t>(b) >= list.size())
    return;
  std::swap(list[static_cast<size_t>(a)], list[static_cast<size_t>(b)]);
}

void SortMessageList(THomeList& list, const IListColumns& columns, int direction, int tag, int first, int last) {
  // For an empty list last becomes -1, and the check below returns.
  first = std::max(first, 0);
  last = std::min(last, static_cast<int>(list.size()) - 1);
  if (first >= last) return;
  std::string caption;
  for (int c = 0; c < columns.ColumnCount(); ++c)
    if (columns.ColumnTag(c) == tag) {
      // The first column with the tag wins. Without one the caption stays empty, and every record
      // gets the same empty key.
      caption = columns.ColumnCaption(c);
      break;
    }
  auto key = [&caption](const THomeTbl& row) -> SortKey {
    if (caption == "Имя сообщения") return tree_rows::UpperAnsi(row.name);
    if (caption == "От кого") return tree_rows::UpperAnsi(DNShortName(row.sender));
    if (caption == "Тема") return tree_rows::UpperAnsi(row.subject);
    if (caption == "Размер") return static_cast<int64_t>(row.size);
    if (caption == "Дата отправки") return static_cast<int64_t>(row.sendDate);
    return std::string();
  };
  // Keys are made once per row; the sort itself is an introsort, so sorted
  // or equal input neither degrades nor recurses as deep as the list.
  std::vector<std::pair<SortKey, std::unique_ptr<THomeTbl>>> rows;
  rows.reserve(static_cast<size_t>(last - first + 1));
  for (int i = first; i <= last; ++i) {
    auto& row = list[static_cast<size_t>(i)];
    // std::move is only a cast here; the slot gives up its record inside emplace_back, after the
    // key has been computed from it.
    rows.emplace_back(row ? key(*row) : SortKey(std::string()), std::move(row));
  }
  const bool descending = direction != 0;
  // Equal keys must give false in both directions, as std::sort requires a strict order;
  // descending therefore tests c > 0 instead of negating the ascending result.
  std::sort(rows.begin(), rows.end(), [descending](const auto& a, const auto& b) {
    const int c = Compare(a.first, b.first);
    return descending ? c > 0 : c < 0;
  });
  for (size_t i = 0; i < rows.size(); ++i) list[static_cast<size_t>(first) + i] = std::move(rows[i].second);
}

TListCommands::TListCommands(TVectorTree& tree, IStoreWindow& window, IListCommandsWindow& list, IStorePrompter& prompter)
    : tree_(tree), window_(window), list_(list), prompter_(prompter) {}

std::string TListCommands::ShownDb() {
  TVectorTreeStruct* node = window_.ShownFolder();
  return node && !node->dbName.empty() ? node->dbName : std::string(kMainDb);
}

// A row number is the index of its record in the folder's messages; numbers outside that range are
// dropped. The folder still owns the records, so the pointers hold only as long as it keeps them.
std::vector<std::pair<int, TRecord*>> TListCommands::SelectedRecords() {
  std::vector<std::pair<int, TRecord*>> selected;
  if (TVectorTreeStruct* node = window_.ShownFolder())
    for (int row : window_.SelectedRows())
      if (row >= 0 && static_cast<size_t>(row) < node->messages.size())
        selected.emplace_back(row, node->messages[static_cast<size_t>(row)].get());
  return selected;
}

void TListCommands::MarkRead(int value) {
  if (!window_.Ready()) return;
  BusyDb busy(window_);
  const auto selected = SelectedRecords();
  if (selected.empty()) return;
  LogMessage(false, 'I', 64, value ? "MarkRead()" : "MarkUn()");
  {
    // The inner scope ends the lock before the list and the tree are repainted.
    LockOf guard(tree_);
    Tsqlite* db = tree_.services.sqlite;
    // A message of an archive folder is a row of the archive's database.
    if (db) db->Open(ShownDb());
    if (db && db->Db) {
      for (auto [row, record] : selected) {
        // Reached only with an open database, so a failed open leaves the record as it was.
        record->read = static_cast<uint32_t>(value);
        db->Exec("update msgs_tbl set read=? where id=?", {value, record->id});
        if (!value) list_.RepaintListRow(row);
      }
    }
    if (db) db->Close();
  }
  // Marking as read repaints everything once, even when the database did not open; marking as
  // unread has repainted its rows one by one above.
  if (value) {
    list_.RepaintList();
    window_.RepaintTree();
  }
}

void TListCommands::MarkArch(int value) {
  if (!window_.Ready()) return;
  BusyDb busy(window_);
  const auto selected = SelectedRecords();
  if (selected.empty()) return;
  LogMessage(false, 'I', 64, value ? "MarkNotArch()" : "MarkArch()");
  LockOf guard(tree_);
  // Declared after the guard and so destroyed before it: the connection ends while the lock is
  // still held.
  Tsqlite db(ShownDb());  // a connection of its own
  if (!db.Db) return;
  for (auto [row, record] : selected) {
    record->narch = value;
    db.Exec("update msgs_tbl set narch=? where id=?", {value, record->id});
    list_.RepaintListRow(row);
  }
}

int32_t TListCommands::SetSign(uint32_t id, uint32_t state) {
  // A busy main window: no waiting (the flag is cleared by the very runs
  // that would have to end first), nothing stored.
  if (!window_.Ready()) return 0;
  BusyDb busy(window_);
  int32_t result = 0;
  LogMessage(false, 'I', 64, "SetSign()");
  LockOf guard(tree_);
  Tsqlite* db = tree_.services.sqlite;
  try {
    // The main database, whatever folder is shown.
    if (db) db->Open(kMainDb);
    if (db && db->Db) {
      result = static_cast<int32_t>(platform::now_seconds());
      db->Exec("update msgs_tbl set sign=? where id=?", {state, id});
    }
  } catch (...) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::SetSign()", "[ERROR]");
  }
  // Comes after the catch block, so the shared connection is closed under the lock whether or not
  // a statement threw.
  if (db) db->Close();
  return result;
}

void TListCommands::GetInfo(uint32_t id, std::vector<std::string>* names) {
  if (!window_.Ready()) return;
  BusyDb busy(window_);
  LogMessage(false, 'I', 64, "GetInfo()");
  LockOf guard(tree_);
  Tsqlite* db = tree_.services.sqlite;
  try {
    if (db) db->Open(ShownDb());
    if (db && db->Db) {
      sqlite3_stmt* stmt = nullptr;
      if (names) {
        db->Prepare(stmt, "select fname from files_tbl where parentid=?", {id});
        while (stmt && db->Step(stmt) == SQLITE_ROW) names->push_back(db->ColumnText(stmt, 0));
        db->Finalize(stmt);
      } else {
        list_.BeginAttachmentUpdate();
        window_.ClearAttachments();
        // The list has just been cleared, so with no or several rows selected it stays empty.
        if (window_.SelectedRows().size() == 1) {
          const int view = PReg ? PReg->SizeView : 0;
          const char point = LocaleDecimalPoint();
          db->Prepare(stmt, "select fname, fsize from files_tbl where parentid=?", {id});
          for (int n = 1; stmt && db->Step(stmt) == SQLITE_ROW; ++n) {
            const std::string name = db->ColumnText(stmt, 0);
            // Called for each row found, so a message without attachments shows no headers.
            list_.ShowAttachmentHeaders();
            list_.AddAttachment(std::to_string(n), name,
                                AttachmentSizeText(db->sqlite3_column_double(stmt, 1), view, point),
                                list_.GetIconIndex(name));
          }
          db->Finalize(stmt);
        }
        list_.EndAttachmentUpdate();
      }
    }
  } catch (...) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::GetInfo()", "[ERROR]");
  }
  if (db) db->Close();
}

void TListCommands::N47Click() {
  if (window_.ArchRunning()) {
    prompter_.ShowMessage("Запущен процесс архивации, операция невозможна.");
    return;
  }
  // Pack may return at once when the window is busy; the page and the controls are put back in
  // either case.
  EnableMainControls(false);
  window_.SetPage(1);
  list_.StopAutoSendTimer();
  LogMessage(false, 'D', 64, "N47 Остановка таймера 1");
  Pack();
  window_.SetPage(0);
  EnableMainControls(true);
}

void TListCommands::Pack() {
  // Busy: nothing to release either, as no lock was taken here.
  if (!window_.Ready()) return;
  WriteLogPane(&window_, clBlack, kLogPaneRegular, "Подождите, идет упаковка таблиц базы данных");
  platform::pump();
  const std::string work = PReg ? PReg->workDir : std::string();
  // With an empty workDir the path would be relative to the current directory, so nothing is
  // cleared then. This step needs no database.
  if (!work.empty()) ClearDir(work + "data\\files\\temp\\");
  LogMessage(false, 'I', 64, "Pack()");
  {
    LockOf guard(tree_);
    Tsqlite* db = tree_.services.sqlite;
    if (db) db->Open(kMainDb);
    if (db && db->Db) {
      db->Vacuum();
      db->Reindex();
    }
    if (db) db->Close();
  }
  WriteLogPane(&window_, clBlack, kLogPaneRegular, "Упаковка завершена");
  platform::pump();
}

void TListCommands::Timer6Timer() {
  LogMessage(false, 'I', 64, "Timer Lock");
  // No scope guard here: the hold outlasts this call, and Timer5Timer gives it back.
  if (tree_.services.lock) tree_.services.lock->LockDB();
}

void TListCommands::Timer5Timer() {
  LogMessage(false, 'I', 64, "Timer Unlock");
  if (tree_.services.lock) tree_.services.lock->UnlockDB();
}
