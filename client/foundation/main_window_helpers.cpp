/*
 * Connects long operations with the main window: log lines go to the pane the caller passes, the
 * command switch to one registered pointer, and both then pump messages.
 */
#include "foundation/main_window_helpers.h"

#include <cstdarg>
#include <cstdio>

#include "platform/paths.h"
#include "platform/pump.h"
#include "platform/system_info.h"

namespace {
IMainControls* g_main_controls = nullptr;
}  // namespace

void WriteLogPane(ILogPane* frm, TColor color, int style, const char* format, ...) {
  if (!frm || !format) return;
  // At 1300 lines nothing goes; at 1301 the oldest 301 go and the new line makes 1001.
  if (const int lines = frm->LogPaneLineCount(); lines > kLogPaneMaxLines)
    frm->DeleteFirstLogPaneLines(lines - kLogPaneKeptLines);
  char text[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // After a formatting error an empty line is appended.
  if (n < 0) text[0] = 0;
  frm->AppendLogPaneLine(text, color, style);
  platform::pump();
}

void SetMainControls(IMainControls* controls) { g_main_controls = controls; }

void EnableMainControls(bool enabled) {
  if (g_main_controls) g_main_controls->SetMainControlsEnabled(enabled);
  platform::pump();
}

uint64_t FreeDiskSpace(std::string_view path) {
  if (path.empty()) return 0;
  return platform::free_disk_space(platform::store_disk_path(path)).value_or(0);
}
