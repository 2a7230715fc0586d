// The logger module's side of a log record: reading it within a bound, the
// line it becomes and the day file it goes to.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wlogger {

struct LogRecordView {
  char level = 0;
  uint32_t time = 0;  // seconds since 1970, unsigned
  std::string_view folder;
  std::string_view application;
  std::string_view module;
  std::string_view text;
};

// Reads a record from at most `available` bytes; nullopt when the mark is not
// 1 or a text runs past the bytes given.
std::optional<LogRecordView> ReadLogRecord(const unsigned char* data, size_t available);

// The line of a record: its local time of day, the level and the text in
// UTF-8, then a line end. Control bytes of the text (CR, LF, ...) become
// blanks, so a text cannot start a line of its own.
std::string FormatLogLine(const LogRecordView& record);

// folder + "yyyymmdd\" + application + "\" + module + ".txt" as a disk path;
// nullopt when the folder is not absolute or a name is not one path component.
std::optional<std::filesystem::path> LogFilePath(const LogRecordView& record);

// Appends the record's line to its day file (open, append, close), making the
// folders as needed. False when nothing was written.
bool WriteLogRecord(const LogRecordView& record);

}  // namespace wlogger
