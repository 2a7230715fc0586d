#include <QApplication>

#include "archiver/ui/arch_entry.h"
#include "common/widgets/qt_translation.h"

int main(int argc, char** argv) {
  // Parameters as the command line gave them, before Qt takes its own.
  archiver::ArchEntryOptions options;
  options.params.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  PreferRussianSystemLocale();
  QApplication app(argc, argv);
  // The window hides to the tray; the program ends through its close.
  app.setQuitOnLastWindowClosed(false);
  return archiver::ArchiverEntry(app, options);
}
