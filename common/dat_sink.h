// Where the packed data container's texts go: log lines, texts shown in a
// window (the archive manager's log view, the client's session log pane),
// "tell the client" (the archive manager's error command) and the reader's
// message boxes. Each program plugs its own in.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/pump.h"

namespace common {

// Colours as the forms store them: 0x00BBGGRR.
inline constexpr uint32_t kDatBlack = 0x000000;
inline constexpr uint32_t kDatRed = 0x0000FF;
inline constexpr uint32_t kDatGreen = 0x008000;

class IDatSink {
 public:
  virtual ~IDatSink() = default;
  // One log line (Windows-1251); level 'I' or 'E'.
  virtual void LogLine(char level, std::string_view text) = 0;
  // One line shown to the user.
  virtual void ShowText(std::string_view text, uint32_t color, bool bold) = 0;
  // The archive manager tells the client that something went wrong.
  virtual void TellClient() {}
  // A modal message box (missing volume, lack of disk space).
  virtual void MessageBox(std::string_view text) = 0;
  // Lets the program handle its pending window messages between entries.
  virtual void Pump() { platform::pump(); }
};

}  // namespace common
