// The archive tasks on plain archives: backing a folder up by pattern,
// restoring it over existing files, and archives whose member names or
// target folders try to reach outside the target; the wildcard matcher's
// less common patterns.
#include "exports/carch_tasks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/testing/test_support.h"
#include "quenby.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The members of an archive as "d:name" / "f:name", and its comment.
std::set<std::string> members(const fs::path& archive, std::string* comment = nullptr) {
  // A failed open leaves the handle null, and the empty set returned then makes the caller's
  // comparison fail instead of crashing on a null handle.
  CArchHandle h = nullptr;
  uint32_t flags = 0;
  EXPECT_EQ(CArchOpen(&h, &flags, archive.c_str()), 0);
  std::set<std::string> out;
  if (!h) return out;
  // 0 means neither signed nor enveloped, as the backup creates its archive with flags 0.
  EXPECT_EQ(flags, 0u);
  const CArchFileEntry* list = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(CArchListArchFile(h, &list, &count), 0);
  // A set makes the comparison independent of the listing order. A folder appears as "d:sub", a
  // file below it as "f:sub\c.doc".
  for (uint32_t i = 0; i < count; ++i) out.insert(std::string(list[i].is_file ? "f:" : "d:") + list[i].name);
  if (comment) {
    const char* text = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(CArchGetComment(h, &text, &length), 0);
    *comment = text ? std::string(text, length) : "";
  }
  EXPECT_EQ(CArchClose(h), 0);
  return out;
}

// Five files on three levels with two extensions, so that a wrong pattern or a wrong recursion
// setting changes the result.
class CarchTasksFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(src() / "sub" / "deeper");
    write_file(src() / "a.doc", "alpha");
    write_file(src() / "b.txt", "bravo");
    write_file(src() / "sub" / "c.doc", "charlie");
    write_file(src() / "sub" / "e.txt", "echo");
    write_file(src() / "sub" / "deeper" / "d.doc", "delta");
  }
  fs::path src() const { return dir_.path() / "src"; }
  fs::path arch() const { return dir_.path() / "backup.cms"; }

  // A plain archive with the given file members, written directly.
  void make_archive(const fs::path& path, std::initializer_list<const char*> names) {
    // Writes members through the CArch calls directly, since a folder listing could not yield
    // names such as "..\victim.txt". A failed assertion here leaves only this helper; the calling
    // test goes on.
    CArchHandle h = nullptr;
    ASSERT_EQ(CArchCreate(&h, 0, path.c_str(), nullptr, 0), 0);
    const std::string body = "from the archive";
    for (const char* name : names) {
      CArchFileEntry e{1, name, uint32_t(body.size()), uint32_t(body.size()), 0x81A4, 1000, 1000, 0};
      ASSERT_EQ(CArchAddMemFile(h, &e, reinterpret_cast<const uint8_t*>(body.data())), 0) << name;
    }
    ASSERT_EQ(CArchClose(h), 0);
  }

  TempDir dir_;
};

TEST_F(CarchTasksFolders, BackupTakesWhatThePatternNames) {
  // With "*" the folder entries are expected as well; with "*.doc" they are gone, because "sub"
  // does not match, although the files below it do. The last case turns recursion off and keeps
  // only the top level.
  struct Case {
    const char* pattern;
    int recursive;
    std::set<std::string> want;
  } cases[] = {
      {"*", 1,
       {"f:a.doc", "f:b.txt", "d:sub", "f:sub\\c.doc", "f:sub\\e.txt", "d:sub\\deeper", "f:sub\\deeper\\d.doc"}},
      {"*.doc", 1, {"f:a.doc", "f:sub\\c.doc", "f:sub\\deeper\\d.doc"}},
      {"?.txt", 1, {"f:b.txt", "f:sub\\e.txt"}},
      {"*.doc", 0, {"f:a.doc"}},
  };
  for (const auto& c : cases) {
    // The file already at the archive path is not an archive, so reading the right members back
    // shows that it was replaced.
    write_file(arch(), "an older file at the archive path");
    ASSERT_EQ(quenby::carch_backup_folder(src().c_str(), arch().c_str(), c.recursive, c.pattern), 0) << c.pattern;
    std::string comment;
    EXPECT_EQ(members(arch(), &comment), c.want) << c.pattern << " " << c.recursive;
    EXPECT_EQ(comment, "Quenby CArch Backup");
  }

  // A failure leaves no archive behind.
  write_file(arch(), "old");
  // The missing source is noticed at the listing, after the old file was deleted and a new archive
  // begun, so nothing may remain.
  EXPECT_NE(quenby::carch_backup_folder((dir_.path() / "missing").c_str(), arch().c_str(), 1, "*"), 0);
  EXPECT_FALSE(fs::exists(arch()));
}

