#include "foundation/main_window_helpers.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>

#include "platform/pump.h"

namespace {

// A pane that keeps its lines in memory: shows what WriteLogPane asks of the
// window, in order.
class MemoryPane : public ILogPane {
 public:
  int LogPaneLineCount() const override { return static_cast<int>(lines.size()); }
  void DeleteFirstLogPaneLines(int count) override {
    deleted += count;
    lines.erase(lines.begin(), lines.begin() + count);
  }
  void AppendLogPaneLine(std::string_view text, TColor c, int s) override {
    lines.emplace_back(text);
    color = c;
    style = s;
  }
  std::deque<std::string> lines;
  int deleted = 0;
  TColor color = 0;
  int style = -1;
};

int g_pumps = 0;
void CountPump() { ++g_pumps; }

TEST(WriteLogPane, FormatsTrimsAndPumps) {
  platform::set_message_pump(CountPump);
  g_pumps = 0;
  MemoryPane pane;
  pane.lines.assign(1301, "old");
  WriteLogPane(&pane, clRed, 1, "%s #%d", "[ERROR]", 300);
  EXPECT_EQ(pane.deleted, 301);
  EXPECT_EQ(pane.lines.size(), 1001u);
  EXPECT_EQ(pane.lines.back(), "[ERROR] #300");
  EXPECT_EQ(pane.color, clRed);
  EXPECT_EQ(pane.style, 1);
  EXPECT_EQ(g_pumps, 1);
  // Outside text is an argument, never the format; long lines are cut.
  const std::string outside(2000, '%');
  WriteLogPane(&pane, clBlack, 0, "%s", outside.c_str());
  EXPECT_EQ(pane.lines.back(), std::string(1023, '%'));
  EnableMainControls(true);  // nothing registered: it still pumps
  EXPECT_EQ(g_pumps, 3);
  platform::set_message_pump(nullptr);
}

TEST(FreeDiskSpace, VolumesAndMissingPaths) {
  const std::string tmp = std::filesystem::temp_directory_path().string();
  EXPECT_GT(FreeDiskSpace(tmp), 0u);
  EXPECT_GT(FreeDiskSpace(tmp + "\\"), 0u);  // a program folder ends with "\"
  EXPECT_EQ(FreeDiskSpace("/no/such/volume/here"), 0u);
  EXPECT_EQ(FreeDiskSpace(""), 0u);
}

}  // namespace
