// The archive reader over archives made by the writer: round trips through
// real folders, damaged archives, hostile member names and the reader's
// own refusals.
#include "archive/archive_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "archive/archive_writer.h"
#include "archive/testing/archive_fixtures.h"
#include "platform/cp1251.h"

namespace quenby {
namespace {

using namespace archive_testing;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A folder tree as {relative UTF-8 path: content}, directories as "<dir>".
std::map<std::string, std::string> tree_of(const fs::path& root) {
  // The map sorts by path, so comparing two trees does not depend on the order in which the
  // iterator meets the entries. The iterator throws when the root does not exist, so call this
  // only for a folder that has been made.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    out[rel] = it->is_directory() ? "<dir>" : read_file(it->path());
  }
  return out;
}

// The root is made even for an empty map, so there is still a folder to list. Each file brings its
// own parent folders; a case names its folders as well because `tree_of` reports them and the
// counts include them.
void make_tree(const fs::path& root, const std::map<std::string, std::string>& files) {
  fs::create_directories(root);
  for (const auto& [rel, content] : files) {
    if (content == "<dir>") {
      fs::create_directories(root / rel);
    } else {
      fs::create_directories((root / rel).parent_path());
      write_file(root / rel, content);
    }
  }
}

// A u8 literal is an array of char8_t in C++20 and does not convert to std::string; the cast reads
// the same bytes as char.
std::string utf8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

struct RoundTripCase {
  const char* title;
  std::map<std::string, std::string> files;  // UTF-8 names on disk
  // With 0, SetPriority is not called and the main header keeps 0, which `container_priority` is
  // then expected to turn into 3.
  int priority;                              // 0: not set
};

// Expected progress of one file of n bytes: 0, every full 16384 and the end.
std::vector<uint32_t> progress_steps(uint32_t n) {
  std::vector<uint32_t> steps{0};
  if (n == 0) return steps;
  // The strict comparison keeps the end from being listed twice: 16384 gives {0, 16384}, while
  // 40000 gives {0, 16384, 32768, 40000}.
  for (uint32_t at = 16384; at < n; at += 16384) steps.push_back(at);
  steps.push_back(n);
  return steps;
}

TEST(ArchiveRoundTrip, Table) {
  // Folders are entries of their own, so the nested case counts 6: three folders and three files.
  // The sizes 0, 16384 and 40000 cover no data, one exact progress step and a partial last step.
  const RoundTripCase cases[] = {
      {"no members", {}, 1},
      {"empty files", {{"a.txt", ""}, {"b", ""}}, 2},
      {"16384 bytes", {{"p16k.bin", random_bytes(16384, 1)}}, 3},
      {"40000 bytes", {{"p40k.bin", random_bytes(40000, 2)}}, 4},
      {"nested folders",
       {{"docs", "<dir>"},
        {"docs/a.txt", text_bytes(3000)},
        {"docs/sub", "<dir>"},
        {"docs/sub/deep", "<dir>"},
        {"docs/sub/deep/b.bin", random_bytes(70000, 3)},
        {"top.txt", "x"}},
       5},
      {"Cyrillic names",
       {{utf8(u8"Документы"), "<dir>"},
        {utf8(u8"Документы/отчёт за май.txt"), text_bytes(20000)},
        {utf8(u8"ёлка.bin"), "y"}},
       0},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir tmp;
    const fs::path src = tmp / "src", out = tmp / "out", mem_out = tmp / "mem";
    make_tree(src, c.files);
    // The archive lies beside `src`, not in it, so listing the source folder cannot pick up the
    // archive being written.
    const fs::path archive = tmp / "message.cms";

    ProgressLog wlog;
    std::string written_reference;
    {
      TArchWriter w(0);
      w.RegisterCallback(&wlog, &ProgressLog::record);
      ASSERT_EQ(w.Create(prog(archive), nullptr, 0), 0);
      const CArchFileEntry* list = nullptr;
      uint32_t count = 99;
      ASSERT_EQ(w.ListDir(prog(src) + "\\", 1, &list, &count), 0);
      ASSERT_EQ(count, c.files.size());
      // The names are copied before any is added, so the adding loop does not depend on how long
      // the writer keeps its list.
      std::vector<std::string> names;
      for (uint32_t i = 0; i < count; ++i) names.push_back(list[i].name);
      for (const std::string& n : names) ASSERT_EQ(w.AddListFile(n.c_str()), 0) << n;
      if (c.priority) w.SetPriority(c.priority);
      // The reference is taken before Finish, then compared with the one in the file's index and
      // the one the reader gives, so three sources have to agree.
      ASSERT_EQ(w.GetReference(written_reference), 0);
      ASSERT_EQ(w.Finish(), 0);
    }
    const std::string bytes = read_file(archive);
    ContainerIndex index;
    // An archive without CMS blocks is expected to give kExtNotSpecified here, not 0, and the
    // index is still filled for the checks that follow.
    ASSERT_EQ(read_container_index({bytes_of(bytes), bytes.size()}, index), kExtNotSpecified);
    EXPECT_EQ(index.reference, written_reference);
    EXPECT_EQ(index.main.priority, c.priority);
    // With no members the file is the main header alone, so both its size and its reference can be
    // pinned to fixed values.
    if (c.files.empty()) {
      EXPECT_EQ(bytes.size(), kMainHeaderSize);
      EXPECT_EQ(written_reference, "1ZYSUGXMWCY7SMU63F8GY9X58S851P8D");
    }

    TArchReader r;
    ProgressLog rlog;
    r.RegisterCallback(&rlog, &ProgressLog::record);
    // Starting from 0xFF shows that Open really stored the 0 and did not just leave the variable
    // alone.
    uint8_t flags = 0xFF;
    ASSERT_EQ(r.Open(prog(archive), &flags), 0);
    EXPECT_EQ(flags, 0);
    ASSERT_EQ(r.CheckBlocks(), 0);
    std::string reference;
    ASSERT_EQ(r.GetReference(reference), 0);
    EXPECT_EQ(reference, written_reference);
    EXPECT_EQ(container_priority(r.header().priority), c.priority ? c.priority : 3);

    const CArchFileEntry* list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(r.List(&list, &count), 0);
    ASSERT_EQ(count, c.files.size());
    std::map<std::string, std::string> expected;  // Windows-1251 names, "\" between levels
    for (const auto& [rel, content] : c.files) {
      std::string name = platform::utf8_to_cp1251(rel);
      // The keys take the form the listing uses. Replacing after the conversion is fine, because
      // "/" is the same single byte in both encodings.
      std::replace(name.begin(), name.end(), '/', '\\');
      expected[name] = content;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const std::string name = list[i].name;
      ASSERT_TRUE(expected.count(name)) << name;
      const bool dir = expected[name] == "<dir>";
      EXPECT_EQ(list[i].is_file, dir ? 0 : 1) << name;
      EXPECT_EQ(list[i].size, dir ? 0 : expected[name].size()) << name;
      // Archive names are Windows-1251 bytes: the UTF-8 form never reaches it.
      std::string member_form = name;
      // The listing gives "\" between levels while the archive bytes hold "/", so the name is
      // turned back before the raw search.
      std::replace(member_form.begin(), member_form.end(), '\\', '/');
      EXPECT_NE(bytes.find(member_form), std::string::npos) << name;
    }
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) names.push_back(list[i].name);
    for (const std::string& name : names) {
      ASSERT_EQ(r.ExtractToDirectory(name, prog(out), 1), 0) << name;
      if (expected[name] == "<dir>") continue;
      // The buffer has exactly the uncompressed length, the smallest size the reader accepts; for
      // an empty file that is an empty span, which must succeed too.
      std::vector<uint8_t> buffer(expected[name].size());
      ASSERT_EQ(r.ExtractToMemory(name, buffer), 0) << name;
      EXPECT_EQ(std::string(buffer.begin(), buffer.end()), expected[name]) << name;
    }
    // Without members nothing was extracted, so `out` was not created and `tree_of` would throw.
    if (!c.files.empty()) {
      EXPECT_EQ(tree_of(out), c.files);
    }

    // Writing and reading report the same steps for every file.
    for (const auto& [name, content] : expected) {
      if (content == "<dir>") continue;
      const auto steps = progress_steps(content.size());
      EXPECT_EQ(wlog.done_of(name), steps) << name;
      // For the file of 20000 bytes this gives 0, 16384, 20000, 0, 16384, 20000: each extraction
      // starts its own count from 0.
      std::vector<uint32_t> twice = steps;  // directory, then memory
      twice.insert(twice.end(), steps.begin(), steps.end());
      EXPECT_EQ(rlog.done_of(name), twice) << name;
    }
    EXPECT_EQ(r.Close(), 0);
  }
}

