// The client's message pump: platform::pump() lets the Qt event loop process
// pending events, as helpers that work on the GUI thread expect.
#pragma once

void InstallMessagePump();
void RemoveMessagePump();
