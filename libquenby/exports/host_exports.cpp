// Exports through which the host program plugs itself into the library.
#include "quenby.h"

#include "platform/pump.h"

QUENBY_API void qSetMessagePump(QMessagePumpProc proc) { platform::set_message_pump(proc); }
