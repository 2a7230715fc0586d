#include <QApplication>

#include "ui/program_entry.h"
#include "common/widgets/qt_translation.h"

int main(int argc, char** argv) {
  // Parameters as the command line gave them, before Qt takes its own.
  TEntryOptions options;
  options.params.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  PreferRussianSystemLocale();
  QApplication app(argc, argv);
  return ProgramEntry(app, options);
}
