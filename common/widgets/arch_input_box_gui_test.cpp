/*
 * Tests the name box in two ways: directly on a box that is not shown, for the filter and the
 * refusal of an empty answer, and through the real modal call, driven by timers that act while
 * exec() runs.
 */
#include "common/widgets/arch_input_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "common/testing/gui_testing.h"

namespace {

TEST(ArchInputBox, FilterKeepsLettersDigitsAndBlanksInsideOnly) {
  Tfrm_arch_input_box box;
  // The first case loses "-" and "/"; in the fourth "Ұ" and "ü" are letters, but neither Latin A
  // to Z nor Russian, so only "лт " stays.
  struct Case {
    const char16_t* typed;
    const char16_t* kept;
  } cases[] = {
      {u"Ёлка-2026/ёж_1.a", u"Ёлка2026ёж_1.a"},
      {u"   имя  ", u"имя  "},
      {u"-/ x", u"x"},  // a blank uncovered by a removal goes too
      {u"Ұлт ☺ü", u"лт "},
      {u"..", u".."},
  };
  for (const Case& c : cases) {
    // The filter runs inside setText(), so the text is final on the next line.
    box.Edit1->setText(QString::fromUtf16(c.typed));
    EXPECT_EQ(box.Edit1->text(), QString::fromUtf16(c.kept)) << QString::fromUtf16(c.typed).toStdString();
    EXPECT_EQ(box.Edit1->cursorPosition(), box.Edit1->text().size());
  }
  box.Edit1->clear();
  QTest::keyClicks(box.Edit1, QString(70, u'x'));  // typed keys stop at the limit
  // The box is full after 64 of the 70 keys, so an insert adds nothing either.
  box.Edit1->insert(QString(10, u'я'));
  EXPECT_EQ(box.Edit1->text().size(), 64);
}

TEST(ArchInputBox, AcceptRefusesEmptyAndCancelEmptiesTheValue) {
  Tfrm_arch_input_box box;
  QString shown;
  // Stands in for the warning box, which would wait for a user.
  box.showMessage = [&](const QString& t) { shown = t; };
  box.Button1Click();
  EXPECT_EQ(shown, u"Введите данные !"_qs);
  EXPECT_EQ(box.result(), 0);

  // The real call: typed text, then "Принять"; then typed text and Cancel.
  QString value = u" -Архив 1"_qs;
  // exec() blocks this thread, so the steps are queued first and run inside its event loop.
  QTimer::singleShot(0, [] {
    auto* open = qobject_cast<Tfrm_arch_input_box*>(QApplication::activeModalWidget());
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->windowTitle(), u"Новая сортировка"_qs);
    EXPECT_EQ(open->Label1->text(), u"Имя сортировки"_qs);
    EXPECT_EQ(open->Edit1->text(), u"Архив 1"_qs);  // the start value passed the filter
    QTest::keyClicks(open->Edit1, u"2"_qs);
    testing_support::save_screenshot(open, "arch_input_box");
    // Ends exec(), which lets the call below return.
    open->Button1->click();
  });
  EXPECT_TRUE(ShowArchInputBox(u"Новая сортировка"_qs, u"Имя сортировки"_qs, value));
  EXPECT_EQ(value, u"Архив 12"_qs);

  QTimer::singleShot(0, [] {
    auto* open = qobject_cast<Tfrm_arch_input_box*>(QApplication::activeModalWidget());
    ASSERT_NE(open, nullptr);
    QTest::keyClicks(open->Edit1, u"abc"_qs);
    open->Button2->click();
  });
  // value goes in as "Архив 12" and must come out empty, whatever was typed.
  EXPECT_FALSE(ShowArchInputBox(u"Новый архив"_qs, u"Имя архива"_qs, value));
  EXPECT_TRUE(value.isEmpty());
}

}  // namespace
