// The archive manager's settings object: archiving options, the schedule,
// the archive folder and the values it shares with the client, kept under
// the client's settings key of the user hive.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "archiver/engine/arch_schedule.h"

namespace archiver {

// Value names of the archive manager's own settings.
inline constexpr const char kLocalPath[] = "LocalPath";
inline constexpr const char kArchErr[] = "ArchErr";
inline constexpr const char kArchUnread[] = "ArchUnread";
inline constexpr const char kSync[] = "Sync";
inline constexpr const char kAutoArchPeriod[] = "AutoArchPeriod";
inline constexpr const char kAutoArchMonth[] = "AutoArchMonth";
inline constexpr const char kAutoArchDay[] = "AutoArchDay";
inline constexpr const char kAutoArchWeek[] = "AutoArchWeek";
inline constexpr const char kAutoArchTime[] = "AutoArchTime";
inline constexpr const char kAutoArchNextTime[] = "AutoArchNextTime";
inline constexpr const char kAutoArchDelta[] = "AutoArchDelta";
inline constexpr const char kAutoArchPath[] = "AutoArchPath";
// The machine identifier: machine hive, 64-bit view.
inline constexpr const char kCryptographyKey[] = "Software\\Microsoft\\Cryptography";
inline constexpr const char kMachineGuid[] = "MachineGuid";
// AutoArchDelta as every save of the settings dialog sets it.
inline constexpr const char kAutoArchDeltaReset[] = "20000000000";

// The values, copied as a whole: a reader takes a snapshot under the lock.
struct ArchSettings {
  std::string LocalPath;  // the program's folder, Windows-1251, "\" form, no trailing "\"
  bool AutoArch = false;
  bool ArchErr = false;
  bool ArchUnread = false;
  bool Sync = false;
  bool Status = false;
  int AutoArchPeriod = 2;
  int AutoArchMonth = 11;
  int AutoArchDay = 4;
  int AutoArchWeek = 4;
  std::string AutoArchTime = "18:00:00";
  std::string AutoArchNextTime = "0";
  std::string AutoArchDelta = kAutoArchDeltaReset;
  std::string AutoArchPath = "C:\\";
  std::string CompUID;
  int ArchIsRunning = 0;
  int SynchIsRunning = 0;
  std::string LSPath;

  ScheduleValues Schedule() const { return {AutoArchPeriod, AutoArchMonth, AutoArchDay, AutoArchWeek}; }
  bool operator==(const ArchSettings&) const = default;
};

// The decimal number at the start of a text ("7abc" is 7, "abc" is 0).
int LeadingNumber(std::string_view text);

// A drive-form path ("C:\", a letter, ":" and "\") names no folder here.
bool IsDriveFormPath(std::string_view path);

class TPReg {
 public:
  // `program_folder` is the folder of the program file (a disk path). Loads
  // the settings, clears an "ArchIsRunning" left by a run that never ended
  // (only one copy runs), and saves, so every missing value is stored.
  explicit TPReg(const std::filesystem::path& program_folder);
  // Saves once more.
  ~TPReg();
  TPReg(const TPReg&) = delete;
  TPReg& operator=(const TPReg&) = delete;

  // Reads the stored values (a missing or unreadable one takes its
  // default), then CompUID, then CalcNextArchTime.
  void LoadArchSettings();
  // Writes the values whose text differs from what this object last read or
  // wrote (or that are missing from the key). Returns 0, or the first
  // failure's system error code.
  int SaveArchSettings();
  // With AutoArch on: AutoArchNextTime becomes the next run as
  // "yyyymmddhhnnss"; otherwise it is left.
  void CalcNextArchTime();

  // A copy of all values, taken under the lock.
  ArchSettings Snapshot() const;
  // Changes values under the lock.
  void Update(const std::function<void(ArchSettings&)>& change);

  // The archive folder as a disk path: AutoArchPath, or the program folder
  // when it is in drive form or empty.
  std::filesystem::path ArchiveFolder() const;
  const std::filesystem::path& ProgramFolder() const { return programFolder_; }

 private:
  void CalcNextArchTimeLocked();

  const std::filesystem::path programFolder_;
  mutable std::mutex mu_;  // the values
  ArchSettings v_;
  std::mutex ioMu_;        // one registry load or save at a time; knownText_
  std::map<std::string, std::string> knownText_;  // folded name -> text last read or written
};

}  // namespace archiver
