// main() of the GUI test programs: one QApplication for every test, on the
// offscreen platform unless the caller chose another.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

// Caches that fontconfig and GLib keep for the life of the process are left
// out of the leak report. Qt's own caches are named here by function when
// they show up, never a whole Qt module: that would hide leaks of widgets
// our code creates.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libglib-2.0.so\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
