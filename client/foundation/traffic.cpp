/*
 * Keeps a text journal of traffic, one file per day, and turns such files back into rows and byte
 * totals for a view. The text builders make the part of a line after its time stamp and Write adds
 * the stamp, so both must match the fixed columns and two tabs that ReadLine expects. Backup,
 * Restore and RemoveBackup handle a single copy of the day file. The Show methods for a day, month
 * or interval only choose file names; ReadFiles does the reading and ends with two total rows. The
 * monthly strip does not use the journal, but counters passed in or taken from the settings.
 */
#include "foundation/traffic.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "foundation/file_copy.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

TTraffic* Traffic = nullptr;

namespace {

constexpr double kMegabyte = 1048576.0;

// If the time cannot be converted, all fields are zero, which DateText prints as "1900-01-00";
// IsDateText refuses that text because the day is 0.
std::tm LocalTm(int64_t t) {
  std::tm tm{};
  if (!platform::local_time(t, tm)) tm = std::tm{};
  return tm;
}

// Zero padding gives each part a fixed width, so that sorting file names and comparing them in
// ShowInterval follows the calendar.
std::string DateText(const std::tm& tm) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string TimeText(const std::tm& tm) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Control bytes become blanks; keep_tab leaves the field separator.
std::string OneLine(std::string_view text, bool keep_tab) {
  std::string out(text);
  for (char& c : out) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative, count as
    // control bytes and blank out non-ASCII text.
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && !(keep_tab && c == '\t')) || b == 0x7F) c = ' ';
  }
  return out;
}

// Numbers always with the point, whatever the process's locale says.
std::string NumberText(double v, std::chars_format format, int precision) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, format, precision);
  // to_chars writes no terminator, hence the explicit end. A result that does not fit gives "0",
  // for example 1e100 in fixed form, which needs over 100 characters.
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

// The shortest general form with up to 15 significant digits.
std::string SizeText(double size) { return NumberText(size, std::chars_format::general, 15); }

// A whole decimal number of bytes; false for anything else.
bool ParseSize(std::string_view text, double* out) {
  if (text.empty() || text.size() > 19) return false;
  int64_t v = 0;
  for (char c : text) {
    // A sign, point or exponent fails the parse, and *out keeps its old value; "1.5" is refused.
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = static_cast<double>(v);
  return true;
}

// True for an empty text as well, so callers check the length themselves.
bool IsDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "yyyy-mm-dd" naming a real day.
bool IsDateText(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  // Checking for digits first means the std::stoi calls below cannot throw.
  if (!IsDigits(s.substr(0, 4)) || !IsDigits(s.substr(5, 2)) || !IsDigits(s.substr(8, 2))) return false;
  const int y = std::stoi(std::string(s.substr(0, 4)));
  const int m = std::stoi(std::string(s.substr(5, 2)));
  const int d = std::stoi(std::string(s.substr(8, 2)));
  // February is given 29 days here; the leap test below then removes the 29th from common years.
  // 1900 is divisible by 100 but not by 400, so it loses the day, while 2000 keeps it.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return !(m == 2 && d == 29 && !leap);
}

// One journal line without its end: "date time K users\tsize\tname".
void ReadLine(std::string_view line, ITrafficView& view, TrafficTotals& totals) {
  constexpr size_t kFixed = 22;  // date, blank, time, blank, kind, blank
  if (line.size() < kFixed) return;
  // The search starts at column 22, right where users begins, so an empty field is found too. "F
  // \t\tname" after the stamp has its first tab at 22 and the second at 23, giving empty users and
  // size. Further tabs would stay in the name.
  const size_t tab1 = line.find('\t', kFixed);
  if (tab1 == std::string_view::npos) return;
  const size_t tab2 = line.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos) return;
  TrafficRow row;
  row.date.assign(line.substr(0, 10));
  row.time.assign(line.substr(11, 8));
  const char kind = line[20];
  row.users.assign(line.substr(kFixed, tab1 - kFixed));
  row.size.assign(line.substr(tab1 + 1, tab2 - tab1 - 1));
  row.name.assign(line.substr(tab2 + 1));
  double size = 0;
  if (kind == 'I') {
    row.image = 0;
    // A size that does not parse is left out of the total, but its row is still shown.
    if (ParseSize(row.size, &size)) totals.received += size;
  } else if (kind == 'O') {
    row.image = 1;
    if (ParseSize(row.size, &size)) totals.sent += size;
  } else if (kind == 'F') {
    row.image = 2;
  }
  // Lines of an unknown kind are shown as well, with the row's default image and no effect on the
  // totals.
  view.AddRow(row);
}

