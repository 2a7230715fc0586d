/*
 * Builds the two archive lists from the ini file and the client's database. LoadArchLists fills
 * the first list from the ini sections, testing each container on disk, and then reads the
 * client's table and matches its rows to that list by name. The order matters, since a match
 * copies the listed record and marks it connected. Database texts are converted before the
 * comparison so that both sides are Windows-1251. An exception on the way is logged, and what was
 * gathered until then is returned.
 */
#include "archiver/engine/arch_list.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <cstdio>
#include <exception>

#include "archiver/engine/arch_log.h"
#include "archiver/engine/arch_settings.h"
#include "archiver/engine/arch_ui.h"
#include "archiver/engine/arch_ui_text.h"
#include "platform/cp1251.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/paths.h"

namespace archiver {
namespace {

// Tests the file at the item's path: present and its size.
void TestFile(const std::filesystem::path& disk, TArchItem& item, ArchWindow* window, const char* log_prefix) {
  struct stat st {};
  // Only a regular file counts as present. A drive-form path resolves to the base folder itself,
  // so it ends up as not found.
  if (!item.path.empty() && ::stat(disk.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    item.present = true;
    // stat succeeds without read permission, so the file is opened as well. One that can't be
    // opened stays present, with size 0.
    std::FILE* f = std::fopen(disk.c_str(), "rb");
    if (f) {
      std::fclose(f);
      // Sizes beyond 32 bits are clamped and not wrapped: a 5 GiB file gives 4294967295.
      item.size = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), UINT32_MAX));
    } else {
      item.size = 0;
      ArchLogMessage('E', "RefreshArchList Невозможно прочитать архив [%d][%s]",
                     static_cast<int>(platform::win_error_from_errno(errno)), item.path.c_str());
    }
    return;
  }
  WriteLog(window, kColorBlack, 0, "Файл архива [%s] для архива [%s] не обнаружен.", item.path.c_str(),
           item.name.c_str());
  ArchLogMessage('I', "%s Файл архива [%s] для архива [%s] не обнаружен.", log_prefix, item.path.c_str(),
                 item.name.c_str());
  item.present = false;
  item.size = 0;
}

struct ArchRow {
  std::string archname, treename;
  int use = 0;
};

// A NULL column becomes empty text.
std::string ColumnText(sqlite3_stmt* stmt, int col) {
  const unsigned char* text = sqlite3_column_text(stmt, col);
  if (!text) return {};
  return DbTextToProgram(reinterpret_cast<const char*>(text));
}

// The client's attached archives; nothing when its database is missing.
std::vector<ArchRow> ReadArchTable(const std::filesystem::path& db) {
  std::vector<ArchRow> rows;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(db, ec)) return rows;
  sqlite3* conn = nullptr;
  // Read-only mode also keeps SQLite from creating the file. A failed open can still leave a
  // handle, which has to be closed after its message is copied.
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    const std::string why = conn ? sqlite3_errmsg(conn) : "open";
    sqlite3_close(conn);
    throw std::runtime_error(why);
  }
  // Waits up to five seconds for a lock held by the client before giving up.
  sqlite3_busy_timeout(conn, 5000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn, "select archname, treename, use from arch_tbl", -1, &stmt, nullptr) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(conn);
    sqlite3_close(conn);
    throw std::runtime_error(why);
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
    rows.push_back({ColumnText(stmt, 0), ColumnText(stmt, 1), sqlite3_column_int(stmt, 2)});
  // The message must be copied before finalize and close, which may invalidate it. An error
  // halfway discards the rows already read.
  const std::string why = rc == SQLITE_DONE ? "" : sqlite3_errmsg(conn);
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  if (!why.empty()) throw std::runtime_error(why);
  return rows;
}

}  // namespace

std::string DbTextToProgram(std::string_view text) {
  // UTF-8 is strict enough that 8-bit Cyrillic text is practically never
  // valid UTF-8 (a lead byte must be followed by 0x80..0xBF bytes).
  bool utf8 = true;
  // Checks each lead byte and the number of following bytes it asks for. 0xD0 0x90 passes as one
  // two-byte letter and i moves on by 2; 0xC0 is no lead byte, so that text is kept as it is.
  for (size_t i = 0; i < text.size() && utf8;) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t more = 0;
    if (c >= 0x80) {
      if (c >= 0xC2 && c <= 0xDF) more = 1;
      else if (c >= 0xE0 && c <= 0xEF) more = 2;
      else if (c >= 0xF0 && c <= 0xF4) more = 3;
      else utf8 = false;
    }
    // The length is tested first, so a sequence cut off at the end counts as not UTF-8 and nothing
    // is read past the text.
    for (size_t k = 1; k <= more && utf8; ++k)
      utf8 = i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    i += more + 1;
  }
  return utf8 ? platform::utf8_to_cp1251(text) : std::string(text);
}

std::filesystem::path ResolveProgramPath(const std::filesystem::path& base, std::string_view path) {
  // Tested before the drive form. An absolute path ignores the base, and for a drive-form one the
  // rest of the path is dropped.
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return platform::store_disk_path(path);
  if (IsDriveFormPath(path)) return base;
  return platform::join_path(base, path);
}

ArchLists LoadArchLists(const std::filesystem::path& program_folder, ArchWindow* window) {
  ArchLists lists;
  ArchLogMessage('I', "Обновление списка архивов");
  WriteLog(window, kColorBlack, 0, "Обновление списка архивов");
  try {
    const platform::IniFile ini(program_folder / kArchsIni);
    const auto sections = ini.sections();
    int i = 0;
    for (const std::string& section : sections) {
      ArchLogMessage('I', "ARCH %i from %i", ++i, static_cast<int>(sections.size()));
      TArchItem item;
      item.start = ini.read_string(section, "DTStart", kUndefinedText);
      item.end = ini.read_string(section, "DTEnd", kUndefinedText);
      item.count = ini.read_integer(section, "MesCount", 0);
      item.path = ini.read_string(section, "ArchName", kUndefinedText);
      item.name = ini.read_string(section, "Arch", "");
      item.section = LeadingNumber(section);
      TestFile(ResolveProgramPath(program_folder, item.path), item, window, "Arch.");
      lists.all.push_back(std::move(item));
    }

    const std::filesystem::path client_folder = program_folder.parent_path();
    for (const ArchRow& row : ReadArchTable(client_folder / "data" / "db_pelmora.qdb")) {
      TArchItem item;
      item.name = row.archname;
      item.path = row.treename;
      // Values for an archive that archs.ini doesn't list; a match below replaces the whole
      // record.
      item.start = item.end = kUndefinedText;
      item.count = -1;
      item.connected = row.use != 0;
      bool listed = false;
      // Runs on after a match: with duplicate names each listed one gets the flag, and the last
      // one's record is kept.
      for (TArchItem& known : lists.all) {
        if (known.name != row.archname) continue;
        item = known;
        known.connected = row.use != 0;
        listed = true;
      }
      // A listed archive's path is its container's; a database path is
      // relative to the client's folder.
      TestFile(listed ? ResolveProgramPath(program_folder, item.path) : platform::join_path(client_folder, item.path),
               item, window, "Pelmora.");
      // Set again because the copied record was taken before the listed one got its flag.
      item.connected = row.use != 0;
      lists.attached.push_back(std::move(item));
    }
  } catch (const std::exception& e) {
    ArchLogMessage('E', "ERROR : List %s", e.what());
  }
  return lists;
}

}  // namespace archiver