// Whole calls are compared here, so the size argument and the order across members are checked
// too; the table test looks only at the done values of one name at a time.
TEST(ArchiveRoundTrip, ExactProgressOf16384And40000Bytes) {
  TempDir tmp;
  const fs::path archive = tmp / "p.cms";
  ArchiveSpec spec;
  spec.members = {{"p16k", random_bytes(16384, 4)}, {"p40k", text_bytes(40000)}};
  ProgressLog wlog;
  {
    TArchWriter w(0);
    w.RegisterCallback(&wlog, &ProgressLog::record);
    ASSERT_EQ(w.Create(prog(archive), nullptr, 0), 0);
    for (const MemMember& m : spec.members) ASSERT_EQ(w.AddMemFile(mem_entry(m), bytes_of(m.data)), 0);
    ASSERT_EQ(w.Finish(), 0);
  }
  using C = ProgressLog::Call;
  const std::vector<C> expected = {{"p16k", 16384, 0},     {"p16k", 16384, 16384}, {"p40k", 40000, 0},
                                   {"p40k", 40000, 16384}, {"p40k", 40000, 32768}, {"p40k", 40000, 40000}};
  EXPECT_EQ(wlog.calls, expected);

  TArchReader r;
  ProgressLog rlog;
  r.RegisterCallback(&rlog, &ProgressLog::record);
  // The flags pointer may be null when the caller does not need the byte.
  ASSERT_EQ(r.Open(prog(archive), nullptr), 0);
  ASSERT_EQ(r.ExtractToDirectory("p16k", prog(tmp / "out"), 0), 0);
  ASSERT_EQ(r.ExtractToDirectory("p40k", prog(tmp / "out"), 0), 0);
  // Each member is extracted once and in archive order, so the reader's log must equal the
  // writer's call for call.
  EXPECT_EQ(rlog.calls, expected);
  EXPECT_EQ(read_file(tmp / "out" / "p40k"), spec.members[1].data);
}

