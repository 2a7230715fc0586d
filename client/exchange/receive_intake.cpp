/*
 * Keeps one small text file per package, holding stage, time, row id and failure flag, so that a
 * later run can tell how far an interrupted one got. Mark replaces the whole record at each step,
 * List reads back what is left and Clear drops it. The file name is the only place the package
 * name is kept, so each of the three checks that it is a single path component. List also deletes
 * temporary files, so it must not run while Mark is writing in the same folder.
 */
#include "exchange/receive_intake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>

#include "platform/paths.h"

namespace receive_intake {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempSuffix = ".$$part";

std::atomic<Probe> g_probe{nullptr};

const char* StageWord(Stage s) {
  switch (s) {
    case Stage::kCopying:
      return "copying";
    case Stage::kReceipted:
      return "receipted";
    case Stage::kRegistered:
      return "registered";
  }
  return "copying";
}

// Inverse of StageWord. The words are stored on disk, so both functions must change together, and
// records already written must still parse.
std::optional<Stage> StageOf(std::string_view word) {
  if (word == "copying") return Stage::kCopying;
  if (word == "receipted") return Stage::kReceipted;
  if (word == "registered") return Stage::kRegistered;
  return std::nullopt;
}

// The whole text must be a number that fits 32 bits: "5x", "-1", "4294967296" and an empty field
// are all refused.
bool ReadNumber(std::string_view text, uint32_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// A write may take only part of the bytes, so the loop goes on with the rest; a signal just
// repeats the call.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string Folder(const std::string& work) { return work + "data\\files\\intake\\"; }

bool Mark(const std::string& work, const Entry& entry) {
  if (!platform::is_single_component(entry.name)) return false;
  const fs::path folder = platform::store_disk_path(Folder(work));
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path target = platform::store_disk_path(Folder(work) + entry.name);
  const fs::path temp = target.string() + std::string(kTempSuffix);
  const std::string text = std::string(StageWord(entry.stage)) + " " + std::to_string(entry.time) + " " +
                           std::to_string(entry.id) + " " + (entry.failed ? "1" : "0") + "\n";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The bytes must be on disk before the rename, or a power loss could leave the final name on an
  // empty or partial file.
  const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself lasts only once the folder is synced. A failure here is not reported: Mark
  // still returns true.
  SyncFolder(folder);
  return true;
}

void Clear(const std::string& work, const std::string& name) {
  if (!platform::is_single_component(name)) return;
  ::unlink(platform::store_disk_path(Folder(work) + name).c_str());
}

std::vector<Entry> List(const std::string& work) {
  std::vector<Entry> out;
  const fs::path folder = platform::store_disk_path(Folder(work));
  std::error_code ec;
  // A folder that does not exist yet sets ec and gives no items, so the result is empty.
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    const std::string disk_name = item.path().filename().string();
    if (disk_name.size() > kTempSuffix.size() &&
        disk_name.compare(disk_name.size() - kTempSuffix.size(), kTempSuffix.size(), kTempSuffix) == 0) {
      // A record that was being written when the run stopped: the one
      // before it (if any) still stands.
      std::error_code ignored;
      fs::remove(item.path(), ignored);
      continue;
    }
    if (!item.is_regular_file(ec)) continue;
    const int fd = ::open(item.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // The longest record Mark writes is 35 bytes, so one read takes it whole.
    char buffer[128] = {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) continue;
    std::string_view text(buffer, static_cast<size_t>(n));
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // For "registered 5 42 1" the spaces are at a=10, b=12 and c=15, which gives time 5, id 42 and
    // failed "1".
    const size_t a = text.find(' ');
    const size_t b = a == text.npos ? text.npos : text.find(' ', a + 1);
    const size_t c = b == text.npos ? text.npos : text.find(' ', b + 1);
    if (c == text.npos) continue;
    Entry e;
    const std::optional<Stage> stage = StageOf(text.substr(0, a));
    const std::string_view failed = text.substr(c + 1);
    if (!stage || !ReadNumber(text.substr(a + 1, b - a - 1), e.time) ||
        !ReadNumber(text.substr(b + 1, c - b - 1), e.id) || (failed != "0" && failed != "1"))
      continue;
    e.failed = failed == "1";
    e.stage = *stage;
    e.name = platform::program_name(item.path().filename());
    // Callers append this name to folder paths, so it is checked again after the conversion from
    // the disk name.
    if (!platform::is_single_component(e.name)) continue;
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), [](const Entry& x, const Entry& y) { return x.name < y.name; });
  return out;
}

bool SyncFile(const std::string& path) {
  const int fd = ::open(platform::store_disk_path(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void SetProbe(Probe probe) { g_probe.store(probe); }

void Reach(const char* point) {
  // Loaded once, so a concurrent SetProbe(nullptr) cannot come between the test and the call.
  if (const Probe probe = g_probe.load()) probe(point);
}

}  // namespace receive_intake
