#include "core/unload_list.h"

#include <cstddef>
#include <mutex>

namespace quenby {
namespace {

struct Entry {
  void (*release)(void*);
  void* object;
};

// Constant-initialised and trivially destructible: usable from the first
// static constructor to the unload step, whatever the order of the others.
constexpr std::size_t kMaxEntries = 32;
constinit Entry g_entries[kMaxEntries] = {};
constinit std::size_t g_count = 0;
constinit std::mutex g_lock;

}  // namespace

void free_at_unload(void (*release)(void*), void* object) {
  std::lock_guard guard(g_lock);
  // A full list keeps the object for the process's life, as before.
  if (!release || !object || g_count == kMaxEntries) return;
  g_entries[g_count++] = Entry{release, object};
}

void run_unload_list() {
  for (;;) {
    Entry e{};
    {
      std::lock_guard guard(g_lock);
      if (g_count == 0) return;
      e = g_entries[--g_count];
    }
    e.release(e.object);
  }
}

}  // namespace quenby