// The archive that the damage table starts from: a comment, a folder, a
// file, an envelope and a signature block.
class DamagedArchive : public ::testing::Test {
 protected:
  // The good bytes and their index are kept, so a test can damage a copy at a known offset without
  // working out the layout itself.
  void SetUp() override {
    ArchiveSpec spec;
    spec.comment = "a comment";
    spec.members = {{"d/", ""}, {"d/f.txt", text_bytes(40000)}};
    spec.envelope_block = random_bytes(300, 5);
    spec.signature_block = random_bytes(500, 6);
    ASSERT_EQ(write_archive(path(), spec), 0);
    good_ = read_file(path());
    index_ = index_of(good_);
    // The envelope and the signature count as members as well, after the folder and the file. The
    // tests rely on this order: members[0] is the folder and members[1] the file.
    ASSERT_EQ(index_.members.size(), 4u);
  }
  fs::path path() const { return tmp_ / "m.cms"; }

  // The first failing step of open, block check, listing and extraction.
  int first_failure(const std::string& bytes, int* bz_status = nullptr) {
    // This replaces the archive on disk, and the bytes stay there after the return. A test may
    // open `path()` afterwards to look at the last damaged version again.
    write_file(path(), bytes);
    TArchReader r;
    // The order decides which code is seen: Open covers the main header and the comment,
    // CheckBlocks the CMS blocks, List the member headers and names, and extraction the stored
    // data. Damage is reported by the earliest step that meets it.
    if (int rc = r.Open(prog(path()), nullptr)) return rc;
    if (int rc = r.CheckBlocks()) return rc;
    const CArchFileEntry* list;
    uint32_t count;
    if (int rc = r.List(&list, &count)) return rc;
    std::vector<uint8_t> buffer(40000);
    // Memory comes before the folder, so damaged data stops the run before an output file is
    // attempted. The bzip2 status is copied before the early return, because it matters most when
    // the extraction failed.
    int rc = r.ExtractToMemory("d\\f.txt", buffer);
    if (bz_status) *bz_status = r.GetBzipStatus();
    if (rc) return rc;
    return r.ExtractToDirectory("d\\f.txt", prog(tmp_ / "out"), 1);
  }

  TempDir tmp_;
  std::string good_;
  ContainerIndex index_;
};

TEST_F(DamagedArchive, OneChangedByteInEachRegion) {
  // The undamaged archive must pass every step first, otherwise a code in the table would prove
  // nothing.
  ASSERT_EQ(first_failure(good_), 0);
  // The successful run left out/d/f.txt behind. It would make the check for a missing file fail in
  // the rows below.
  fs::remove_all(tmp_ / "out");
  const ContainerMember& dir = index_.members[0];
  const ContainerMember& file = index_.members[1];
  const CmsBlockLayout blocks = *index_.blocks;
  // Each row names one byte and the code that belongs to its region alone. Byte 20 lies in the
  // announced number of files, yet the checksum has to report it before the number is used.
  struct Row {
    const char* region;
    size_t offset;
    int code;
  } rows[] = {
      {"magic", 1, kExtRdMagic},
      {"main header", 20, kExtRdMainCrc},
      {"comment", kMainHeaderSize + 2, kExtRdCommentCrc},
      {"DIR header", dir.header_offset + 12, kExtRdDirHeaderCrc},
      {"DIR name", dir.header_offset + kDirHeaderSize, kExtRdDirNameCrc},
      {"FILE header", file.header_offset + 16, kExtRdFileHeaderCrc},
      {"FILE name", file.header_offset + kFileHeaderSize + 1, kExtRdFileNameCrc},
      {"member data", file.data_offset + 100, kExtRdFileDigest},
      {"envelope block", blocks.envelope_block + 7, kExtRdBadEnvpBlock},
      {"signature block", blocks.signature_block + 9, kExtRdBadSignBlock},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.region);
    std::string bytes = good_;
    // The exclusive or flips one bit, so the byte changes whatever its value was. Each row starts
    // from a new copy, which keeps the damage to a single byte.
    bytes[row.offset] ^= 0x20;
    EXPECT_EQ(first_failure(bytes), row.code);
    EXPECT_FALSE(fs::exists(tmp_ / "out" / "d" / "f.txt"));
  }
}

