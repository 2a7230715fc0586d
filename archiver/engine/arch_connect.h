// Connecting an archive to the client and disconnecting it again: the
// container unpacked into the client's folders, its root folder named, the
// archive registered in the client's archive table (through the running
// client, or directly while it is stopped), and the archs.ini sections the
// window's list buttons add and erase. Runs on the window's thread.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/engine/arch_list.h"

namespace archiver {

class ArchWindow;

// A modal message box of the window's thread.
using ArchMessageBox = std::function<void(std::string_view text)>;

inline constexpr char kStagingFolder[] = "data\\files\\archtemp\\";
inline constexpr char kClientDatabase[] = "data\\db_pelmora.qdb";

// The client folder (program form, ending with "\") of the archive
// manager's folder: the folder above it.
std::string ClientFolderOf(const std::filesystem::path& program_folder);

// Connects the archive whose container `item.path` names, writing the
// archs.ini section `item.section`. True when it was unpacked, named and
// registered (or handed to the running client).
bool ConnectArch(const std::filesystem::path& program_folder, const TArchItem& item, ArchWindow* window,
                 const ArchMessageBox& message_box);

// Disconnects the attached archive `arch_name`: its files folder removed,
// then "arch:delete" to the running client, or its arch_tbl row and database
// file removed directly.
void DisconnectArch(const std::filesystem::path& program_folder, const std::string& arch_name, ArchWindow* window);

// The number of the section after the last one of archs.ini (1 when none).
int NextArchSection(const std::filesystem::path& program_folder);

// Erases a whole archs.ini section; the container stays.
bool RemoveArchSection(const std::filesystem::path& program_folder, int section);

// Whether a connected archive may take this name (after the ":" rename):
// one path component, not the staging or temporary folder, not a folder
// name of the client's main database. Empty when it may, else the reason.
std::string RefusedArchName(const std::string& name, const std::vector<std::string>& main_folder_names);

}  // namespace archiver
