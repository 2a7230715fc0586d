/*
 * Registers a callback that processes pending Qt events, or does nothing without an application
 * object; removal registers null.
 */
#include "ui/message_pump.h"

#include <QCoreApplication>

#include "platform/pump.h"

namespace {
void ProcessMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}
}  // namespace

void InstallMessagePump() { platform::set_message_pump(ProcessMessages); }

void RemoveMessagePump() { platform::set_message_pump(nullptr); }
