// One archive run: a consistent copy of the client's database taken under
// the database lock (CreateNewArch), then the archive built from the copies,
// packed with the message files and the client's older day logs, validated
// by unpacking, and the clear-job file that tells the client which
// messages left (ExecuteArch). The run never writes the client's database.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/dat_container.h"

class TDbLock;

namespace archiver {

class ArchWindow;
class TPReg;
struct Tsdel;

// Wall times of a run's phases in milliseconds (benchmarks read them).
struct TArchRunTimes {
  int64_t lockWait = 0;    // waiting for the database lock
  int64_t lockHeld = 0;    // holding it (the copy of the client's database)
  int64_t copy = 0;        // both copies
  int64_t vacuum = 0;      // compacting the working copy
  int64_t treeLoad = 0;
  int64_t walk = 0;        // rows and message files
  int64_t dayLogs = 0;     // packing the client's day logs
  int64_t dbRecord = 0;    // the archive database appended to the container
  int64_t validation = 0;  // unpacking the container again
  int64_t total = 0;
};

// What a run works with.
struct TArchRunEnv {
  std::filesystem::path programFolder;  // <am>, the archive manager's folder
  std::filesystem::path archiveFolder;  // where containers go
  // The folder whose lib\ holds SQLite (the archive manager's own).
  std::filesystem::path sqliteFolder;
  bool archErr = false;
  bool archUnread = false;
  // Tests and benchmarks.
  uint64_t volumeLimit = common::kDatVolumeLimit;
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> freeSpace;  // the validation's reader
  TArchRunTimes* times = nullptr;
};

// The run's environment from the settings: the program folder, the
// archive folder, the switches.
TArchRunEnv ArchRunEnvOf(const TPReg& reg);

// The process's database lock ("Global\PELMORA_MAIN"), counted per process.
TDbLock& ArchDbLock();

inline constexpr char kWorkingCopy[] = "data\\db_pelmora.qdb";
inline constexpr char kBackupCopy[] = "data\\db_pelmora.backup";
inline constexpr char kClearJobFolder[] = "clearjob";

// One run: copies, names, archive and the archs.ini section; sends
// "arch:refresh:ok" to its own window at the end, whatever happened.
void CreateNewArch(const TArchRunEnv& env, const std::string& arch_name, ArchWindow* window);

// Builds, packs and validates the archive; `container` (a program path)
// names the first volume on entry and the last on return. The number of
// archived messages, or -1 when the run failed.
int ExecuteArch(const TArchRunEnv& env, const std::string& arch_name, const std::string& db_file_name,
                std::string& container, ArchWindow* window);

// The clear-job file of a run: an empty first line (CR LF), then five CR
// LF lines per archived message: message id, folder id, creation time,
// reference, folder name. It is written in `folder` (a disk path, made when
// missing) under a name the client's "jobv2_*.txt" does not match, and
// committed by a rename, never replacing, to the first free
// "jobv2_%04u.txt" from 0001, so the client never reads half a file.
class ClearJobFile {
 public:
  explicit ClearJobFile(const std::filesystem::path& folder);
  ~ClearJobFile();  // an uncommitted file is removed
  ClearJobFile(const ClearJobFile&) = delete;
  ClearJobFile& operator=(const ClearJobFile&) = delete;

  void Append(const Tsdel& entry, const std::string& folder_name);
  // The file's final path, or nothing (errno set) when it could not be
  // written.
  std::optional<std::filesystem::path> Commit();

 private:
  void Write(const std::string& bytes);

  std::filesystem::path folder_, temp_;
  std::FILE* file_ = nullptr;
  int failed_ = 0;
};

// "YYYY.mm.dd HH:nn:ss" of a moment.
std::string RunTimeText(int64_t t);

}  // namespace archiver