TEST_F(DamagedArchive, NameLengthsOutsideTheFormat) {
  const ContainerMember& dir = index_.members[0];
  const ContainerMember& file = index_.members[1];
  // The two values stand just outside 1 to 255. The length is 16 bits, low byte first, at offset 6
  // of the member header: 256 is written as 00 01.
  for (uint16_t length : {0, 256}) {
    std::string bytes = good_;
    bytes[dir.header_offset + 6] = char(length & 0xFF);
    bytes[dir.header_offset + 7] = char(length >> 8);
    // Without a new checksum the header check would fail first and the length would not be judged.
    fix_member_crc(bytes, dir.header_offset);
    EXPECT_EQ(first_failure(bytes), kExtRdDirNameSize) << length;
    // The folder comes first in the walk, so its bad length has to be undone or it would hide the
    // file's code.
    bytes = good_;
    bytes[file.header_offset + 6] = char(length & 0xFF);
    bytes[file.header_offset + 7] = char(length >> 8);
    fix_member_crc(bytes, file.header_offset);
    EXPECT_EQ(first_failure(bytes), kExtRdFileNameSize) << length;
  }
}

TEST_F(DamagedArchive, TruncatedMemberAndTruncatedStream) {
  const ContainerMember& file = index_.members[1];
  const uint32_t stored = file.header.stored_length;
  // The file ends inside the member's data.
  EXPECT_EQ(first_failure(good_.substr(0, file.data_offset + stored / 2)), kExtRdOutOfRange);
  // A header cut short is out of range too, not a read error.
  EXPECT_EQ(first_failure(good_.substr(0, file.header_offset + 30)), kExtRdOutOfRange);

  // The member's stored data cut short with every checksum made right: the
  // bzip2 stream ends early.
  std::string bytes = good_.substr(0, file.data_offset + stored / 2) + good_.substr(file.data_offset + stored);
  // The stored length is cut to match the bytes that remain, so the walk still lands on the next
  // member, which has moved up. The digest is then taken over the shortened data, and the header
  // checksum comes last because it covers both fields. Only the bzip2 decoder is left to notice
  // the cut.
  put32(bytes, file.header_offset + 24, stored / 2);
  const MemberDigestValue d = MemberDigest::of(span_of(bytes, file.data_offset, stored / 2));
  std::memcpy(&bytes[file.header_offset + 40], d.data(), d.size());
  fix_member_crc(bytes, file.header_offset);
  int status = 0;
  EXPECT_EQ(first_failure(bytes, &status), kExtRdBzRead);
  EXPECT_EQ(status, kBzUnexpectedEof);
  // A failed extraction to a folder leaves no file behind.
  TArchReader r;
  // `path()` still holds the shortened archive from the last `first_failure`. That run stopped at
  // the memory extraction, so the folder path needs this separate try.
  ASSERT_EQ(r.Open(prog(path()), nullptr), 0);
  EXPECT_EQ(r.ExtractToDirectory("d\\f.txt", prog(tmp_ / "out2"), 0), kExtRdBzRead);
  EXPECT_EQ(r.GetBzipStatus(), kBzUnexpectedEof);
  EXPECT_FALSE(fs::exists(tmp_ / "out2" / "f.txt"));
}

TEST_F(DamagedArchive, LongerDataThanTheHeaderSaysIsNeverWritten) {
  const ContainerMember& file = index_.members[1];
  std::string bytes = good_;
  // Offset 32 holds the uncompressed length. The stored data and its digest stay as they were, so
  // the stream still yields 40000 bytes against a claim of 20000.
  put32(bytes, file.header_offset + 32, 20000);  // the header claims half
  fix_member_crc(bytes, file.header_offset);
  write_file(path(), bytes);
  TArchReader r;
  ASSERT_EQ(r.Open(prog(path()), nullptr), 0);
  // Only the first half is handed to the reader. The second half belongs to the same vector and is
  // filled with 0xEE, so a write past the claimed length would show up as a changed byte.
  std::vector<uint8_t> backing(40000, 0xEE);
  EXPECT_EQ(r.ExtractToMemory("d\\f.txt", std::span(backing).first(20000)), kExtRdBzRead);
  EXPECT_EQ(r.GetBzipStatus(), kBzDataError);
  EXPECT_TRUE(std::all_of(backing.begin() + 20000, backing.end(), [](uint8_t b) { return b == 0xEE; }));
  EXPECT_EQ(r.ExtractToDirectory("d\\f.txt", prog(tmp_ / "out"), 0), kExtRdBzRead);
  EXPECT_FALSE(fs::exists(tmp_ / "out" / "f.txt"));
  // A buffer smaller than the member is refused before anything is written.
  std::vector<uint8_t> small(100);
  EXPECT_EQ(r.ExtractToMemory("d\\f.txt", small), kExtRdBadParams);
}

