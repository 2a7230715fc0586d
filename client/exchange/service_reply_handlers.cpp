/*
 * Carries out the replies that the service centre sends back for delivery status, program updates
 * and the address book. In each of the three public handlers the database lock comes first, then
 * Fetch copies a named attachment out of the message store into the temp folder, and the copy is
 * parsed or put in place by the helpers above. Files come under fixed names, so an attachment with
 * another name is passed over. Failures end in a log line, in some cases with a box, and
 * exceptions thrown during the work stop at the handler. Only ImportBook owns its record, and so
 * it alone decides whether the reply is deleted or put back into its folder.
 */
#include "exchange/service_reply_handlers.h"

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "common/settings_keys.h"
#include "exchange/service_replies.h"
#include "foundation/db_lock.h"
#include "foundation/file_copy.h"
#include "foundation/logger.h"
#include "foundation/main_window_helpers.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "platform/data_protection.h"
#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace fs = std::filesystem;
using platform::Hive;
using platform::Registry;

namespace {

constexpr const char* kErrorMark = "[ERROR]";
constexpr char kMainDb[] = "data\\db_pelmora.qdb";
constexpr int kInboxRole = 1;
constexpr int kSentRole = 3;
constexpr unsigned kBoxFlags = mb::kIconWarning | mb::kSystemModal;
// The template key that the restore from a hive file names.
constexpr char kTemplateKey[] = "template\\";
// The restore from a hive file has no counterpart here.
constexpr int kRestoreNotSupported = 50;

// Gives an empty path when there are no settings, which Fetch answers with 0 before it touches the
// disk. The path keeps the program's backslash form and has to go through store_disk_path before
// any filesystem call.
std::string TempPath(const std::string& name) {
  return PReg ? PReg->workDir + "data\\files\\temp\\" + name : std::string();
}

// Copies one attachment of the reply to a program path; 1 when saved,
// otherwise GetFileFromDB's code. An earlier reply's copy is removed first,
// so that a failed copy never leaves it to be read in this one's place.
int Fetch(TExchangeEngine& e, const TRecord& record, const std::string& name, const std::string& path) {
  if (!e.Tree || path.empty()) return 0;
  std::error_code ec;
  fs::remove(platform::store_disk_path(path), ec);
  // The attachment is looked up by the record's id and its name. Callers that ignore the returned
  // code depend on the removal above: after a failed copy there is no file, and ReadText reports
  // that.
  return e.Messages().GetFileFromDB(e.Tree->FindByTreeId(kInboxRole), record.id, path, name);
}

// The whole file, or its Windows error code.
std::optional<std::string> ReadText(const std::string& path, int& code) {
  const fs::path disk = platform::store_disk_path(path);
  std::error_code ec;
  // The size is asked for before anything is read, so a file above kReplyTextMax never gets
  // loaded. A missing file fails here too, which is how a failed Fetch reaches callers that did
  // not test its result.
  const uint64_t size = fs::file_size(disk, ec);
  if (ec) {
    code = static_cast<int>(WinErrorOr300(ec.value()));
    return std::nullopt;
  }
  if (size > kReplyTextMax) {
    code = 8;  // not enough memory for it
    return std::nullopt;
  }
  // Binary mode keeps the bytes as they came; the parsers get the text unconverted.
  std::ifstream in(disk, std::ios::binary);
  if (!in) {
    code = static_cast<int>(WinErrorOr300(errno));
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  code = 0;
  return text.str();
}

void Box(TExchangeEngine& e, const std::string& text) { e.Ui.MessageBox(text, kServiceReplyCaption, kBoxFlags); }

// ---- Delivery status ----

void WriteStatus(TExchangeEngine& e, const TStatusText& status, const std::string& text) {
  // Ties a status reply to the message it is about through the reference. The database row is
  // looked up first: when no row has that reference, neither the loaded records nor the table
  // change.
  if (!e.Sqlite) return;
  Tsqlite& db = *e.Sqlite;
  db.Open(kMainDb);
  if (!db.Db) return;
  int64_t id = 0;
  sqlite3_stmt* stmt = nullptr;
  db.Prepare(stmt, "select id from msgs_tbl where referens=? order by id limit 1", {status.referens});
  // The id stays 0 when no row matches, and 0 is then read as not found. When several rows share a
  // reference, the lowest id is the one updated.
  if (stmt && db.Step(stmt) == SQLITE_ROW) id = static_cast<int64_t>(db.sqlite3_column_double(stmt, 0));
  db.Finalize(stmt);
  if (id != 0) {
    if (e.Tree)
      if (TVectorTreeStruct* sent = e.Tree->FindByTreeId(kSentRole))
        for (auto& r : sent->messages)
          if (r->referens == status.referens) r->statusQuery = status.state;
    // The status text is kept as the 8-bit text it came as.
    db.Exec("update msgs_tbl set streq=?, sttxt=? where id=?", {status.state, text, id});
  }
  db.Close();
}

// ---- Update ----

void ReadUpdates(TExchangeEngine& e, const TRecord& record) {
  const std::string path = TempPath(kUpdateListFile);
  // The result can be ignored because a failed copy leaves no file, and ReadText then ends the
  // method with a log line.
  Fetch(e, record, kUpdateListFile, path);
  int code = 0;
  const std::optional<std::string> text = ReadText(path, code);
  if (!text) {
    LogMessage(false, 'E', 512, "open %s error %d", path.c_str(), code);
    return;
  }
  // The old list is dropped only after the new text has been read, so an unreadable reply leaves
  // the earlier list in place.
  e.UpdateList.clear();
  for (TUpdList& entry : ReadUpdateList(*text)) {
    e.UpdateList.push_back(std::move(entry));
    // Set inside the loop, so a reply without entries empties the list but does not announce
    // updates.
    e.State.UpdatesArrived = true;
  }
}

// Writes one section of the template into the current user's registry. The path comes out of the
// message, so it must lie inside the settings key before anything is opened or created. A section
// that is refused or cannot be created ends only this call; ImportTemplate goes on with the next
// one.
void WriteSection(const TRegSection& section) {
  if (!InsideSettingsKey(section.path)) {
    LogMessage(false, 'E', 512, "Раздел реестра вне ключа настроек, импорт запрещен [%s]", section.path.c_str());
    return;
  }
  if (!Registry::key_exists(Hive::CurrentUser, section.path)) {
    LogMessage(false, 'E', 512, "Раздел реестра не может быть открыт, попытка создать [%s %d]", section.path.c_str(), 2);
    if (!Registry::create_key(Hive::CurrentUser, section.path)) {
      LogMessage(false, 'E', 512, "Раздел реестра не может быть создан [%s %d]", section.path.c_str(),
                 static_cast<int>(platform::win_error_from_errno(errno)));
      return;
    }
  }
  LogMessage(false, 'I', 256, "Записей в секции %d", static_cast<int>(section.values.size()));
  for (const auto& [name, value] : section.values) {
    // Values that count as secret are masked in the log; the real value is still the one written
    // below.
    LogMessage(false, 'I', 1024, "Пишем в реестр [%s]:[%s]:[%s]", section.path.c_str(), name.c_str(),
               SecretRegValue(name) ? "***" : value.c_str());
    std::string stored = value;
    // Values of the sealed kind are stored in the form protect_text returns. An empty value is
    // stored as it is.
    if (SealedRegValue(name) && !value.empty()) {
      std::optional<std::string> sealed = platform::protect_text(value);
      if (!sealed) {
        LogMessage(false, 'E', 256, "Запись невозможна: [%d]", 5);
        // If sealing fails the value is skipped rather than stored in readable form. What the
        // registry held under that name stays, and the remaining values are still written.
        continue;
      }
      stored = std::move(*sealed);
    }
    if (!Registry::set_string(Hive::CurrentUser, section.path, name, stored))
      LogMessage(false, 'E', 256, "Запись невозможна: [%d]", static_cast<int>(platform::win_error_from_errno(errno)));
  }
}

// Reads the template, turns it into ini text where RegTemplateToIni can, and writes its sections
// to the registry. When that conversion gives nothing, the text is parsed as it came.
void ImportTemplate(TExchangeEngine& e, const TRecord& record) {
  const std::string path = TempPath(kRegTemplateFile);
  Fetch(e, record, kRegTemplateFile, path);
  const fs::path disk = platform::store_disk_path(path);
  std::error_code ec;
  if (fs::is_regular_file(disk, ec)) {
    int code = 0;
    std::optional<std::string> text = ReadText(path, code);
    if (text) {
      if (std::optional<std::string> ini = RegTemplateToIni(*text)) {
        std::ofstream out(disk, std::ios::binary | std::ios::trunc);
        // The ini text also replaces the temp copy. This has to happen before the move in the next
        // step, which empties the string.
        out << *ini;
        text = std::move(*ini);
      }
      const std::vector<TRegSection> sections = ReadRegSections(*text);
      LogMessage(false, 'I', 256, "Секций для импорта %d", static_cast<int>(sections.size()));
      for (const TRegSection& s : sections) WriteSection(s);
    } else {
      LogMessage(false, 'E', 512, "open %s error %d", path.c_str(), code);
    }
  }
  // The privileges and the restore from a hive file have no counterpart
  // here: the settings are read again from the values just written.
  LogMessage(false, 'I', 256, "OpenProcessToken %s", "false");
  LogMessage(false, 'I', 256, "LookupPrivilegeValue %s", "false");
  LogMessage(false, 'I', 256, "AdjustTokenPrivileges %s", "false");
  const std::string key = std::string(common::kSettingsKey) + kTemplateKey;
  // Looked up after the import, so the line tells whether the template key exists once the
  // sections have been written.
  LogMessage(false, 'I', 256, "RegOpenKeyEx %s", Registry::key_exists(Hive::CurrentUser, key) ? "true" : "false");
  if (fs::exists(disk, ec)) {
    LogMessage(false, 'I', 256, "RegRestoreKey code %d", kRestoreNotSupported);
    if (PReg) PReg->LoadSettings();
  } else {
    LogMessage(false, 'I', 512, "file not found %s", path.c_str());
  }
}

// Swaps one program file for the attachment, with the old file going to the dated backup folder.
// It uses PReg unchecked, which holds because ApplyUpdate returns early without settings. A Fetch
// result other than 1 becomes code 2, and the target is then not touched.
void ReplaceFile(TExchangeEngine& e, const TRecord& record, const std::string& name, const std::string& target) {
  const std::string path = TempPath(name);
  const std::string backup = BackupFolder(PReg->appDir, e.Clock.NowSeconds());
  TReplaceResult result;
  if (Fetch(e, record, name, path) != 1) {
    result.code = 2;
  } else {
    result = ReplaceProgramFile(platform::store_disk_path(path), platform::store_disk_path(target),
                                platform::store_disk_path(backup));
  }
  if (result.ok) {
    LogMessage(false, 'I', 512, "Обновлен файл %s, прежний сохранен в %s", target.c_str(), backup.c_str());
    Box(e, kRestartText);
    return;
  }
  LogMessage(false, 'E', 512, "%s Файл %s не заменен [%u]", kErrorMark, target.c_str(), result.code);
  Box(e, "Обновление не установлено: файл " + target + " не заменен (ошибка " + std::to_string(result.code) + ")");
}

// Stores the setup program in the backup folder and tells the user where it is. The code starts as
// 2, so a failed Fetch goes straight to the failure message.
void StoreSetup(TExchangeEngine& e, const TRecord& record) {
  const std::string path = TempPath(kSetupUpdateFile);
  const std::string backup = BackupFolder(PReg->appDir, e.Clock.NowSeconds());
  // The name is appended without a separator, so the path from BackupFolder has to end with one.
  const std::string stored = backup + kSetupUpdateFile;
  unsigned code = 2;
  if (Fetch(e, record, kSetupUpdateFile, path) == 1) {
    std::error_code ec;
    // A folder that already exists sets no error, so a second update into the same folder goes
    // through.
    fs::create_directories(platform::store_disk_path(backup), ec);
    code = ec ? WinErrorOr300(ec.value())
              : CopyFileReplacing(platform::store_disk_path(path), platform::store_disk_path(stored));
    // The temp copy goes only after the stored copy has succeeded. A failure to remove it does not
    // change the result.
    if (code == 0) fs::remove(platform::store_disk_path(path), ec);
  }
  if (code == 0) {
    // Code that came in a message is never started by the client.
    LogMessage(false, 'I', 512, "Программа установки сохранена: %s", stored.c_str());
    Box(e, "Программа установки сохранена: " + stored + "\nЗапустите ее после проверки.");
    return;
  }
  LogMessage(false, 'E', 512, "%s Программа установки не сохранена [%u]", kErrorMark, code);
  Box(e, "Программа установки не сохранена (ошибка " + std::to_string(code) + ")");
}

// ---- Address book ----

// A reply that stays goes back among its folder's records.
void KeepInFolder(TExchangeEngine& e, std::unique_ptr<TRecord> record) {
  // Takes ownership of the record. On every early return the record is freed here, while its
  // database row is not changed by this method.
  if (!record || !e.Sqlite || !e.Tree) return;
  Tsqlite& db = *e.Sqlite;
  db.Open(kMainDb);
  if (!db.Db) return;
  // The folder comes from the row's parentid, not from the record. The value -1 marks a row that
  // was not found, so a parentid of 0 still counts as found.
  int64_t parent = -1;
  sqlite3_stmt* stmt = nullptr;
  db.Prepare(stmt, "select parentid from msgs_tbl where id=?", {record->id});
  if (stmt && db.Step(stmt) == SQLITE_ROW) parent = static_cast<int64_t>(db.sqlite3_column_double(stmt, 0));
  db.Finalize(stmt);
  db.Close();
  if (parent < 0) return;
  if (TVectorTreeStruct* folder = e.Tree->FindById(static_cast<uint32_t>(parent)))
    folder->messages.push_back(std::move(record));
}

}  // namespace

void WorkStateResp(TExchangeEngine& e, const std::vector<std::string>& names, TRecord& record) {
  // Declared outside the try block, so the lock is still held while the catch block writes its log
  // line.
  DbLockGuard lock(e.DbLock);
  try {
    for (const std::string& name : names) {
      if (name != kStatusReplyFile) continue;
      const std::string path = TempPath(name);
      Fetch(e, record, name, path);
      int code = 0;
      const std::optional<std::string> text = ReadText(path, code);
      if (!text) continue;
      const TStatusText status = ReadStatusText(*text);
      // Without a reference the status cannot be tied to a message, and the text is dropped.
      if (status.hasReference) WriteStatus(e, status, *text);
    }
  } catch (...) {
    LogMessage(false, 'E', 256, "%s #300 workStateResp", kErrorMark);
  }
}

void ApplyUpdate(TExchangeEngine& e, const std::vector<std::string>& names, TRecord& record) {
  if (!PReg) return;
  DbLockGuard lock(e.DbLock);
  for (const std::string& name : names) {
    // The try block is inside the loop, so an exception over one attachment does not keep the
    // others from being applied.
    try {
      if (name == kUpdateListFile)
        ReadUpdates(e, record);
      else if (name == kRegTemplateFile)
        ImportTemplate(e, record);
      else if (name == kProgramUpdateFile)
        ReplaceFile(e, record, name, PReg->appDir + "Pelmora5");
      else if (name == kLibraryUpdateFile)
        ReplaceFile(e, record, name, PReg->appDir + "lib\\" + platform::linux_module_name(kLibraryUpdateFile));
      else if (name == kSetupUpdateFile)
        StoreSetup(e, record);
    } catch (...) {
      LogMessage(false, 'E', 256, "%s #300 ApplyUpdate", kErrorMark);
    }
  }
}

void ImportBook(TExchangeEngine& e, TAddressBook& book, std::unique_ptr<TRecord> record,
                const std::function<void()>& reload) {
  DbLockGuard lock(e.DbLock);
  try {
    const std::string path = TempPath(kBookReplyFile);
    const int fetched = Fetch(e, *record, kBookReplyFile, path);
    if (fetched == 5) {
      // Code 5 is treated as an attachment in use: the user is told and the reply goes back to its
      // folder.
      Box(e, "Файл уже используется!");
      KeepInFolder(e, std::move(record));
      return;
    }
    int code = 0;
    // The file is read only when Fetch returned 1. The log line below then shows the code of the
    // step that failed, either the fetch or the read.
    const std::optional<std::string> text = fetched == 1 ? ReadText(path, code) : std::nullopt;
    if (!text) {
      // Without the reply's text nothing is merged and the reply stays.
      LogMessage(false, 'E', 512, "%s ImportBook: %s [%d]", kErrorMark, path.c_str(), fetched == 1 ? code : fetched);
      KeepInFolder(e, std::move(record));
      return;
    }
    const TBookReply reply = ReadBookReply(*text);
    if (reply.empty) {
      // An empty reply is merged as an empty list, but the book is neither saved nor reloaded, and
      // the reply is kept.
      MergeBookReply(book, {});
      e.Ui.WritePane(clRed, kLogPaneBold, "Адресная книга пуста!");
      KeepInFolder(e, std::move(record));
    } else {
      const TBookMerge merge = MergeBookReply(book, reply.records);
      // The book is saved before the reload and before the reply is deleted. In another order a
      // failed save could lose the only copy of the new entries.
      if (!book.SaveAB()) {
        // The reply stays, so that the merge can be made again.
        e.Ui.WritePane(clRed, kLogPaneBold, "Адресная книга не сохранена!");
        Box(e, "Адресная книга не сохранена!");
        KeepInFolder(e, std::move(record));
        return;
      }
      if (reload)
        reload();
      else
        book.LoadAB();
      e.Messages().MoveMessage(record.get(), record->id, -1, nullptr, true, 0);
      // The message is gone from the store, so the record is released at once. If a later step
      // throws, the catch block finds a null pointer and does not put a deleted message back into
      // the folder.
      record.reset();
      e.Ui.WritePane(clRed, kLogPaneBold, "Обновлена адресная книга!");
      // The total is new plus known entries: 3 new and 40 known are shown as 43 in the update, 3
      // of them new.
      e.Ui.WritePane(clGreen, kLogPaneBold, "Всего в обновлении :" + std::to_string(merge.fresh + merge.known));
      e.Ui.WritePane(clGreen, kLogPaneBold, "Из них новых :" + std::to_string(merge.fresh));
      for (const auto& a : book.addressees)
        if (a->state == 1) e.Ui.WritePane(clGreen, kLogPaneBold, a->dn);
      e.Ui.WritePane(clRed, kLogPaneBold, "Устаревших записей :" + std::to_string(merge.Outdated()));
      for (const auto& a : book.addressees)
        if (a->state == 2) e.Ui.WritePane(clRed, kLogPaneBold, a->dn);
    }
    Box(e, "Обновлена адресная книга!");
    LogMessage(false, 'I', 256, "Обновлена адресная книга");
  } catch (...) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::ImportBook()", kErrorMark);
    // The pointer is null if the record was already handed over or deleted, so the record is put
    // back at most once.
    if (record) KeepInFolder(e, std::move(record));
  }
}