bool ReadWhole(const fs::path& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Names of the regular files of a folder, sorted.
std::vector<std::string> FileNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms keep a missing folder from throwing: the list is then empty. A failure
  // midway ends the loop with the names found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // symlink_status does not follow links, so a symbolic link is skipped even when it points to a
    // regular file.
    if (it->symlink_status(sec).type() == fs::file_type::regular) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  // The length test must come first, or the subtraction would wrap around for a short text.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

void ReadTrafficJournal(std::string_view bytes, ITrafficView& view, TrafficTotals& totals) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // CR, LF and CRLF all end a line, and the last line needs no end. Empty lines reach ReadLine,
    // which drops them as too short.
    const size_t end = bytes.find_first_of("\r\n", pos);
    const std::string_view line = bytes.substr(pos, end == std::string_view::npos ? bytes.npos : end - pos);
    ReadLine(line, view, totals);
    if (end == std::string_view::npos) break;
    pos = end + 1;
    if (bytes[end] == '\r' && pos < bytes.size() && bytes[pos] == '\n') ++pos;
  }
}

// Recipients "A" and "B", size 1024 and name "x.zip" give "O [A][B]\t1024\tx.zip". Tabs inside the
// names are blanked, since they would shift the fields on reading.
std::string TrafficOutText(const std::vector<std::string>& recipients, double size, std::string_view name) {
  std::string text = "O ";
  for (const std::string& dn : recipients) text += "[" + OneLine(dn, false) + "]";
  return text + "\t" + SizeText(size) + "\t" + OneLine(name, false);
}

std::string TrafficInText(std::string_view sender, double size, std::string_view name) {
  return "I [" + OneLine(sender, false) + "]\t" + SizeText(size) + "\t" + OneLine(name, false);
}

std::string TrafficFileText(std::string_view file_name) { return "F \t\t" + OneLine(file_name, false); }

MonthTraffic CurrentMonthTraffic(bool traf_out, const std::array<double, 12>& limit_mb,
                                 const std::array<double, 12>& used_bytes) {
  // Both arrays are indexed by month alone, with no year, so the counters must already belong to
  // the current year.
  const int month = LocalTm(platform::now_seconds()).tm_mon;  // 0 = January
  MonthTraffic m;
  m.limit_on = traf_out;
  m.used_bytes = used_bytes[static_cast<size_t>(month)];
  m.limit_mb = limit_mb[static_cast<size_t>(month)];
  return m;
}

TTraffic::TTraffic(const std::string& folder, ITrafficStrip* strip)
    : folder_(folder), folder_slash_(folder + "\\"), strip_(strip) {
  // The file name is fixed when the object is made. Write stamps each line with the time of its
  // call but keeps using this file.
  day_file_ = folder_slash_ + DateText(LocalTm(platform::now_seconds())) + ".log";
  // The extension keeps the copy out of the month and interval views, which accept only names
  // ending in ".log".
  backup_file_ = folder_slash_ + "traf.bkp";
}

