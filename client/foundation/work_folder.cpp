/*
 * Picks the folder the client writes its data to and, when the application folder is writable,
 * brings newer per-user data back into it. ChooseWorkFolder drives this: DetectVirtualStore probes
 * the folders, the virtual store is emptied into the side copy, and the newest day logs decide
 * whether MigrateVirtualStore runs. The tree walks copy without overwriting and then delete what
 * compares equal, so a partly failed run can be repeated. A failed disk call is logged and the
 * walk goes on with the next entry. Shared state is g_notice and, during a migration, the global
 * PReg.
 */
#include "foundation/work_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/db_merge.h"
#include "foundation/file_copy.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/pump.h"

namespace fs = std::filesystem;

namespace {

// Fallback for a ChooseWorkFolder call without a notice; while it is null too, the migration runs
// without a message.
MigrationNotice g_notice = nullptr;

constexpr int kMaxDepth = 64;  // folders nested deeper are left alone

// The data files that a newer side copy replaces, in this order.
constexpr const char* kDataFiles[] = {"data\\uz.ini",   "data\\ab.tbl",    "data\\as.dat",
                                      "data\\group.tbl", "data\\filtr.dat", "data\\sort.dat"};

// A disk folder in the programs' form, ending with the separator that the
// application folder's text uses ("\" or "/").
std::string ProgramFolder(const fs::path& disk, const std::string& like) {
  // An empty `like` gives the backslash form.
  const char sep = !like.empty() && like.back() == '/' ? '/' : '\\';
  std::string s = platform::program_name(disk);
  if (sep == '\\') std::replace(s.begin(), s.end(), '/', '\\');
  if (s.empty() || s.back() != sep) s += sep;
  return s;
}

// Trailing slashes are dropped, but a lone "/" is kept so that the root does not turn into an
// empty path.
fs::path DiskFolder(const std::string& program_folder) {
  std::string s = platform::store_disk_path(program_folder).string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Creates and removes a uniquely named file: true when the folder can be
// written.
bool CanWrite(const fs::path& folder) {
  std::tm tm{};
  // A failed time conversion still gives a usable name: the zeroed fields print as
  // "19000100000000-<pid>.txt".
  if (!platform::local_time(platform::now_seconds(), tm)) tm = std::tm{};
  char name[96];
  std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d-%ld.txt", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(::getpid()));
  const fs::path probe = folder / name;
  // O_EXCL makes an existing name fail instead of being opened, so the probe cannot alter or later
  // unlink a file it did not create.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  static constexpr char kText[] = "check virtualization state\n";
  // A short write counts as not writable, so a folder where files can be created but not filled,
  // as on a full disk, is rejected. The probe file is removed in both cases.
  const bool written = ::write(fd, kText, sizeof kText - 1) == static_cast<ssize_t>(sizeof kText - 1);
  ::close(fd);
  ::unlink(probe.c_str());
  return written;
}

// lstat looks at the entry itself, so a symbolic link to a folder gives false and the walks do not
// leave their tree.
bool IsRealDir(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Must run directly after the failed call, before another call can change errno.
unsigned ErrnoCode() { return WinErrorOr300(errno); }

// Entries of a folder in name order; none when it cannot be read.
std::vector<std::string> Entries(const fs::path& folder) {
  // The names are collected before the caller acts on them, so creating or deleting entries during
  // a walk cannot disturb the iteration. An error midway ends the list with the names read so far.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Folder paths in the log end with "/", as the walk joins names onto them.
std::string Slashed(const fs::path& p) {
  std::string s = p.string();
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// Merges the source into a destination that may already hold part of it. A failure costs that one
// entry or subtree, and the source is left unchanged.
void CopyWalk(const fs::path& source, const fs::path& destination, const MigrationLog& log, int depth) {
  for (const std::string& name : Entries(source)) {
    log.Line("Found to copy: %s%s\n", Slashed(source).c_str(), name.c_str());
    const fs::path from = source / name;
    const fs::path to = destination / name;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) continue;
    // A folder at depth 64 fails this test and the regular-file test, so it ends up in the
    // "Ignore" branch.
    if (S_ISDIR(st.st_mode) && depth < kMaxDepth) {
      log.Line("Create dir %s\n", name.c_str());
      // The owner's rights are added so that the new folder can be filled: a source mode of 0555
      // asks for 0755. An existing folder is no error, because trees are merged.
      if (::mkdir(to.c_str(), (st.st_mode & 0777) | 0700) != 0 && errno != EEXIST) {
        const unsigned code = ErrnoCode();
        log.Line("Error Create dir(%u) %s (%s)\n", code, SysErrorText(code).c_str(), Slashed(destination).c_str());
      }
      // EEXIST also arises when a file or a link has this name; the subtree is then skipped.
      if (IsRealDir(to)) CopyWalk(from, to, log, depth + 1);
    } else if (S_ISREG(st.st_mode)) {
      log.Line("Copy file %s\n", name.c_str());
      // An existing target is an error here and keeps its content; ClearWalk later decides by
      // comparing bytes whether the source may go.
      if (const unsigned code = CopyFileNew(from, to))
        log.Line("Error Copy file(%u) %s\n", code, SysErrorText(code).c_str());
    } else {
      log.Line("Ignore with attr(%X)\n", static_cast<unsigned>(st.st_mode));
    }
  }
}

// Empties the folder but leaves the folder itself to the caller. An empty copied_to turns the
// comparison off, and regular files are then deleted unconditionally.
void ClearWalk(const fs::path& folder, const fs::path& copied_to, const MigrationLog& log, int depth) {
  for (const std::string& name : Entries(folder)) {
    const fs::path path = folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) && depth < kMaxDepth) {
      // The empty path has to be passed on as empty: joined with "data" it would become the
      // relative path "data" and switch the comparison on. Children go first because rmdir needs
      // an empty folder.
      ClearWalk(path, copied_to.empty() ? fs::path() : copied_to / name, log, depth + 1);
      log.Line("Remove %s%s\n", Slashed(folder).c_str(), name.c_str());
      // Also fails, and is logged, when a file below was kept or ignored; that is how folders
      // holding uncopied data survive.
      if (::rmdir(path.c_str()) != 0) {
        const unsigned code = ErrnoCode();
        log.Line("Error Delete dir %s (%u) %s\n", name.c_str(), code, SysErrorText(code).c_str());
      }
    } else if (S_ISREG(st.st_mode)) {
      // Compares with the destination as it is now, so a file that was already there with equal
      // bytes counts as copied, while a clashing one keeps its source.
      if (!copied_to.empty() && !SameFileBytes(path, copied_to / name)) {
        log.Line("Keep %s%s (not copied)\n", Slashed(folder).c_str(), name.c_str());
        continue;
      }
      log.Line("Remove %s%s\n", Slashed(folder).c_str(), name.c_str());
      if (::unlink(path.c_str()) != 0) {
        const unsigned code = ErrnoCode();
        log.Line("Error Delete file %s (%u) %s\n", name.c_str(), code, SysErrorText(code).c_str());
      }
    } else {
      log.Line("Ignore with attr(%X)\n", static_cast<unsigned>(st.st_mode));
    }
  }
}

// While the settings object is being built it is not yet the run's one;
// the SQLite binding reads the application folder from there.
class SettingsForBinding {
 public:
  explicit SettingsForBinding(TPReg& reg) : old_(PReg) {
    // Settings already in place win; the destructor puts back the earlier pointer, null included,
    // even when the migration throws.
    if (!PReg) PReg = &reg;
  }
  ~SettingsForBinding() { PReg = old_; }
  SettingsForBinding(const SettingsForBinding&) = delete;
  SettingsForBinding& operator=(const SettingsForBinding&) = delete;

 private:
  TPReg* old_;
};

}  // namespace

// Callers print the number next to this text, so an unlisted code still shows up in the log.
std::string SysErrorText(unsigned code) {
  switch (code) {
    case 2: return "Файл не найден.";
    case 3: return "Путь не найден.";
    case 5: return "Доступ запрещен.";
    case 19: return "Носитель защищен от записи.";
    case 32: return "Файл занят другим процессом.";
    case 80: return "Файл уже существует.";
    case 112: return "Недостаточно места на диске.";
    case 123: return "Недопустимое имя файла или папки.";
    case 145: return "Папка не пуста.";
    case 183: return "Файл уже существует.";
    case 206: return "Слишком длинное имя файла.";
    default: return {};
  }
}

fs::path VirtualStoreFolder(const fs::path& app_folder) {
  fs::path base;
  // A relative value is ignored and HOME is tried instead, so the result does not depend on the
  // current directory.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = fs::path(home) / ".local" / "share";
  } else {
    return {};
  }
  // relative_path drops the leading slash; joining an absolute path would discard the base. With
  // HOME=/home/u, /opt/app becomes /home/u/.local/share/Pelmora5/VirtualStore/opt/app.
  return base / "Pelmora5" / "VirtualStore" / app_folder.relative_path();
}

