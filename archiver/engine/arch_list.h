// The archive lists of the archive manager's window: the archives it made
// (archs.ini in its folder) and those the client has attached (arch_tbl of
// the client's database "..\data\db_pelmora.qdb").
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace archiver {

class ArchWindow;

inline constexpr const char kArchsIni[] = "archs.ini";
inline constexpr const char kUndefinedText[] = "Не определено";
// At most this many archives are attached at a time.
inline constexpr int kMaxConnectedArchives = 5;

struct TArchItem {
  std::string name;   // archs.ini Arch, or arch_tbl archname
  std::string path;   // container (ArchName), or the database path (treename)
  std::string start;  // DTStart or "Не определено"
  std::string end;    // DTEnd or "Не определено"
  int32_t count = 0;  // MesCount; -1 for an attached archive archs.ini does not list
  uint32_t size = 0;  // bytes of the file at path, 0 when missing
  bool present = false;
  bool connected = false;
  int32_t section = 0;  // the archs.ini section's number
};

struct ArchLists {
  std::vector<TArchItem> all;       // "Все архивы"
  std::vector<TArchItem> attached;  // "Подключенные архивы"
};

// A program path (Windows-1251, "\" or "/") as a disk path: an absolute one
// as it stands, a relative one (or a drive-form one) below `base`. Never
// the current folder.
std::filesystem::path ResolveProgramPath(const std::filesystem::path& base, std::string_view path);

// A text of the client's databases in the program's Windows-1251: the
// client's binding stores its 8-bit texts as they are (folder names, archive
// names), other writers UTF-8; valid UTF-8 is decoded, anything else kept.
std::string DbTextToProgram(std::string_view text);

// Builds both lists, logging and showing (through `window`, may be null)
// what the window's rebuild logs and shows. The client's database is read
// only when it exists, and only read.
ArchLists LoadArchLists(const std::filesystem::path& program_folder, ArchWindow* window);

}  // namespace archiver
