/*
 * Serves the store interface from a folder of the file system, or from a single file. OpenDir
 * turns the program path into a disk path and sets the selection that the listing, file and rename
 * calls check first. Names arrive in Windows-1251; resolve checks their parts and converts them to
 * UTF-8 below the selected folder. One file at a time can be open: OpenFile sets fd_, Seek, Read
 * and Write work on it, and CloseFile syncs written data and frees it for the next. ReadList
 * builds list_, which SortList then reorders.
 */
#include "store/local_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/cp1251.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "core/message_pump.h"
#include "store/listing_lines.h"

namespace quenby {
namespace {

// Bytes written between two starts of write-back of an open file.
constexpr uint64_t kWriteBackStep = uint64_t(8) << 20;

constexpr size_t kMaxPath = 511;
// Free bytes OpenFile wants beyond the announced size: writing 5000000 bytes needs 6048576.
constexpr uint64_t kSpaceReserve = 1048576;
// ReadList enters folders down to this many levels below the selected one; deeper ones are listed
// but not opened.
constexpr int kMaxDepth = 64;

bool is_drive_root(std::string_view p) { return p.size() == 2 && p[1] == ':'; }

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Lower case in Windows-1251: the letters 0xC0..0xDF lie 32 below their small forms, while 0xA8
// and 0xB8 are a pair apart from that range. The parameter must be unsigned, since a signed char
// would make these letters negative and fail the comparisons.
unsigned char fold(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDF) return c + 32;
  if (c == 0xA8) return 0xB8;
  return c;
}

// "*" and "?" without regard to case, as the platform's file search matches;
// greedy with one back-track point, so it stays linear in practice.
bool wildcard_matches(std::string_view pat, std::string_view name) {
  // star is the place of the last "*" and mark the name position up to which it has swallowed. On
  // a mismatch the star takes one more character and matching restarts behind it. With "*.cms" and
  // "a.b.cms", the first "." matches, "b" against "c" fails, the star grows to "a.b", and ".cms"
  // then fits.
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == '?' || fold(pat[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // Stars left at the end match nothing, so "a*" accepts "a".
  return p == pat.size();
}

// Spaces separate the fields of a listing line, so one inside an account name would shift the
// fields after it.
std::string clean_account(std::string name) {
  if (name.size() > 255) name.resize(255);
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

std::string current_user_name() {
  struct passwd pw {};
  struct passwd* res = nullptr;
  char buf[4096];
  // getpwuid_r returns 0 with a null result when the user has no entry, so both have to be tested.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res) return platform::utf8_to_cp1251(res->pw_name);
  return "None";
}

void fill_owner(TarnelEntry& e, const struct stat& st) {
  struct passwd pw {};
  struct passwd* pres = nullptr;
  struct group gr {};
  struct group* gres = nullptr;
  // The returned names point into these buffers, which must outlive their conversion below.
  char pbuf[4096], gbuf[8192];
  // A file whose owner has no account is shown under the current user, with no group lookup.
  if (getpwuid_r(st.st_uid, &pw, pbuf, sizeof pbuf, &pres) != 0 || !pres) {
    e.owner = clean_account(current_user_name());
    e.group = "None";
    return;
  }
  e.owner = clean_account(platform::utf8_to_cp1251(pres->pw_name));
  if (getgrgid_r(st.st_gid, &gr, gbuf, sizeof gbuf, &gres) == 0 && gres)
    e.group = clean_account(platform::utf8_to_cp1251(gres->gr_name));
  else
    e.group = "None";
}

bool ends_with_cms(std::string_view name) {
  // A name that is nothing but ".cms" does not count.
  if (name.size() <= 4) return false;
  std::string_view tail = name.substr(name.size() - 4);
  return tail[0] == '.' && fold(tail[1]) == 'c' && fold(tail[2]) == 'm' && fold(tail[3]) == 's';
}

// Fills an entry from the file's status; false when it cannot be read.
bool fill_entry(TarnelEntry& e, const std::string& disk_path, int kind) {
  // The entry's name must be set before the call, as the priority test looks at it. Links are
  // followed here: a link to a folder is reported as a folder, and one with a missing target
  // fails.
  struct statx stx {};
  if (::statx(AT_FDCWD, disk_path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return false;
  struct stat st {};
  st.st_uid = stx.stx_uid;
  st.st_gid = stx.stx_gid;
  bool dir = S_ISDIR(stx.stx_mode);
  uint32_t mode = 0777;
  // A file without the owner's write right is read-only; the store has
  // always reported that by clearing the read bits.
  if (!(stx.stx_mode & S_IWUSR)) mode &= ~0444u;
  // Whatever is not a folder is given the regular-file bit. A writable file ends up as 0x81FF, a
  // read-only one as 0x80DB (0333 in octal below the type bit).
  mode |= dir ? 0x4000 : 0x8000;
  e.mode = mode;
  e.links = 1;
  // The field holds the low 32 bits, so a file of 5 GiB shows as 1 GiB.
  e.size = static_cast<uint32_t>(stx.stx_size);
  // Cuts to whole milliseconds: 456789123 ns becomes 456000000.
  auto ms_ns = [](const struct statx_timestamp& ts) { return static_cast<int32_t>(ts.tv_nsec / 1000000 * 1000000); };
  e.mtime = static_cast<uint32_t>(stx.stx_mtime.tv_sec);
  e.mtime_ns = ms_ns(stx.stx_mtime);
  e.atime = static_cast<uint32_t>(stx.stx_atime.tv_sec);
  e.atime_ns = ms_ns(stx.stx_atime);
  // Not every file system records a creation time; the mask tells whether it was supplied, and the
  // status change time stands in otherwise.
  const struct statx_timestamp& born = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_ctime;
  e.ctime = static_cast<uint32_t>(born.tv_sec);
  e.ctime_ns = ms_ns(born);
  fill_owner(e, st);
  // The header is read just for files that can hold one, which spares opening the others during a
  // long listing.
  e.priority = 3;
  if ((kind == kListWithPriorities || kind == kListWithPrioritiesRecursive) && !dir && ends_with_cms(e.name) &&
      stx.stx_size >= 48)
    e.priority = read_header_priority(disk_path);
  return true;
}

// Each part of a name must be one path component.
bool split_name(const std::string& name, bool allow_sub_paths, std::vector<std::string>& parts) {
  parts.clear();
  if (!allow_sub_paths) {
    if (!platform::is_single_component(name)) return false;
    parts.push_back(name);
    return true;
  }
  size_t pos = 0;
  // The bound includes the end of the name, so a closing separator yields an empty last part that
  // goes through the same check as the others.
  while (pos <= name.size()) {
    size_t end = name.find_first_of("\\/", pos);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(pos, end - pos);
    if (!platform::is_single_component(part)) return false;
    parts.push_back(std::move(part));
    pos = end + 1;
  }
  return !parts.empty();
}

}  // namespace

int read_header_priority(const std::string& disk_path) {
  int fd = ::open(disk_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 3;
  unsigned char head[48];
  ssize_t got = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  // The count is tested first: after a short read the rest of the buffer is uninitialised.
  if (got != 48 || std::memcmp(head, "Tbz+", 4) != 0) return 3;
  return head[44] >= 1 && head[44] <= 5 ? head[44] : 3;
}

TFTarnels::~TFTarnels() {
  // Closes without syncing; putting written data on the disk is the work of CloseFile.
  if (fd_ >= 0) ::close(fd_);
}

// There is nothing to connect to; a local store is selected with OpenDir alone.
int TFTarnels::Connect(const TarnelConnectParams&) { return -1; }

int TFTarnels::OpenDir(const std::string& path_in) {
  // Cleared before the checks, so a failed call leaves nothing selected instead of the former
  // folder.
  selected_.reset();
  single_file_ = false;
  std::string path = path_in;
  // Takes off one separator, so "C:\" becomes the "C:" that the drive test expects, and a lone "\"
  // becomes empty and is refused.
  if (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  if (path.empty() || path.size() > kMaxPath) return kTarnelNoDirectory;
  if (is_drive_root(path)) {
    // A drive root is the file-system root here.
    selected_ = path;
    disk_dir_ = "/";
    return 0;
  }
  const std::string disk = platform::store_disk_path(path).string();
  struct stat st {};
  if (::stat(disk.c_str(), &st) != 0) return kTarnelNoDirectory;
  selected_ = path;
  disk_dir_ = disk;
  // Anything that exists and is not a folder selects single-file mode.
  single_file_ = !S_ISDIR(st.st_mode);
  return 0;
}

// With sub-paths allowed, "a\b" below "/srv/q" gives "/srv/q/a/b". The result says nothing about
// whether the file exists.
std::optional<std::string> TFTarnels::resolve(const std::string& name) const {
  std::vector<std::string> parts;
  if (!split_name(name, allow_sub_paths_, parts)) return std::nullopt;
  std::string p = disk_dir_;
  for (const std::string& part : parts) {
    // The selected folder may be "/", which already ends in a slash.
    if (p.empty() || p.back() != '/') p += '/';
    p += platform::cp1251_to_utf8(part);
  }
  // A Windows-1251 character takes up to three bytes in UTF-8, hence three times the limit.
  if (p.size() > kMaxPath * 3) return std::nullopt;
  return p;
}

std::string TFTarnels::file_path(const std::string& name) const {
  // In single-file mode the name is ignored. Otherwise an empty result means a refused name, and
  // callers must test for it.
  if (single_file_) return disk_dir_;
  return resolve(name).value_or(std::string());
}

int TFTarnels::ReadList(int kind) {
  FreeList();
  if (!selected_) return kTarnelNoDirectory;
  // Entries gather here and reach list_ at the end, so code run by pump_messages during the walk
  // does not meet a half-built list.
  std::vector<std::unique_ptr<TarnelEntry>> found;
  if (single_file_) {
    auto e = std::make_unique<TarnelEntry>();
    size_t slash = selected_->find_last_of("\\/");
    // The part after the last separator: "C:\in\a.cms" is listed as "a.cms".
    e->name = slash == std::string::npos ? *selected_ : selected_->substr(slash + 1);
    if (kind == kListNames) e->priority = 0;  // names only: every other field is zero
    if (kind == kListNames || fill_entry(*e, disk_dir_, kind)) found.push_back(std::move(e));
    list_ = std::move(found);
    return 0;
  }
  bool recursive = kind == kListFullRecursive || kind == kListWithPrioritiesRecursive;
  std::function<void(const std::string&, const std::string&, int)> walk =
      [&](const std::string& disk, const std::string& prefix, int depth) {
        DIR* d = ::opendir(disk.c_str());
        // A folder that cannot be opened adds nothing, and ReadList still returns 0.
        if (!d) return;
        while (struct dirent* de = ::readdir(d)) {
          pump_messages();
          // Leaves out hidden names as well as "." and "..", which would send the recursion round
          // in circles.
          if (de->d_name[0] == '.') continue;
          std::string full = disk + (disk.back() == '/' ? "" : "/") + de->d_name;
          auto e = std::make_unique<TarnelEntry>();
          // Names in sub-folders carry their path from the selected folder, as in "sub\a.cms".
          e->name = prefix + platform::utf8_to_cp1251(de->d_name);
          if (kind == kListNames)
            e->priority = 0;  // names only: every other field is zero
          else if (!fill_entry(*e, full, kind))
            continue;
          struct stat lst {};
          // Needs its own lstat, because fill_entry looks through links; entering a link to a
          // parent folder would list the same tree again and again.
          bool real_dir = ::lstat(full.c_str(), &lst) == 0 && S_ISDIR(lst.st_mode);
          // Taken before the move below, after which e is null.
          std::string sub_prefix = e->name + "\\";
          found.push_back(std::move(e));
          // Links to folders are listed but not entered.
          if (recursive && real_dir && depth < kMaxDepth) walk(full, sub_prefix, depth + 1);
        }
        ::closedir(d);
      };
  walk(disk_dir_, "", 0);
  list_ = std::move(found);
  return 0;
}

int TFTarnels::SortList(const std::string& keys) { return listing_sort(list_, keys); }

// size works both ways: on entry the number of bytes about to be written, used for the space
// check, and on success the low 32 bits of the file's present size.
int TFTarnels::OpenFile(const std::string& name, uint32_t& size, uint32_t mode) {
  written_ = false;
  unsynced_ = 0;
  if (!selected_) return kTarnelNoDirectory;
  if (fd_ >= 0) return kTarnelFileState;
  std::string path = file_path(name);
  if (path.empty()) return kTarnelCannotOpen;
  struct stat st {};
  // lstat also finds a link whose target is missing. Should the name appear between this test and
  // the open, O_EXCL catches it with the same result.
  if (mode == kOpenCreateNew && ::lstat(path.c_str(), &st) == 0) return kTarnelExists;

  // A link as the last component makes the open fail. The write bit is tested first, so it wins
  // over read-write, and truncating or appending counts only together with it.
  int flags = O_CLOEXEC | O_NOFOLLOW;
  if (mode & kOpenBitWrite) {
    flags |= O_WRONLY | O_CREAT;
    if (mode == kOpenCreateNew) flags |= O_EXCL;
    if (mode & kOpenBitTruncate) flags |= O_TRUNC;
    if (mode & kOpenBitAppend) flags |= O_APPEND;
  } else if (mode & kOpenBitReadWrite) {
    flags |= O_RDWR;
  } else {
    flags |= O_RDONLY;
  }
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return errno == EEXIST ? kTarnelExists : kTarnelCannotOpen;
  open_mode_ = mode;
  if (mode & kOpenBitWrite) {
    // In single-file mode disk_dir_ is the file itself, so its folder is cut from the path:
    // "/srv/a.cms" gives "/srv/".
    std::string dir = single_file_ ? path.substr(0, path.find_last_of('/') + 1) : disk_dir_;
    if (dir.empty()) dir = ".";
    // Room for what is to be written and one mebibyte more, summed in 64 bits;
    // when the free space cannot be told, the write goes ahead.
    if (auto room = platform::free_disk_space(dir); room && *room < uint64_t(size) + kSpaceReserve) {
      ::close(fd);
      return kTarnelNoSpace;
    }
  }
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return kTarnelNoStatus;
  }
  size = static_cast<uint32_t>(st.st_size);
  // Set last, so a failure above leaves the store without an open file.
  fd_ = fd;
  return 0;
}

int TFTarnels::CloseFile() {
  if (!selected_) return kTarnelNoDirectory;
  if (fd_ < 0) return kTarnelFileState;
  // A file that saw no Write is closed without the cost of a sync.
  if (written_) ::fsync(fd_);
  ::close(fd_);
  fd_ = -1;
  written_ = false;
  unsynced_ = 0;
  return 0;
}

int TFTarnels::Delete(const std::string& name) {
  if (!selected_) return kTarnelNoDirectory;
  int deleted = 0;
  auto remove_regular = [&deleted](const std::string& path) {
    struct stat st {};
    // lstat: a link is never followed, and only regular files go.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++deleted;
  };
  if (!has_wildcard(name)) {
    auto path = resolve(name);
    if (!path) return kTarnelNotDeleted;
    remove_regular(*path);
    return deleted ? 0 : kTarnelNotDeleted;
  }
  // The pattern is the last part of the name; any parts before it name the folder.
  size_t cut = name.find_last_of("\\/");
  // "sub\*.tmp" splits into the folder "sub" and the pattern "*.tmp"; wildcards in the folder part
  // are not expanded.
  std::string pattern = cut == std::string::npos ? name : name.substr(cut + 1);
  std::string dir = disk_dir_;
  if (cut != std::string::npos) {
    auto d = resolve(name.substr(0, cut));
    if (!d) return kTarnelNoMatch;
    dir = *d;
  }
  if (!platform::is_single_component(pattern)) return kTarnelNoMatch;
  // Names are collected before anything is removed, since deleting while readdir runs may change
  // what it still returns.
  std::vector<std::string> matches;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* de = ::readdir(d)) {
      // Unlike ReadList, just these two are skipped, so "*" also reaches names that start with a
      // dot.
      if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
      if (wildcard_matches(pattern, platform::utf8_to_cp1251(de->d_name)))
        matches.push_back(dir + (dir.back() == '/' ? "" : "/") + de->d_name);
    }
    ::closedir(d);
  }
  if (matches.empty()) return kTarnelNoMatch;
  for (const std::string& m : matches) remove_regular(m);
  // One deleted file is enough for success; kTarnelNotDeleted here means that names matched but
  // none could be removed.
  return deleted ? 0 : kTarnelNotDeleted;
}

int TFTarnels::Rename(const std::string& old_name, const std::string& new_name) {
  if (!selected_) return kTarnelNoDirectory;
  auto from = resolve(old_name);
  auto to = resolve(new_name);
  if (!from || !to) return kTarnelNotDeleted;
  // An existing new name makes the rename fail; it is never overwritten.
  if (::renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE) == 0) return 0;
  // A file system that does not support RENAME_NOREPLACE answers EINVAL. The plain rename would
  // replace an existing file, so it runs only after lstat finds nothing under the new name.
  if (errno == EINVAL) {
    struct stat st {};
    if (::lstat(to->c_str(), &st) != 0 && ::rename(from->c_str(), to->c_str()) == 0) return 0;
  }
  return kTarnelNotDeleted;
}

int TFTarnels::Seek(int64_t offset) {
  if (!selected_) return kTarnelNoDirectory;
  if (fd_ < 0) return kTarnelFileState;
  ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  return 0;
}

int TFTarnels::Read(void* buffer, uint32_t n) {
  if (!selected_) return kTarnelNoDirectory;
  if (fd_ < 0) return kTarnelFileState;
  auto* p = static_cast<char*>(buffer);
  uint32_t done = 0;
  // read may deliver less than asked, so it repeats until n bytes, the end of the file or an
  // error. Asking for 100 bytes with 40 left puts 40 in the buffer and returns kTarnelShortRead.
  while (done < n) {
    ssize_t r = ::read(fd_, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<uint32_t>(r);
  }
  return done == n ? 0 : kTarnelShortRead;
}

int TFTarnels::Write(const void* buffer, uint32_t n) {
  if (!selected_) return kTarnelNoDirectory;
  if (fd_ < 0) return kTarnelFileState;
  // Set before the first byte goes out, so CloseFile syncs after a partly failed write too.
  written_ = true;
  const auto* p = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd_, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<uint32_t>(w);
  }
  // A large file goes to the disk while it is still being written, so the
  // fsync at CloseFile waits only for the last few mebibytes.
  unsynced_ += done;
  // Zero offset and length cover the whole file, and the call starts write-back without waiting
  // for it to end. Two writes of 5 MiB trigger it once, at 10 MiB, and the count restarts from
  // zero.
  if (unsynced_ >= kWriteBackStep) {
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    unsynced_ = 0;
  }
  return done == n ? 0 : kTarnelShortWrite;
}

int TFTarnels::SetAttributes(const std::string& name, uint32_t mode, int64_t time) {
  if (!selected_) return kTarnelNoDirectory;
  // A name that may not be used here changes nothing, as a missing file.
  auto path = resolve(name);
  if (!path) return 0;
  struct stat st {};
  // Links are left alone because chmod would act on their target.
  if (::lstat(path->c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return 0;
  // A time of 0 means that the times stay as they are.
  if (time != 0) {
    struct timespec ts[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
    ::utimensat(AT_FDCWD, path->c_str(), ts, AT_SYMLINK_NOFOLLOW);
  }
  // Only the read-only meaning crosses: owner-write on or off. Execute,
  // set-id and sticky bits are never set from here.
  mode_t perms = st.st_mode & 0777;
  // 0x80 is the owner's write bit. Setting it turns 0444 into 0644; without it 0664 becomes 0444,
  // as all three write bits go.
  perms = (mode & 0x80) ? (perms | S_IWUSR) : (perms & ~(S_IWUSR | S_IWGRP | S_IWOTH));
  ::chmod(path->c_str(), perms);
  return 0;
}

bool TFTarnels::IsAlive() {
  if (!selected_) return false;
  struct stat st {};
  if (::stat(disk_dir_.c_str(), &st) != 0) return false;
  // The kind must still fit: a selected folder that has been replaced by a file no longer counts
  // as alive.
  return single_file_ ? !S_ISDIR(st.st_mode) : S_ISDIR(st.st_mode);
}

std::optional<uint64_t> TFTarnels::OpenFileSize() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

namespace {
// The seconds are widened to 64 bits before the multiplication; 1718454645.678 s becomes
// 1718454645678000000.
FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size),
                      int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec)};
}
}  // namespace

std::optional<FileIdentity> file_identity(const std::string& disk_path) {
  struct stat st {};
  if (::lstat(disk_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return identity_of(st);
}

std::optional<FileIdentity> TFTarnels::OpenFileIdentity() const {
  struct stat st {};
  // Asks the descriptor, not the name, so the answer stays with the opened file even if its path
  // is renamed or replaced meanwhile.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return identity_of(st);
}

int TFTarnels::SetFileTimes(const std::string& name, int64_t modified, int64_t accessed) {
  if (!selected_) return kTarnelNoDirectory;
  auto path = resolve(name);
  if (!path) return kTarnelCannotOpen;
  // utimensat wants the access time first, the reverse of the parameter order. Unlike in
  // SetAttributes, 0 is a real time here and a failure is reported.
  struct timespec ts[2] = {{static_cast<time_t>(accessed), 0}, {static_cast<time_t>(modified), 0}};
  return ::utimensat(AT_FDCWD, path->c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : kTarnelNoStatus;
}

bool TFTarnels::Exists(const std::string& name) {
  if (!selected_) return false;
  std::string path = file_path(name);
  struct stat st {};
  // A link counts as existing even when its target is missing.
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

}  // namespace quenby
