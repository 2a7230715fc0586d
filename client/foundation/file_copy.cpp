/*
 * Copies files through a temporary file beside the target, and compares two files byte by byte.
 * CopyToTemp writes the complete copy with its permissions and times, and only then do
 * CopyFileReplacing or CopyFileNew rename it, so the target's name does not show a half-written
 * copy. Results are 0 or a non-zero Windows error code.
 */
#include "foundation/file_copy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"

namespace fs = std::filesystem;

namespace {

// Owns one descriptor and closes it on every way out; copying is disabled because two owners would
// close it twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over, after which the destructor does nothing.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Copies the source into a new temporary file beside `to`; returns its path
// in *temp, or the error code (nothing left behind on failure).
unsigned CopyToTemp(const fs::path& from, const fs::path& to, std::string* temp) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) return WinErrorOr300(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return WinErrorOr300(errno);
  if (!S_ISREG(st.st_mode)) return platform::kErrorAccessDenied;

  // Same folder as the target, so the later rename stays within one file system.
  std::string pattern = (to.parent_path() / ("." + to.filename().string() + ".XXXXXX")).string();
  // mkostemp replaces the X characters in pattern itself, so pattern holds the real path from here
  // on.
  Fd out(::mkostemp(pattern.data(), O_CLOEXEC));
  if (out.get() < 0) return WinErrorOr300(errno);
  // The error number is passed as an argument, so it is read before unlink can change errno.
  auto fail = [&](int err) {
    ::unlink(pattern.c_str());
    return WinErrorOr300(err);
  };
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    // write may take less than asked: after 40000 of 65536 bytes, the next call sends the
    // remaining 25536.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      done += w;
    }
  }
  // The copy keeps the source's permission bits (no set-id bits) and its
  // last-write time, which the migration compares.
  if (::fchmod(out.get(), st.st_mode & 0777) != 0) return fail(errno);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Set after the last write, since writing would move the modification time again.
  if (::futimens(out.get(), times) != 0) return fail(errno);
  // Closed by hand because a delayed write error may appear only here, and the destructor would
  // ignore it.
  if (::close(out.release()) != 0) return fail(errno);
  *temp = pattern;
  return 0;
}

}  // namespace

// Gives 300 for error number 0 or one without a Windows code, so a failure never returns 0, which
// callers take as success.
unsigned WinErrorOr300(int err) {
  unsigned code = err ? platform::win_error_from_errno(err) : 0;
  return code ? code : 300;
}

unsigned CopyFileReplacing(const fs::path& from, const fs::path& to) {
  std::string temp;
  if (unsigned rc = CopyToTemp(from, to, &temp)) return rc;
  if (::rename(temp.c_str(), to.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return WinErrorOr300(err);
  }
  return 0;
}

unsigned CopyFileNew(const fs::path& from, const fs::path& to) {
  struct stat st {};
  // Spares the copy when the name is taken; lstat also counts a symbolic link whose target is
  // missing.
  if (::lstat(to.c_str(), &st) == 0) return platform::kErrorFileExists;
  std::string temp;
  if (unsigned rc = CopyToTemp(from, to, &temp)) return rc;
  // RENAME_NOREPLACE decides in one step, so a file created since the lstat above is not
  // overwritten.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return err == EEXIST ? platform::kErrorFileExists : WinErrorOr300(err);
  }
  return 0;
}

// False also when a file cannot be opened or read or is not a regular file, so only true is a
// statement about the contents.
bool SameFileBytes(const fs::path& a, const fs::path& b) {
  Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fa.get() < 0 || fb.get() < 0) return false;
  struct stat sa {}, sb {};
  if (::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  char ba[65536], bb[65536];
  for (;;) {
    ssize_t na = ::read(fa.get(), ba, sizeof ba);
    if (na < 0) return false;
    if (na == 0) return true;
    ssize_t got = 0;
    // Reads from the second file until it has as many bytes as the first gave, because reads may
    // come back short and both buffers must cover the same range.
    while (got < na) {
      ssize_t nb = ::read(fb.get(), bb + got, static_cast<size_t>(na - got));
      if (nb <= 0) return false;
      got += nb;
    }
    if (std::memcmp(ba, bb, static_cast<size_t>(na)) != 0) return false;
  }
}
