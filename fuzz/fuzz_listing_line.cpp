// Listing lines come from the remote store server.
#include <cstddef>
#include <cstdint>
#include <string>

#include "store/listing_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  quenby::TarnelEntry entry;
  if (quenby::listing_line_parse(line, entry) == 0) {
    std::string again;
    quenby::listing_line_format(entry, again, 4);
  }
  return 0;
}
