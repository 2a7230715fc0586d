/*
 * Asks the system for free space and running processes, and starts xdg-open to show a file.
 * Process names come from the exe links under /proc.
 */
#include "platform/system_info.h"

#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <cstdlib>

extern char** environ;

namespace fs = std::filesystem;

namespace platform {

std::optional<uint64_t> free_disk_space(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail leaves out blocks reserved for root and is counted in f_frsize units; widening first
  // keeps the product in 64 bits.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Process folders have all-digit names; the rest of /proc is skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code lec;
    fs::path exe = fs::read_symlink(entry.path() / "exe", lec);
    // Kernel threads and processes we may not inspect have no readable link, so they are not
    // listed.
    if (lec) continue;
    std::string file = exe.filename().string();
    // A replaced executable reads back as "name (deleted)".
    if (file.ends_with(" (deleted)")) file.resize(file.size() - 10);
    out.push_back({std::atoi(name.c_str()), file});
  }
  return out;
}

int count_processes(std::string_view exe_name) {
  int n = 0;
  for (const ProcessInfo& p : list_processes())
    if (p.exe_name == exe_name) ++n;
  return n;
}

bool open_with_default_program(const fs::path& target) {
  std::string arg = target.string();
  char prog[] = "xdg-open";
  char* argv[] = {prog, arg.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so anything but 0 is a failure.
  if (posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ) != 0) return false;
  // xdg-open returns at once after handing the file over; reap it.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform
