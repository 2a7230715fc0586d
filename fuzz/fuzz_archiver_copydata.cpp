// The archive manager window's receiver on arbitrary texts: what it parses
// stays inside the 255 bytes it looks at, and the texts the senders compose
// parse back to their values.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archiver/engine/arch_ui_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const archiver::ArchTextActions a = archiver::ParseArchText(text);
  if (a.label && a.label->text.size() > archiver::kUiTextMax) std::abort();
  if (a.message && a.message->text.size() > archiver::kUiTextMax) std::abort();

  // The fuzz input as a label text and a log line: both come back intact
  // as far as the cut allows.
  const std::string body(text.substr(0, std::min<size_t>(text.size(), 64)));
  if (body.find('\0') == std::string::npos && body.find('\n') == std::string::npos) {
    const auto label = archiver::ParseArchText(archiver::LabelText(25, body));
    if (!label.label || label.label->position != 25 || label.label->text != (body == "0" ? "" : body)) std::abort();
    const auto line = archiver::ParseArchText(archiver::MessageText(255, 1, body));
    if (!line.message || line.message->color != 255 || line.message->style != 1 || line.message->text != body)
      std::abort();
  }
  return 0;
}
