/*
 * Gives writers a blocking flock and a swap of whole files. replace_file_contents takes no lock
 * itself, so a caller that reads, changes and rewrites a file must hold an ExclusiveLock around
 * all three steps.
 */
#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace platform {

ExclusiveLock::ExclusiveLock(const fs::path& path, bool create) {
  // A folder can be opened only for reading, which flock accepts; an empty path, as from a bare
  // file name, means the current folder.
  fd_ = create ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)
               : ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

ExclusiveLock::~ExclusiveLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool replace_file_contents(const fs::path& file, std::string_view data) {
  static std::atomic<unsigned> counter{0};
  // The temporary file is in the same folder because rename cannot cross file systems; process id,
  // thread and counter keep the names apart.
  const fs::path tmp = file.parent_path() /
                       ("." + file.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                        std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + "." +
                        std::to_string(counter++));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // close can report a late write error, so its result counts too.
  bool ok = ::close(fd) == 0 && done == data.size();
  if (ok) ok = ::rename(tmp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace platform
