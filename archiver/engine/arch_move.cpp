/*
 * Walks a branch of the backup database and copies what qualifies into the archive. MoveAllToArch
 * builds one Walker and catches what it throws; Folders copies a folder's row, hands its messages
 * one at a time to Message, then calls itself for the sub-folders. For each message the checks
 * come first, then the clear-list entry, then the files into the container and last the database
 * rows, so a message whose files could not be packed leaves no message row. An ordinary error
 * returns false up the recursion, while an unusable container throws past it.
 */
#include "archiver/engine/arch_move.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "archiver/engine/arch_dat_sink.h"
#include "archiver/engine/arch_log.h"
#include "archiver/engine/arch_ui.h"
#include "archiver/engine/arch_ui_text.h"
#include "common/dat_container.h"
#include "foundation/code_pages.h"
#include "foundation/dn_helpers.h"
#include "foundation/message_path.h"
#include "foundation/sqlite.h"
#include "foundation/tree_rows.h"
#include "foundation/vector_tree.h"
#include "platform/paths.h"
#include "platform/pump.h"

namespace archiver {
namespace {

namespace fs = std::filesystem;

constexpr char kNoInfo[] = "Ошибка архивации. Невозможно получить информацию.";
constexpr char kConfirmationSubject[] = "#confirmation#";

// The whole walk ends with this text (a container that cannot be opened).
struct CriticalFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A column as stored: NULL stays NULL.
using Cell = std::optional<std::string>;

// SQLite gives a null pointer for NULL and a non-null one for an empty text, so testing the
// pointer keeps the two apart.
Cell TextCell(Tsqlite& db, sqlite3_stmt* stmt, int column) {
  if (!db.sqlite3_column_text(stmt, column)) return std::nullopt;
  return db.ColumnText(stmt, column);
}
SqlValue Bind(const Cell& cell) { return cell ? SqlValue(*cell) : SqlValue(nullptr); }
// Read through a double, which holds whole numbers exactly up to 2^53; a date such as 1767261600
// comes through unchanged.
long long Int64(Tsqlite& db, sqlite3_stmt* stmt, int column) {
  return static_cast<long long>(db.sqlite3_column_double(stmt, column));
}

struct FolderRow {
  uint32_t id = 0;
  std::string name;
  int havefiles = 0, treeid = 0, treestate = 0, imgid = 0, simgid = 0;
};

struct MessageRow {
  uint32_t id = 0;
  std::string referens;
  Cell send_from, comment;
  long long size = 0, daterecv = 0, datesend = 0, datecreate = 0;
  int read = 0, af = 0, prior = 0, sign = 0;
};

// Runs a fixed statement once; false when it could not be prepared or did
// not finish.
bool Run(Tsqlite& db, const std::string& sql, SqlValues values) {
  sqlite3_stmt* stmt = nullptr;
  db.First(stmt, sql, values);
  if (!stmt) return false;
  const int rc = db.Step(stmt);
  db.Finalize(stmt);
  return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

// State of one walk. It works directly on the caller's TArchRun, so the counters there are up to
// date even when the walk ends by an exception. Both database pointers must be set before it is
// built, because the constructor dereferences them.
class Walker {
 public:
  explicit Walker(TArchRun& run) : run_(run), backup_(*run.backup), archive_(*run.archive), sink_(run.window) {}

  bool Folders(uint32_t archive_parent_id, uint32_t source_parent_id, std::string& container, int inherited_role);

 private:
  // kDone also covers a skipped message, so skipping does not fail the walk. kFailed spoils the
  // result but lets the folder's remaining messages go on.
  enum class Outcome { kDone, kFailed };

  Outcome Message(const FolderRow& folder, int role, const MessageRow& m, std::string& container);
  bool ReadFolders(uint32_t parent_id, std::vector<FolderRow>& rows);
  bool ReadMessages(uint32_t folder_id, std::vector<MessageRow>& rows);
  bool Count(const char* sql, uint32_t id, int& out);
  bool CountRecipients(const MessageRow& m, int& out);
  bool Archived(const FolderRow& folder, int role, const MessageRow& m, int confirmations, int recipients);
  int Pack(const FolderRow& folder, const MessageRow& m, const std::string& name, int attachments,
           std::string& container);
  std::optional<std::set<std::string>> SharedUse(const FolderRow& folder, const std::string& name, const MessageRow& m);
  bool CopyRows(uint32_t new_folder_id, const MessageRow& m);
  void Skip(const MessageRow& m, const char* why);
  void Show(const char* text) { WriteLog(run_.window, kColorBlack, 0, "%s", text); }
  void ShowError(const char* text) { WriteLog(run_.window, kColorRed, 1, "%s", text); }
  void CountOne(int& counter, int label);
  void CountRowsPerDir(uint32_t folder_id);

  TArchRun& run_;
  Tsqlite& backup_;
  Tsqlite& archive_;
  ArchDatSink sink_;
  // Files already packed under each message prefix in this run (shared
  // message folders are packed once per file).
  std::map<std::string, std::set<std::string>> packed_;
  // Rows of the current folder by "referens\day".
  std::map<std::string, int> rowsPerDir_;
};

// counter must be a member of run_.counters, not a copy: its address tells whether it is the
// processed one, which also moves the progress bar. With a total of 20 the fifteenth processed
// message shows "15/20"; with -1 it shows "15".
void Walker::CountOne(int& counter, int label) {
  ++counter;
  std::string text = std::to_string(counter);
  if (label == TArchCounters::kProcessedLabel && run_.counters.total >= 0)
    text += "/" + std::to_string(run_.counters.total);
  SetLabel(label, text.c_str(), run_.window);
  if (&counter == &run_.counters.processed) SetProgress(counter, run_.window);
}

// Loads all the children before returning, so no statement of this query stays open while Folders
// recurses. Only SQLITE_DONE counts as a full read; after an error rows may be partly filled, and
// the caller drops them.
bool Walker::ReadFolders(uint32_t parent_id, std::vector<FolderRow>& rows) {
  sqlite3_stmt* stmt = nullptr;
  backup_.First(stmt,
                "select id, name, havefiles, treeid, treestate, imgid, simgid, parentid from folders_tbl where "
                "parentid=?",
                {parent_id});
  if (!stmt) return false;
  int rc;
  while ((rc = backup_.Step(stmt)) == SQLITE_ROW) {
    FolderRow r;
    r.id = static_cast<uint32_t>(backup_.sqlite3_column_int(stmt, 0));
    r.name = backup_.ColumnText(stmt, 1);
    r.havefiles = backup_.sqlite3_column_int(stmt, 2);
    r.treeid = backup_.sqlite3_column_int(stmt, 3);
    r.treestate = backup_.sqlite3_column_int(stmt, 4);
    r.imgid = backup_.sqlite3_column_int(stmt, 5);
    r.simgid = backup_.sqlite3_column_int(stmt, 6);
    rows.push_back(std::move(r));
  }
  backup_.Finalize(stmt);
  return rc == SQLITE_DONE;
}

// Takes only rows with narch=0; other rows are not archived and appear in no counter. A read that
// stops early returns false, so a folder is not archived from half a list.
bool Walker::ReadMessages(uint32_t folder_id, std::vector<MessageRow>& rows) {
  sqlite3_stmt* stmt = nullptr;
  backup_.First(stmt,
                "select id, referens, send_from, size, daterecv, datesend, datecreate, comment, read, af, prior, sign "
                "from msgs_tbl where parentid=? and narch=0",
                {folder_id});
  if (!stmt) return false;
  int rc;
  while ((rc = backup_.Step(stmt)) == SQLITE_ROW) {
    MessageRow m;
    m.id = static_cast<uint32_t>(backup_.sqlite3_column_int(stmt, 0));
    m.referens = backup_.ColumnText(stmt, 1);
    m.send_from = TextCell(backup_, stmt, 2);
    m.size = Int64(backup_, stmt, 3);
    m.daterecv = Int64(backup_, stmt, 4);
    m.datesend = Int64(backup_, stmt, 5);
    m.datecreate = Int64(backup_, stmt, 6);
    m.comment = TextCell(backup_, stmt, 7);
    m.read = backup_.sqlite3_column_int(stmt, 8);
    m.af = backup_.sqlite3_column_int(stmt, 9);
    m.prior = backup_.sqlite3_column_int(stmt, 10);
    m.sign = backup_.sqlite3_column_int(stmt, 11);
    rows.push_back(std::move(m));
  }
  backup_.Finalize(stmt);
  return rc == SQLITE_DONE;
}

bool Walker::Count(const char* sql, uint32_t id, int& out) {
  int32_t n = 0;
  if (!tree_rows::CountOf(backup_, sql, {id}, n)) return false;
  out = n;
  return true;
}

// The recipients of a message, less the sender's own envelope entry: the
// client's registration stores the own name among them.
bool Walker::CountRecipients(const MessageRow& m, int& out) {
  // Both sides get the same part order and upper case before they are compared, so
  // "CN=FROM;O=ORG;C=KZ" is recognised as the sender "C=kz;O=org;CN=from".
  const std::string sender =
      tree_rows::UpperAnsi(OrderDN(Utf8ToCodePage(m.send_from.value_or(""), kCodePageClient)));
  sqlite3_stmt* stmt = nullptr;
  backup_.First(stmt, "select rcpname from rcp_tbl where parentid=?", {m.id});
  if (!stmt) return false;
  int n = 0, rc;
  while ((rc = backup_.Step(stmt)) == SQLITE_ROW) {
    const std::string name = tree_rows::UpperAnsi(OrderDN(backup_.ColumnText(stmt, 0)));
    // With an empty sender every name counts. For the sender plus one other recipient the result
    // is 1, so one confirmation is then enough for Archived.
    if (sender.empty() || name != sender) ++n;
  }
  backup_.Finalize(stmt);
  if (rc != SQLITE_DONE) return false;
  out = n;
  return true;
}

bool Walker::Archived(const FolderRow& folder, int role, const MessageRow& m, int confirmations, int recipients) {
  (void)folder;
  // A Sent message needs at least one confirmation and no fewer than its recipients: 2 for 2
  // passes, 1 for 2 does not, and 1 for 0 passes. 0 for 0 does not, hence the separate test for
  // more than 0. Failing that, only the confirmation comment lets it through.
  if (role == kRoleSent && !(confirmations > 0 && confirmations >= recipients))
    return m.comment && *m.comment == kConfirmationSubject;
  if (role == kRolePrepared) return false;
  // role may be inherited, so unread messages in a user's folders below the Inbox are held back
  // too; under other roles read plays no part.
  if (m.read == 0 && role == kRoleInbox && !run_.archUnread) return false;
  return true;
}

// The files of a shared message folder that this row uses; none when no
// other row of the same folder, day and reference shares it.
std::optional<std::set<std::string>> Walker::SharedUse(const FolderRow& folder, const std::string& name,
                                                       const MessageRow& m) {
  (void)folder;
  // Depends on CountRowsPerDir having run for this same folder. A count of 1 is the row itself, so
  // sharing starts at 2.
  auto it = rowsPerDir_.find(m.referens + "\\" + MessageDay(m.datecreate));
  if (it == rowsPerDir_.end() || it->second < 2) return std::nullopt;
  const std::string dir = MessageDirOf(run_.clientFolder, "", name, m.datecreate, m.referens);
  // Rows sharing a folder can each have a package of their own there; the id lets
  // MessagePackageName pick this row's.
  std::set<std::string> used{MessagePackageName(dir, m.referens, m.id)};
  sqlite3_stmt* stmt = nullptr;
  backup_.First(stmt, "select fname from files_tbl where parentid=?", {m.id});
  while (stmt && backup_.Step(stmt) == SQLITE_ROW) used.insert(backup_.ColumnText(stmt, 0));
  backup_.Finalize(stmt);
  return used;
}

// How many rows of the folder (marked ones too) use each message folder,
// read once per folder.
void Walker::CountRowsPerDir(uint32_t folder_id) {
  // Emptied first, because the keys hold no folder id and counts from the previous folder would
  // make unrelated rows look shared.
  rowsPerDir_.clear();
  sqlite3_stmt* stmt = nullptr;
  backup_.First(stmt, "select referens, datecreate from msgs_tbl where parentid=?", {folder_id});
  while (stmt && backup_.Step(stmt) == SQLITE_ROW)
    ++rowsPerDir_[backup_.ColumnText(stmt, 0) + "\\" + MessageDay(Int64(backup_, stmt, 1))];
  backup_.Finalize(stmt);
}

// Packs the message's files; ExportToArch's result (a shared folder's files
// already packed under the prefix count as packed).
int Walker::Pack(const FolderRow& folder, const MessageRow& m, const std::string& name, int attachments,
                 std::string& container) {
  // The same relative path serves twice: after the client's folder it finds the files on disk, and
  // alone it is the prefix under which they lie in the container.
  const std::string prefix = "data\\files\\" + name + "\\" + MessageDay(m.datecreate) + "\\" + m.referens + "\\";
  std::string source = run_.clientFolder + prefix;
  common::DatOptions options;
  options.profile = common::DatProfile::kArchiveManager;
  options.sink = &sink_;
  options.on_window_thread = false;
  options.staging_folder = run_.stagingFolder;
  options.volume_limit = run_.volumeLimit;

  std::optional<std::set<std::string>> used = SharedUse(folder, name, m);
  if (!used) return common::ExportToArch(source, prefix, container, attachments, options);
  // Kept for the whole run and filled only after a successful export, so files of a failed attempt
  // are tried again with the next row that uses them.
  std::set<std::string>& done = packed_[prefix];
  // A folder shared with a row that may stay behind: this row takes a copy
  // of the files it uses, and no file is packed twice.
  const std::string gather = run_.shareFolder + m.referens + "\\";
  const fs::path gather_disk = platform::store_disk_path(gather);
  std::error_code ec;
  // Files left here by an earlier message of the same reference would otherwise be exported with
  // this one.
  fs::remove_all(gather_disk, ec);
  fs::create_directories(gather_disk, ec);
  std::vector<std::string> copied;
  for (const std::string& file : *used) {
    // Names from files_tbl become path parts here, so one that is not a member file name is passed
    // over. done leaves out what an earlier row has packed.
    if (!IsMemberFileName(file) || done.count(file)) continue;
    const fs::path from = platform::store_disk_path(source + file);
    struct stat st {};
    // lstat looks at the entry itself and not at a link's target, so a symbolic link is left out,
    // as are directories and names with nothing on disk.
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!fs::copy_file(from, gather_disk / platform::disk_path(file), fs::copy_options::overwrite_existing, ec)) {
      ArchLogMessage('E', "Ошибка копирования [%s%s].", source.c_str(), file.c_str());
      fs::remove_all(gather_disk, ec);
      return 0;
    }
    copied.push_back(file);
  }
  // When earlier rows have packed all the files of this one, nothing is left to export, and 1 lets
  // its rows be copied as after a normal export.
  const int result = copied.empty() ? 1 : common::ExportToArch(gather, prefix, container, attachments, options);
  if (result > 0) done.insert(copied.begin(), copied.end());
  fs::remove_all(gather_disk, ec);
  return result;
}

bool Walker::CopyRows(uint32_t new_folder_id, const MessageRow& m) {
  ArchLogMessage('I', "Отладка 3");
  ArchLogMessage('I', "begin transaction");
  // One transaction per message. In SQLite "end transaction" is another spelling of commit, and
  // both returns of this method run it first; a transaction left open would make the next begin
  // fail.
  Run(archive_, "begin transaction", {});
  Run(archive_,
      "insert into msgs_tbl (id, parentid, referens, send_from, size, daterecv, datesend, datecreate, comment, read, "
      "af, prior, sign) values (?,?,?,?,?,?,?,?,?,?,?,?,?)",
      {m.id, new_folder_id, m.referens, Bind(m.send_from), m.size, m.daterecv, m.datesend, m.datecreate,
       Bind(m.comment), m.read, m.af, m.prior, m.sign});

  ArchLogMessage('I', "Выборка подтверждений");
  sqlite3_stmt* stmt = nullptr;
  backup_.First(stmt, "select confname, confdate, recvdate from conf_tbl where parentid=? order by id", {m.id});
  while (stmt && backup_.Step(stmt) == SQLITE_ROW) {
    ArchLogMessage('I', "Запись подтверждений");
    // The name is stored in OrderDN's part order, so "CN=a, O=org, C=kz" arrives as
    // "C=kz;O=org;CN=a"; recipients further down are copied as they stand.
    const std::string name = OrderDN(backup_.ColumnText(stmt, 0));
    const Cell confdate = TextCell(backup_, stmt, 1), recvdate = TextCell(backup_, stmt, 2);
    Run(archive_, "insert into conf_tbl (parentid, confname, confdate, recvdate) values (?,?,?,?)",
        {m.id, name, Bind(confdate), Bind(recvdate)});
  }
  backup_.Finalize(stmt);

  ArchLogMessage('I', "Выборка подписей");
  backup_.First(stmt, "select sgnname, sgndate, sgnzdate, hash, sign, verify from sign_tbl where parentid=? order by id",
                {m.id});
  while (stmt && backup_.Step(stmt) == SQLITE_ROW) {
    ArchLogMessage('I', "Вставка подписей");
    const Cell c0 = TextCell(backup_, stmt, 0), c1 = TextCell(backup_, stmt, 1), c2 = TextCell(backup_, stmt, 2),
               c3 = TextCell(backup_, stmt, 3), c4 = TextCell(backup_, stmt, 4);
    const int verify = backup_.sqlite3_column_int(stmt, 5);
    Run(archive_,
        "insert into sign_tbl (parentid, sgnname, sgndate, sgnzdate, hash, sign, verify) values (?,?,?,?,?,?,?)",
        {m.id, Bind(c0), Bind(c1), Bind(c2), Bind(c3), Bind(c4), verify});
  }
  backup_.Finalize(stmt);

  ArchLogMessage('I', "Получение информации о вложении [MID %u]", m.id);
  backup_.First(stmt, "select id, fname, fsize from files_tbl where parentid=? order by id", {m.id});
  if (!stmt) {
    ArchLogMessage('E', "Ошибка архивации (select files_tbl). Невозможно получить информацию.");
    ShowError(kNoInfo);
    CountOne(run_.counters.failed, TArchCounters::kFailedLabel);
    // The rows written so far go with the final commit, as the walk's
    // failure discards the archive anyway.
    Run(archive_, "end transaction", {});
    return false;
  }
  while (backup_.Step(stmt) == SQLITE_ROW) {
    ArchLogMessage('I', "Запись информации о вложении в архив");
    const Cell fname = TextCell(backup_, stmt, 1);
    const long long fsize = Int64(backup_, stmt, 2);
    Run(archive_, "insert into files_tbl (parentid, fname, fsize) values (?,?,?)", {m.id, Bind(fname), fsize});
  }
  backup_.Finalize(stmt);
  ArchLogMessage('I', "Выборка получателей");
  backup_.First(stmt, "select rcpname from rcp_tbl where parentid=? order by id", {m.id});
  while (stmt && backup_.Step(stmt) == SQLITE_ROW) {
    ArchLogMessage('I', "Запись получателей");
    const Cell name = TextCell(backup_, stmt, 0);
    Run(archive_, "insert into rcp_tbl (parentid, rcpname) values (?,?)", {m.id, Bind(name)});
  }
  backup_.Finalize(stmt);
  ArchLogMessage('I', "end transaction");
  Run(archive_, "end transaction", {});
  return true;
}

// For messages with something wrong, hence the red text; one that merely fails the criteria is
// reported by Message in black. Either way it counts as processed and as skipped.
void Walker::Skip(const MessageRow& m, const char* why) {
  ArchLogMessage('E', "%s [MID %u] %s", why, m.id, m.referens.c_str());
  ShowError(why);
  CountOne(run_.counters.processed, TArchCounters::kProcessedLabel);
  CountOne(run_.counters.skipped, TArchCounters::kSkippedLabel);
}

Walker::Outcome Walker::Message(const FolderRow& folder, int role, const MessageRow& m, std::string& container) {
  platform::pump();
  ArchLogMessage('I', "Контроль памяти.");
  LogMemoryReport(run_.clientFolder.c_str());
  ArchLogMessage('I', "Выгрузка сообщения из БД для каталога [%s]", folder.name.c_str());
  ArchLogMessage('I', "Архивация сообщения: [MID %u] %s", m.id, m.referens.c_str());
  WriteLog(run_.window, kColorBlack, 0, "Архивация сообщения: [MID %u] %s", m.id, m.referens.c_str());

  // The folder's name in the tree (cut as the tree keeps it) names its files.
  const TVectorTreeStruct* node = run_.tree ? run_.tree->FindById(folder.id) : nullptr;
  const std::string name = node ? node->name : CutText(folder.name, TVectorTreeStruct::kNameMax);
  // Names that are no path part never become one.
  if (!m.referens.empty() && (!IsPathReferens(m.referens) || !platform::is_single_component(name))) {
    // An empty reference does not come here: without one no files are packed, so the name goes
    // into no path.
    Skip(m, "Ошибка архивации. Недопустимое имя каталога сообщения, пропуск.");
    return Outcome::kDone;
  }

  int confirmations = 0, recipients = 0, attachments = 0;
  ArchLogMessage('I', "Выборка кол-ва подтверждений");
  bool counted = Count("select count() from conf_tbl where parentid=?", m.id, confirmations);
  ArchLogMessage('I', "Выборка кол-ва получателей");
  // The call stands before && so that all three queries run and are logged even after one has
  // failed; counted stays false once it is.
  counted = CountRecipients(m, recipients) && counted;
  ArchLogMessage('I', "Выборка кол-ва вложений");
  counted = Count("select count() from files_tbl where parentid=?", m.id, attachments) && counted;
  if (!counted) {
    Skip(m, "Ошибка архивации. Невозможно получить информацию, пропуск.");
    return Outcome::kDone;
  }
  ArchLogMessage('I', "Контроль условий архивирования");
  const bool archived = Archived(folder, role, m, confirmations, recipients);
  ArchLogMessage('I', "Отладка 1");
  if (!archived) {
    Show("Не соответствует критериям, пропуск.");
    ArchLogMessage('E', "Не соответствует критериям, пропуск.");
    CountOne(run_.counters.processed, TArchCounters::kProcessedLabel);
    CountOne(run_.counters.skipped, TArchCounters::kSkippedLabel);
    return Outcome::kDone;
  }

  Tsdel entry;
  entry.folderId = folder.id;
  entry.messageId = m.id;
  entry.dateCreate = static_cast<uint32_t>(m.datecreate);
  // The field starts zeroed and its last byte is not written, so the text stays terminated; a
  // reference of 40 characters is cut to 35.
  std::strncpy(entry.referens, m.referens.c_str(), Tsdel::kReferensField - 1);
  // Listed before the files are packed, so after a walk that returned false the list can name a
  // message the archive does not hold.
  SdelList().push_back(entry);
  ArchLogMessage('I', "\t\t%s", m.referens.c_str());
  ArchLogMessage('I', "Запись в архив");
  ArchLogMessage('I', "Отладка 2");

  // Without a reference there are no files to pack. The rows are still copied, but the message
  // adds to neither the processed nor the packed counter.
  if (!m.referens.empty()) {
    ArchLogMessage('I', "Экспорт файла сообщения и вложений в архив [%s]", m.referens.c_str());
    ArchLogMessage('I', "Вложений в сообщении [%i]", attachments);
    WriteLog(run_.window, kColorBlack, 0, "Вложений в сообщении: %i", attachments);
    CountOne(run_.counters.processed, TArchCounters::kProcessedLabel);
    ArchLogMessage('I', "ExportToArch start");
    const int result = Pack(folder, m, name, attachments, container);
    ArchLogMessage('I', "ExportToArch end");
    if (result < 0) {
      ArchLogMessage('E', "Критическая ошибка архивации (ExportToArch %d). Ошибка экспорта в архив.", result);
      ShowError("Критическая ошибка архивации. Ошибка экспорта в архив.");
      CountOne(run_.counters.failed, TArchCounters::kFailedLabel);
      SendErrorMessage(run_.window);
      // Thrown, because a returned kFailed would let Folders go on to the next message. The window
      // has already been told, so the handler in MoveAllToArch does not send the error again.
      throw CriticalFailure("Критическая ошибка");
    }
    if (result == 0) {
      ArchLogMessage('E', "Ошибка архивации (ExportToArch %d). Ошибка экспорта в архив.", result);
      ShowError("Ошибка архивации. Ошибка экспорта в архив.");
      CountOne(run_.counters.failed, TArchCounters::kFailedLabel);
      return Outcome::kFailed;
    }
    ArchLogMessage('I', "Экспорт файла произведен успешно");
    Show("Экспорт файла произведен успешно");
    CountOne(run_.counters.packed, TArchCounters::kPackedLabel);
  }
  return CopyRows(folder.id, m) ? Outcome::kDone : Outcome::kFailed;
}

bool Walker::Folders(uint32_t archive_parent_id, uint32_t source_parent_id, std::string& container,
                     int inherited_role) {
  ArchLogMessage('I', "Получение информации рабочей ветки [PID %u]", source_parent_id);
  std::vector<FolderRow> rows;
  if (!ReadFolders(source_parent_id, rows)) {
    ArchLogMessage('E', "%s", kNoInfo);
    ShowError(kNoInfo);
    return false;
  }
  ArchLogMessage('I', "Архивация [PID %u]", source_parent_id);
  bool result = true;
  for (const FolderRow& folder : rows) {
    platform::pump();
    ArchLogMessage('I', "Архивация папки: %s", folder.name.c_str());
    WriteLog(run_.window, kColorBlack, 0, "Архивация папки: %s", folder.name.c_str());
    sqlite3_stmt* stmt = nullptr;
    // Inserted before its messages and sub-folders are looked at, so a folder with nothing
    // archived is in the archive too. treeid is stored as 7 for each of them; the real role serves
    // only the walk.
    archive_.First(stmt,
                   "insert into folders_tbl (id, parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
                   "(?,?,?,?,?,?,?,?)",
                   {folder.id, archive_parent_id, folder.name, folder.havefiles, kRoleArchiveRoot, folder.treestate,
                    folder.imgid, folder.simgid});
    if (!stmt) {
      ArchLogMessage('E', "Ошибка архивации. Невозможно добавить информацию.");
      ShowError("Ошибка архивации. Невозможно добавить информацию.");
      SendErrorMessage(run_.window);
      result = false;
      break;
    }
    archive_.Step(stmt);
    archive_.Finalize(stmt);
    // The rows keep the client's ids.
    const uint32_t new_id = folder.id;
    ArchLogMessage('I', "Архивация каталога [%s]", folder.name.c_str());

    // A folder made by the user takes the role of the nearest system folder
    // above it.
    const int role = folder.treeid == kRoleUserFolder ? inherited_role : folder.treeid;
    // The folder's row is already copied; this leaves out its messages and the whole branch below
    // it.
    if (folder.treeid == kRoleErrors && !run_.archErr) continue;

    if (folder.havefiles) {
      ArchLogMessage('I', "Получение информации о сообщениях в каталоге [SID %u]", folder.id);
      std::vector<MessageRow> messages;
      if (!ReadMessages(folder.id, messages)) {
        ArchLogMessage('E', "%s", kNoInfo);
        ShowError(kNoInfo);
        CountOne(run_.counters.failed, TArchCounters::kFailedLabel);
        result = false;
      } else {
        // Has to run before the first Message, since SharedUse reads these counts. The recursion
        // below refills the same map, which works because this folder's messages are done by then.
        CountRowsPerDir(folder.id);
        for (const MessageRow& m : messages)
          if (Message(folder, role, m, container) == Outcome::kFailed) result = false;
      }
    }
    // After a failed message the folder's sub-folders and its later siblings are not visited. The
    // next line runs only while result is true, so its assignment cannot hide an earlier failure.
    if (!result) break;
    result = Folders(new_id, folder.id, container, role);
  }
  return result;
}

}  // namespace

std::vector<Tsdel>& SdelList() {
  static std::vector<Tsdel> list;
  return list;
}

bool MoveAllToArch(TArchRun& run, uint32_t archive_parent_id, uint32_t source_parent_id, std::string& container) {
  if (!run.backup || !run.archive) return false;
  bool result = false;
  // A scratch file until it is packed: a failed run discards it, so its
  // many small transactions need not wait for the disk.
  Run(*run.archive, "PRAGMA synchronous=OFF", {});
  // Keeps the rollback journal in memory. With both settings a crash during a write can damage the
  // file, which suits only one that a failed run throws away.
  Run(*run.archive, "PRAGMA journal_mode=MEMORY", {});
  // User folders directly below the start folder inherit its role. Without a tree, or when the id
  // is not in it, that is 0, which matches none of the roles Archived tests.
  const TVectorTreeStruct* start = run.tree ? run.tree->FindById(source_parent_id) : nullptr;
  try {
    Walker walker(run);
    result = walker.Folders(archive_parent_id, source_parent_id, container, start ? start->treeid : 0);
  } catch (const CriticalFailure& e) {
    ArchLogMessage('E', "ERROR MoveAllToArch : Ошибка архивации : %s", e.what());
    WriteLog(run.window, kColorRed, 1, "Ошибка архивации : %s", e.what());
    result = false;
  } catch (...) {
    ArchLogMessage('E', "ERROR #300 MoveAllToArch:Неопознанная ошибка.");
    WriteLog(run.window, kColorRed, 1, "MoveAllToArch:Неопознанная ошибка.");
    SendErrorMessage(run.window);
    result = false;
  }
  // Closes a transaction that an exception left open inside CopyRows. After a normal walk none is
  // open, SQLite refuses the commit, and the refusal is ignored.
  Run(*run.archive, "commit", {});
  return result;
}

}  // namespace archiver
