#include "ui/program_entry.h"

#include <QApplication>

#include "foundation/logger_service.h"
#include "foundation/servs.h"
#include "foundation/settings.h"

#include "ui/frm_main.h"
#include "ui/message_pump.h"
#include "ui/termination_signal.h"

int ProgramEntry(QApplication& app) {
  // The logger service lives until the window has closed.
  std::unique_ptr<TServs> servs = PReg ? StartLogger(PReg->appDir, PReg->workDir) : nullptr;
  InstallMessagePump();
  Tfrm_main frm_main;
  // SIGTERM closes the window as the desktop's close would.
  TerminationSignal term;
  QObject::connect(&term, &TerminationSignal::received, &frm_main, &QWidget::close);
  frm_main.show();
  app.exec();
  RemoveMessagePump();
  CloseLogger(servs);
  return 0;
}
