// The update list of the centre's update reply, read from its end: every
// entry lies within the text, a name holds no "]" and a version no "[".
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "exchange/service_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t total = 0, closing = 0;
  for (char c : text) closing += c == ']';
  const auto list = ReadUpdateList(text);
  if (list.size() > closing) std::abort();
  for (const TUpdList& u : list) {
    if (u.name.find(']') != std::string::npos || u.version.find('[') != std::string::npos) std::abort();
    total += u.name.size() + u.version.size() + 2;
  }
  if (total > size) std::abort();
  return 0;
}
