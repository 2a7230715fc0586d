// The built library as the client loads it: dlopen by absolute path.
#include <gtest/gtest.h>

#include "platform/modules.h"
#include "platform/testing/test_support.h"
#include "platform/version_note.h"
#include "quenby.h"

namespace {

void no_pump() {}

TEST(LibraryModule, LoadsAndSetsThePumpHook) {
  platform::Module lib;
  ASSERT_TRUE(lib.load(platform::module_path("lib\\libquenby.dll"))) << lib.error();
  void* set_pump = nullptr;
  // names and slots run in parallel, so a further export needs an entry in both, in the same
  // position.
  const char* names[] = {"qSetMessagePump"};
  void** slots[] = {&set_pump};
  ASSERT_EQ(lib.bind(names, slots), 0);
  reinterpret_cast<void (*)(QMessagePumpProc)>(set_pump)(no_pump);
  // Passing null afterwards leaves the library without a pointer to a function of this test
  // program.
  reinterpret_cast<void (*)(QMessagePumpProc)>(set_pump)(nullptr);
  auto note = platform::read_version_note(testing_support::app_dir() / "lib" / "libquenby.so");
  ASSERT_TRUE(note.has_value());
  // Only the major version is fixed, so 5.0 and 5.12 both pass.
  EXPECT_EQ(note->version.substr(0, 2), "5.");
}

}  // namespace
