// The start-up migration's plain-text log "migration_log.txt": every line is
// appended with its own open, write and close, so a run that stops half-way
// leaves every line written so far.
#pragma once
#include <filesystem>

class MigrationLog {
 public:
  // file: the log's disk path; an empty path writes nothing.
  explicit MigrationLog(std::filesystem::path file) : file_(std::move(file)) {}
  // Formats (at most 4095 characters) and appends the text as it is; the
  // texts bring their own line ends.
  void Line(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};