TEST_F(CarchTasksFolders, RestoreReplacesExistingFiles) {
  ASSERT_EQ(quenby::carch_backup_folder(src().c_str(), arch().c_str(), 1, "*"), 0);
  const fs::path to = dir_.path() / "to";
  fs::create_directories(to / "sub");
  // The old text is longer than "alpha": overwriting in place without truncation would leave its
  // tail and fail the comparison.
  write_file(to / "a.doc", "stale and longer than the original");
  write_file(to / "sub" / "c.doc", "stale");
  // Restoring does not mirror the archive, so a file it does not name has to survive.
  write_file(to / "kept.txt", "not in the archive");
  ASSERT_EQ(quenby::carch_restore_folder(arch().c_str(), to.c_str()), 0) << quenby::carch_task_detail();
  EXPECT_EQ(read_file(to / "a.doc"), "alpha");
  EXPECT_EQ(read_file(to / "sub" / "c.doc"), "charlie");
  // The folder "sub/deeper" was not prepared in the target, so the restore has to create it.
  EXPECT_EQ(read_file(to / "sub" / "deeper" / "d.doc"), "delta");
  EXPECT_EQ(read_file(to / "kept.txt"), "not in the archive");

  EXPECT_NE(quenby::carch_restore_folder((dir_.path() / "none.cms").c_str(), to.c_str()), 0);
}

TEST_F(CarchTasksFolders, RestoreChangesNothingOutsideTheTarget) {
  const fs::path to = dir_.path() / "to";
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(to);
  fs::create_directories(outside);
  write_file(dir_.path() / "victim.txt", "precious");
  write_file(outside / "c.doc", "precious");
  // The link leads to a folder that already holds a "c.doc"; following it would delete or
  // overwrite that file.
  fs::create_directory_symlink(outside, to / "link");

  // Each member name is paired with the file it would hit. The parent step comes with both
  // separators, because either one splits a name.
  struct Case {
    const char* member;
    fs::path guarded;
  } cases[] = {
      {"..\\victim.txt", dir_.path() / "victim.txt"},
      {"../victim.txt", dir_.path() / "victim.txt"},
      {"link\\c.doc", outside / "c.doc"},
  };
  for (const auto& c : cases) {
    const fs::path hostile = dir_.path() / "hostile.cms";
    // Every case starts from a new archive with a single member, so a failure belongs to that name
    // alone.
    fs::remove(hostile);
    make_archive(hostile, {c.member});
    // Two things have to hold: the restore reports an error, and the guarded file keeps its
    // content, which also covers the deletion done before extraction.
    EXPECT_NE(quenby::carch_restore_folder(hostile.c_str(), to.c_str()), 0) << c.member;
    EXPECT_EQ(read_file(c.guarded), "precious") << c.member;
  }
  // The link inside the target is refused as a level, not removed.
  EXPECT_TRUE(fs::is_symlink(to / "link"));
}

TEST(CarchTasks, WildcardMatchFurtherPatterns) {
  // In "[!]]x" the first "]" belongs to the set, and "[]-a]" is a range from "]" to "a". "[", "[!"
  // and "[]" have no closing bracket and match themselves. "*.t?t" has to go back: ".txt" fits
  // first but leaves text over, so the "*" grows up to the second dot.
  struct Case {
    const char* pattern;
    const char* text;
    int match;
  } cases[] = {
      {"[!]]x", "ax", 1},      {"[!]]x", "]x", 0},    {"[]-a]", "]", 1},        
      {"[!a]", "", 0},         {"[", "[", 1},         {"[!", "[!", 1},          {"[]", "[]", 1},
      {"a*", "a", 1},          {"*a", "a", 1},        {"a*b*c", "a\\b\\c", 1},  {"*.*", "", 1},
      {"*x", "", 0},           {"", "", 1},           {"", "a", 0},             {"a", "", 0},
      {"*?", "", 0},           {"*[0-9]", "ab7", 1},  {"*.t?t", "a.txt.tmt", 1}, {"*b", "abab", 1},
      {"\xC0*", "\xC0\xE1", 1}, {"[\xC0-\xDF]", "\xE0", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quenby::wildcard_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;

  // Many stars against a long text that almost matches: no depth limit and
  // no blow-up in time.
  std::string pattern, text(4000, 'a');
  // The pattern has 401 characters with its ending and the text 4000, so the work stays within
  // about 1.6 million steps. The text has no "b", so the second pattern fails only after the last
  // "*" has tried the rest.
  for (int i = 0; i < 200; ++i) pattern += "*a";
  EXPECT_EQ(quenby::wildcard_match((pattern + "*").c_str(), text.c_str()), 1);
  EXPECT_EQ(quenby::wildcard_match((pattern + "b").c_str(), text.c_str()), 0);
}

}  // namespace
