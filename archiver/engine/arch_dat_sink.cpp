/*
 * Passes the container code's texts on to the day log and the window, copying each view into a
 * string first because the printf-style calls need terminated text, and passing it under "%s" so
 * percent signs stay literal.
 */
#include "archiver/engine/arch_dat_sink.h"

#include <string>

#include "archiver/engine/arch_log.h"
#include "archiver/engine/arch_ui_text.h"

namespace archiver {

void ArchDatSink::LogLine(char level, std::string_view text) {
  const std::string t(text);
  ArchLogMessage(level, "%s", t.c_str());
}

void ArchDatSink::ShowText(std::string_view text, uint32_t color, bool bold) {
  const std::string t(text);
  WriteLog(window_, static_cast<int>(color), bold ? 1 : 0, "%s", t.c_str());
}

void ArchDatSink::TellClient() { SendErrorMessage(window_); }

void ArchDatSink::MessageBox(std::string_view text) {
  const std::string t(text);
  ArchLogMessage('E', "%s", t.c_str());
  WriteLog(window_, kColorRed, 1, "%s", t.c_str());
}

}  // namespace archiver
