// A stand-in for the exchange engine's registration of packages
// (SaveFileToDB) for the foundation's tests. Its "package" is a text of
// key=value lines: referens, subject, datecreate and flags (any of
// "broken", as any text without a referens: the package does not open; "partial": part of it could not be
// stored; "confirm": a delivery confirmation). It writes the row and the
// stored copy as the real one does and hands back the record.
#pragma once
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/db_lock.h"
#include "foundation/message_path.h"
#include "foundation/message_registrar.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "platform/paths.h"

namespace tree_fakes {

inline std::string PackageText(const std::string& referens, int64_t datecreate, const std::string& subject = "s",
                               const std::string& flags = "") {
  return "referens=" + referens + "\nsubject=" + subject + "\ndatecreate=" + std::to_string(datecreate) +
         "\nflags=" + flags + "\n";
}

class TestRegistrar : public IMessageRegistrar {
 public:
  TestRegistrar(Tsqlite& db, TDbLock& lock) : db_(db), lock_(lock) {}

  struct Call {
    std::string package;
    uint32_t folder;
    int synch_is_running;
  };
  std::vector<Call> calls;

  std::unique_ptr<TRecord> SaveFileToDB(const std::string& package, TVectorTreeStruct* folder, int mode,
                                        const std::vector<std::string>*, bool, uint32_t,
                                        const std::string*) override {
    namespace fs = std::filesystem;
    calls.push_back({package, folder ? folder->id : 0, PReg ? PReg->SynchIsRunning : -1});
    std::map<std::string, std::string> text;
    {
      std::ifstream in(ToDisk(package), std::ios::binary);
      std::string line;
      while (std::getline(in, line))
        if (size_t eq = line.find('='); eq != std::string::npos) text[line.substr(0, eq)] = line.substr(eq + 1);
    }
    const std::string& flags = text["flags"];
    DbLockGuard guard(lock_);
    db_.Open("data\\db_pelmora.qdb");
    if (!db_.Db || !folder) return nullptr;
    auto record = std::make_unique<TRecord>();
    if (flags.find("broken") != std::string::npos || !text.count("referens")) {
      // Only a stub row in the Errors folder, named after the file.
      record->referens = package.substr(package.rfind('\\') + 1).substr(0, 32);
      db_.Exec("insert into msgs_tbl (parentid, referens) values (10, ?)", {record->referens});
      record->id = db_.LastInsertRowId();
      record->errorFlag = 1;
      db_.Close();
      return record;
    }
    record->referens = text["referens"];
    record->subject = text["subject"];
    record->datecreate = std::stoi(text["datecreate"]);
    record->fileName = record->referens + ".cms";
    record->confirmationFlag = flags.find("confirm") != std::string::npos;
    record->errorFlag = flags.find("partial") != std::string::npos;
    db_.Exec("insert into msgs_tbl (parentid, referens, comment, datecreate, read) values (?,?,?,?,?)",
             {folder->id, record->referens, record->subject, record->datecreate, mode});
    record->id = db_.LastInsertRowId();
    db_.Exec("insert into files_tbl (parentid, fname, fsize) values (?, 'att.txt', 3)", {record->id});
    db_.Close();
    record->messageDir = MessageDirOf(PReg->workDir, "", folder->name, record->datecreate, record->referens);
    const fs::path dir = ToDisk(record->messageDir);
    fs::create_directories(dir);
    const fs::path stored = dir / (record->referens + ".cms");
    if (stored != ToDisk(package)) fs::copy_file(ToDisk(package), stored, fs::copy_options::overwrite_existing);
    std::ofstream(dir / "att.txt", std::ios::binary) << "att";
    return record;
  }

 private:
  static std::filesystem::path ToDisk(const std::string& program_path) {
    return platform::store_disk_path(program_path);
  }
  Tsqlite& db_;
  TDbLock& lock_;
};

}  // namespace tree_fakes
