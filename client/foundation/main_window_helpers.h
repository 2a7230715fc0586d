// Helpers that long operations call around their work: the coloured lines of
// the session log pane, switching the main window's commands off and on, and
// the free space of a volume. The main window implements the two interfaces;
// the helpers themselves need no GUI.
#pragma once
#include <cstdint>
#include <string_view>

// Colours as the forms store them: 0x00BBGGRR.
using TColor = uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clSilver = 0xC0C0C0;

// Line styles of WriteLogPane; any other value keeps the pane's style.
inline constexpr int kLogPaneRegular = 0;
inline constexpr int kLogPaneBold = 1;

// The session log pane ("Протокол сессии") of the main window.
class ILogPane {
 public:
  virtual ~ILogPane() = default;
  virtual int LogPaneLineCount() const = 0;
  virtual void DeleteFirstLogPaneLines(int count) = 0;
  // Appends one line (Windows-1251) and scrolls it into view.
  virtual void AppendLogPaneLine(std::string_view text, TColor color, int style) = 0;
};

// The pane keeps at most this many lines before a new one is added; above
// it the oldest lines go until kLogPaneKeptLines remain.
inline constexpr int kLogPaneMaxLines = 1300;
inline constexpr int kLogPaneKeptLines = 1000;

// Formats a line (at most 1023 characters), appends it to the pane and lets
// the application process its pending messages, so the pane repaints during
// long operations. Does nothing without a pane.
void WriteLogPane(ILogPane* frm, TColor color, int style, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The main window's navigation and commands, switched together.
class IMainControls {
 public:
  virtual ~IMainControls() = default;
  virtual void SetMainControlsEnabled(bool enabled) = 0;
};

// The main window registers its controls for the run and clears them (null)
// when it closes.
void SetMainControls(IMainControls* controls);
// Switches every registered control, then lets the application process its
// pending messages.
void EnableMainControls(bool enabled);

// Bytes the user can still write on the volume of a program path
// (Windows-1251, "\" or "/"); 0 when the system cannot tell.
uint64_t FreeDiskSpace(std::string_view path);
