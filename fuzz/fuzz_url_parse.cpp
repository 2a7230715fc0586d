// Directory and proxy URLs come from settings and from directory answers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<quenby::UrlParts> url;
  if (quenby::url_parse(text, url) == 0) {
    std::string again = quenby::url_build(*url);
    std::unique_ptr<quenby::UrlParts> back;
    quenby::url_parse(again, back);
  }
  quenby::url_mask_password(text);
  return 0;
}
