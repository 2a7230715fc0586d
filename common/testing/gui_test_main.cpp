// main() of the GUI test programs: one QApplication for every test, on the
// offscreen platform unless the caller chose another.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>
#include <cstdlib>

// Caches that fontconfig and GLib keep for the life of the process are left
// out of the leak report. Qt's own caches are named here by function when
// they show up, never a whole Qt module: that would hide leaks of widgets
// our code creates.
extern "C" const char* __lsan_default_suppressions() {
  // The dynamic loader keeps for good the second name under which a
  // program binds a library the test already links (the archive manager's
  // SQLite by its own folder's path): the loader's record, not ours.
  return "leak:libfontconfig.so\n"
         "leak:libglib-2.0.so\n"
         "leak:add_name_to_object\n"
         "leak:_dl_map_object_deps\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt's own settings (the file dialog's columns and history) go to a test
  // folder, not into the developer's.
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
