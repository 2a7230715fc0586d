// The backup folder of a local store: the step after a good receive and the
// purge by age when the handle closes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "exports/qc_connection.h"
#include "platform/paths.h"
#include "store/local_store.h"

namespace quenby {

namespace fs = std::filesystem;

namespace {

// Birth time where the file system keeps one, else the status-change time.
bool creation_time(const fs::path& p, int64_t& out) {
  // The file system may leave out the birth time even when asked, so the returned mask decides
  // which field is valid. A symbolic link is described itself, not its target.
  struct statx sx {};
  if (::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &sx) != 0) return false;
  out = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
  return true;
}

}  // namespace

// Judges a repeat by name, age and size; the contents are not compared. A message that is no
// repeat gets a new backup entry in place of the old one.
bool qc_backup_received(const std::string& local_dir, const std::string& backup_dir, const std::string& name,
                        uint32_t retention, bool& failed) {
  failed = false;
  const fs::path f = platform::join_path(platform::disk_path(local_dir), name);
  const fs::path b = platform::join_path(platform::disk_path(backup_dir), name);
  std::error_code ec;
  struct stat fs_st {}, b_st {};
  if (::lstat(f.c_str(), &fs_st) != 0 || !S_ISREG(fs_st.st_mode)) return true;
  if (::lstat(b.c_str(), &b_st) == 0 && S_ISREG(b_st.st_mode)) {
    int64_t born = 0;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // With a retention of 3600, a backup of equal size made 3600 seconds ago still marks a repeat;
    // at 3601 it does not.
    if (creation_time(b, born) && now - born <= static_cast<int64_t>(retention) && b_st.st_size == fs_st.st_size) {
      fs::remove(b, ec);
      // The repeat is moved, not copied, so it leaves the local folder and becomes the backup.
      fs::rename(f, b, ec);
      return true;
    }
  }
  // link() refuses an existing name, so an outdated entry has to go first.
  if (::lstat(b.c_str(), &b_st) == 0) fs::remove(b, ec);
  // A hard link needs no second copy of the data but works only within one file system, hence the
  // copy as fallback. Linked names share their contents, so writing into the local file in place
  // would change the backup too.
  if (::link(f.c_str(), b.c_str()) != 0) {
    fs::copy_file(f, b, fs::copy_options::overwrite_existing, ec);
    if (ec) failed = true;
  }
  return false;
}

void qc_purge_backup(const std::string& backup_dir, uint32_t retention) {
  if (backup_dir.empty() || retention == 0) return;
  TFTarnels store;
  if (store.OpenDir(backup_dir) != 0 || store.ReadList(kListFull) != 0) return;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const auto& e : store.list()) {
    // The top four mode bits hold the file type and 0x4000 is a directory; folders are not purged.
    if ((e->mode & 0xF000) == 0x4000) continue;
    if (now - static_cast<int64_t>(e->ctime) > static_cast<int64_t>(retention)) store.Delete(e->name);
  }
}

}  // namespace quenby
