// The texts the archive manager's window receives: its own UI texts (log
// lines, progress, labels, button state, settings and list refreshes) and
// the client's commands. Parsing is separate from applying, so the window
// stays thin and the parser is tested and fuzzed on its own.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace archiver {

// Windows colour values of the log view.
inline constexpr int kColorBlack = 0;
inline constexpr int kColorRed = 255;
inline constexpr int kColorGreen = 0x8000;
// The receivers look at no more than this many bytes of a text.
inline constexpr size_t kUiTextMax = 255;
// Log view trimming: above kLogViewMaxLines lines, cut to kLogViewKeptLines.
inline constexpr int kLogViewMaxLines = 1300;
inline constexpr int kLogViewKeptLines = 1000;

// Label positions a "label_text:" may set; others are ignored.
bool IsLabelPosition(int position);

// What one received text asks for, in the order the window applies it.
// Each keyword is looked for on its own, so one text may ask several.
struct ArchTextActions {
  bool refresh_settings = false;
  std::optional<int> progress_max;
  std::optional<int> progress_pos;
  std::optional<int> gui_state;
  struct Label {
    int position = 0;
    std::string text;  // "0" arrives as the empty text
  };
  std::optional<Label> label;
  struct Line {
    int color = 0;
    int style = 0;  // 0 plain, 1 bold, others leave the emphasis
    std::string text;
  };
  std::optional<Line> message;
  bool awake = false;
  bool arch_refresh_ok = false;
  bool arch_load_ok = false;
  bool arch_delete_ok = false;
  bool state = false;  // answer "state:activ" to the client
};

// Parses a received text: no more than kUiTextMax bytes count, and a text
// ends at its first zero byte. A value that is missing (no such line, no
// ":") leaves its action out.
ArchTextActions ParseArchText(std::string_view received);

// The UI texts as the senders compose them.
std::string MessageText(int color, int style, std::string_view line);
std::string ProgressMaxText(int max);
std::string ProgressPosText(int pos);
std::string LabelText(int position, std::string_view text);
std::string SetGuiText(int state);
inline constexpr const char kRefreshSettingsText[] = "refresh_settings:";
inline constexpr const char kArchRefreshOkText[] = "arch:refresh:ok";

}  // namespace archiver
