// The folder tree's own pieces besides the main window's handlers: the
// one-line name prompt of the folder commands (replaceable in tests) and the
// check a folder name passes before it becomes a directory name.
#pragma once
#include <functional>
#include <string>

class QTreeWidgetItem;
struct TVectorTreeStruct;

// The folder node a tree item carries; null without one.
TVectorTreeStruct* FolderOfItem(const QTreeWidgetItem* item);

// Asks for a text: true and value = the answer on OK, false on Cancel.
// Texts are Windows-1251.
using TNamePrompt = std::function<bool(const std::string& caption, const std::string& prompt, std::string& value)>;
// Null restores the ordinary modal prompt.
void SetFolderNamePrompt(TNamePrompt prompt);
bool AskFolderName(const std::string& caption, const std::string& prompt, std::string& value);

// A folder's name names its directory below data\files\: it must be one path
// component and not one of the folders the program empties ("temp",
// "archtemp", in any case).
bool UsableFolderName(const std::string& name);
