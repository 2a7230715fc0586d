/*
 * Checks the name table, the paths built from it, and loading and binding with a real module,
 * testmod.so, from the test application's lib folder. That module exports first_name, second_name
 * and fourth_name but no third_name, which the binding test relies on.
 */
#include "platform/modules.h"

#include <gtest/gtest.h>

#include "platform/testing/test_support.h"

namespace {

TEST(Modules, WindowsNamesMapToLinuxFiles) {
  EXPECT_EQ(platform::linux_module_name("libquenby.dll"), "libquenby.so");
  EXPECT_EQ(platform::linux_module_name("SQLITE3.DLL"), "libsqlite3.so.0");
  EXPECT_EQ(platform::linux_module_name("zlib1.dll"), "libz.so.1");
  EXPECT_EQ(platform::linux_module_name("sasl.dll"), "libsasl2.so.2");
  EXPECT_EQ(platform::linux_module_name("wlogger.srv"), "wlogger.srv");
  EXPECT_EQ(platform::linux_module_name("other.so"), "other.so");
}

TEST(Modules, PathsAreBelowTheApplicationFolder) {
  testing_support::ScopedEnv app("PELMORA_APP_DIR", "/opt/pelmora");
  EXPECT_EQ(platform::module_path("lib\\libquenby.dll"), "/opt/pelmora/lib/libquenby.so");
  // The leading "\" does not make the path start at the disk root; it still lands below the
  // application folder.
  EXPECT_EQ(platform::module_path("\\lib\\sqlite3.dll"), "/opt/pelmora/lib/libsqlite3.so.0");
}

TEST(Modules, BindingReportsTheFirstMissingNameAndUnloads) {
  platform::Module m;
  ASSERT_TRUE(m.load(testing_support::app_dir() / "lib" / "testmod.so")) << m.error();
  void *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
  const char* names[] = {"first_name", "second_name", "third_name", "fourth_name"};
  void** slots[] = {&a, &b, &c, &d};
  // The first two names are found and their slots filled before the third fails, so the null
  // checks below show that bind cleared them again.
  EXPECT_EQ(m.bind(names, slots), 3);
  EXPECT_FALSE(m.loaded());
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);

  ASSERT_TRUE(m.load(testing_support::app_dir() / "lib" / "testmod.so"));
  const char* present[] = {"first_name", "second_name", "fourth_name"};
  void** three[] = {&a, &b, &d};
  EXPECT_EQ(m.bind(present, three), 0);
  // Calling through d shows that the third slot received fourth_name, the function that returns 4.
  EXPECT_EQ(reinterpret_cast<int (*)()>(d)(), 4);
}

TEST(Modules, RelativePathsAreNeverSearched) {
  // A module of that name in the current folder must not be picked up.
  testing_support::TempDir dir;
  // A loadable module is copied, so the loads below can fail only because the path is relative.
  std::filesystem::copy_file(testing_support::app_dir() / "lib" / "testmod.so", dir / "testmod.so");
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  platform::Module m;
  EXPECT_FALSE(m.load("testmod.so"));
  EXPECT_FALSE(m.load("./testmod.so"));
  // The current folder belongs to the whole process, so it is put back for the other tests. The
  // checks above are EXPECT and not ASSERT, so a failure still reaches this line.
  std::filesystem::current_path(cwd);
}

}  // namespace

TEST(Modules, FailedLoadsGiveTheWindowsCodes) {
  testing_support::TempDir dir;
  platform::Module m;
  EXPECT_FALSE(m.load(dir.path() / "missing.so"));
  EXPECT_EQ(m.error_code(), 126);
  // The file exists and its load error speaks of neither a missing library nor a symbol, which
  // leaves the last case, 193.
  testing_support::write_file(dir / "text.so", "not a module");
  EXPECT_FALSE(m.load(dir.path() / "text.so"));
  EXPECT_EQ(m.error_code(), 193);
  ASSERT_TRUE(m.load(testing_support::app_dir() / "lib" / "testmod.so"));
  // The good load must replace the 193 left by the failed one.
  EXPECT_EQ(m.error_code(), 0);
}