TEST_F(DamagedArchive, EnvelopedWithoutSessionIs236) {
  std::string bytes = good_;
  // Byte 15 of the main header holds the flags. The main checksum must be renewed, or Open would
  // refuse the archive before the flag matters; opening needs no session, extraction does.
  bytes[15] = kFlagEnveloped;
  fix_main_crc(bytes);
  write_file(path(), bytes);
  TArchReader r;
  uint8_t flags = 0;
  ASSERT_EQ(r.Open(prog(path()), &flags), 0);
  EXPECT_EQ(flags, kFlagEnveloped);
  std::vector<uint8_t> buffer(40000);
  EXPECT_EQ(r.ExtractToMemory("d\\f.txt", buffer), kExtRdNoCsp);
}

TEST_F(DamagedArchive, BlocksAndCmsMembers) {
  TArchReader r;
  ASSERT_EQ(r.Open(prog(path()), nullptr), 0);
  uint32_t length = 0;
  EXPECT_EQ(r.BlockLength(2, &length), 0);
  EXPECT_EQ(length, 300u);
  EXPECT_EQ(r.BlockLength(3, &length), 0);
  EXPECT_EQ(length, 500u);
  EXPECT_EQ(r.BlockLength(4, &length), kExtRdBadType);
  std::vector<uint8_t> block(500);
  EXPECT_EQ(r.ReadBlock(1, block), kExtRdBadType);
  // One byte short of the 500 the block needs, so the exact boundary is tested; the full buffer is
  // accepted next.
  EXPECT_EQ(r.ReadBlock(3, std::span(block).first(499)), kExtRdBadParams);
  ASSERT_EQ(r.ReadBlock(3, block), 0);
  // `random_bytes` gives the same bytes for the same size and seed, so the block can be made again
  // here instead of being kept.
  EXPECT_EQ(std::string(block.begin(), block.end()), random_bytes(500, 6));
  // The raw blocks extract unchanged, to a folder and to memory.
  ASSERT_EQ(r.ExtractToDirectory("$$CMSSign$$.cms", prog(tmp_ / "out"), 0), 0);
  EXPECT_EQ(read_file(tmp_ / "out" / "$$CMSSign$$.cms"), random_bytes(500, 6));
  std::vector<uint8_t> env(300);
  ASSERT_EQ(r.ExtractToMemory("$$CMSEnvp$$.cms", env), 0);
  EXPECT_EQ(std::string(env.begin(), env.end()), random_bytes(300, 5));
  // The listing holds neither of them.
  const CArchFileEntry* list;
  uint32_t count;
  ASSERT_EQ(r.List(&list, &count), 0);
  ASSERT_EQ(count, 2u);
  // The folder was written as "d/" and is listed without the closing separator.
  EXPECT_STREQ(list[0].name, "d");
  EXPECT_STREQ(list[1].name, "d\\f.txt");
  const char* comment = nullptr;
  uint32_t comment_length = 0;
  ASSERT_EQ(r.GetComment(&comment, &comment_length), 0);
  EXPECT_STREQ(comment, "a comment");
  // The length leaves out the terminating zero, which the string comparison above nevertheless
  // needs to be there.
  EXPECT_EQ(comment_length, 9u);
}