int TTraffic::Write(const std::string& text) {
  try {
    const std::tm now = LocalTm(platform::now_seconds());
    // The tabs of the prepared text must survive as field separators, while stray line breaks
    // would split the record. The line end is added after the cleaning, which would otherwise
    // blank it.
    const std::string line = DateText(now) + " " + TimeText(now) + " " + OneLine(text, true) + "\r\n";
    std::error_code ec;
    // The error is ignored here because a folder that could not be made shows up as a failed open
    // below.
    fs::create_directories(platform::store_disk_path(folder_), ec);
    const fs::path path = platform::store_disk_path(day_file_);
    // O_APPEND puts each write at the current end of the file, even with several writers.
    // O_NOFOLLOW makes the open fail if the day file is a symbolic link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      const unsigned code = WinErrorOr300(errno);
      LogMessage(false, 'E', 256, "Трафик:Write() Ошибка записи (%d)", static_cast<int>(code));
      return static_cast<int>(code);
    }
    // One write per line, so lines of two writers never interleave.
    const ssize_t n = ::write(fd, line.data(), line.size());
    // Saved before close, which may change errno.
    const int err = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(line.size())) {
      // A short write sets no errno, so it gets a fixed code instead.
      const unsigned code = n < 0 ? WinErrorOr300(err) : 112;  // disk full
      LogMessage(false, 'E', 256, "Трафик:Write() Ошибка записи (%d)", static_cast<int>(code));
      return static_cast<int>(code);
    }
    LogMessage(false, 'I', 256, "Трафик:Write() Данные записаны");
    return 0;
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "Трафик:Write() Неизвестная ошибка (%d)", 300);
    return 300;
  }
}

int TTraffic::Backup() {
  try {
    std::error_code ec;
    fs::create_directories(platform::store_disk_path(folder_), ec);
    const fs::path day = platform::store_disk_path(day_file_);
    // With no journal yet, an empty one is created so that there is something to copy; a later
    // Restore then brings back the empty state. If creation fails it is only logged, and the copy
    // below decides the result.
    if (!fs::exists(fs::symlink_status(day, ec))) {
      const int fd = ::open(day.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0)
        LogMessage(false, 'E', 256, "Трафик:Backup() Невозможно открыть файл (%d)",
                   static_cast<int>(WinErrorOr300(errno)));
      else
        ::close(fd);
    }
    if (const unsigned code = CopyFileReplacing(day, platform::store_disk_path(backup_file_))) {
      LogMessage(false, 'E', 256, "Трафик:Backup() Ошибка резервного копирования (%d)", static_cast<int>(code));
      return static_cast<int>(code);
    }
    // Set only after a successful copy, so a failed Backup leaves the previous Restore target in
    // place.
    backed_up_ = day_file_;
    LogMessage(false, 'I', 256, "Трафик:Backup() Резервная копия сохранена");
    return 0;
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "Трафик:Backup() Неизвестная ошибка (%d)", 300);
    return 300;
  }
}

int TTraffic::Restore() {
  try {
    std::error_code ec;
    fs::create_directories(platform::store_disk_path(folder_), ec);
    const fs::path backup = platform::store_disk_path(backup_file_);
    if (!fs::exists(fs::symlink_status(backup, ec))) {
      LogMessage(false, 'E', 256, "Трафик:Restore() Резервная копия не найдена");
      // A missing copy is logged but returns 0, so the result alone does not tell callers that
      // something was restored.
      return 0;
    }
    // The copy goes back to the file it was taken from. An object that has made no backup itself,
    // such as one created after a restart, uses its own day file.
    const std::string& target = backed_up_.empty() ? day_file_ : backed_up_;
    if (const unsigned code = CopyFileReplacing(backup, platform::store_disk_path(target))) {
      LogMessage(false, 'E', 256, "Трафик:Restore() Ошибка восстановления резервной копии (%d)",
                 static_cast<int>(code));
      return static_cast<int>(code);
    }
    LogMessage(false, 'I', 256, "Трафик:Restore() Резервная копия восстановлена");
    return 0;
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "Трафик:Restore() Неизвестная ошибка (%d)", 300);
    return 300;
  }
}

