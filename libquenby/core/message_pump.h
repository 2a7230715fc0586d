// The message pump that long loops of the library call so that the calling
// program's windows stay serviced.
#pragma once

namespace quenby {

// Dispatches whatever the host program has waiting on the calling thread,
// through the hook the host set (qSetMessagePump); without a host it
// returns at once.
void pump_messages();

}  // namespace quenby
