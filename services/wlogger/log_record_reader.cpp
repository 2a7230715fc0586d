/*
 * Turns a packed log record into one line at the end of a day file. Reading yields views into the
 * caller's buffer, not copies, so that buffer must outlive the record. Writing first derives the
 * path, which can refuse the record before anything is created, then makes the folders, formats
 * the line and appends it. Path and line both take the record's own time in the local zone, so a
 * late record still lands in the file of its day.
 */
#include "services/wlogger/log_record_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/service_module_abi.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/paths.h"

namespace wlogger {
namespace {

// Built byte by byte because the time sits at offset 5, where a direct 32-bit load would be
// unaligned.
uint32_t read_le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The next zero-terminated text at *pos, within end; advances past its zero.
std::optional<std::string_view> next_text(const unsigned char* data, size_t& pos, size_t end) {
  // pos never exceeds end: it starts at the header size and moves just past a zero found before
  // end. At pos == end the search covers no bytes and fails.
  const void* zero = std::memchr(data + pos, 0, end - pos);
  if (!zero) return std::nullopt;
  size_t len = static_cast<const unsigned char*>(zero) - (data + pos);
  std::string_view s(reinterpret_cast<const char*>(data + pos), len);
  pos += len + 1;
  return s;
}

// Widening from unsigned keeps 0xFFFFFFFF as 4294967295, not -1.
bool local_fields(uint32_t t, std::tm& tm) { return platform::local_time(static_cast<int64_t>(t), tm); }

}  // namespace

std::optional<LogRecordView> ReadLogRecord(const unsigned char* data, size_t available) {
  if (!data) return std::nullopt;
  // The smaller bound wins, so a caller that does not know the real length can pass a large one
  // without the search running on.
  const size_t end = available < service_abi::kLogRecordMaxSize ? available : service_abi::kLogRecordMaxSize;
  if (end < service_abi::kLogRecordHeaderSize) return std::nullopt;
  if (static_cast<int32_t>(read_le32(data)) != service_abi::kLogRecordMark) return std::nullopt;
  LogRecordView r;
  r.level = static_cast<char>(data[4]);
  r.time = read_le32(data + 5);
  size_t pos = service_abi::kLogRecordHeaderSize;
  std::string_view* fields[] = {&r.folder, &r.application, &r.module, &r.text};
  for (std::string_view* f : fields) {
    auto s = next_text(data, pos, end);
    if (!s) return std::nullopt;
    *f = *s;
  }
  return r;
}

std::string FormatLogLine(const LogRecordView& record) {
  std::tm tm{};
  // A time that cannot be converted prints as 00:00:00 here, while LogFilePath refuses it because
  // the date picks the folder.
  if (!local_fields(record.time, tm)) tm = std::tm{};
  char head[64];
  unsigned char level = static_cast<unsigned char>(record.level);
  // A zero level would end the C string in head early, and a line feed would split the line.
  if (level < 0x20 || level == 0x7F) level = ' ';
  std::snprintf(head, sizeof head, "%02d:%02d:%02d %c ", tm.tm_hour, tm.tm_min, tm.tm_sec, level);
  std::string text(record.text);
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  std::string line = platform::cp1251_to_utf8(head);
  line += platform::cp1251_to_utf8(text);
  line += '\n';
  return line;
}

std::optional<std::filesystem::path> LogFilePath(const LogRecordView& record) {
  // Both names become path parts, so ".." or an embedded separator could lead out of the day
  // folder.
  if (!platform::is_single_component(record.application) || !platform::is_single_component(record.module))
    return std::nullopt;
  std::filesystem::path folder = platform::store_disk_path(record.folder);
  if (!folder.is_absolute()) return std::nullopt;
  std::tm tm{};
  if (!local_fields(record.time, tm)) return std::nullopt;
  char day[64];
  // tm counts years from 1900 and months from 0: 126, 11, 16 gives "20261216".
  std::snprintf(day, sizeof day, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return folder / day / platform::disk_path(record.application) /
         platform::disk_path(std::string(record.module) + ".txt");
}

bool WriteLogRecord(const LogRecordView& record) {
  std::optional<std::filesystem::path> file = LogFilePath(record);
  if (!file) return false;
  if (!platform::make_private_dirs(file->parent_path())) return false;
  // O_APPEND puts each write at the current end, so writers sharing the file do not overwrite each
  // other. O_NOFOLLOW makes the open fail when the file itself is a symlink.
  int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const std::string line = FormatLogLine(record);
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // A line cut short by an error also counts as a failure.
  return done == line.size();
}

}  // namespace wlogger
