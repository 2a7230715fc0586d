// The texts of the archive-manager link, read without side effects: the
// archiver command text the client receives (which commands it holds, its
// two values by position) and the clear-job file the archive manager leaves
// in clearjob\. Both come from another process and are checked here before
// anything acts on them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The commands one received text holds, each found by substring on its own,
// handled in the order of the members.
struct TArchCommands {
  bool archDelete = false;  // "arch:delete"
  bool archLoad = false;    // "arch:load"
  bool archSync = false;    // "arch:sync"
  bool archStart = false;   // "arch:start"
  bool archEnd = false;     // "arch:end"
  bool errorMessage = false;  // "error_message"
};

// What the receiver looks at: the text up to its first NUL, and no more
// than 255 bytes of it.
std::string_view ReceivedArchText(std::string_view bytes);
TArchCommands RecogniseArchCommands(std::string_view text);

// The two values by position: the first starts after the first ":" behind
// the first LF and runs to the next LF; the second starts after the next
// ":" and runs to the LF after it. Missing parts give empty values.
struct TArchValues {
  std::string first;   // archname
  std::string second;  // treename
};
TArchValues ArchCommandValues(std::string_view text);
// "error_message:..." : the text after the first ":".
std::string ArchErrorText(std::string_view text);

// An archive's name may name its root folder and its files folder: one
// path component.
bool IsArchiveName(std::string_view name);
// An archive database path as the archive manager places it: a file
// directly in "\data\arch\" whose name is one component ending in ".qdb".
bool IsArchiveDbPath(std::string_view path);
// "jobv2_NNNN.txt" with four decimal digits, nothing else.
bool IsClearJobName(std::string_view name);

// One record of a clear-job file.
struct TClearJobRecord {
  uint32_t id = 0;
  uint32_t folderId = 0;
  int64_t dateCreate = 0;
  std::string referens;
  std::string folder;
  // False when a line is missing, a number is not plain decimal, the
  // reference is neither empty nor a reference, or the folder name is not
  // one path component; such a record removes nothing.
  bool valid = false;
};

inline constexpr size_t kClearJobFolderMax = 131;
inline constexpr size_t kClearJobReferensMax = 35;

// The records from the end of the file towards its start: the order in
// which the client removes them (the last archived message first). Empty
// lines between records are passed over; a record cut short at the start of
// the file comes last and is not valid.
std::vector<TClearJobRecord> ParseClearJob(std::string_view text);
