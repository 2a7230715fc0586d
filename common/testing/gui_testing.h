// Helpers for GUI tests (QTest, offscreen platform).
#pragma once
#include <filesystem>
#include <string>

class QWidget;

namespace testing_support {

// Saves the widget's look as NAME.png under the build's screenshot folder
// (QUENBY_SCREENSHOT_DIR, else build/screenshots/) and returns the path.
std::filesystem::path save_screenshot(QWidget* widget, const std::string& name);

}  // namespace testing_support
