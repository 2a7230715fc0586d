#include "foundation/migration_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

void MigrationLog::Line(const char* format, ...) const {
  if (file_.empty()) return;
  char text[4096];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  // A log line that cannot be written is not worth stopping the migration.
  [[maybe_unused]] ssize_t written = ::write(fd, text, len);
  ::close(fd);
}
