// The directory walks and file copies of the store. Every walk works on
// directory descriptors opened without following links, so an entry that is
// a symbolic link is handled as the link itself and never leads elsewhere.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "foundation/store_dirs.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 64;  // a deeper tree is not the store's

// The entries of an open directory, "." and ".." left out.
std::vector<std::string> Entries(int dirfd) {
  std::vector<std::string> names;
  // closedir closes the descriptor fdopendir was given, so it gets a duplicate and dirfd stays
  // usable for the caller. Both share one read position, so a second call on the same dirfd would
  // start at the end. Collecting the names first keeps deletions from disturbing a running
  // readdir.
  int copy = ::dup(dirfd);
  if (copy < 0) return names;
  DIR* d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return names;
  }
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  return names;
}

// O_NOFOLLOW makes the open fail on a link, even one put in the directory's place after the
// caller's fstatat.
int OpenDirAt(int dirfd, const char* name) {
  return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string Shown(const std::string& name) { return platform::program_name(fs::path(name)); }

// Empties the open directory, children before parents because AT_REMOVEDIR needs an empty
// directory. dir is just the printed prefix; deletions go through dirfd and the raw entry name. A
// failed deletion is logged and the loop goes on.
void ClearAt(int dirfd, const std::string& dir, int depth, const std::function<bool(const std::string&)>& keep = {}) {
  for (const std::string& name : Entries(dirfd)) {
    if (keep && keep(name)) continue;
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string shown = Shown(name);
    if (S_ISDIR(st.st_mode)) {
      int sub = OpenDirAt(dirfd, name.c_str());
      if (sub >= 0) {
        // keep is not passed down, so it filters the top level only. At depth 64 a subdirectory is
        // not entered, and if it has entries the rmdir below fails and is logged.
        if (depth < kMaxDepth) ClearAt(sub, dir + shown + "\\", depth + 1);
        ::close(sub);
      }
      if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0)
        LogMessage(false, 'I', 1024, "ClearDir()->_wrmdir(%s%s)", dir.c_str(), shown.c_str());
      else
        LogMessage(false, 'E', 1024, "%s %d ClearDir()->_wrmdir(%s%s)", "[ERROR]", errno, dir.c_str(),
                   shown.c_str());
    } else if (::unlinkat(dirfd, name.c_str(), 0) == 0) {
      LogMessage(false, 'I', 1024, "ClearDir()->DeleteFile(%s%s)", dir.c_str(), shown.c_str());
    } else {
      LogMessage(false, 'E', 1024, "%s %u frm_main::ClearDir()->DeleteFile(%s%s)", "[ERROR]",
                 platform::win_error_from_errno(errno), dir.c_str(), shown.c_str());
    }
  }
}

