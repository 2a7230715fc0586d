#include "ui/program_entry.h"

#include <QApplication>
#include <QMessageBox>

#include "foundation/code_pages.h"
#include "foundation/logger.h"
#include "foundation/logger_service.h"
#include "foundation/servs.h"
#include "foundation/settings.h"
#include "foundation/work_folder.h"
#include "ui/frm_main.h"
#include "ui/message_pump.h"
#include "ui/termination_signal.h"

int ProgramEntry(QApplication& app) {
  InstallMessagePump();
  // The settings object moves newer data out of the virtual store first;
  // the user is told before it starts.
  SetMigrationNotice([](const std::string& text) {
    QMessageBox::information(nullptr, u"Pelmora 5"_qs, QString::fromUtf8(Cp1251ToUtf8(text)));
  });
  // The settings object comes first and goes last: every other part reads it.
  TPRegScope settings;
  // The logger service lives until the window has closed.
  std::unique_ptr<TServs> servs = StartLogger(PReg->appDir, PReg->workDir);
  // The settings object's version line came before the logger was up.
  LogMessage(false, 'I', 256, "Pelmora %s", PReg->FileVersion().c_str());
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
