/*
 * Runs TFTarnels against real files in a temporary directory and checks both its result codes and
 * what is left on disk. The fixture opens store_ on a fresh "store" folder; tests put files there
 * directly, call the store, then look at the outcome through std::filesystem, stat or read_file.
 * As that folder sits one level down, a test can also place a file beside it and prove that the
 * store leaves it alone. Steps within a test build on each other, since the store keeps one
 * selected folder, one open file and one listing.
 */
#include "store/local_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace quenby {
namespace {

// Builds 48 octets, zero except for the mark at 0 and the priority at 44. `magic` has to be four
// characters long, or the replace would change the total length, which the priority test relies
// on.
std::string header_with_priority(int priority, const char* magic = "Tbz+") {
  std::string h(48, '\0');
  h.replace(0, 4, magic);
  h[44] = static_cast<char>(priority);
  return h;
}

// Members are destroyed in reverse order, so store_ goes first, while dir_ still exists.
class LocalStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store_dir_ = dir_ / "store";
    fs::create_directory(store_dir_);
    ASSERT_EQ(store_.OpenDir(store_dir_.string()), 0);
  }
  // The entries still belong to store_.list(), so use the map before the list is refilled or
  // freed. Looking up an unlisted name with [] gives a null pointer; test for absence with
  // count().
  std::map<std::string, const TarnelEntry*> listing(int kind) {
    EXPECT_EQ(store_.ReadList(kind), 0);
    std::map<std::string, const TarnelEntry*> m;
    for (const auto& e : store_.list()) m[e->name] = e.get();
    return m;
  }
  testing_support::TempDir dir_;
  fs::path store_dir_;
  TFTarnels store_;
};

TEST_F(LocalStore, SelectionStates) {
  TFTarnels s;
  uint32_t size = 0;
  EXPECT_EQ(s.ReadList(1), kTarnelNoDirectory);  // nothing selected yet
  EXPECT_EQ(s.OpenDir("C:\\"), 0);                // a drive root, taken as it is
  // A failed OpenDir drops the earlier choice: "C:\" was accepted just above, yet the calls below
  // report that no folder is selected.
  EXPECT_EQ(s.OpenDir((dir_ / "missing").string()), kTarnelNoDirectory);
  EXPECT_EQ(s.ReadList(1), kTarnelNoDirectory);
  EXPECT_EQ(s.OpenFile("x", size, kOpenRead), kTarnelNoDirectory);
  EXPECT_EQ(s.CloseFile(), kTarnelNoDirectory);
  EXPECT_EQ(s.Delete("x"), kTarnelNoDirectory);
  EXPECT_EQ(s.Rename("x", "y"), kTarnelNoDirectory);
  EXPECT_EQ(s.Seek(0), kTarnelNoDirectory);
  EXPECT_EQ(s.SetAttributes("x", 0, 0), kTarnelNoDirectory);
  EXPECT_FALSE(s.IsAlive());
  EXPECT_FALSE(s.Exists("x"));
  EXPECT_EQ(s.Connect({}), -1);
  EXPECT_EQ(s.GetProvParam(), 0);
  // A trailing "\" is stripped; the store is alive while the folder exists.
  EXPECT_EQ(s.OpenDir(store_dir_.string() + "\\"), 0);
  EXPECT_TRUE(s.IsAlive());
  // This remove works only on an empty folder, so the test must not write into it. The selection
  // stays the same, which shows that IsAlive looks at the disk when it is called.
  fs::remove(store_dir_);
  EXPECT_FALSE(s.IsAlive());
}

// Selecting a path that is a file gives a store with one entry. The names passed to OpenFile and
// Exists no longer matter then: both reach one.cms.
TEST_F(LocalStore, SingleFileMode) {
  write_file(store_dir_ / "one.cms", header_with_priority(2));
  TFTarnels s;
  ASSERT_EQ(s.OpenDir((store_dir_ / "one.cms").string()), 0);
  EXPECT_TRUE(s.single_file());
  ASSERT_EQ(s.ReadList(3), 0);
  ASSERT_EQ(s.count(), 1);
  EXPECT_EQ(s.list()[0]->name, "one.cms");
  EXPECT_EQ(s.list()[0]->size, 48u);
  EXPECT_EQ(s.list()[0]->priority, 2);
  // A names-only listing sets the priority to 0, neither the 2 in the header nor the default 3 of
  // TarnelEntry.
  ASSERT_EQ(s.ReadList(kListNames), 0);
  ASSERT_EQ(s.count(), 1);
  EXPECT_EQ(s.list()[0]->name, "one.cms");
  EXPECT_EQ(s.list()[0]->priority, 0);
  EXPECT_EQ(s.list()[0]->size, 0u);
  uint32_t size = 0;
  ASSERT_EQ(s.OpenFile("any name at all", size, kOpenRead), 0);
  EXPECT_EQ(size, 48u);
  EXPECT_EQ(s.CloseFile(), 0);
  EXPECT_TRUE(s.Exists("ignored"));
}

