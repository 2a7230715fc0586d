// The packed data container's texts on their way to the archive manager's
// day log and window: log lines to the log, shown lines to the window, "tell
// the client" as the error command, and a message box (off the window's
// thread) as a red bold line and an E line.
#pragma once
#include <cstdint>
#include <string_view>

#include "archiver/engine/arch_ui.h"
#include "common/dat_sink.h"

namespace archiver {

class ArchDatSink : public common::IDatSink {
 public:
  explicit ArchDatSink(ArchWindow* window) : window_(window) {}
  void LogLine(char level, std::string_view text) override;
  void ShowText(std::string_view text, uint32_t color, bool bold) override;
  void TellClient() override;
  void MessageBox(std::string_view text) override;

 protected:
  ArchWindow* window_;
};

}  // namespace archiver
