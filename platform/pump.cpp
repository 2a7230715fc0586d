/*
 * Keeps one hook in an atomic, loaded once per call before the null test.
 */
#include "platform/pump.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<PumpFn> g_pump{nullptr};
}

void set_message_pump(PumpFn fn) { g_pump.store(fn); }

void pump() {
  if (PumpFn fn = g_pump.load()) fn();
}

}  // namespace platform