// Removes the directory name below dirfd when nothing but empty directories
// lie in it; true when it is gone.
bool RmIfEmptyAt(int parentfd, const char* name, const std::string& dir, int depth) {
  int fd = OpenDirAt(parentfd, name);
  if (fd < 0) return false;
  int content = 0;
  for (const std::string& entry : Entries(fd)) {
    struct stat st {};
    if (::fstatat(fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The result is not counted: a subdirectory that stays makes the unlinkat of this directory
    // fail instead. With x.dat beside an empty sub, sub is deleted, x.dat counts as content and
    // the answer is false.
    if (S_ISDIR(st.st_mode) && depth < kMaxDepth)
      RmIfEmptyAt(fd, entry.c_str(), dir + Shown(entry) + "\\", depth + 1);
    else if (!S_ISDIR(st.st_mode))
      ++content;
  }
  ::close(fd);
  if (content) return false;
  if (::unlinkat(parentfd, name, AT_REMOVEDIR) == 0) {
    LogMessage(false, 'I', 1024, "RmIfEmpty()->_wrmdir(%s)", dir.c_str());
    return true;
  }
  LogMessage(false, 'I', 1024, "%s %d RmIfEmpty()->_wrmdir(%s)", "[ERROR]", errno, dir.c_str());
  return false;
}

// Builds the result from dir and the levels walked: dir "A\" and a match in subdirectory b give
// "A\b\" plus the name. Entries come in readdir order, unsorted, so the file system decides which
// of several matches is first.
std::string SearchAt(int dirfd, const std::string& dir, const std::string& name, int depth) {
  for (const std::string& entry : Entries(dirfd)) {
    struct stat st {};
    if (::fstatat(dirfd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string shown = Shown(entry);
    if (S_ISDIR(st.st_mode)) {
      LogMessage(false, 'I', 1024, "Go to dir %s", shown.c_str());
      int sub = OpenDirAt(dirfd, entry.c_str());
      if (sub < 0 || depth >= kMaxDepth) {
        if (sub >= 0) ::close(sub);
        continue;
      }
      std::string found = SearchAt(sub, dir + shown + "\\", name, depth + 1);
      ::close(sub);
      if (!found.empty()) return found;
    } else if (S_ISREG(st.st_mode) && shown == name) {
      LogMessage(false, 'I', 1024, "Found %s", shown.c_str());
      return dir + shown;
    } else {
      LogMessage(false, 'I', 1024, "Ignore with attr(%X) %s", StoreAttributes(st.st_mode), shown.c_str());
    }
  }
  return {};
}

// A directory path without its final "\" as a disk path.
fs::path DirPath(const std::string& dir) {
  // Without the final "\" the last component names the directory itself, which O_NOFOLLOW needs to
  // refuse a link there and RmIfEmpty needs for filename(). "A\B\" becomes "A\B"; a lone "\"
  // stays.
  std::string_view d(dir);
  while (d.size() > 1 && d.back() == '\\') d.remove_suffix(1);
  return ToWidePath(d);
}

// Returns 0 or the Windows error. With full reads, 600 KiB go in rounds of 256, 256 and 88 KiB,
// with progress after each; an empty file reports none. When fstat fails the reported total is 0
// and the copy still runs.
unsigned CopyData(int in, int out, const CopyProgress& progress) {
  struct stat st {};
  const uint64_t total = ::fstat(in, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  uint64_t done = 0;
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return platform::win_error_from_errno(errno);
    }
    if (got == 0) break;
    // write may take fewer bytes than asked, so off advances until the whole block is out.
    for (ssize_t off = 0; off < got;) {
      ssize_t put = ::write(out, buffer.data() + off, static_cast<size_t>(got - off));
      if (put < 0) {
        if (errno == EINTR) continue;
        return platform::win_error_from_errno(errno);
      }
      off += put;
    }
    done += static_cast<uint64_t>(got);
    if (progress) progress(total, done);
  }
  return 0;
}

}  // namespace

unsigned StoreAttributes(unsigned mode) {
  if (S_ISDIR(mode)) return 0x10;
  if (S_ISLNK(mode)) return 0x400;  // reparse point
  if (!S_ISREG(mode)) return 0x40;  // device
  // Only the owner's write bit counts: mode 0644 gives 0x20, 0444 gives 0x21.
  return (mode & S_IWUSR) ? 0x20 : 0x21;
}

fs::path ToWidePath(std::string_view path) {
  if (path.empty()) return {};
  return platform::store_disk_path(path);
}

void ClearDir(const std::string& dir, const std::function<bool(const std::string&)>& keep) {
  try {
    int fd = ::open(DirPath(dir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    ClearAt(fd, dir, 0, keep);
    ::close(fd);
  } catch (...) {
    LogMessage(false, 'E', 1024, "%s #300 frm_main::ClearDir(%s)", "[ERROR]", dir.c_str());
  }
}

void RmIfEmpty(const std::string& dir) {
  try {
    const fs::path path = DirPath(dir);
    // unlinkat removes a name through its parent's descriptor, so the parent is opened here and
    // not dir.
    int parent = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return;
    RmIfEmptyAt(parent, path.filename().c_str(), dir, 0);
    ::close(parent);
  } catch (...) {
    LogMessage(false, 'E', 1024, "%s #300 frm_main::RmIfEmpty(%s)", "[ERROR]", dir.c_str());
  }
}

std::string DoSearchTotal(const std::string& dir, const std::string& name) {
  std::string found;
  try {
    int fd = ::open(DirPath(dir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    found = SearchAt(fd, dir, name, 0);
    ::close(fd);
  } catch (...) {
    LogMessage(false, 'E', 1024, "%s #300 frm_main::DoSearchTotal()", "[ERROR]");
  }
  return found;
}

unsigned CopyStoredFile(const fs::path& from, const fs::path& to, bool replace, const CopyProgress& progress) {
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return platform::win_error_from_errno(errno);
  struct stat st {};
  // Tested on the open descriptor, so the file checked is the one copied.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return platform::kErrorAccessDenied;
  }
  // Replacing writes beside the destination first, so a failed copy leaves
  // an older destination whole.
  static std::atomic<unsigned> counter{0};
  // The temporary file lies in the destination's directory, so rename stays on one file system;
  // pid and counter keep parallel copies apart. For "a.dat", process 4711 first writes
  // ".a.dat.tmp.4711.0".
  const fs::path written =
      replace ? to.parent_path() / ("." + to.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                                    std::to_string(counter++))
              : to;
  int out = ::open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    // Read before close, which may change errno.
    unsigned error = platform::win_error_from_errno(errno);
    ::close(in);
    return error == platform::kErrorFileExists ? platform::kErrorAlreadyExists : error;
  }
  unsigned error = CopyData(in, out, progress);
  ::close(in);
  // close can report a late write error; an error from the copy itself takes precedence.
  if (::close(out) != 0 && !error) error = platform::win_error_from_errno(errno);
  if (!error && replace && ::rename(written.c_str(), to.c_str()) != 0) error = platform::win_error_from_errno(errno);
  // The O_EXCL open created this file, so the cleanup does not hit a destination that existed
  // before.
  if (error) ::unlink(written.c_str());
  return error;
}
