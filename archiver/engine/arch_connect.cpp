/*
 * Unpacks an archive container into the client's staging folder, checks and renames the database
 * inside it, moves the files into a folder named after the archive, and registers the result with
 * the client. Disconnecting reverses this, apart from the archs.ini section, which has its own
 * functions below. Both directions look for the client's window: if it is found, the client is
 * sent a text command, otherwise the client's database is written directly under the process's
 * database lock. Steps pass their results through the disk: the staging folder, the unpacked
 * database and arch_tbl, so their order matters.
 */
#include "archiver/engine/arch_connect.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "archiver/engine/arch_dat_sink.h"
#include "archiver/engine/arch_list.h"
#include "archiver/engine/arch_log.h"
#include "archiver/engine/arch_run.h"
#include "archiver/engine/arch_settings.h"
#include "archiver/engine/arch_ui.h"
#include "archiver/engine/arch_ui_text.h"
#include "common/archiver_link.h"
#include "common/single_start.h"
#include "common/dat_container.h"
#include "foundation/db_lock.h"
#include "foundation/store_dirs.h"
#include "platform/cp1251.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/pump.h"
#include "platform/window_messages.h"

namespace archiver {
namespace fs = std::filesystem;
namespace {

constexpr char kLine[] = "--------------------------------------------------------";

// The text goes in as a "%s" argument, never as the format, so a "%" in a path or archive name
// prints as it is. Only kColorRed is logged as an error.
void ShowAndLog(ArchWindow* window, int color, int style, const std::string& text) {
  ArchLogMessage(color == kColorRed ? 'E' : 'I', "%s", text.c_str());
  WriteLog(window, color, style, "%s", text.c_str());
}

// The container's texts on the window's thread: its message boxes are shown.
class ConnectSink final : public ArchDatSink {
 public:
  // The message box callback is kept by reference, so it must outlive the sink; ConnectArch passes
  // its own parameter, which does.
  ConnectSink(ArchWindow* window, const ArchMessageBox& box) : ArchDatSink(window), box_(box) {}
  // Records that the client has heard of the failure, so that NotLoaded does not send the error
  // command a second time.
  void TellClient() override {
    ArchDatSink::TellClient();
    told = true;
  }
  // Logs before showing, so the text reaches the log even when no callback was given. Calling an
  // empty std::function would throw.
  void MessageBox(std::string_view text) override {
    const std::string t(text);
    ArchLogMessage('E', "%s", t.c_str());
    if (box_) box_(text);
  }
  bool told = false;  // the reader already sent the error command

 private:
  const ArchMessageBox& box_;
};

// One SQLite connection, closed on every path.
class Db {
 public:
  // Opens an existing database (never creates one).
  Db(const fs::path& file, bool untrusted) {
    if (sqlite3_open_v2(file.c_str(), &conn_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      // A failed open usually still leaves a handle that owns the error text. The text is copied
      // first, then the handle is closed here, because the destructor does not run for a
      // constructor that throws.
      const std::string why = conn_ ? sqlite3_errmsg(conn_) : "open";
      sqlite3_close(conn_);
      conn_ = nullptr;
      throw std::runtime_error(why);
    }
    // Waits up to 5 s for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(conn_, 5000);
    // For a database that came out of a container: defensive mode blocks SQL that could corrupt
    // the file on purpose, and the untrusted schema setting keeps its views and triggers from
    // calling functions not marked as harmless.
    if (untrusted) {
      sqlite3_db_config(conn_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
      sqlite3_db_config(conn_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    }
  }
  ~Db() { sqlite3_close(conn_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs a statement with text parameters, bound as the client's binding
  // binds its texts (the 8-bit text as it is); the rows' first columns in
  // Windows-1251.
  std::vector<std::string> Query(const char* sql, const std::vector<std::string>& params = {}) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn_, sql, -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(conn_));
    // SQLite counts parameters from 1. SQLITE_STATIC makes no copy, which holds because params
    // outlives the statement, finalized below.
    for (size_t i = 0; i < params.size(); ++i)
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), static_cast<int>(params[i].size()),
                        SQLITE_STATIC);
    std::vector<std::string> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      // A NULL column becomes an empty string, so the row count stays right. An insert, update or
      // delete yields no rows and returns an empty list.
      const auto* text = sqlite3_column_text(stmt, 0);
      rows.push_back(text ? DbTextToProgram(reinterpret_cast<const char*>(text)) : std::string());
    }
    // The error text is copied before finalizing, and the statement is finalized before throwing,
    // so a failed step leaks nothing. An empty text means the statement ran to its end.
    const std::string why = rc == SQLITE_DONE ? "" : sqlite3_errmsg(conn_);
    sqlite3_finalize(stmt);
    if (!why.empty()) throw std::runtime_error(why);
    return rows;
  }

