/*
 * Checks the parser against texts built by the composing functions and against hand-written ones.
 * Describe flattens the parsed actions into one string, so a table row states the complete result:
 * an action that is not named must not have been set. Separate tests cover the 255-byte limit and
 * the label positions.
 */
#include "archiver/engine/arch_ui_text.h"

#include <gtest/gtest.h>

#include <string>

namespace archiver {
namespace {

// The actions of a text in the order the window applies them.
std::string Describe(const ArchTextActions& a) {
  std::string out;
  // Puts a space between actions but none in front, so a text that asks nothing gives the empty
  // string.
  auto add = [&](const std::string& s) { out += (out.empty() ? "" : " ") + s; };
  if (a.refresh_settings) add("refresh");
  if (a.progress_max) add("max=" + std::to_string(*a.progress_max));
  if (a.progress_pos) add("pos=" + std::to_string(*a.progress_pos));
  if (a.gui_state) add("gui=" + std::to_string(*a.gui_state));
  if (a.label) add("label=" + std::to_string(a.label->position) + "[" + a.label->text + "]");
  if (a.message)
    add("msg=" + std::to_string(a.message->color) + "/" + std::to_string(a.message->style) + "[" + a.message->text +
        "]");
  if (a.awake) add("awake");
  if (a.arch_refresh_ok) add("refresh_ok");
  if (a.arch_load_ok) add("load_ok");
  if (a.arch_delete_ok) add("delete_ok");
  if (a.state) add("state");
  return out;
}

TEST(ArchUiText, ParseTable) {
  // The text is a std::string because one row holds a zero byte; its length of 11 is given
  // explicitly, so "state" after the zero does reach the parser and has to be ignored there.
  struct Case {
    std::string text;
    std::string actions;
  } cases[] = {
      {"refresh_settings:", "refresh"},
      {ProgressMaxText(42), "max=42"},
      {ProgressPosText(-7), "pos=-7"},
      {SetGuiText(0), "gui=0 state"},  // "set_gui:\nstate:0" holds "state"
      {SetGuiText(1), "gui=1 state"},
      {LabelText(12, "abc"), "label=12[abc]"},
      {LabelText(25, "0"), "label=25[]"},
      {LabelText(10, ""), "label=10[]"},
      {LabelText(31, "3/10 a:b"), "label=31[3/10 a:b]"},
      {MessageText(kColorRed, 1, "12:00:00 hello"), "msg=255/1[12:00:00 hello]"},
      {MessageText(kColorGreen, 0, "two\nlines"), "msg=32768/0[two\nlines]"},
      {"awake:", "awake"},
      {"arch:refresh:ok", "refresh_ok"},
      {"arch:refresh:okay", ""},
      {"arch:load:ok", "load_ok"},
      {"arch:load\narchname:a\ntreename:b\n", ""},
      {"arch:delete:ok", "delete_ok"},
      {"state:4711", "state"},
      {"state:activ", "state"},
      // Values by position: a missing line or ":" leaves the action out.
      {"progress_max:", ""},
      {"progress_max:\n12", ""},
      {"progress_pos:\npos:x9", "pos=0"},
      {"label_text:\nposition:25", ""},
      {"message:\ncolor:255\nstyle:1", ""},
      {"progress_max:\nmax:99999999999", "max=2147483647"},
      // Each keyword on its own: one text, several actions.
      {MessageText(0, 0, "awake, state of arch:load:ok"), "msg=0/0[awake, state of arch:load:ok] awake load_ok state"},
      {"refresh_settings:progress_pos:\npos:3", "refresh pos=3"},
      // A text ends at its zero byte; a hand-over text asks nothing.
      {std::string("awake\0state", 11), "awake"},
      {"a;b;", ""},
      {"", ""},
  };
  // In the row "awake, state of arch:load:ok" the log line's own words act as keywords: "awake"
  // and "state" are found, and the last ":" of the text is followed by "ok", so load_ok is set
  // besides the message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Describe(ParseArchText(c.text)), c.actions);
  }
}

TEST(ArchUiText, OnlyTheFirst255BytesCount) {
  // "message:\ncolor:0\nstyle:1\n" takes 25 bytes, so the text has 325 and 230 of the 300 x remain
  // within the limit.
  const std::string text = MessageText(0, 1, std::string(300, 'x'));
  const auto a = ParseArchText(text);
  ASSERT_TRUE(a.message);
  EXPECT_EQ(a.message->text, std::string(255 - (text.size() - 300), 'x'));
  // A keyword past the cut is not seen.
  EXPECT_FALSE(ParseArchText(std::string(255, ' ') + "awake").awake);
  // 250 blanks and the 5 letters make exactly 255 bytes, the longest text that is still seen
  // whole.
  EXPECT_TRUE(ParseArchText(std::string(250, ' ') + "awake").awake);
}

TEST(ArchUiText, LabelPositions) {
  for (int p : {10, 25, 27, 28, 30, 31, 33, 36}) EXPECT_TRUE(IsLabelPosition(p)) << p;
  // 12 is refused here although the parser returns a label for it, as the table above shows.
  for (int p : {0, 12, 26, 37, -10}) EXPECT_FALSE(IsLabelPosition(p)) << p;
}

}  // namespace
}  // namespace archiver
