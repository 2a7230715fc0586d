// The client's program entry: one running copy per machine, the wait for
// the database mutex, the hand-over of a second start's parameters to the
// running copy, the splash while the forms are created, and the message
// loop. Returns the process's exit code (0 in every case).
#pragma once
#include <string>
#include <vector>

class QApplication;

struct TEntryOptions {
  // The command line's parameters after the program's own name (UTF-8).
  std::vector<std::string> params;
  // The executable file name that running copies are counted by; empty:
  // this process's own.
  std::string exe_name;
};

int ProgramEntry(QApplication& app, const TEntryOptions& options = {});

// The forms the entry created, in creation order (object names); for
// tests and diagnostics.
const std::vector<std::string>& CreatedForms();
