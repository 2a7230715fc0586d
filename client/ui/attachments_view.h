// The attachment list's helpers: the desktop opener and the folder dialog
// (both replaceable in tests), and the free name a saved attachment gets.
#pragma once
#include <filesystem>
#include <functional>
#include <string>


// Opens a file with the desktop's default program; false when none took it.
using TDesktopOpener = std::function<bool(const std::filesystem::path& file)>;
// Null restores the desktop's default program.
void SetDesktopOpener(TDesktopOpener opener);
bool OpenOnDesktop(const std::filesystem::path& file);

// The folder dialog: the chosen folder as a program path, empty on cancel.
using TFolderChooser = std::function<std::string(const std::string& title, const std::string& start)>;
void SetFolderChooser(TFolderChooser chooser);
std::string ChooseFolder(const std::string& title, const std::string& start);

// The name an attachment is saved under in folder (ending in "\"): its own
// name while no file has it, else the first "[n]name" that is free.
std::string FreeAttachmentName(const std::string& folder, const std::string& name);
