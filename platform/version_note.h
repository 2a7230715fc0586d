// The version note every binary of ours embeds at build time, read back
// from the file (the stand-in for a file's version resource).
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

struct VersionNote {
  std::string version;      // "5.0.1.0"
  std::string description;  // product description
  std::string fileName;     // the file's original name; empty in older notes
};

std::optional<VersionNote> read_version_note(const std::filesystem::path& file);
// The executable of the running process.
std::filesystem::path self_executable();
// The file a loaded address belongs to (a module's own path).
std::filesystem::path module_file_of(const void* address);

}  // namespace platform