// A new signature block replaces the old one in a file written beside the
// archive: shorter and longer blocks, the file ends right after the block,
// the members and the reference stay, and no other file is left behind.
TEST_F(DamagedArchive, ReplaceSignatureShorterAndLonger) {
  TArchReader r;
  ASSERT_EQ(r.Open(prog(path()), nullptr), 0);
  std::string reference;
  ASSERT_EQ(r.GetReference(reference), 0);
  // One reader stays open throughout, so each pass replaces the block of the pass before: 500 to
  // 100, then 900, then 17000 bytes. This also checks that the reader carries on with the renamed
  // file and its new size.
  for (size_t n : {100u, 900u, 17000u}) {
    SCOPED_TRACE(n);
    const std::string block = random_bytes(n, uint32_t(n));
    ASSERT_EQ(r.ReplaceSignature(bytes_of(block), uint32_t(n)), 0);
    // Only the block's length may change the size: with n = 100 the file is 400 bytes shorter than
    // the good one, with n = 900 it is 400 longer.
    EXPECT_EQ(fs::file_size(path()), good_.size() - 500 + n);
    EXPECT_EQ(r.archive_size(), good_.size() - 500 + n);
    std::vector<uint8_t> read_back(n);
    ASSERT_EQ(r.ReadBlock(3, read_back), 0);
    EXPECT_EQ(std::string(read_back.begin(), read_back.end()), block);
    std::string again;
    ASSERT_EQ(r.GetReference(again), 0);
    EXPECT_EQ(again, reference);
    // A fresh reader accepts the new file whole.
    TArchReader fresh;
    ASSERT_EQ(fresh.Open(prog(path()), nullptr), 0);
    EXPECT_EQ(fresh.CheckBlocks(), 0);
    std::vector<uint8_t> content(40000);
    EXPECT_EQ(fresh.ExtractToMemory("d\\f.txt", content), 0);
    const std::string now = read_file(path());
    EXPECT_EQ(now.substr(0, 4), "Tbz+");
    // The second argument of substr is a length, so 48 is subtracted again: the range runs from
    // byte 48 up to 79 bytes before the old signature block. Whatever lies in it must be
    // unchanged.
    EXPECT_EQ(now.substr(48, good_.size() - 500 - 79 - 48), good_.substr(48, good_.size() - 500 - 79 - 48));
  }
  // The new archive is written beside the old one, so a leftover would appear in this folder as a
  // second entry.
  size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp_.path())) ++files;
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(r.ReplaceSignature(nullptr, 0), kExtRdBadParams);
}

TEST_F(DamagedArchive, DigestOfMembersNeedsASession) {
  TArchReader r;
  ASSERT_EQ(r.Open(prog(path()), nullptr), 0);
  uint8_t value[32];
  uint32_t length = sizeof value;
  // The archive is open and the buffer is there, so the missing session is the one reason left for
  // the refusal.
  EXPECT_EQ(r.HashMembers(value, &length), kExtRdNoCsp);
}

class PlainArchive : public ::testing::Test {
 protected:
  // ASSERT_EQ may only stand in a function that returns void, so the helper reports a failure
  // through the test framework and not through a return value.
  void write(const ArchiveSpec& spec) { ASSERT_EQ(write_archive(tmp_ / "m.cms", spec), 0); }
  void write_members(std::vector<MemMember> members) {
    ArchiveSpec spec;
    spec.members = std::move(members);
    write(spec);
  }
  std::string path() const { return prog(tmp_ / "m.cms"); }
  TempDir tmp_;
};

TEST_F(PlainArchive, ReaderStates) {
  write_members({{"a", "alpha"}});
  TArchReader r;
  const CArchFileEntry* list;
  uint32_t count;
  std::string text;
  std::vector<uint8_t> buffer(5);
  // Nothing works before the archive is open, or after it is closed.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(r.CheckBlocks(), kExtRdNotOpen);
    EXPECT_EQ(r.List(&list, &count), kExtRdNotOpen);
    EXPECT_EQ(r.GetReference(text), kExtRdNotOpen);
    // Even null outputs give the state code, so the state has to be checked before the pointers
    // are used.
    EXPECT_EQ(r.GetComment(nullptr, nullptr), kExtRdNotOpen);
    EXPECT_EQ(r.BlockLength(2, &count), kExtRdNotOpen);
    EXPECT_EQ(r.ReadBlock(2, buffer), kExtRdNotOpen);
    EXPECT_EQ(r.ExtractToMemory("a", buffer), kExtRdNotOpen);
    EXPECT_EQ(r.ExtractToDirectory("a", prog(tmp_ / "o"), 0), kExtRdNotOpen);
    EXPECT_EQ(r.Close(), kExtRdNotOpen);
    if (round == 0) {
      ASSERT_EQ(r.Open(path(), nullptr), 0);
      // The refused second Open must leave the first one intact; the extractions that follow
      // depend on it.
      EXPECT_EQ(r.Open(path(), nullptr), kExtRdAlreadyOpen);
      EXPECT_EQ(r.ExtractToMemory("A", buffer), kExtRdNotFound);  // case counts
      // Absent CMS members have codes of their own, not the general kExtRdNotFound, and ReadBlock
      // gives the same code as the extraction by name.
      EXPECT_EQ(r.ExtractToMemory("$$CMSSign$$.cms", buffer), kExtRdBadSignBlock);
      EXPECT_EQ(r.ExtractToMemory("$$CMSEnvp$$.cms", buffer), kExtRdBadEnvpBlock);
      EXPECT_EQ(r.ReadBlock(2, buffer), kExtRdBadEnvpBlock);
      ASSERT_EQ(r.ExtractToMemory("a", buffer), 0);
      EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "alpha");
      EXPECT_EQ(r.Close(), 0);
    }
  }
  // Three failing opens in a row on one reader: each gives its own code and not kExtRdAlreadyOpen,
  // so a failed Open leaves the reader closed.
  EXPECT_EQ(r.Open(prog(tmp_ / "missing.cms"), nullptr), kTarnelCannotOpen);
  EXPECT_EQ(r.Open(prog(tmp_ / "nofolder" / "m.cms"), nullptr), kTarnelNoDirectory);
  // Four bytes hold the whole magic but not the rest of the main header, so the failure is a short
  // read and not a wrong magic.
  write_file(tmp_ / "short.cms", "Tbz+");
  EXPECT_EQ(r.Open(prog(tmp_ / "short.cms"), nullptr), kExtRead);
}

