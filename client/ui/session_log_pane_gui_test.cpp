/*
 * Tests the log pane mostly through WriteLogPane, so trimming, formatting and length limits are
 * checked together with the widget's own work; the countdown test calls the pane directly. The
 * results are read back from the document's blocks. A separate test switches a set of registered
 * main controls off and on.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/testing/gui_testing.h"
#include "foundation/main_window_helpers.h"
#include "ui/main_controls.h"
#include "ui/message_pump.h"
#include "ui/session_log_pane.h"

namespace {

// The message pump is installed for each test and removed after it, so tests outside this fixture
// run without it.
class SessionLogPane : public ::testing::Test {
 protected:
  void SetUp() override { InstallMessagePump(); }
  void TearDown() override { RemoveMessagePump(); }

  // Colour and weight of a line's first character.
  static std::pair<QColor, int> LineLook(const TSessionLogPane& pane, int line) {
    // charFormat() describes the character before the cursor, so the cursor first steps over one.
    // The line must not be empty, or the step would lead into the next block.
    QTextCursor cursor(pane.document()->findBlockByNumber(line));
    cursor.movePosition(QTextCursor::NextCharacter);
    const QTextCharFormat f = cursor.charFormat();
    return {f.foreground().color(), f.fontWeight()};
  }
  static QString LineText(const TSessionLogPane& pane, int line) {
    return pane.document()->findBlockByNumber(line).text();
  }
};

TEST_F(SessionLogPane, KeepsAThousandLinesOnceAboveThirteenHundred) {
  TSessionLogPane pane;
  // A new document already has one block, so 0 shows that the pane does not simply return
  // blockCount().
  EXPECT_EQ(pane.LogPaneLineCount(), 0);
  for (int i = 1; i <= 1300; ++i) WriteLogPane(&pane, clBlack, 0, "line %d", i);
  EXPECT_EQ(pane.LogPaneLineCount(), 1300);
  WriteLogPane(&pane, clBlack, 0, "line %d", 1301);  // 1300 lines: nothing goes
  ASSERT_EQ(pane.LogPaneLineCount(), 1301);
  EXPECT_EQ(LineText(pane, 0), u"line 1"_qs);
  WriteLogPane(&pane, clBlack, 0, "line %d", 1302);
  ASSERT_EQ(pane.LogPaneLineCount(), 1001);
  EXPECT_EQ(LineText(pane, 0), u"line 302"_qs);
  EXPECT_EQ(LineText(pane, 1000), u"line 1302"_qs);
}

TEST_F(SessionLogPane, LineKindsColoursAndStyles) {
  TSessionLogPane pane;
  pane.resize(520, 200);
  WriteLogPane(&pane, clBlack, 1, "%s", "Прием сообщений");
  WriteLogPane(&pane, clBlack, 0, "Получено сообщений: %d из %d", 3, 5);
  WriteLogPane(&pane, clRed, 1, "%s", "Ошибка записи трафика");
  WriteLogPane(&pane, clGreen, 1, "%s", "Прием завершен успешно");
  WriteLogPane(&pane, clSilver, 0, "%s", "Серверное время 12:00:00");
  WriteLogPane(&pane, clRed, 2, "%s", "Стиль не задан: как у строки выше");  // style 2 after a regular line
  WriteLogPane(&pane, clGreen, 1, "%s", "Готово");
  WriteLogPane(&pane, clBlack, 2, "%s", "Стиль не задан: как у строки выше");

  ASSERT_EQ(pane.LogPaneLineCount(), 8);
  EXPECT_EQ(LineText(pane, 0), u"Прием сообщений"_qs);
  EXPECT_EQ(LineText(pane, 1), u"Получено сообщений: 3 из 5"_qs);
  const struct {
    int line;
    QColor color;
    int weight;
  } expected[] = {
      {0, QColor(0, 0, 0), QFont::Bold},       {1, QColor(0, 0, 0), QFont::Normal},
      {2, QColor(255, 0, 0), QFont::Bold},     {3, QColor(0, 128, 0), QFont::Bold},
      {4, QColor(192, 192, 192), QFont::Normal}, {5, QColor(255, 0, 0), QFont::Normal},
      {6, QColor(0, 128, 0), QFont::Bold},     {7, QColor(0, 0, 0), QFont::Bold},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.line);
    const auto [color, weight] = LineLook(pane, e.line);
    EXPECT_EQ(color, e.color);
    EXPECT_EQ(weight, e.weight);
  }
  // The last line is in view and nothing is selected.
  EXPECT_FALSE(pane.textCursor().hasSelection());
  EXPECT_TRUE(pane.textCursor().atEnd());
  // If all lines fit, both values are 0, so this holds with or without scrolling.
  EXPECT_EQ(pane.verticalScrollBar()->value(), pane.verticalScrollBar()->maximum());
  testing_support::save_screenshot(&pane, "session_log_pane");
}

// The pane inserts whatever text it is given, so the cut is made in WriteLogPane before the text
// gets there.
TEST_F(SessionLogPane, LongLinesAreCutAt1023Characters) {
  TSessionLogPane pane;
  const std::string long_text(3000, 'x');
  WriteLogPane(&pane, clBlack, 0, "%s", long_text.c_str());
  EXPECT_EQ(LineText(pane, 0).size(), 1023);
  WriteLogPane(nullptr, clBlack, 0, "%s", "no pane: nothing happens");
}

// Widgets and actions are registered in one set, and both kinds must follow the switch. One button
// in the same window stays unregistered, to show that the window as a whole is not disabled.
TEST(MainControls, EnableMainControlsSwitchesEveryRegisteredControl) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* menu_bar = new QMenuBar(&window);
  QMenu* document_menu = menu_bar->addMenu(u"Документ"_qs);
  auto* tree = new QTreeWidget(&window);
  auto* receive = new QToolButton(&window);
  auto* send_action = new QAction(u"Отправить"_qs, &window);
  auto* unrelated = new QToolButton(&window);
  layout->addWidget(menu_bar);
  layout->addWidget(tree);
  layout->addWidget(receive);
  layout->addWidget(unrelated);

  TMainControls controls;
  controls.Add(tree);
  controls.Add(receive);
  controls.Add(send_action);
  // A menu is registered by its action, which is what enables or greys its entry in the menu bar.
  controls.Add(document_menu->menuAction());
  {
    auto* gone = new QToolButton(&window);
    controls.Add(gone);
    delete gone;  // a control that went before the set does not trouble it
  }
  SetMainControls(&controls);
  EnableMainControls(false);
  EXPECT_FALSE(tree->isEnabled());
  EXPECT_FALSE(receive->isEnabled());
  EXPECT_FALSE(send_action->isEnabled());
  EXPECT_FALSE(document_menu->menuAction()->isEnabled());
  EXPECT_TRUE(unrelated->isEnabled());
  EnableMainControls(true);
  EXPECT_TRUE(tree->isEnabled());
  EXPECT_TRUE(receive->isEnabled());
  EXPECT_TRUE(send_action->isEnabled());
  EXPECT_TRUE(document_menu->menuAction()->isEnabled());
  // Also needed because controls is a local whose address was handed over: it must not stay set
  // after the test ends.
  SetMainControls(nullptr);
  EnableMainControls(false);  // nothing registered: nothing happens
  // Still enabled from the call with true, so the last call with false had no effect.
  EXPECT_TRUE(tree->isEnabled());
}

}  // namespace

namespace {

// A countdown in place: the last line is rewritten, then removed.
TEST_F(SessionLogPane, LastLineReplacedAndRemoved) {
  TSessionLogPane pane;
  pane.ReplaceLastLine("60");  // an empty pane gets the line
  EXPECT_EQ(pane.LogPaneLineCount(), 1);
  // The only line is removed by clearing the pane, and the count must fall to 0, not to the 1 of
  // an empty block.
  pane.DeleteLastLine();
  EXPECT_EQ(pane.LogPaneLineCount(), 0);
  pane.AppendLogPaneLine("Дождитесь завершения", clBlack, kLogPaneBold);
  // An empty line serves as the place for the countdown; without it the first replacement would
  // overwrite the bold text.
  pane.AppendLogPaneLine("", clBlack, kLogPaneRegular);
  for (const char* left : {"60", "59", "1"}) pane.ReplaceLastLine(left);
  // Three replacements add no line: the heading and the last value, 1, remain.
  ASSERT_EQ(pane.LogPaneLineCount(), 2);
  EXPECT_EQ(pane.document()->findBlockByNumber(1).text(), u"1"_qs);
  pane.DeleteLastLine();
  // The line break went with the line; otherwise an empty second line would still be counted.
  ASSERT_EQ(pane.LogPaneLineCount(), 1);
  EXPECT_EQ(pane.document()->findBlockByNumber(0).text(), u"Дождитесь завершения"_qs);
}

}  // namespace