// The slashes must go first: "/a/b/" plus "_m" would name a child of the store, inside the tree
// being copied, instead of its sibling "/a/b_m".
fs::path SideCopyFolder(const fs::path& virtual_store) {
  std::string s = virtual_store.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s + "_m";
}

WorkFolderChoice DetectVirtualStore(const std::string& appDir) {
  WorkFolderChoice choice;
  const fs::path app = DiskFolder(appDir);
  const fs::path virt = VirtualStoreFolder(app);
  // Filled in whatever the state turns out to be, so callers learn the store's place even when
  // nothing can be written.
  if (!virt.empty()) choice.virtDir = ProgramFolder(virt, appDir);
  // The application folder is tried first, so the store is neither created nor probed while that
  // folder is writable.
  if (CanWrite(app)) {
    choice.state = kVirtualStoreOff;
    choice.workDir = appDir;
  } else if (!virt.empty() && platform::make_private_dirs(virt) && CanWrite(virt)) {
    choice.state = kVirtualStoreOn;
    choice.workDir = choice.virtDir;
  } else {
    choice.state = kVirtualStoreNone;
  }
  return choice;
}

int64_t LatestLogDate(const fs::path& root) {
  const fs::path logs = root / "data" / "logs";
  long long latest = 0;
  for (const std::string& name : Entries(logs)) {
    // At most 18 digits fit a long long, so atoll cannot overflow. The comparison is numeric:
    // 20261216 beats 20261215.
    if (name.compare(0, 2, "20") != 0 || name.size() > 18) continue;
    if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (!IsRealDir(logs / name)) continue;
    latest = std::max(latest, std::atoll(name.c_str()));
  }
  if (latest <= 0) return 0;
  // Just the largest day counts: if its folder has no log file the result is 0, even when an
  // earlier day has one.
  const fs::path day_log = logs / std::to_string(latest) / "Pelmora 5" / "Pelmora 5.txt";
  struct stat st {};
  if (::lstat(day_log.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_mtime);
}

// The 0 for a missing file makes it lose to a file with a positive time, so a data file that the
// application folder lacks is taken over. A symbolic link counts as missing.
int64_t FileModifiedTime(const fs::path& path, const MigrationLog& log) {
  log.Line("%s\n", path.c_str());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    log.Line("file not found\n");
    return 0;
  }
  std::tm tm{};
  platform::utc_time(st.st_mtime, tm);
  log.Line("last modified:%04d.%02d.%02d %02d:%02d:%02d\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min, tm.tm_sec);
  return static_cast<int64_t>(st.st_mtime);
}

int MoveIfNewer(int64_t t1, int64_t t2, const std::string& rel, const fs::path& side_copy, const fs::path& app_folder,
                const MigrationLog& log) {
  bool error = false;
  try {
    const fs::path from = platform::join_path(side_copy, rel);
    const fs::path to = platform::join_path(app_folder, rel);
    log.Line("check %s\n", from.c_str());
    bool keep = false;
    // Equal times leave the application folder's file in place: 1797400000 against 1797400000 is
    // "not moved". The side file is still deleted below, since it lost the comparison.
    if (t2 < t1) {
      log.Line("virt newer than app (%lld > %lld)\n", static_cast<long long>(t1), static_cast<long long>(t2));
      std::error_code ec;
      // The error is not examined, because the copy that follows fails and reports its own code if
      // the folder is absent.
      fs::create_directories(to.parent_path(), ec);
      if (const unsigned code = CopyFileReplacing(from, to)) {
        log.Line("copy error %u %s\n", code, SysErrorText(code).c_str());
        error = keep = true;  // the side copy's file is all there is of it
      } else {
        log.Line("moved\n");
      }
    } else {
      log.Line("virt older or equal than app (%lld <= %lld)\n", static_cast<long long>(t1),
               static_cast<long long>(t2));
      log.Line("not moved\n");
    }
    // A file missing from the side copy also arrives here: the delete fails with code 2 and the
    // result is 1, which MigrateVirtualStore does not use.
    if (!keep && ::unlink(from.c_str()) != 0) {
      const unsigned code = ErrnoCode();
      log.Line("Delete error %u %s\n", code, SysErrorText(code).c_str());
      error = true;
    }
  } catch (const std::exception&) {
    log.Line("Delete error 300\n");
    error = true;
  }
  return error ? 1 : 0;
}

// An exception ends the walk, but what was copied until then stays in place.
void CopyDirTree(const fs::path& source, const fs::path& destination, const MigrationLog& log) {
  try {
    CopyWalk(source, destination, log, 0);
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::CopyDir()", "[ERROR]");
  }
}

void ClearDirTree(const fs::path& folder, const fs::path& copied_to, const MigrationLog& log) {
  try {
    ClearWalk(folder, copied_to, log, 0);
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::ClearDir()", "[ERROR]");
  }
}

// The data files go first, each taken over or dropped by age, so that the general copy meets them
// again just where a step failed. Clearing comes last, because it keeps whatever the application
// folder does not hold with equal bytes.
void MigrateVirtualStore(const fs::path& side_copy, const fs::path& app_folder, const MigrationLog& log) {
  log.Line("Start migration from VirtualStore\n");
  for (const char* rel : kDataFiles) {
    // Caught per file, so that an exception for one leaves the others their turn.
    try {
      const int64_t t1 = FileModifiedTime(platform::join_path(side_copy, rel), log);
      const int64_t t2 = FileModifiedTime(platform::join_path(app_folder, rel), log);
      MoveIfNewer(t1, t2, rel, side_copy, app_folder, log);
    } catch (const std::exception&) {
    }
  }
  try {
    MergeMigrationDatabases(side_copy, app_folder, log);
  } catch (const std::exception&) {
    log.Line("Error 300\n");
  }
  CopyDirTree(side_copy, app_folder, log);
  ClearDirTree(side_copy, app_folder, log);
}

void SetMigrationNotice(MigrationNotice notice) { g_notice = notice; }

WorkFolderChoice ChooseWorkFolder(TPReg& reg, MigrationNotice notice) {
  if (!notice) notice = g_notice;
  WorkFolderChoice choice = DetectVirtualStore(reg.appDir);
  reg.workDir = choice.workDir;
  // With the store in use as work folder its data must stay there, and without a home folder there
  // is nothing to look for.
  if (choice.state != kVirtualStoreOff || choice.virtDir.empty()) return choice;

  const fs::path app = DiskFolder(reg.appDir);
  const fs::path virt = DiskFolder(choice.virtDir);
  const fs::path side = SideCopyFolder(virt);
  // Placed after the return above because the log belongs in the application folder, which is
  // known to be writable from here on.
  const MigrationLog log(app / "migration_log.txt");
  try {
    // The store is tested first, so no side copy is created for a user who has no store.
    if (IsRealDir(virt) && platform::make_private_dirs(side) && IsRealDir(side)) {
      // Runs at each such start, before the ages are compared, so an older store ends up in the
      // side copy as well. Files that clash with leftovers there remain in the store.
      CopyDirTree(virt, side, log);
      ClearDirTree(virt, side, log);
    }
    // A side copy left by an earlier run is enough to go on, even when the store itself is gone.
    if (!IsRealDir(side)) return choice;
    choice.virtDir = ProgramFolder(side, reg.appDir);
    // Strictly newer is required: with no usable log on either side both values are 0 and the side
    // copy is left as it is.
    if (LatestLogDate(app) < LatestLogDate(side)) {
      if (notice)
        notice(
            "Обнаружены данные в виртуальном каталоге.\nБудет произведен перенос данных в рабочий "
            "каталог.\nДождитесь завершения.");
      log.Line("\n------------------- PREPARE -----------------\n");
      platform::pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      log.Line("\n------------------- START -----------------\n");
      {
        // The inner block ends the binding before the side copy is removed.
        SettingsForBinding binding(reg);
        MigrateVirtualStore(side, app, log);
      }
      ::rmdir(side.c_str());  // stays while anything is left in it
      log.Line("------------------- END -----------------\n");
    }
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 TPReg::MigrateVirtualStore()", "[ERROR]");
  }
  return choice;
}
