/*
 * Builds a throw-away client and archive manager folder tree and fills the working copy of the
 * database with rows for tests. The constructor makes the folders, points the log there and
 * creates the tables, and has to finish before a row can be added. After that the row helpers each
 * open the database, run one insert and close it again, so no connection stays open between calls.
 * Rows and files on disk are independent: a test that needs both adds the row and then writes the
 * file under the path built for the message.
 */
#include "archiver/testing/arch_client_db.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "archiver/engine/arch_log.h"
#include "foundation/message_path.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace arch_testing {

// Pads to 32 digits with zeros, so Ref(7) is 31 zeros and a 7. The largest 32-bit number has 10
// digits, so the text with its terminator takes 33 of the 40 bytes.
std::string Ref(unsigned n) {
  char text[40];
  std::snprintf(text, sizeof text, "%032u", n);
  return text;
}

// Members are initialised in the order the class declares them, so `client` and `program` must
// stay ahead of the members computed from them.
ClientDb::ClientDb(const std::filesystem::path& root)
    : client(root / "client"),
      program(root / "client" / "PelmoraArchive"),
      clientFolder(platform::program_folder(client)),
      programFolder(platform::program_folder(program)),
      db(TSqliteFolders{platform::program_folder(testing_support::app_dir()), platform::program_folder(program)}) {
  // The data folder has to exist before CheckTables creates the database file in it.
  std::filesystem::create_directories(program / "data");
  std::filesystem::create_directories(client / "data" / "files");
  archiver::ArchLogSetFolder(program);
  if (!db.Bound()) throw std::runtime_error("sqlite not bound");
  db.CheckTables(kWorkingCopy);
  db.Close();
}

ClientDb::~ClientDb() { db.Close(); }

void ClientDb::Exec(const std::string& sql, SqlValues values, const std::string& db_name) {
  db.Open(db_name);
  db.Exec(sql, values);
  db.Close();
}

// The values follow the column list, where havefiles comes before treeid, the reverse of the
// parameters.
uint32_t ClientDb::AddFolder(uint32_t parent, const std::string& name, int treeid, int havefiles) {
  db.Open(kWorkingCopy);
  db.Exec("insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
          "(?,?,?,?,0,12,2)",
          {parent, name, havefiles, treeid});
  // The row id belongs to the open connection, so it is read before Close; that is why this insert
  // does not go through ClientDb::Exec.
  uint32_t id = db.LastInsertRowId();
  db.Close();
  return id;
}

// The three dates are kept apart so a test can tell which one was used: datecreate 1700000000
// gives daterecv 1700000005 and datesend 1700000007.
uint32_t ClientDb::AddMessage(uint32_t folder, const std::string& referens, int64_t datecreate, int read,
                              const std::string& comment, int narch) {
  db.Open(kWorkingCopy);
  db.Exec("insert into msgs_tbl (parentid, referens, send_from, size, daterecv, datesend, datecreate, comment, "
          "read, af, prior, sign, narch) values (?,?,'C=kz;O=org;CN=from',123,?,?,?,?,?,0,1,0,?)",
          {folder, referens, static_cast<long long>(datecreate + 5), static_cast<long long>(datecreate + 7),
           static_cast<long long>(datecreate), comment, read, narch});
  uint32_t id = db.LastInsertRowId();
  db.Close();
  return id;
}

void ClientDb::AddRecipient(uint32_t message, const std::string& name) {
  Exec("insert into rcp_tbl (parentid, rcpname) values (?,?)", {message, name});
}

void ClientDb::AddConfirmation(uint32_t message, const std::string& name, const std::string& date) {
  Exec("insert into conf_tbl (parentid, confname, confdate, recvdate) values (?,?,?,?)", {message, name, date, date});
}

void ClientDb::AddFile(uint32_t message, const std::string& fname, int64_t fsize) {
  Exec("insert into files_tbl (parentid, fname, fsize) values (?,?,?)",
       {message, fname, static_cast<long long>(fsize)});
}

// Only computes the path; Write makes the folders when a file is put there.
std::filesystem::path ClientDb::MessageFolder(const std::string& folder, int64_t datecreate,
                                              const std::string& referens) const {
  return client / "data" / "files" / platform::disk_path(folder) / MessageDay(datecreate) / referens;
}

void ClientDb::Write(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string ClientDb::Log() const {
  std::string all;
  std::error_code ec;
  // With the error code given, a log folder that cannot be opened yields an empty range, and the
  // result is "".
  for (const auto& e : std::filesystem::directory_iterator(archiver::ArchLogFolder(), ec))
    all += testing_support::read_file(e.path());
  return all;
}

}  // namespace arch_testing

// The archive manager's engine links SQLite (its archive lists) and its
// database binding loads the same library again by the application
// folder's path; the loader then records that second name for good, which
// the leak check reports at exit. That record is the loader's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:add_name_to_object\nleak:_dl_map_object_deps\n"; }
