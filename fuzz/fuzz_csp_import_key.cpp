// CPImportKey with outside blobs: public keys, wrapped session keys and
// request blobs, into a verify-only context and into a container context
// that holds an exchange key, with and without a sender key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_temp_dir.h"
#include "platform/csp_interface.h"

namespace {

csp_prov_t g_container = 0, g_verify = 0;
csp_key_t g_peer = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& dir = fuzz_support::temp_dir();
  if (dir.empty()) std::abort();
  setenv(CSP_ROOT_ENV, dir.c_str(), 1);
  if (!CPAcquireContext(&g_container, "profile://fuzz", CSP_NEW_KEYSET, nullptr)) std::abort();
  csp_key_t k = 0;
  if (!CPGenKey(g_container, CSP_AT_KEYEXCHANGE, 0, &k) || !CPGenKey(g_container, CSP_AT_SIGNATURE, 0, &k))
    std::abort();
  if (!CPAcquireContext(&g_verify, nullptr, CSP_VERIFY_CONTEXT, nullptr)) std::abort();
  // A sender key in the container context: its own signature key.
  if (!CPGetUserKey(g_container, CSP_AT_SIGNATURE, &g_peer)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  csp_prov_t prov = (mode & 1) ? g_container : g_verify;
  csp_key_t unwrap = ((mode & 2) && prov == g_container) ? g_peer : 0;
  csp_key_t key = 0;
  if (CPImportKey(prov, data + 1, static_cast<uint32_t>(size - 1), unwrap, mode & 4 ? CSP_EXPORTABLE : 0, &key)) {
    uint8_t blob[256];
    uint32_t len = sizeof blob;
    CPExportKey(prov, key, 0, CSP_PUBLICKEYBLOB, 0, blob, &len);
    CPDestroyKey(prov, key);
  }
  return 0;
}
