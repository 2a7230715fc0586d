// The key container from outside: the "profile://NAME?sn=HEX" reference
// (first byte even) and the container's current-keys file (first byte odd),
// which another process may have left in any state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "csp/container_store.h"
#include "fuzz/fuzz_temp_dir.h"
#include "platform/csp_interface.h"

namespace {

std::unique_ptr<softcsp::Container> g_container;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& dir = fuzz_support::temp_dir();
  if (dir.empty()) std::abort();
  setenv(CSP_ROOT_ENV, dir.c_str(), 1);
  unsigned err = 0;
  g_container = softcsp::Container::open("fuzz", true, err);
  if (!g_container) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    auto ref = softcsp::parse_container_ref(rest);
    // A reference that parses names a container that may be used as a
    // folder name.
    if (ref && !softcsp::valid_container_name(ref->name)) __builtin_trap();
    return 0;
  }
  {
    std::ofstream out(g_container->folder() / "current", std::ios::binary | std::ios::trunc);
    out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
  }
  const softcsp::CurrentKeys cur = g_container->current();
  if (cur.exchange) (void)g_container->key(*cur.exchange);
  if (cur.signature) (void)g_container->key(*cur.signature);
  return 0;
}
