// The one place where the transport dispatches the caller's pending window
// messages between its 100-ms wait slices.
#pragma once
#include "platform/pump.h"

namespace quenby {

inline void net_pump() { platform::pump(); }

}  // namespace quenby
