#include "common/widgets/screen_fit.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

// A design size larger than the screen, and a place remembered from a
// larger one, come back inside the screen; a window that fits keeps its
// size and place.
TEST(FitToScreen, LargeOrOutsideWindowsComeInsideTheScreen) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();

  QWidget large;
  large.resize(area.width() + 345, area.height() + 445);
  large.move(area.left() + 2000, area.top() + 1500);
  FitToScreen(large);
  EXPECT_EQ(large.size(), area.size());
  EXPECT_EQ(large.pos(), area.topLeft());

  QWidget small;
  small.resize(300, 200);
  small.move(area.right() + 50, area.top() - 40);
  FitToScreen(small);
  EXPECT_EQ(small.size(), QSize(300, 200));
  EXPECT_EQ(small.pos(), QPoint(area.right() + 1 - 300, area.top()));

  QWidget inside;
  inside.resize(200, 100);
  inside.move(area.left() + 10, area.top() + 20);
  FitToScreen(inside);
  EXPECT_EQ(inside.geometry(), QRect(area.left() + 10, area.top() + 20, 200, 100));

  // A minimum size above the screen's is kept: the window cannot be smaller.
  QWidget bounded;
  bounded.setMinimumSize(area.width() + 10, 100);
  bounded.resize(area.width() + 100, 150);
  FitToScreen(bounded);
  EXPECT_EQ(bounded.width(), area.width() + 10);
}

}  // namespace