 private:
  sqlite3* conn_ = nullptr;
};

// The database lock of the process around the direct writes.
class Locked {
 public:
  // Releasing in the destructor gives the lock back on an exception too. Declare it before the Db
  // it protects: destruction runs in reverse, so the connection closes before the lock is
  // released.
  Locked() { ArchDbLock().LockDB(); }
  ~Locked() { ArchDbLock().UnlockDB(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// With the error_code overload a path that cannot be examined counts as missing instead of
// throwing.
bool ExistsFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Changes only A to Z, so Windows-1251 letters above the ASCII range keep their bytes.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// "data\arch\x.qdb" or "\data\arch\x.qdb" below the client folder.
fs::path DatabaseDisk(const fs::path& client, const std::string& db_path) { return platform::join_path(client, db_path); }

// A database path the direct delete may remove: one "<file>.qdb" in
// "\data\arch\" of the client folder.
bool IsArchiveDatabasePath(std::string_view db_path) {
  // For "\data\arch\pelmora_arch_0001.qdb" the leading "\" is dropped, the first 10 characters
  // match "data\arch\" and the file part is "pelmora_arch_0001.qdb". "\data\db_pelmora.qdb" fails
  // at the prefix, which keeps the client's own database from being deleted.
  if (!db_path.empty() && db_path.front() == '\\') db_path.remove_prefix(1);
  static constexpr std::string_view kArch = "data\\arch\\";
  if (LowerAscii(std::string(db_path.substr(0, kArch.size()))) != kArch) return false;
  const std::string_view file = db_path.substr(kArch.size());
  // More than four characters are required so that a bare ".qdb" is refused and the substr below
  // cannot start before the text.
  if (!platform::is_single_component(file) || file.size() <= 4) return false;
  return LowerAscii(std::string(file.substr(file.size() - 4))) == ".qdb";
}

void RemoveFilesFolder(const std::string& folder) {
  // fs::remove takes a directory only when it is empty, so the contents must go first. A failure
  // is logged and not reported to the caller.
  ClearDir(folder);
  std::error_code ec;
  const fs::path disk = platform::store_disk_path(folder);
  if (fs::exists(disk, ec) && !fs::remove(disk, ec))
    ArchLogMessage('E', "RmDir result %i", static_cast<int>(platform::win_error_from_errno(ec.value())));
}

// Moves one staging entry into the files folder, replacing what is there
// and copying across file systems.
void MoveEntry(const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec.clear();
  std::error_code ignore;
  // A file cannot be renamed over a directory or the reverse, so a target of the other kind is
  // removed first. symlink_status looks at the link itself, so a dangling link is noticed too.
  if (fs::exists(fs::symlink_status(to, ignore)) && fs::is_directory(from, ignore) != fs::is_directory(to, ignore))
    fs::remove_all(to, ignore);
  // rename fails on a directory that still has entries, so an existing target directory is removed
  // whole, not merged. A file over a file needs no such step, since rename replaces it.
  if (fs::is_directory(to, ignore) && fs::is_directory(from, ignore)) fs::remove_all(to, ignore);
  fs::rename(from, to, ec);
  if (ec == std::errc::cross_device_link) {
    ec.clear();
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    // The source is deleted only after a complete copy; after a failed one the staging entry is
    // still there.
    if (!ec) fs::remove_all(from, ec);
  }
}

// The end of a connect that unpacked nothing usable.
void NotLoaded(ArchWindow* window, const std::string& client, bool told) {
  WriteLog(window, kColorRed, 1, "Архив не загружен (подробности в протоколе)!");
  ArchLogMessage('E', "Архив не загружен !");
  // Once per failed connect: the reader may have told the client already.
  if (!told) SendErrorMessage(window);
  ShowAndLog(window, kColorRed, 1, "Извлеченные файлы можно найти во временном каталоге :");
  char folder[1024];
  std::snprintf(folder, sizeof folder, "%sdata\\files\\archtemp\\", client.c_str());
  ShowAndLog(window, kColorRed, 1, folder);
  WriteLog(window, kColorBlack, 0, "%s", kLine);
}

}  // namespace

std::string ClientFolderOf(const fs::path& program_folder) {
  fs::path p = program_folder;
  // A path ending in a separator has no filename, and its parent_path only drops that separator.
  // "/x/app/arch/" therefore becomes "/x/app/arch" here, and the next parent_path gives "/x/app"
  // for both spellings.
  if (!p.has_filename()) p = p.parent_path();
  return platform::program_folder(p.parent_path());
}

std::string RefusedArchName(const std::string& name, const std::vector<std::string>& main_folder_names) {
  if (!platform::is_single_component(name)) return "имя не может быть именем каталога";
  // The name becomes a folder below data\files, which ConnectArch clears before filling. An
  // archive named "archtemp" would clear the staging folder holding its own unpacked files.
  // Comparison ignores case, Cyrillic letters included.
  if (platform::cp1251_iequal(name, "temp") || platform::cp1251_iequal(name, "archtemp"))
    return "имя занято служебным каталогом";
  for (const std::string& folder : main_folder_names)
    if (platform::cp1251_iequal(folder, name)) return "имя совпадает с папкой основной базы";
  return {};
}

bool ConnectArch(const fs::path& program_folder, const TArchItem& item, ArchWindow* window,
                 const ArchMessageBox& message_box) {
  const std::string client = ClientFolderOf(program_folder);
  const fs::path client_disk = platform::store_disk_path(client);
  const fs::path client_db = platform::join_path(client_disk, kClientDatabase);
  std::string db_path;
  try {
    // 1.
    const std::string staging = client + kStagingFolder;
    {
      std::error_code ec;
      fs::create_directories(platform::store_disk_path(staging), ec);
    }
    // Step 9 moves everything found in staging, so remains of an earlier failed connect must be
    // gone before unpacking.
    ClearDir(staging);
    // 2.
    WriteLog(window, kColorBlack, 0, "Загружается архив: %s", item.path.c_str());
    ArchLogMessage('I', "DEARCH Загружается архив: %s", item.path.c_str());
    // 3.
    ConnectSink sink(window, message_box);
    common::DatOptions options;
    options.profile = common::DatProfile::kArchiveManager;
    options.sink = &sink;
    options.on_window_thread = true;
    std::string volume = item.path;
    db_path = common::ImportFromArch(client, volume, common::ArchiveNameRules(), options);
    platform::pump();
    ArchLogMessage('I', "DEARCH %s", db_path.c_str());
    // 4.
    if (db_path.empty()) {
      NotLoaded(window, client, sink.told);
      return false;
    }
    // 5.
    ShowAndLog(window, kColorBlack, 0, "Архив развернут: " + db_path);
    ShowAndLog(window, kColorBlack, 0, "Подключение архива к Pelmora");
    // 6. The unpacked database is outside input: checked whole, then named.
    const fs::path archive_disk = DatabaseDisk(client_disk, db_path);
    std::string name;
    int count = 0;
    // Empty means accepted. Otherwise it holds "already", "database" or the reason text from
    // RefusedArchName, and the block after the try picks the message by it.
    std::string refused;
    // This inner try turns a damaged database into a refusal, so the unpacked file is still
    // deleted below. It also ends the life of the archive connection before that deletion.
    try {
      Db archive(archive_disk, true);
      const auto check = archive.Query("pragma integrity_check");
      // A sound database answers integrity_check with exactly one row, "ok"; problems come back as
      // other rows.
      if (check.size() != 1 || check[0] != "ok") throw std::runtime_error("integrity_check");
      const auto root = archive.Query("select name from folders_tbl where id = 1");
      if (root.empty()) throw std::runtime_error("no root folder");
      name = root[0];
      // The name will be a folder name, where Windows does not allow ":". "Квартал: 2026" becomes
      // "Квартал. 2026".
      for (char& c : name)
        if (c == ':') c = '.';
      std::vector<std::string> main_folders, attached;
      // Without a client database there are no names to clash with, and both lists stay empty.
      if (ExistsFile(client_db)) {
        Db main(client_db, false);
        main_folders = main.Query("select name from folders_tbl");
        attached = main.Query("select archname from arch_tbl");
      }
      refused = RefusedArchName(name, main_folders);
      if (refused.empty()) {
        for (const std::string& a : attached)
          if (a == name) refused = "already";
      }
      if (refused.empty()) {
        // Written back only once the name is accepted, so the archive's root folder, its files
        // folder and its arch_tbl row all carry the same name.
        archive.Query("update folders_tbl set name = ? where id = 1", {name});
        count = std::stoi(archive.Query("select count(*) from msgs_tbl").at(0));
      }
    } catch (const std::exception& e) {
      ArchLogMessage('E', "DEARCH База архива повреждена: %s", e.what());
      refused = "database";
    }
    if (!refused.empty()) {
      std::error_code ec;
      fs::remove(archive_disk, ec);
      fs::remove(fs::path(archive_disk.string() + "-journal"), ec);
      // A duplicate gets its own message box and leaves without NotLoaded, so no error command
      // goes to the client.
      if (refused == "already") {
        ArchLogMessage('E', "Архив с именем \"%s\" уже загружен!", name.c_str());
        if (message_box) message_box("Архив с именем \"" + name + "\" уже загружен!");
        return false;
      }
      if (refused != "database") ArchLogMessage('E', "DEARCH Имя архива \"%s\" отвергнуто: %s", name.c_str(), refused.c_str());
      NotLoaded(window, client, sink.told);
      return false;
    }
    // 7.
    {
      platform::IniFile ini(program_folder / kArchsIni);
      const std::string section = std::to_string(item.section);
      const bool written = ini.edit([&](platform::IniDocument& doc) {
        // The && chain stops at the first value that cannot be set; a false result then throws to
        // the handler of step 12.
        return doc.set(section, "MesCount", std::to_string(count)) && doc.set(section, "Arch", name) &&
               doc.set(section, "ArchName", item.path);
      });
      if (!written) throw std::runtime_error("archs.ini");
    }
    // 8.
    const std::string files = client + "data\\files\\" + name + "\\";
    RemoveFilesFolder(files);
    {
      std::error_code ec;
      fs::create_directories(platform::store_disk_path(files), ec);
    }
    ArchLogMessage('I', "Create dir : %sdata\\files\\%s\\", client.c_str(), name.c_str());
    // 9.
    {
      const fs::path staging_disk = platform::store_disk_path(staging);
      const fs::path files_disk = platform::store_disk_path(files);
      // The entries are listed before any is moved, because changing a directory while iterating
      // over it can skip or repeat entries.
      std::vector<fs::path> entries;
      std::error_code ec;
      for (fs::directory_iterator it(staging_disk, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
      for (const fs::path& entry : entries) {
        MoveEntry(entry, files_disk / entry.filename(), ec);
        // A failed move is reported for its entry and the loop goes on to the next one; MoveEntry
        // clears ec at its start.
        if (ec) {
          const std::string why = ec.message();
          const int code = static_cast<int>(platform::win_error_from_errno(ec.value()));
          ArchLogMessage('E', "Ошибка перемещения из временного расположения: %s [%i]", why.c_str(), code);
          WriteLog(window, kColorRed, 1, "Ошибка перемещения из временного расположения: %s [%i]", why.c_str(), code);
          ArchLogMessage('E', "%sdata\\files\\archtemp -> %sdata\\files\\%s", client.c_str(), client.c_str(),
                         name.c_str());
          WriteLog(window, kColorRed, 1, "%sdata\\files\\archtemp -> %sdata\\files\\%s", client.c_str(),
                   client.c_str(), name.c_str());
        }
      }
    }
    // 10.
    if (platform::find_window(common::kClientWindowTitle)) {
      char command[1024];
      std::snprintf(command, sizeof command, "arch:load\narchname:%s\ntreename:%s\n", name.c_str(), db_path.c_str());
      ArchLogMessage('I', "SendMessage(%s)", command);
      SendToClient(command, window);
      ShowAndLog(window, kColorBlack, 0, "Ожидается отклик Pelmora");
      return true;
    }
    // 11.
    ShowAndLog(window, kColorBlack, 0, "Pelmora не запущено, архив будет загружен после запуска");
    Locked lock;
    if (!ExistsFile(client_db)) throw std::runtime_error("no client database");
    Db main(client_db, false);
    // The client writes the table's names in UTF-8 and finds a row in either
    // form (rows of older versions hold the 8-bit form); Query reads both.
    bool known = false;
    // The early check in step 6 was made without the lock, so the name is looked up again under
    // it. A name already present shows the box and adds no second row.
    for (const std::string& a : main.Query("select archname from arch_tbl")) known = known || a == name;
    if (!known) {
      main.Query("insert into arch_tbl (archname, treename, use) values (?, ?, 1)",
                 {platform::cp1251_to_utf8(name), db_path});
    } else if (message_box) {
      message_box("Архив с именем \"" + name + "\" уже загружен!");
    }
    return true;
  } catch (const std::exception& e) {
    ArchLogMessage('E', "ConnectArch: %s", e.what());
  } catch (...) {
  }
  // 12.
  WriteLog(window, kColorRed, 1, "ERROR : Ошибка загрузки архива");
  SendErrorMessage(window);
  ArchLogMessage('E', "ERROR : Ошибка загрузки архива");
  return false;
}

void DisconnectArch(const fs::path& program_folder, const std::string& arch_name, ArchWindow* window) {
  const std::string client = ClientFolderOf(program_folder);
  const fs::path client_disk = platform::store_disk_path(client);
  const fs::path client_db = platform::join_path(client_disk, kClientDatabase);
  // 2.
  ShowAndLog(window, kColorBlack, 0, "Подключение к БД архива");
  std::string db_path;
  if (ExistsFile(client_db)) {
    Db main(client_db, false);
    // Query returns only first columns, so name and path are read separately. The same "order by
    // id" pairs names[i] with trees[i]. This must come before the row is deleted, as the path is
    // needed for the command and the file.
    const auto names = main.Query("select archname from arch_tbl order by id");
    const auto trees = main.Query("select treename from arch_tbl order by id");
    for (size_t i = 0; i < names.size() && i < trees.size(); ++i)
      if (names[i] == arch_name) {
        db_path = trees[i];
        break;
      }
  }
  // 3.
  ShowAndLog(window, kColorBlack, 0, "Очиста каталогов");
  // The whole folder is deleted, so the name must be a single component: one with separators could
  // lead outside data\files.
  if (platform::is_single_component(arch_name)) RemoveFilesFolder(client + "data\\files\\" + arch_name + "\\");
  // 4.
  if (platform::find_window(common::kClientWindowTitle)) {
    char command[1024];
    std::snprintf(command, sizeof command, "arch:delete\narchname:%s\ntreename:%s\n", arch_name.c_str(),
                  db_path.c_str());
    ArchLogMessage('I', "SendMessage(%s)", command);
    SendToClient(command, window);
    ShowAndLog(window, kColorBlack, 0, "Ожидается отклик Pelmora");
  } else {
    // 5.
    ShowAndLog(window, kColorBlack, 0, "Pelmora не запущено, архив будет отключен удаленно");
    // There is no try block here, so a database error goes on to the caller, with the lock and
    // connection released on the way.
    Locked lock;
    if (ExistsFile(client_db)) {
      Db main(client_db, false);
      main.Query("delete from arch_tbl where treename = ?", {db_path});
    }
    // The path comes from a table row, so it is deleted only if it has the form of an archive
    // database; any other path is logged and its file stays.
    if (IsArchiveDatabasePath(db_path)) {
      std::error_code ec;
      fs::remove(DatabaseDisk(client_disk, db_path), ec);
    } else if (!db_path.empty()) {
      ArchLogMessage('E', "Файл базы архива не удален: %s", db_path.c_str());
    }
  }
  // 6.
  ShowAndLog(window, kColorBlack, 0, "Архив отключен");
}

int NextArchSection(const fs::path& program_folder) {
  const platform::IniFile ini(program_folder / kArchsIni);
  const auto sections = ini.sections();
  // Counts from the last section, not from the number of sections: 1, 2, 5 gives 6, and gaps are
  // not filled. Once the last section is erased its number can be given out again.
  return sections.empty() ? 1 : LeadingNumber(sections.back()) + 1;
}

bool RemoveArchSection(const fs::path& program_folder, int section) {
  platform::IniFile ini(program_folder / kArchsIni);
  // The remaining sections keep their numbers, so a TArchItem's section still points to its own
  // entry.
  return ini.edit([&](platform::IniDocument& doc) { return doc.remove_section(std::to_string(section)); });
}

}  // namespace archiver
