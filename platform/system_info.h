// Free disk space, running processes and the desktop's default program.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Bytes free for the calling user on the file system holding the path.
std::optional<uint64_t> free_disk_space(const std::filesystem::path& path);

struct ProcessInfo {
  int pid;
  std::string exe_name;  // file name of the executable
};
std::vector<ProcessInfo> list_processes();
// How many running processes have this executable file name.
int count_processes(std::string_view exe_name);

// Opens a file or folder with the desktop's default program (xdg-open),
// without a shell. Returns false when nothing could be started.
bool open_with_default_program(const std::filesystem::path& target);

}  // namespace platform
