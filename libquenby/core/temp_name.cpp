/*
 * Builds temporary names from the clock, the process id and a shared atomic counter, and creates
 * files under them. TempFile::create asks for a new name on each try; the object it returns owns
 * the descriptor until close(), release() or a move takes it away.
 */
#include "core/temp_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/clock.h"

namespace quenby {
namespace {
std::atomic<int> g_counter{0};
}

std::string make_temp_name() {
  const int64_t ms = platform::now_millis();
  // Rounds down, so millis stays within 0..999 before 1970 too: ms = -1 gives seconds -1 and
  // millis 999.
  const int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  const int millis = static_cast<int>(ms - seconds * 1000);
  const int counter = g_counter.fetch_add(1);
  char buf[128];
  std::snprintf(buf, sizeof buf, "~%ld-%d-%ld-%ld-%d.tmp", static_cast<long>(seconds), millis,
                static_cast<long>(getpid()), static_cast<long>(platform::tick_millis()), counter);
  return buf;
}

TempFile TempFile::create(const std::filesystem::path& dir) {
  TempFile f;
  // Each try takes a new counter value, so a taken name is never retried;
  // the bound only stops a folder that refuses everything.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path p = dir / make_temp_name();
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      f.fd_ = fd;
      f.path_ = std::move(p);
      f.error_ = 0;
      return f;
    }
    f.error_ = errno;
    // Only a taken name earns another try; other failures end the loop with their errno in error_.
    if (errno != EEXIST) break;
  }
  return f;
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(other.fd_), error_(other.error_), path_(std::move(other.path_)) {
  // Without this both destructors would close the same descriptor.
  other.fd_ = -1;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    error_ = other.error_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

TempFile::~TempFile() { close(); }

int TempFile::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void TempFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace quenby
