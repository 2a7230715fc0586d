// A clear-job file left in clearjob\: its records read from the end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exchange/arch_link_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const TClearJobRecord& r : ParseClearJob(text)) {
    if (r.valid && (r.folder.size() > kClearJobFolderMax || r.referens.size() > kClearJobReferensMax))
      __builtin_trap();
  }
  (void)IsClearJobName(text);
  return 0;
}
