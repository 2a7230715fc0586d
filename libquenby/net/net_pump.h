// The one place where the transport dispatches the caller's pending window
// messages between its 100-ms wait slices.
#pragma once
#include "core/message_pump.h"

namespace quenby {

inline void net_pump() { pump_messages(); }

}  // namespace quenby
