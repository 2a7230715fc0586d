/*
 * Leaves a picture of a widget in a folder for people to look at.
 */
#include "common/testing/gui_testing.h"

#include <QApplication>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>

namespace testing_support {

std::filesystem::path save_screenshot(QWidget* widget, const std::string& name) {
  const char* dir = std::getenv("QUENBY_SCREENSHOT_DIR");
  // A variable that is set but empty counts as unset.
  std::filesystem::path folder = dir && *dir ? std::filesystem::path(dir) : std::filesystem::path(QUENBY_DEFAULT_SCREENSHOT_DIR);
  std::filesystem::create_directories(folder);
  std::filesystem::path file = folder / (name + ".png");
  // Handles waiting layout and paint events first, so the picture shows the widget's current
  // state.
  QApplication::processEvents();
  widget->grab().save(QString::fromStdString(file.string()), "PNG");
  return file;
}

}  // namespace testing_support