int TTraffic::RemoveBackup() {
  try {
    const fs::path backup = platform::store_disk_path(backup_file_);
    if (::unlink(backup.c_str()) != 0) {
      // A copy that is already gone counts as success, so calling this twice returns 0 both times.
      if (errno == ENOENT) {
        LogMessage(false, 'E', 256, "Трафик:RemoveBackup() Резервная копия не найдена");
        return 0;
      }
      const unsigned code = WinErrorOr300(errno);
      LogMessage(false, 'E', 256, "Трафик:RemoveBackup() Ошибка удаления резервной копии (%d)",
                 static_cast<int>(code));
      return static_cast<int>(code);
    }
    LogMessage(false, 'I', 256, "Трафик:RemoveBackup() Резервная копия удалена");
    return 0;
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "Трафик:RemoveBackup() Неизвестная ошибка (%d)", 300);
    return 300;
  }
}

void TTraffic::ReadFiles(ITrafficView& view, const std::vector<std::string>& names) {
  view.ClearRows();
  TrafficTotals totals;
  const fs::path dir = platform::store_disk_path(folder_);
  for (const std::string& name : names) {
    std::string bytes;
    // Files that cannot be read are skipped, and one set of totals runs across all the others. A
    // day without a journal therefore shows just the two total rows with 0.00.
    if (ReadWhole(dir / name, &bytes)) ReadTrafficJournal(bytes, view, totals);
  }
  AddTotals(view, totals.received, totals.sent);
}

void TTraffic::ShowDay(ITrafficView& view, int64_t date) {
  ReadFiles(view, {DateText(LocalTm(date)) + ".log"});
}

void TTraffic::ShowMonth(ITrafficView& view, int64_t date) {
  // The first seven characters are the "yyyy-mm" part. Any ".log" name starting with it is taken,
  // without the full date check that ShowInterval makes.
  const std::string prefix = DateText(LocalTm(date)).substr(0, 7);
  std::vector<std::string> names;
  for (const std::string& name : FileNames(platform::store_disk_path(folder_)))
    if (name.compare(0, prefix.size(), prefix) == 0 && EndsWith(name, ".log")) names.push_back(name);
  ReadFiles(view, names);
}

void TTraffic::ShowInterval(ITrafficView& view, const std::string& first, const std::string& last) {
  std::vector<std::string> names;
  // If either bound is not a real date, no file is chosen and only zero totals appear. The same
  // happens when first is later than last.
  if (IsDateText(first) && IsDateText(last)) {
    for (const std::string& name : FileNames(platform::store_disk_path(folder_))) {
      if (!EndsWith(name, ".log")) continue;
      const std::string day = name.substr(0, name.size() - 4);
      // Date texts of one form compare as the dates do.
      if (IsDateText(day) && day >= first && day <= last) names.push_back(name);
    }
  }
  ReadFiles(view, names);
}

void TTraffic::AddTotals(ITrafficView& view, double received, double sent) {
  TrafficRow in;
  in.date = "Всего принято";
  // 1572864 bytes divided by 1048576 shows as "1.50 Мб.".
  in.size = NumberText(received / kMegabyte, std::chars_format::fixed, 2) + " Мб.";
  in.image = 0;
  in.kind = 1;
  view.AddRow(in);
  TrafficRow out;
  out.date = "Всего отправлено";
  out.size = NumberText(sent / kMegabyte, std::chars_format::fixed, 2) + " Мб.";
  out.image = 1;
  out.kind = 2;
  view.AddRow(out);
}

void TTraffic::ShowMonthTraffic() {
  // Without loaded settings the strip is left as it is.
  if (PReg) ShowMonthTraffic(CurrentMonthTraffic(PReg->TrafOut, PReg->TrafLimit, PReg->TrafReal));
}

void TTraffic::ShowMonthTraffic(const MonthTraffic& month) {
  if (!strip_) return;
  const std::string used =
      NumberText(std::floor(std::fabs(month.used_bytes) / kMegabyte), std::chars_format::fixed, 0);
  // With the limit off, its text is passed empty, whatever limit_mb holds.
  strip_->ShowTrafficStrip(used, month.limit_on, month.limit_on ? SizeText(month.limit_mb) : std::string());
}
