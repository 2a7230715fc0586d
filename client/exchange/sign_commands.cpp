/*
 * Runs the signature commands on the single selected message and gathers what the information
 * dialog displays. Sign and CoSign go through Frame, which marks the database busy, takes the
 * lock, resolves the target with Selected and hands it to a TDetachedSign. A successful signature
 * in the Prepared folder continues into RebuildPrepared, which builds a new message and only then
 * drops the old one. SignInfo verifies the signature afresh, while ShowStoredInfo formats rows
 * already stored in the database. The lock, database and window are shared references, so each
 * database read here closes what it opened before going on.
 */
#include "exchange/sign_commands.h"

#include <exception>
#include <filesystem>
#include <stdexcept>

#include "exchange/create_message.h"
#include "foundation/code_pages.h"
#include "foundation/dn_helpers.h"
#include "foundation/logger.h"
#include "foundation/tree_rows.h"
#include "foundation/settings.h"
#include "platform/paths.h"

namespace {

constexpr const char* kErrorMark = "[ERROR]";
// Folder roles, compared with the treeid of the selected folder.
constexpr int kRolePrepared = 2;
constexpr int kRoleSent = 3;
constexpr const char* kMainDb = "data\\db_pelmora.qdb";
// Page numbers handed to ShowRunPage: the log is shown while a message is rebuilt, the list
// afterwards.
constexpr int kPageList = 0;
constexpr int kPageLog = 1;
constexpr int kRoleHome = 5;
constexpr int kRoleBoards = 9;

}  // namespace

// Returns null unless exactly one message is selected and its folder on disk is known. The target
// may already hold the id and database name when the last check fails, so callers must test the
// pointer and not the target.
TRecord* TSignCommands::Selected(TSignTarget& target) {
  TVectorTreeStruct* folder = window_.SelectedFolder();
  if (!folder || folder->treeid == kRoleHome || folder->treeid == kRoleBoards) return nullptr;
  const std::vector<TRecord*> selected = window_.SelectedMessages();
  if (selected.size() != 1 || !selected[0]) return nullptr;
  target.id = selected[0]->id;
  target.dbName = folder->dbName;
  target.messageDir = window_.MessageFolder(*selected[0]);
  if (target.messageDir.empty()) return nullptr;
  return selected[0];
}

void TSignCommands::Frame(bool add) {
  if (!window_.Ready()) {
    window_.ShowMessage("Операция недоступна в данный момент!");
    return;
  }
  window_.SetDbIdle(false);
  try {
    // The guard lives inside the try block, so the lock is released, by exception too, before the
    // database is marked idle again below.
    DbLockGuard guard(lock_);
    TSignTarget target;
    if (TRecord* record = Selected(target)) {
      TDetachedSign sign(arch_, db_);
      sign.partSize = partSize;
      // Zero from Sign means success; any other result leaves the record unmarked and skips the
      // rebuild.
      if (!add && sign.Sign(target) == 0) {
        // Set before the rebuild, so the record stays marked as signed even if rebuilding fails
        // and the old message is kept.
        record->hasSignature = 1;
        TVectorTreeStruct* folder = window_.SelectedFolder();
        if (folder && folder->treeid == kRolePrepared && preparation) RebuildPrepared(*folder, record);
      }
      if (add) sign.AddSign(target);
    }
  } catch (...) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::SetSign()", kErrorMark);
  }
  window_.SetDbIdle(true);
  // Undoes the disabled controls and the log page that RebuildPrepared leaves behind on success,
  // failure or exception. Co-signing never changes them, so it has nothing to restore.
  if (!add) {
    window_.ShowRunPage(kPageList);
    window_.EnableMainControls(true);
  }
}

// Runs under the lock held by Frame, which also catches what is thrown here. Every throw before
// CreateMessage leaves the old message in place. On success the record is handed to DropMessage,
// so the caller must not use it afterwards.
void TSignCommands::RebuildPrepared(TVectorTreeStruct& folder, TRecord* record) {
  if (!PReg || PReg->LastClientCont.empty()) throw std::runtime_error("Не задан ключевой контейнер пользователя !");
  if (PReg->LastClientDN.empty()) throw std::runtime_error("Не задано имя пользователя !");
  std::vector<std::string> names;
  db_.Open(kMainDb);
  if (db_.Db) {
    sqlite3_stmt* stmt = nullptr;
    db_.Prepare(stmt, "select fname from files_tbl where parentid=? order by id", {record->id});
    while (stmt && db_.Step(stmt) == SQLITE_ROW) names.push_back(db_.ColumnText(stmt, 0));
    db_.Finalize(stmt);
  }
  db_.Close();
  // Every file of the message (the new signature file with them) into the
  // temporary folder; a name that is no single path component is not one.
  const std::string temp = PReg->workDir + "data\\files\\temp\\";
  std::error_code ec;
  // With an error code this call does not throw; the result of each fetch below decides whether
  // the rebuild goes on.
  std::filesystem::create_directories(platform::store_disk_path(temp), ec);
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    if (!platform::is_single_component(name)) throw std::runtime_error("file name");
    // Anything but 1 stops the rebuild, so a message is never built from a partial set of files.
    // The interface's default implementation returns 0 and therefore ends up here.
    if (window_.FetchAttachment(record->id, temp + name, name) != 1) throw std::runtime_error("GetFileFromDB");
    paths.push_back(temp + name);
  }
  window_.EnableMainControls(false);
  window_.ShowRunPage(kPageLog);
  preparation->Recipients = record->recipients;
  preparation->Subject = record->subject;
  const int built = preparation->CreateMessage(&paths);
  window_.ResetTransfer();
  // Clears the model for a failed build as well, so this message's recipients and subject don't
  // carry over to its next use.
  preparation->Clear();
  // The old message goes only once the new one is registered.
  if (built != 0) {
    LogMessage(false, 'E', 256, "%s [%d] Подписанное сообщение не переформировано", kErrorMark, built);
    return;
  }
  // Copied first because DropMessage takes the record out of the folder's list, and the name is
  // still needed for the log.
  const std::string oldPackage = record->fileName;
  window_.DropMessage(folder, record);
  LogMessage(false, 'I', 256, "Сообщение %s удалено", oldPackage.c_str());
}