TEST_F(PlainArchive, ExtractionPathsModesAndTimes) {
  // The third value is a POSIX mode: 0x8124 is octal 100444, a regular file without write bits,
  // and 0x81B6 is octal 100666.
  write_members({{"docs/", ""}, {"docs/a.txt", "text a"}, {"ro.txt", "read only", 0x8124}, {"empty", "", 0x81B6}});
  TArchReader r;
  ASSERT_EQ(r.Open(path(), nullptr), 0);
  const fs::path flat = tmp_ / "flat", tree = tmp_ / "tree";
  ASSERT_EQ(r.ExtractToDirectory("docs\\a.txt", prog(flat), 0), 0);
  EXPECT_EQ(read_file(flat / "a.txt"), "text a");
  EXPECT_FALSE(fs::exists(flat / "docs"));
  // The trailing "\" on the folder is accepted, and the missing "docs" level is created on the
  // way.
  ASSERT_EQ(r.ExtractToDirectory("docs\\a.txt", prog(tree) + "\\", 1), 0);
  EXPECT_EQ(read_file(tree / "docs" / "a.txt"), "text a");

  ASSERT_EQ(r.ExtractToDirectory("ro.txt", prog(flat), 0), 0);
  struct stat st {};
  // The file is not read before this stat, because reading it could move the access time that is
  // compared below.
  ASSERT_EQ(::stat((flat / "ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);  // read-only
  EXPECT_EQ(st.st_mode & 0111, 0u);  // nothing beyond the read-only meaning
  EXPECT_EQ(st.st_mtime, 1600000000);
  EXPECT_EQ(st.st_atime, 1600000100);

  ASSERT_EQ(r.ExtractToDirectory("empty", prog(flat), 0), 0);
  ASSERT_EQ(::stat((flat / "empty").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // Only the owner's bit is required, since the process umask may take the write bits of group and
  // others away.
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(st.st_mode & 0111, 0u);
  EXPECT_EQ(st.st_mtime, 1600000000);

  ASSERT_EQ(r.ExtractToDirectory("docs", prog(tmp_ / "dirs"), 1), 0);
  EXPECT_TRUE(fs::is_directory(tmp_ / "dirs" / "docs"));
  ASSERT_EQ(::stat((tmp_ / "dirs" / "docs").c_str(), &st), 0);
  // A folder gets its modification time from the archive just as a file does.
  EXPECT_EQ(st.st_mtime, 1600000000);
}

TEST_F(PlainArchive, NeverOverwrites) {
  write_members({{"a.txt", "from the archive"}});
  TArchReader r;
  ASSERT_EQ(r.Open(path(), nullptr), 0);
  const fs::path out = tmp_ / "out";
  fs::create_directories(out);
  write_file(out / "a.txt", "mine");
  EXPECT_EQ(r.ExtractToDirectory("a.txt", prog(out), 0), kExtRdFileExists);
  EXPECT_EQ(read_file(out / "a.txt"), "mine");
  // Nor through a symbolic link standing at the name.
  fs::remove(out / "a.txt");
  write_file(tmp_ / "elsewhere", "untouched");
  // The link leads to an existing file, so opening the output through it would change `elsewhere`;
  // the name itself has to count as taken.
  fs::create_symlink(tmp_ / "elsewhere", out / "a.txt");
  EXPECT_EQ(r.ExtractToDirectory("a.txt", prog(out), 0), kExtRdFileExists);
  EXPECT_EQ(read_file(tmp_ / "elsewhere"), "untouched");
  // A second extraction of the same member finds the first one's file.
  ASSERT_EQ(r.ExtractToDirectory("a.txt", prog(tmp_ / "out2"), 0), 0);
  EXPECT_EQ(r.ExtractToDirectory("a.txt", prog(tmp_ / "out2"), 0), kExtRdFileExists);
}

TEST_F(PlainArchive, HostileMemberNamesWriteNothingOutside) {
  // The names cover climbing out, an absolute path, a colon, an empty part, a "." part and a
  // control byte.
  const char* names[] = {"../x", "/etc/x", "a/../../x", "C:x", "a//x", "./x", "a/\x01x"};
  ArchiveSpec spec;
  for (const char* n : names) spec.members.push_back({n, "payload"});
  spec.members.push_back({"../evil/", ""});
  write(spec);
  // The machine may have such a file already, so the test compares before and after instead of
  // demanding that it is absent.
  const bool etc_x_before = fs::exists("/etc/x");
  // The target lies one level down in a folder of its own, so a write that climbs one level ends
  // in `sandbox`, where exactly one entry is expected at the end.
  const fs::path sandbox = tmp_ / "sandbox", target = sandbox / "target";
  fs::create_directories(target);
  TArchReader r;
  ASSERT_EQ(r.Open(path(), nullptr), 0);
  for (const char* n : names) {
    std::string member = n;
    std::replace(member.begin(), member.end(), '/', '\\');
    // Dropping the path does not help: "..\x" would shrink to a plain "x", yet it is refused too,
    // so the whole name is judged and not just its last part.
    for (int keep : {0, 1}) EXPECT_EQ(r.ExtractToDirectory(member, prog(target), keep), kExtRdFileNameSize) << n;
    std::vector<uint8_t> buffer(7);  // to memory the name does not matter
    EXPECT_EQ(r.ExtractToMemory(member, buffer), 0) << n;
  }
  // A folder with a bad name gives the folder's name code, where the files above give the file's.
  EXPECT_EQ(r.ExtractToDirectory("..\\evil", prog(target), 1), kExtRdDirNameSize);
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_EQ(std::distance(fs::directory_iterator(sandbox), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(tmp_ / "x"));
  EXPECT_FALSE(fs::exists(tmp_ / "evil"));
  EXPECT_EQ(fs::exists("/etc/x"), etc_x_before);
}

TEST_F(PlainArchive, SymbolicLinksInTheTargetAreNotFollowed) {
  write_members({{"link/x", "payload"}, {"link/", ""}});
  const fs::path target = tmp_ / "target", outside = tmp_ / "outside";
  fs::create_directories(target);
  fs::create_directories(outside);
  // "link" already stands in the target as a link to a folder outside. Neither the file below it
  // nor the folder member of that name may accept it as a real folder; any nonzero code will do.
  fs::create_directory_symlink(outside, target / "link");
  TArchReader r;
  ASSERT_EQ(r.Open(path(), nullptr), 0);
  EXPECT_NE(r.ExtractToDirectory("link\\x", prog(target), 1), 0);
  EXPECT_NE(r.ExtractToDirectory("link", prog(target), 1), 0);
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(PlainArchive, ListingLongerThanItsRoomIsRefused) {
  ArchiveSpec spec;
  for (int i = 0; i < 300; ++i) spec.members.push_back({"f" + std::to_string(i), ""});
  write(spec);
  std::string bytes = read_file(tmp_ / "m.cms");
  // The room is the announced number plus 256, so 10 gives 266, too few for the 300 members.
  put32(bytes, 20, 10);  // the header announces 10 files: room for 266
  fix_main_crc(bytes);
  write_file(tmp_ / "m.cms", bytes);
  TArchReader r;
  ASSERT_EQ(r.Open(path(), nullptr), 0);
  // Both outputs start with values that are not empty, so the null and the 0 below show that a
  // failed listing clears them.
  const CArchFileEntry* list = reinterpret_cast<const CArchFileEntry*>(1);
  uint32_t count = 1;
  EXPECT_EQ(r.List(&list, &count), kExtRdOutOfRange);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
  // 44 + 256 = 300, an exact fit. The reader is not opened again: List starts from the main
  // header, so it sees the new number.
  put32(bytes, 20, 44);  // room for exactly 300
  fix_main_crc(bytes);
  write_file(tmp_ / "m.cms", bytes);
  ASSERT_EQ(r.List(&list, &count), 0);
  EXPECT_EQ(count, 300u);
}

TEST(MemberNames, SafeOnlyWhenRelativeAndPlain) {
  // Both separators, spaces, dots inside a name and bytes above 0x7F are allowed.
  for (const char* ok : {"a", "a\\b", "docs/a.txt", "$$CMSSign$$.cms", "\xC4\xEE\xEA.txt", "a b/c.d"})
    EXPECT_TRUE(member_name_is_safe(ok)) << ok;
  // A leading, doubled or closing separator leaves an empty part, which is why "\x", "a//b" and
  // "a/" fail. 0x1F is the last control byte below the space, and 0x7F is the one above the
  // printable range.
  for (const char* bad : {"", ".", "..", "../x", "/etc/x", "\\x", "a\\..\\..\\x", "C:x", "a/", "a//b", "a/./b",
                          "a\x1F", "a\x7F"})
    EXPECT_FALSE(member_name_is_safe(bad)) << bad;
}

}  // namespace
}  // namespace quenby