TEST_F(LocalStore, ListingFields) {
  write_file(store_dir_ / ".hidden", "x");
  write_file(store_dir_ / "plain.txt", "12345");
  write_file(store_dir_ / "ro.txt", "x");
  ::chmod((store_dir_ / "ro.txt").c_str(), 0444);
  // A Cyrillic name on disk (UTF-8) is listed in Windows-1251.
  write_file(store_dir_ / reinterpret_cast<const char*>(u8"Письмо.txt"), "x");
  fs::create_directory(store_dir_ / "sub");
  write_file(store_dir_ / "sub" / "inner.txt", "x");

  auto names = listing(kListNames);
  // The four are plain.txt, ro.txt, the Cyrillic name and the folder sub. The hidden file is left
  // out, and inner.txt needs a recursive listing.
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(names.count(".hidden"), 0u);
  // Names only: every other field is zero, the priority too.
  EXPECT_EQ(names["plain.txt"]->size, 0u);
  EXPECT_EQ(names["plain.txt"]->mode, 0u);
  EXPECT_EQ(names["plain.txt"]->links, 0);
  EXPECT_EQ(names["plain.txt"]->priority, 0);

  auto full = listing(kListFull);
  ASSERT_EQ(full.count("\xCF\xE8\xF1\xFC\xEC\xEE.txt"), 1u);
  EXPECT_EQ(full["plain.txt"]->mode, 0x8000u | 0777);
  EXPECT_EQ(full["plain.txt"]->size, 5u);
  EXPECT_EQ(full["plain.txt"]->links, 1);
  EXPECT_EQ(full["plain.txt"]->priority, 3);
  EXPECT_FALSE(full["plain.txt"]->owner.empty());
  EXPECT_EQ(full["plain.txt"]->owner.find(' '), std::string::npos);
  // The listed permission bits are not those on disk: the file set to 0444 shows as 0333, while
  // the writable plain.txt shows as 0777.
  EXPECT_EQ(full["ro.txt"]->mode, 0x8000u | 0333);
  EXPECT_EQ(full["sub"]->mode & 0xF000, 0x4000u);
  EXPECT_EQ(full.count("sub\\inner.txt"), 0u);

  auto deep = listing(kListFullRecursive);
  EXPECT_EQ(deep.count("sub\\inner.txt"), 1u);
  // Depth first: a folder's entries come right after it.
  for (size_t i = 0; i < store_.list().size(); ++i)
    if (store_.list()[i]->name == "sub") {
      EXPECT_EQ(store_.list()[i + 1]->name, "sub\\inner.txt");
    }
}

// Each case that expects 3 spoils one condition: 47 octets instead of 48, a wrong last character
// in the mark, a priority of 0 or 6 outside 1..5, or another file extension. The case of the
// extension does not matter, as upper.CMS shows.
TEST_F(LocalStore, PrioritiesFromMessageHeaders) {
  struct Case {
    const char* name;
    std::string bytes;
    int priority;
  } cases[] = {
      {"five.cms", header_with_priority(5), 5},   {"upper.CMS", header_with_priority(1), 1},
      {"short.cms", header_with_priority(5).substr(0, 47), 3},
      {"magic.cms", header_with_priority(5, "Tbz-"), 3},
      {"zero.cms", header_with_priority(0), 3},   {"six.cms", header_with_priority(6), 3},
      {"other.dat", header_with_priority(5), 3},
  };
  for (const auto& c : cases) write_file(store_dir_ / c.name, c.bytes);
  // The plain full listing reports 3 even for the files with a valid header; only the kinds with
  // priorities take the value from the file.
  auto without = listing(kListFull);
  for (const auto& c : cases) EXPECT_EQ(without[c.name]->priority, 3) << c.name;
  auto with = listing(kListWithPriorities);
  for (const auto& c : cases) EXPECT_EQ(with[c.name]->priority, c.priority) << c.name;
}

