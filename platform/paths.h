// Paths of the programs: relative to the application or work folder and
// written with "\". One helper joins them onto a base; names cross to the
// file system as UTF-8.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Joins a program path onto a base folder. A leading "\" joins (it does not
// mean the root); "\" becomes "/". The result is a disk path (UTF-8).
std::filesystem::path join_path(const std::filesystem::path& base, std::string_view cp1251_rel);

// A program name (Windows-1251) as a disk path, and back.
std::filesystem::path disk_path(std::string_view cp1251);
std::string program_name(const std::filesystem::path& disk);
// A program path with "\" between levels (Windows-1251) as a disk path, the
// way the stores read it: "\" becomes "/".
std::filesystem::path store_disk_path(std::string_view cp1251);
// A disk folder in the programs' form: Windows-1251, "\" between levels and
// at the end ("/home/u/app" gives "\home\u\app\"). store_disk_path and
// join_path turn it, with a program path after it, back into a disk path.
std::string program_folder(const std::filesystem::path& disk);

// True when a name from outside may be used as one path component: not
// empty, not "." or "..", no "/", "\", ":", NUL or control bytes.
bool is_single_component(std::string_view name);

// The application folder: PELMORA_APP_DIR, else the folder of the running
// executable. Modules and the machine hive are found from here.
std::filesystem::path app_dir();

// The per-user runtime folder (mode 0700): PELMORA_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/pelmora, else /tmp/pelmora-<uid>.
std::filesystem::path runtime_dir();

// Makes a folder and its parents with the given mode for the folders it makes.
bool make_private_dirs(const std::filesystem::path& dir, unsigned mode = 0700);

}  // namespace platform
