/*
 * Hands each call straight to the platform layer's pump.
 */
#include "core/message_pump.h"

#include "platform/pump.h"

namespace quenby {

void pump_messages() { platform::pump(); }

}  // namespace quenby
