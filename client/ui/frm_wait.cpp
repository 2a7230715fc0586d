#include "ui/frm_wait.h"

#include "foundation/logger.h"
#include "ui/frm_main.h"

Tfrm_wait::Tfrm_wait(Tfrm_main& main, QWidget* parent) : QWidget(parent) {
  setObjectName(u"frm_wait"_qs);
  // Before the first run: packages the store handed over to a receive that
  // was cut short are registered, or their registrations undone.
  main.Engine.PickUpReceived();
  LogMessage(false, 'I', 256, "Запуск таймера 3");
  main.Timer3->start();
  main.Timer_arch->start();
}
