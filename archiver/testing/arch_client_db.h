// Fixture of the archive run's tests: a client folder with the archive
// manager's folder below it, and the archive manager's working copy of the
// client's database (schema 17 with the default folders, made by the
// client's own binding) that tests fill with rows and message files.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/sqlite.h"

namespace arch_testing {

inline constexpr char kWorkingCopy[] = "data\\db_pelmora.qdb";

// A valid message reference made from a number.
std::string Ref(unsigned n);

class ClientDb {
 public:
  // <root>/client/PelmoraArchive; the database is made there as
  // data\db_pelmora.qdb, and the archive manager's log goes to its logs\.
  explicit ClientDb(const std::filesystem::path& root);
  ~ClientDb();

  std::filesystem::path client, program;    // disk paths
  std::string clientFolder, programFolder;  // program form, ending with "\"
  Tsqlite db;  // bound from the build's application folder, databases below `program`

  // Runs one statement on a database below `program` (opened and closed).
  void Exec(const std::string& sql, SqlValues values = {}, const std::string& db_name = kWorkingCopy);
  uint32_t AddFolder(uint32_t parent, const std::string& name, int treeid, int havefiles = 1);
  uint32_t AddMessage(uint32_t folder, const std::string& referens, int64_t datecreate, int read = 1,
                      const std::string& comment = "", int narch = 0);
  void AddRecipient(uint32_t message, const std::string& name);
  void AddConfirmation(uint32_t message, const std::string& name, const std::string& date = "1700000000");
  void AddFile(uint32_t message, const std::string& fname, int64_t fsize);

  // <client>/data/files/<folder>/<yyyymmdd>/<referens>/ on disk (folder in
  // Windows-1251).
  std::filesystem::path MessageFolder(const std::string& folder, int64_t datecreate, const std::string& referens) const;
  // Writes a file (parents made).
  static void Write(const std::filesystem::path& p, const std::string& bytes);
  // The lines of today's archive manager log.
  std::string Log() const;
};

}  // namespace arch_testing
