/*
 * Lays out a client folder on disk for tests of the archive list: one container file, an archs.ini
 * that names three, and on request a client database with its attached archives. The ini file is
 * written first and refers to containers by the program form of the folder. The database is filled
 * through plain SQLite and closed before the constructor returns, so a test opens it afresh.
 */
#include "archiver/testing/arch_fixtures.h"

#include <sqlite3.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/cp1251.h"
#include "platform/paths.h"

namespace arch_testing {
namespace {

void Write(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The message is taken from the connection at once, before another call on it could replace it.
void Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
}

}  // namespace

ArchFixture::ArchFixture(const std::filesystem::path& root, bool with_database, int extra_attached)
    : client(root / "client"), program(root / "client" / "PelmoraArchive") {
  std::filesystem::create_directories(program);
  const std::string folder = platform::program_folder(program);
  Write(program / "pelmora_arch_20260401_01_01.dat", std::string(2048, 'c'));
  Write(program / "archs.ini",
        "[1]\r\nDTStart=2026.04.01 18:00:00\r\nDTEnd=2026.04.01 18:05:00\r\nMesCount=12\r\n"
        "ArchName=" + folder + "pelmora_arch_20260401_01_01.dat\r\nArch=Архив 1\r\n"
        "[2]\r\nDTStart=2026.05.01 18:00:00\r\nDTEnd=2026.05.01 18:01:00\r\nMesCount=3\r\n"
        "ArchName=" + folder + "pelmora_arch_20260501_01_01.dat\r\nArch=Архив 2\r\n"
        "[7]\r\nDTEnd=2026.06.01 18:30:00\r\nMesCount=1\r\n"
        "ArchName=" + folder + "pelmora_arch_20260601_01_01.dat\r\nArch=Архив 3\r\n");
  // Without the database the client's data folder is not made either.
  if (!with_database) return;
  Write(client / "data" / "arch" / "other.qdb", "x");
  std::filesystem::create_directories(client / "data");
  sqlite3* db = nullptr;
  if (sqlite3_open((client / "data" / "db_pelmora.qdb").c_str(), &db) != SQLITE_OK) throw std::runtime_error("db");
  Exec(db,
       "create table arch_tbl (id integer primary key autoincrement default 0, archname text, treename text, use "
       "integer default 0)");
  // Names and paths are converted from Windows-1251 to the UTF-8 that SQLite expects. They are
  // pasted between single quotes, so they must not contain one.
  auto insert = [&](const std::string& name, const std::string& tree, int use) {
    Exec(db, "insert into arch_tbl (archname, treename, use) values ('" + platform::cp1251_to_utf8(name) + "', '" +
                 platform::cp1251_to_utf8(tree) + "', " + std::to_string(use) + ")");
  };
  insert("Архив 1", "\\data\\arch\\one.qdb", 1);
  insert("Чужой", "\\data\\arch\\other.qdb", 0);
  // The extra rows differ by name but share one database path. With extra_attached 2 they are "Ещё
  // 0" and "Ещё 1", which makes three rows with use 1.
  for (int i = 0; i < extra_attached; ++i) insert("Ещё " + std::to_string(i), "\\data\\arch\\e.qdb", 1);
  sqlite3_close(db);
}

}  // namespace arch_testing
