/*
 * Fits a window to its screen, size first, since the allowed place depends on the final size.
 */
#include "common/widgets/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

void FitToScreen(QWidget& window) {
  QScreen* screen = window.screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  if (area.isEmpty()) return;
  const QSize size = window.size().boundedTo(area.size()).expandedTo(window.minimumSize());
  if (size != window.size()) window.resize(size);
  // QRect::right() is left + width - 1, hence the + 1: 300 wide in 0..799 allows x up to 500.
  // std::max keeps the upper bound valid for a window larger than the area.
  const QPoint place(std::clamp(window.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())),
                     std::clamp(window.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
  if (place != window.pos()) window.move(place);
}
