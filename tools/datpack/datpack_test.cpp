// datpack on the command line, in both profiles.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/cp1251.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;

// Test literals are Windows-1251; names on disk and the tool's output UTF-8.
std::string U(const std::string& cp1251) { return platform::cp1251_to_utf8(cp1251); }

std::string Tool() { return (testing_support::binary_dir() / "bin/datpack").string(); }

void Put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  testing_support::write_file(p, bytes);
}

TEST(Datpack, PacksListsAndUnpacksInEachProfile) {
  TempDir dir;
  Put(dir / "work/data/uz.ini", "[a]\r\n");
  Put(dir / U("work/data/files/Входящие/r/письмо.txt"), std::string(3u << 20, 'x'));
  Put(dir / "work/PelmoraArchive/archs.ini", "[1]\r\n");
  std::string out;
  const std::string settings = (dir / "settings.dat").string();
  ASSERT_EQ(run_program({Tool(), "pack", "--limit", "1048576", settings, (dir / "work/data").string(), "\\data\\",
                         (dir / "work/PelmoraArchive").string(), "\\PelmoraArchive\\"},
                        &out),
            0)
      << out;
  EXPECT_NE(out.find("settings.02"), std::string::npos) << out;  // the buffer names the last volume
  ASSERT_EQ(run_program({Tool(), "list", settings}, &out), 0) << out;
  EXPECT_NE(out.find(U("1\t3145728\t\\data\\files\\Входящие\\r\\письмо.txt")), std::string::npos) << out;
  EXPECT_NE(out.find("3\t0\t"), std::string::npos) << out;
  ASSERT_EQ(run_program({Tool(), "unpack", settings, (dir / "back").string()}, &out), 0) << out;
  EXPECT_EQ(out, "\\data\\arch\\\n");
  EXPECT_EQ(read_file(dir / U("back/data/files/Входящие/r/письмо.txt")), std::string(3u << 20, 'x'));
  EXPECT_EQ(read_file(dir / "back/PelmoraArchive/archs.ini"), "[1]\r\n");

  // The archive manager's profile: message files through a staging
  // folder, the database appended, message files unpacked into archtemp.
  Put(dir / "db.qdb", "db");
  const std::string arch = (dir / "pelmora_arch_20260101_01_01.dat").string();
  ASSERT_EQ(run_program({Tool(), "pack", "--profile", "archive", "--database", (dir / "db.qdb").string(), arch,
                         (dir / "work/data/files").string(), "data\\files\\"},
                        &out),
            0)
      << out;
  ASSERT_EQ(run_program({Tool(), "unpack", "--profile", "archive", arch, (dir / "client").string()}, &out), 0) << out;
  EXPECT_EQ(out, "\\data\\arch\\db.qdb\n");
  EXPECT_EQ(read_file(dir / U("client/data/files/archtemp/Входящие/r/письмо.txt")).size(), 3u << 20);
  // The settings import's names do not admit an archive.
  EXPECT_EQ(run_program({Tool(), "unpack", arch, (dir / "other").string()}, &out), 1);
  EXPECT_EQ(run_program({Tool(), "pack", "--profile", "nobody", arch}, &out), 2);
}

}  // namespace
