#include <QApplication>

#include "ui/program_entry.h"

int main(int argc, char** argv) {
  // Parameters as the command line gave them, before Qt takes its own.
  TEntryOptions options;
  options.params.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  QApplication app(argc, argv);
  return ProgramEntry(app, options);
}
