#include "ui/program_entry.h"

#include <QApplication>

#include "ui/frm_main.h"
#include "ui/message_pump.h"
#include "ui/termination_signal.h"

int ProgramEntry(QApplication& app) {
  InstallMessagePump();
  Tfrm_main frm_main;
  // SIGTERM closes the window as the desktop's close would.
  TerminationSignal term;
  QObject::connect(&term, &TerminationSignal::received, &frm_main, &QWidget::close);
  frm_main.show();
  app.exec();
  RemoveMessagePump();
  return 0;
}
