// The archiver command text as the client receives it: the cut, the
// commands found and the two values by position.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exchange/arch_link_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = ReceivedArchText(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)RecogniseArchCommands(text);
  const TArchValues v = ArchCommandValues(text);
  if (v.first.size() > text.size() || v.second.size() > text.size()) __builtin_trap();
  (void)IsArchiveName(v.first);
  (void)IsArchiveDbPath(v.second);
  (void)ArchErrorText(text);
  return 0;
}
