// The archive manager's program entry: one running copy per machine, the
// hand-over of a second start's parameters to the running copy, and the
// message loop of the one main window. Returns 0.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

class QApplication;

namespace archiver {

struct ArchEntryOptions {
  std::vector<std::string> params;  // after the program's own name (UTF-8)
  // The executable file name running copies are counted by; empty: this
  // process's own.
  std::string exe_name;
  // The folder of the program file; empty: this executable's folder.
  std::filesystem::path program_folder;
};

int ArchiverEntry(QApplication& app, const ArchEntryOptions& options = {});

}  // namespace archiver
