/*
 * Checks the conversions between program paths and disk paths in both directions, the Windows-1251
 * tables behind them, the test for a single path component and the override of the runtime folder.
 * Cyrillic text is written as Windows-1251 bytes on the program side and as UTF-8 on the disk
 * side.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/cp1251.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(Paths, BackslashPathsJoinOntoTheBase) {
  EXPECT_EQ(platform::join_path("/work", "\\data\\files\\x"), fs::path("/work/data/files/x"));
  EXPECT_EQ(platform::join_path("/work", "data\\db_pelmora.qdb"), fs::path("/work/data/db_pelmora.qdb"));
  EXPECT_EQ(platform::join_path("/work", "\\"), fs::path("/work"));
  EXPECT_EQ(platform::join_path("/work", ""), fs::path("/work"));
}

TEST(Paths, ProgramFoldersComeBackAsDiskPaths) {
  // From C++20 on, a u8 literal is made of char8_t, so it is cast to be taken as plain bytes.
  const fs::path disk(reinterpret_cast<const char*>(u8"/home/u/Приложение"));
  const std::string folder = platform::program_folder(disk);
  EXPECT_EQ(folder, "\\home\\u\\\xCF\xF0\xE8\xEB\xEE\xE6\xE5\xED\xE8\xE5\\");
  // Joining with "" adds a final slash, which must not give a second "\" at the end.
  EXPECT_EQ(platform::program_folder(disk / ""), folder);
  EXPECT_EQ(platform::store_disk_path(folder + "data\\x.qdb"), disk / "data/x.qdb");
}

TEST(Paths, CyrillicNamesAreUtf8OnDisk) {
  testing_support::TempDir dir;
  // The literal is split because the hex escape would otherwise take the "1" as a further digit.
  std::string name = "\xCF\xF0\xE8\xEA\xE0\xE7 \xB9" "1.txt";  // "Приказ №1.txt" in Windows-1251
  fs::path p = platform::join_path(dir.path(), name);
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // folder is listed.
  std::ofstream(p) << "x";
  bool found = false;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string(), std::string(reinterpret_cast<const char*>(u8"Приказ №1.txt")));
    EXPECT_EQ(platform::program_name(e.path().filename()), name);
    found = true;
  }
  // Without this, an empty folder would pass, since the loop would check nothing.
  EXPECT_TRUE(found);
}

TEST(Paths, Cp1251RoundTripsEveryByte) {
  // The counter is an int because an unsigned char could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    std::string s(1, static_cast<char>(b));
    std::string back = platform::utf8_to_cp1251(platform::cp1251_to_utf8(s));
    if (b == 0x98)
      EXPECT_EQ(back, "?");  // the one unassigned position
    else
      EXPECT_EQ(back, s) << b;
  }
  EXPECT_EQ(platform::utf8_to_cp1251("\xE4\xB8\xAD"), "?");  // no Windows-1251 form
  EXPECT_EQ(platform::utf8_to_cp1251("a\xC3"), "a?");        // cut sequence
}

TEST(Paths, SingleComponentCheck) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"file.cms", true}, {"\xCF\xF0\xE8\xEA\xE0\xE7", true}, {"a.b.c", true}, {"...", true},
      {"", false},        {".", false},   {"..", false},      {"a/b", false}, {"a\\b", false},
      {"C:x", false},     {std::string("a\0b", 3), false},    {"a\nb", false}, {"\x7f", false},
  };
  // "..." passes because only "." and ".." have a special meaning as whole names.
  for (const auto& c : cases) EXPECT_EQ(platform::is_single_component(c.name), c.ok) << c.name;
}

TEST(Paths, RuntimeDirFromEnvironment) {
  testing_support::ScopedEnv env("PELMORA_RUNTIME_DIR", "/tmp/x-run");
  EXPECT_EQ(platform::runtime_dir(), fs::path("/tmp/x-run"));
}

}  // namespace
