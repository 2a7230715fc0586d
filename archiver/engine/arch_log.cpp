/*
 * Appends dated lines to a file for each day. The public calls take one lock and then use the
 * helpers ending in Locked, which must not take it again because the mutex isn't recursive.
 * Formatting happens under the same lock, and folder, date and file are worked out anew for each
 * line, so a changed folder or a new day takes effect with the next one. Failures while writing
 * end in a lost line, so callers needn't handle them.
 */
#include "archiver/engine/arch_log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "common/memory_figures.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/version_note.h"

namespace archiver {
namespace {

// A function-local static is built on first use, so logging works even from another file's static
// initialiser.
std::mutex& LogLock() {
  static std::mutex m;
  return m;
}

// Guarded by LogLock().
std::filesystem::path& FolderSetting() {
  static std::filesystem::path folder;
  return folder;
}

std::filesystem::path LogsFolderLocked() {
  std::filesystem::path base = FolderSetting();
  if (base.empty()) base = platform::self_executable().parent_path();
  return base / "logs";
}

void WriteLineLocked(std::string_view text) noexcept {
  try {
    const std::filesystem::path dir = LogsFolderLocked();
    ::mkdir(dir.c_str(), 0777);  // one level; an existing folder is fine
    std::tm tm{};
    if (!platform::local_time(platform::now_seconds(), tm)) return;
    char date[16], clock[16];
    // The remainders bound each field's width, so the 10 characters of the date and the 8 of the
    // clock fit their buffers.
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", (tm.tm_year + 1900) % 10000, (tm.tm_mon + 1) % 100,
                  tm.tm_mday % 100);
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100);
    std::string line;
    // Date, clock, two spaces and CR LF take 22 characters, so 24 avoids a second allocation.
    line.reserve(text.size() + 24);
    line.append(date).append(" ").append(clock).append(" ").append(text).append("\r\n");
    const std::filesystem::path file = dir / (std::string(date) + ".log");
    // Opened for appending and closed again for each line, so nothing stays buffered between
    // calls.
    std::FILE* f = std::fopen(file.c_str(), "ab");
    if (!f) return;  // the line is lost
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  } catch (...) {
  }
}

}  // namespace

void ArchLogSetFolder(const std::filesystem::path& program_folder) {
  std::lock_guard<std::mutex> lock(LogLock());
  FolderSetting() = program_folder;
}

std::filesystem::path ArchLogFolder() {
  std::lock_guard<std::mutex> lock(LogLock());
  return LogsFolderLocked();
}

namespace {

void FormatAndWrite(const char* format, va_list args) noexcept {
  try {
    std::lock_guard<std::mutex> lock(LogLock());
    va_list measure;
    // The first vsnprintf only measures and uses up its argument list, so it works on a copy and
    // leaves args for the real pass.
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0) return;
    // One more byte for the terminator vsnprintf writes: "abc" gives n = 3, a buffer of 4, and the
    // resize cuts it back to 3.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    WriteLineLocked(text);
  } catch (...) {
  }
}

}  // namespace

void ArchLogMessage(char /*level*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatAndWrite(format, args);
  va_end(args);
}

void ArchLogWrite(std::string_view text) {
  try {
    std::lock_guard<std::mutex> lock(LogLock());
    WriteLineLocked(text);
  } catch (...) {
  }
}

void LogMemoryReport(const char* path) {
  // A null path is treated as empty text, since building a string from null is undefined.
  const common::MemoryFigures f = common::ReadMemoryFigures(platform::store_disk_path(path ? path : ""));
  if (f.process_ok) {
    ArchLogMessage('I', ">>>>>     Память занимаемая процессом %f кБ", common::Kb(f.resident));
  } else {
    ArchLogMessage('I', ">>>>>     ERROR GetProcessMemoryInfo %i", static_cast<int>(f.process_error));
  }
  ArchLogMessage('I', ">>>>>     Доступно %f кБ из %f кБ", common::Kb(f.disk_available), common::Kb(f.disk_total));
  ArchLogMessage('I', ">>>>>     Всего физ. ОП %f кБ", common::Kb(f.phys_total));
  ArchLogMessage('I', ">>>>>     Доступно физ. ОП %f кБ", common::Kb(f.phys_available));
  ArchLogMessage('I', ">>>>>     Всего виртуальная %f кБ", common::Kb(f.virtual_total));
  ArchLogMessage('I', ">>>>>     Доступно виртуальная %f кБ", common::Kb(f.virtual_available));
}

}  // namespace archiver