// One file goes through every open mode in turn, so the sizes add up: 1000 after the first write,
// 1004 after the append, 0 after the truncation.
TEST_F(LocalStore, FilesOpenReadWrite) {
  uint32_t size = 0;
  ASSERT_EQ(store_.OpenFile("new.bin", size, kOpenCreateNew), 0);
  EXPECT_EQ(store_.OpenFile("other.bin", size, kOpenRead), kTarnelFileState);  // one at a time
  std::string data(1000, 'a');
  ASSERT_EQ(store_.Write(data.data(), 1000), 0);
  ASSERT_EQ(store_.CloseFile(), 0);
  EXPECT_EQ(store_.CloseFile(), kTarnelFileState);
  EXPECT_EQ(store_.Read(data.data(), 1), kTarnelFileState);

  EXPECT_EQ(store_.OpenFile("new.bin", size, kOpenCreateNew), kTarnelExists);
  EXPECT_EQ(store_.CloseFile(), kTarnelFileState);  // nothing was opened

  ASSERT_EQ(store_.OpenFile("new.bin", size, kOpenAppend), 0);
  EXPECT_EQ(size, 1000u);
  ASSERT_EQ(store_.Write("tail", 4), 0);
  ASSERT_EQ(store_.CloseFile(), 0);
  EXPECT_EQ(read_file(store_dir_ / "new.bin"), data + "tail");

  ASSERT_EQ(store_.OpenFile("new.bin", size, kOpenRead), 0);
  EXPECT_EQ(size, 1004u);
  char buf[10];
  ASSERT_EQ(store_.Seek(1000), 0);
  EXPECT_EQ(store_.Read(buf, 10), kTarnelShortRead);  // only 4 bytes are left
  ASSERT_EQ(store_.CloseFile(), 0);

  // `size` goes in as the room needed, here still 1004 from the last open, and comes out as the
  // file's size after truncation, 0.
  ASSERT_EQ(store_.OpenFile("new.bin", size, kOpenTruncate), 0);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(store_.CloseFile(), 0);
  EXPECT_EQ(fs::file_size(store_dir_ / "new.bin"), 0u);

  EXPECT_EQ(store_.OpenFile("missing.bin", size, kOpenRead), kTarnelCannotOpen);
  // More room asked for than the disk has.
  size = 0xFFFFFFFF;
  auto free = fs::space(store_dir_).available;
  // The refusal can be checked only when free space is below the request plus 1 MiB, 4296015871
  // bytes in all. On a larger disk this step is passed over.
  if (free < 0xFFFFFFFFull + 1048576) {
    EXPECT_EQ(store_.OpenFile("big.bin", size, kOpenTruncate), kTarnelNoSpace);
  }
}

// A file of several write-back steps comes back whole after the close.
TEST_F(LocalStore, LargeFileWrittenInPiecesIsWhole) {
  std::string data(20u << 20, '\0');
  // The multiplier varies the bytes along the file, so a lost or swapped piece shows up in the
  // comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  uint32_t size = 0;
  ASSERT_EQ(store_.OpenFile("large.bin", size, kOpenCreateNew), 0);
  // The 20971520 bytes take 70 writes: 69 of 300000 and a last one of 271520.
  for (size_t at = 0; at < data.size(); at += 300000) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(300000, data.size() - at));
    ASSERT_EQ(store_.Write(data.data() + at, n), 0);
  }
  ASSERT_EQ(store_.CloseFile(), 0);
  // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing both 20 MiB strings.
  EXPECT_TRUE(read_file(store_dir_ / "large.bin") == data);
}

