// The delivery-status text of the centre's status reply: the state string
// keeps its bound, its characters and the order of its groups.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "exchange/service_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const TStatusText got = ReadStatusText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (got.state.size() > kDeliveryStateMax || got.referens.size() > 32) std::abort();
  if (got.hasReference == got.referens.empty()) std::abort();
  constexpr std::string_view kOrder = "+DE?";
  size_t rank = 0;
  for (char c : got.state) {
    const size_t at = kOrder.find(c);
    if (at == std::string_view::npos || at < rank) std::abort();
    rank = at;
  }
  return 0;
}
