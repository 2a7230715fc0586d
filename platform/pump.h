// The message pump hook: long loops inside the library call pump(); the host
// program sets the hook (the client runs its event loop there).
#pragma once

namespace platform {

using PumpFn = void (*)();
void set_message_pump(PumpFn fn);
// Runs the hook when one is set; otherwise does nothing.
void pump();

}  // namespace platform
