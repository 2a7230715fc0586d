// The work folder and the migration out of the per-user virtual store.
//
// The client keeps its data below one work folder. Normally that is the
// application folder. When the application folder cannot be written, the
// work folder is its per-user copy, the "virtual store":
// $XDG_DATA_HOME (default ~/.local/share) + "/Pelmora5/VirtualStore" + the
// application folder's absolute path. When the application folder can be
// written again and the virtual store holds newer data, that data moves
// into the application folder at start-up through a side copy (the virtual
// store's path + "_m"): newer data files replace the application folder's,
// the message database is merged row by row, the rest is copied without
// overwriting. Nothing is deleted from a source unless its copy succeeded
// or the destination holds the same bytes. Every step goes to
// "migration_log.txt" in the application folder.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/migration_log.h"

class TPReg;

// Virtualisation states.
inline constexpr int kVirtualStoreOff = 0;    // the application folder is written
inline constexpr int kVirtualStoreOn = 1;     // the virtual store is the work folder
inline constexpr int kVirtualStoreNone = -1;  // neither can be written

struct WorkFolderChoice {
  int state = kVirtualStoreNone;
  // Folders in the programs' form ("\" between levels and at the end).
  std::string workDir;  // the application folder, the virtual store, or empty
  std::string virtDir;  // the virtual store; in state 0 its side copy
};

// The per-user virtual store of an application folder (disk paths); empty
// when the user has no home folder.
std::filesystem::path VirtualStoreFolder(const std::filesystem::path& app_folder);
std::filesystem::path SideCopyFolder(const std::filesystem::path& virtual_store);

// Probes which folder can be written (a uniquely named file is created and
// removed) and gives the state, the work folder and the virtual store; the
// virtual store is created when the application folder cannot be written.
WorkFolderChoice DetectVirtualStore(const std::string& appDir);

// Shown once before a migration starts (the program shows a message box).
using MigrationNotice = void (*)(const std::string& text);
// The notice that ChooseWorkFolder shows when it is given none; the program
// entry sets it before it creates the settings object.
void SetMigrationNotice(MigrationNotice notice);

// The settings object's first steps: chooses the work folder (sets
// reg.workDir from reg.appDir) and, when the application folder is written,
// moves newer data out of the virtual store. The settings object calls it
// before it loads the settings and stores the result's virtDir.
WorkFolderChoice ChooseWorkFolder(TPReg& reg, MigrationNotice notice = nullptr);

// Steps of the migration, on disk paths; lines go to `log`.
// Last-write time (seconds) of root/data/logs/<largest day>/Pelmora 5/
// Pelmora 5.txt, 0 when there is none.
int64_t LatestLogDate(const std::filesystem::path& root);
// Last-write time in seconds, 0 when the file is missing.
int64_t FileModifiedTime(const std::filesystem::path& path, const MigrationLog& log);
// Copies side_copy/rel over app_folder/rel when t1 (side) is newer than t2
// and deletes the side copy's file unless its copy failed; 1 when an error
// was logged, else 0.
int MoveIfNewer(int64_t t1, int64_t t2, const std::string& rel, const std::filesystem::path& side_copy,
                const std::filesystem::path& app_folder, const MigrationLog& log);
void MigrateVirtualStore(const std::filesystem::path& side_copy, const std::filesystem::path& app_folder,
                         const MigrationLog& log);
// Copies the tree without overwriting; only real folders and regular files
// (never through a symbolic link).
void CopyDirTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                 const MigrationLog& log);
// Deletes the tree's content; with copied_to, only the files that the
// folder there holds with the same bytes (what was copied).
void ClearDirTree(const std::filesystem::path& folder, const std::filesystem::path& copied_to,
                  const MigrationLog& log);

// A short text for a Windows error code (empty when there is none).
std::string SysErrorText(unsigned code);