void TSignCommands::Sign() { Frame(false); }
void TSignCommands::CoSign() { Frame(true); }

void TSignCommands::SignInfo() {
  try {
    TSignTarget target;
    if (!Selected(target)) return;
    TDetachedSign sign(arch_, db_);
    sign.partSize = partSize;
    TSignPages pages;
    // A false result ends the command without a dialog.
    if (!sign.Verify(target, pages, [this](int64_t t) { return window_.LongDate(t); })) return;
    window_.ShowSignDialog(pages);
  } catch (...) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::SignInfo()", kErrorMark);
  }
}

void TSignCommands::ShowStoredInfo() {
  if (!window_.Ready()) return;
  DbLockGuard guard(lock_);  // held until the dialog has closed
  TSignPages pages;
  TVectorTreeStruct* folder = window_.SelectedFolder();
  const std::vector<TRecord*> selected = window_.SelectedMessages();
  // Without exactly one message the dialog still opens, but with no stored rows and the
  // confirmations page hidden.
  const bool one = folder && selected.size() == 1 && selected[0];
  if (one) {
    const TRecord& r = *selected[0];
    std::vector<TSignRowText> signs;
    std::vector<TConfRowText> confs;
    db_.Open(folder->dbName);
    // If the database doesn't open, both lists stay empty and FillStoredInfo still gets the
    // package name and reference.
    if (db_.Db) {
      sqlite3_stmt* stmt = nullptr;
      db_.Prepare(stmt, "select sgnname, sgndate, hash, sign, verify from sign_tbl where parentid=?", {r.id});
      while (stmt && db_.Step(stmt) == SQLITE_ROW)
        signs.push_back({db_.ColumnText(stmt, 0), db_.ColumnText(stmt, 1), db_.ColumnText(stmt, 2),
                         db_.ColumnText(stmt, 3), db_.sqlite3_column_int(stmt, 4)});
      db_.Finalize(stmt);
      db_.Prepare(stmt, "select confname, confdate, recvdate from conf_tbl where parentid=?", {r.id});
      while (stmt && db_.Step(stmt) == SQLITE_ROW)
        // Confirmations store the confirming party's name in UTF-8.
        confs.push_back({Utf8ToCodePage(db_.ColumnText(stmt, 0), kCodePageClient), db_.ColumnText(stmt, 1),
                         db_.ColumnText(stmt, 2)});
      db_.Finalize(stmt);
    }
    db_.Close();
    FillStoredInfo(pages, r.fileName, r.referens, folder->treeid, signs, confs,
                   [this](int64_t t) { return window_.LongDate(t); },
                   [this](int64_t t) { return window_.ShortDate(t); });
  }
  window_.Repaint();
  // Only the Sent folder gets a state per recipient and the status text.
  if (one && folder->treeid == kRoleSent) {
    const TRecord& r = *selected[0];
    db_.Open(folder->dbName);
    if (db_.Db) {
      // The message's confirmations: the party's canonical name (stored in
      // UTF-8) and the date. The list holds its recipients upper-cased, so
      // names are compared without regard to case.
      std::vector<std::pair<std::string, std::string>> confirmed;
      sqlite3_stmt* rows = nullptr;
      db_.Prepare(rows, "select confname, confdate from conf_tbl where parentid=? order by id", {r.id});
      while (rows && db_.Step(rows) == SQLITE_ROW)
        confirmed.emplace_back(tree_rows::UpperAnsi(Utf8ToCodePage(db_.ColumnText(rows, 0), kCodePageClient)),
                               db_.ColumnText(rows, 1));
      db_.Finalize(rows);
      for (const std::string& recipient : tree_rows::RecipientsWithoutSender(r.recipients, r.sender)) {
        // Both sides of the comparison are converted to upper case, and the recipient is first put
        // through OrderDN to match the stored canonical form.
        const std::string name = tree_rows::UpperAnsi(OrderDN(recipient));
        int count = 0;
        std::string confdate;
        // Rows come in id order and each match overwrites the date, so the latest row wins: dates
        // "1" and then "1700000000" give a count of 2 and the state is taken from "1700000000".
        // With no match the count stays 0.
        for (const auto& [party, date] : confirmed)
          if (party == name) {
            ++count;
            confdate = date;
          }
        pages.confirmations.push_back(
            {recipient, ConfirmationState(count, confdate, [this](int64_t t) { return window_.ShortDate(t); })});
      }
      sqlite3_stmt* stmt = nullptr;
      db_.Prepare(stmt, "select sttxt from msgs_tbl where id=?", {r.id});
      if (stmt && db_.Step(stmt) == SQLITE_ROW) pages.status = StatusPageText(db_.ColumnText(stmt, 0));
      db_.Finalize(stmt);
    }
    db_.Close();
  } else {
    pages.confirmationsVisible = false;
  }
  window_.ShowSignDialog(pages);
}
