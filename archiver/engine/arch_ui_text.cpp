/*
 * Composes and parses the line-based texts of the archive manager's window. ParseArchText bounds
 * the text, searches it for keywords and reads values by line number, not by the names in front of
 * them. The composing functions must therefore keep their line order in step with the line numbers
 * used there. Parsing has no side effects; it just fills an ArchTextActions for the caller to
 * apply.
 */
#include "archiver/engine/arch_ui_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace archiver {
namespace {

bool Has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The number at the start of a text as atoi reads it: blanks, a sign,
// digits; none gives 0.
int Number(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int64_t v = 0;
  // Further digits are skipped once v has passed the int32 range, so the int64 cannot overflow.
  // For 99999999999, v stops at 9999999999 and is then limited to 2147483647.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    if (v <= std::numeric_limits<int32_t>::max()) v = v * 10 + (s[i] - '0');
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int>(v);
}

// Where line `n` (0 = the first) starts, if the text has it.
std::optional<size_t> LineStart(std::string_view text, int n) {
  // A text ending in a line feed has one more, empty line, whose start equals the text's size; an
  // empty log line thus still has a body.
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    const size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) return std::nullopt;
    at = lf + 1;
  }
  return at;
}

// What follows the first ":" at or after line `n`'s start.
std::optional<std::string_view> ValueOfLine(std::string_view text, int n) {
  const auto start = LineStart(text, n);
  if (!start) return std::nullopt;
  // The search does not stop at the line's end, and the value runs to the end of the text. Later
  // colons and line feeds stay in it: "text:3/10 a:b" gives "3/10 a:b".
  const size_t colon = text.find(':', *start);
  if (colon == std::string_view::npos) return std::nullopt;
  return text.substr(colon + 1);
}

std::optional<int> NumberOfLine(std::string_view text, int n) {
  const auto value = ValueOfLine(text, n);
  // A missing value gives nothing, an unreadable one gives 0: "pos:x9" sets the position to 0.
  if (!value) return std::nullopt;
  return Number(*value);
}

// "...:ok": the text after the last ":" is exactly "ok".
bool EndsOk(std::string_view text) {
  const size_t colon = text.rfind(':');
  return colon != std::string_view::npos && text.substr(colon + 1) == "ok";
}

}  // namespace

bool IsLabelPosition(int position) {
  switch (position) {
    case 10: case 25: case 27: case 28: case 30: case 31: case 33: case 36:
      return true;
    default:
      return false;
  }
}

ArchTextActions ParseArchText(std::string_view received) {
  std::string_view text = received.substr(0, std::min(received.size(), kUiTextMax));
  // Without a zero byte, find gives npos and the whole text stays.
  text = text.substr(0, text.find('\0'));
  ArchTextActions a;
  a.refresh_settings = Has(text, "refresh_settings:");
  if (Has(text, "progress_max:")) a.progress_max = NumberOfLine(text, 1);
  if (Has(text, "progress_pos:")) a.progress_pos = NumberOfLine(text, 1);
  if (Has(text, "set_gui:")) a.gui_state = NumberOfLine(text, 1);
  if (Has(text, "label_text:")) {
    const auto position = NumberOfLine(text, 1);
    const auto value = ValueOfLine(text, 2);
    // The position is passed on unchecked; IsLabelPosition is a separate question for the caller.
    if (position && value) a.label = ArchTextActions::Label{*position, *value == "0" ? std::string() : std::string(*value)};
  }
  if (Has(text, "message:")) {
    const auto color = NumberOfLine(text, 1);
    const auto style = NumberOfLine(text, 2);
    const auto body = LineStart(text, 3);
    if (color && style && body) a.message = ArchTextActions::Line{*color, *style, std::string(text.substr(*body))};
  }
  a.awake = Has(text, "awake");
  // A command such as "arch:load\narchname:a\n" holds the keyword too; the closing ":ok" is what
  // tells the reply from it.
  a.arch_refresh_ok = Has(text, "arch:refresh") && EndsOk(text);
  a.arch_load_ok = Has(text, "arch:load") && EndsOk(text);
  a.arch_delete_ok = Has(text, "arch:delete") && EndsOk(text);
  // Matches the bare word anywhere, so a text from SetGuiText sets this as well as gui_state.
  a.state = Has(text, "state");
  return a;
}

std::string MessageText(int color, int style, std::string_view line) {
  return "message:\ncolor:" + std::to_string(color) + "\nstyle:" + std::to_string(style) + "\n" + std::string(line);
}

std::string ProgressMaxText(int max) { return "progress_max:\nmax:" + std::to_string(max); }
std::string ProgressPosText(int pos) { return "progress_pos:\npos:" + std::to_string(pos); }

// The free text comes last, so it may hold colons and line feeds. A text of just "0" is read back
// as empty.
std::string LabelText(int position, std::string_view text) {
  return "label_text:\nposition:" + std::to_string(position) + "\ntext:" + std::string(text);
}

std::string SetGuiText(int state) { return "set_gui:\nstate:" + std::to_string(state); }

}  // namespace archiver
