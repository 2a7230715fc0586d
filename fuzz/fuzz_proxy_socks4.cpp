// The socks4 proxy's replies, in packets of any size.
#include "fuzz_proxy_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_proxy_dialog(quenby::kProxySocks4, data, size);
  return 0;
}
