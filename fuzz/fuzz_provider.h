// The build's provider module (app/lib/softcsp.so beside the fuzz folder)
// with a container of fresh keys in the fuzzer's temporary folder.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/base64.h"
#include "fuzz/fuzz_temp_dir.h"
#include "provider/csp_loader.h"

namespace fuzz_support {

// Loads the module and makes container `name` with an exchange and a
// signature key; gives the exchange key's identifier in hex, empty when the
// module or the keys are missing.
inline std::string provider_with_container(const char* name) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const auto module = exe.parent_path().parent_path() / "app" / "lib" / "softcsp.so";
  if (!std::filesystem::exists(module, ec) || quenby::csp_load_module(module.c_str()) != 0) return {};
  const std::string& dir = temp_dir();
  if (dir.empty()) return {};
  setenv(CSP_ROOT_ENV, dir.c_str(), 1);
  const auto& fn = quenby::csp_entry_points();
  csp_prov_t ctx = 0;
  const std::string ref = std::string("profile://") + name;
  if (!fn.CPAcquireContext(&ctx, ref.c_str(), CSP_NEW_KEYSET, nullptr)) return {};
  csp_key_t exchange = 0, signature = 0;
  uint8_t id[64];
  uint32_t n = sizeof id;
  std::string hex_id;
  if (fn.CPGenKey(ctx, CSP_AT_KEYEXCHANGE, 0, &exchange) && fn.CPGenKey(ctx, CSP_AT_SIGNATURE, 0, &signature) &&
      fn.CPGetKeyParam(ctx, exchange, CSP_KP_KEY_ID, id, &n, 0)) {
    char hex[129];
    quenby::bytes_to_hex(id, n, hex, 1);
    hex_id = hex;
  }
  fn.CPReleaseContext(ctx, 0);
  return hex_id;
}

}  // namespace fuzz_support