TEST_F(LocalStore, DeleteRenameAndAttributes) {
  write_file(store_dir_ / "a1.cms", "x");
  write_file(store_dir_ / "A2.CMS", "x");
  write_file(store_dir_ / "b.txt", "x");
  fs::create_directory(store_dir_ / "folder");
  EXPECT_EQ(store_.Delete("*.zzz"), kTarnelNoMatch);
  EXPECT_EQ(store_.Delete("folder"), kTarnelNotDeleted);
  EXPECT_EQ(store_.Delete("fold*"), kTarnelNotDeleted);  // folders are never deleted
  EXPECT_TRUE(fs::exists(store_dir_ / "folder"));
  EXPECT_EQ(store_.Delete("a?.cms"), 0);  // matches both, case aside
  EXPECT_FALSE(fs::exists(store_dir_ / "a1.cms"));
  EXPECT_FALSE(fs::exists(store_dir_ / "A2.CMS"));
  EXPECT_EQ(store_.Delete("b.txt"), 0);
  // A plain name that is not there gives kTarnelNotDeleted; kTarnelNoMatch is for a pattern that
  // finds nothing.
  EXPECT_EQ(store_.Delete("b.txt"), kTarnelNotDeleted);

  write_file(store_dir_ / "old", "1");
  write_file(store_dir_ / "taken", "2");
  // Rename does not overwrite: the target keeps its content and "old" stays available for the next
  // rename.
  EXPECT_EQ(store_.Rename("old", "taken"), kTarnelNotDeleted);
  EXPECT_EQ(read_file(store_dir_ / "taken"), "2");
  EXPECT_EQ(store_.Rename("old", "new"), 0);
  EXPECT_EQ(read_file(store_dir_ / "new"), "1");

  // No write bit is given, so the file must become read-only; the execute and set-id bits given
  // here must not reach the disk.
  EXPECT_EQ(store_.SetAttributes("new", 0x8000 | 0555 | 04000, 1000000000), 0);
  struct stat st {};
  ASSERT_EQ(::stat((store_dir_ / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_EQ(st.st_mode & 0222, 0u);     // read-only
  EXPECT_EQ(st.st_mode & 07111, 0u);    // never execute or set-id
  EXPECT_EQ(store_.SetAttributes("new", 0x8000 | 0644, 0), 0);
  ASSERT_EQ(::stat((store_dir_ / "new").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(st.st_mode & 07111, 0u);
}

TEST_F(LocalStore, HostileNamesChangeNothingOutside) {
  fs::path outside = dir_ / "outside.txt";
  write_file(outside, "keep");
  fs::create_symlink(outside, store_dir_ / "link");
  uint32_t size = 0;
  // The last name holds a zero octet, so it needs the explicit length 3; without it the string
  // would end at "x".
  for (std::string name : std::vector<std::string>{"..\\outside.txt", "../outside.txt", "..", ".", "a/b", "a\\b", "C:x",
                           (dir_ / "outside.txt").string(), std::string("x\0y", 3)}) {
    EXPECT_NE(store_.OpenFile(name, size, kOpenTruncate), 0) << name;
    EXPECT_NE(store_.Delete(name), 0) << name;
    EXPECT_NE(store_.Rename(name, "moved"), 0) << name;
    // "link" exists, so the failure has to come from the target name.
    EXPECT_NE(store_.Rename("link", name), 0) << name;
    // The result is 0 even when nothing is changed, so the proof comes later from stat: a time of
    // 1 or lost write permission on outside.txt would show that a name got through.
    EXPECT_EQ(store_.SetAttributes(name, 0, 1), 0) << name;  // as for a missing file
  }
  // The link inside the store is neither followed for writing nor deleted through.
  EXPECT_EQ(store_.OpenFile("link", size, kOpenTruncate), kTarnelCannotOpen);
  EXPECT_EQ(store_.SetAttributes("link", 0, 1), 0);
  EXPECT_EQ(store_.Delete("link"), kTarnelNotDeleted);
  EXPECT_EQ(store_.Delete("*"), kTarnelNotDeleted);
  EXPECT_EQ(read_file(outside), "keep");
  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_NE(st.st_mtime, 1);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);

  // The library's own archive code may use sub-folders, never "..".
  fs::create_directory(store_dir_ / "sub");
  store_.AllowSubPaths(true);
  ASSERT_EQ(store_.OpenFile("sub\\file", size, kOpenTruncate), 0);
  ASSERT_EQ(store_.CloseFile(), 0);
  EXPECT_TRUE(fs::exists(store_dir_ / "sub" / "file"));
  // Counted from the store folder, this path climbs to outside.txt, so it must fail even with
  // sub-paths allowed.
  EXPECT_NE(store_.OpenFile("sub\\..\\..\\outside.txt", size, kOpenTruncate), 0);
  EXPECT_NE(store_.Delete("..\\*"), 0);
  EXPECT_EQ(read_file(outside), "keep");
}

}  // namespace
}  // namespace quenby
