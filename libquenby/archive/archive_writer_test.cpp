// The archive writer on real folders: what it refuses, what it records, and
// that an archive only ever appears finished under its name.
#include "archive/archive_writer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "archive/archive_reader.h"
#include "archive/testing/archive_fixtures.h"

namespace quenby {
namespace {

using namespace archive_testing;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Counts the direct entries of a folder, a subfolder as one. The tests count because a temporary
// file's name cannot be known in advance.
size_t files_in(const fs::path& dir) {
  return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

// Takes AddListFile through its checks in their order: an empty listing, an empty name, then the
// search. None of these refusals marks the archive as broken, so it can still be finished with the
// three members that were added.
TEST(ArchiveWriter, ListingAndNames) {
  TempDir tmp;
  fs::create_directories(tmp / "src" / "sub");
  write_file(tmp / "src" / "a.txt", "aaa");
  write_file(tmp / "src" / "sub" / "b.txt", "bbb");
  TArchWriter w(0);
  ASSERT_EQ(w.Create(prog(tmp / "m.cms"), nullptr, 0), 0);
  // Nothing listed yet: 203 comes before the check of the name.
  EXPECT_EQ(w.AddListFile("a.txt"), kExtWrNotFound);
  EXPECT_EQ(w.AddListFile(nullptr), kExtWrNotFound);
  EXPECT_EQ(w.AddListFile(""), kExtWrNotFound);
  const CArchFileEntry* list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(w.ListDir(prog(tmp / "src"), 0, &list, &count), 0);
  EXPECT_EQ(count, 2u);  // a.txt and sub, not sub's contents
  // The search compares whole names with strcmp, so a file below the subfolder that was not
  // descended into and a name in other letter case are both unknown.
  EXPECT_EQ(w.AddListFile("sub\\b.txt"), kExtWrNotFound);
  EXPECT_EQ(w.AddListFile("A.TXT"), kExtWrNotFound);
  EXPECT_EQ(w.AddListFile(""), kExtWrBadParams);
  EXPECT_EQ(w.AddListFile(nullptr), kExtWrBadParams);
  // ListDir looks at the low byte alone: 0x101 & 0xFF is 1, so this listing is recursive and holds
  // a.txt, sub and sub\b.txt.
  ASSERT_EQ(w.ListDir(prog(tmp / "src"), 0x101, &list, &count), 0);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(w.AddListFile("sub\\b.txt"), 0);
  ASSERT_EQ(w.AddListFile("a.txt"), 0);
  ASSERT_EQ(w.AddListFile("a.txt"), 0);  // twice: two members
  // ListDir drops the old listing and nulls the outputs before it opens the folder, so after this
  // failure even a.txt is no longer found.
  ASSERT_EQ(w.ListDir(prog(tmp / "empty-missing"), 1, &list, &count), kTarnelNoDirectory);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(w.AddListFile("a.txt"), kExtWrNotFound);
  ASSERT_EQ(w.Finish(), 0);

  const ContainerIndex index = index_of(read_file(tmp / "m.cms"));
  ASSERT_EQ(index.members.size(), 3u);
  EXPECT_EQ(index.members[0].name, "sub/b.txt");
  EXPECT_EQ(index.members[1].name, "a.txt");
  EXPECT_EQ(index.members[2].name, "a.txt");
  EXPECT_EQ(index.main.file_count, 3u);
  EXPECT_EQ(index.main.envelope_length, 0u);
  EXPECT_EQ(index.main.signature_length, 0u);
}

TEST(ArchiveWriter, HeaderFieldsPriorityAndBlocks) {
  TempDir tmp;
  // Values of 0 and below become 3 and values from 5 up become 5, while 1 to 4 are stored as
  // given.
  struct {
    int given;
    uint8_t stored;
  } priorities[] = {{-1, 3}, {0, 3}, {1, 1}, {4, 4}, {5, 5}, {9, 5}};
  for (auto [given, stored] : priorities) {
    TArchWriter w(0xC0);  // bits the library gives no meaning are kept
    ASSERT_EQ(w.Create(prog(tmp / "p.cms"), bytes_of("note"), 4), 0);
    EXPECT_EQ(w.SetPriority(given), 0);
    EXPECT_EQ(w.SetBlock(2, bytes_of("x"), 0), kExtWrBadParams);
    EXPECT_EQ(w.SetBlock(4, bytes_of("x"), 1), kExtWrBadType);
    EXPECT_EQ(w.SetBlock(4, bytes_of("x"), 0), kExtWrBadParams);  // the length is checked first
    EXPECT_EQ(w.SetBlock(3, bytes_of("first"), 5), 0);
    EXPECT_EQ(w.SetBlock(3, bytes_of("signature"), 9), 0);  // replaces
    ASSERT_EQ(w.AddMemFile(mem_entry({"f", "data"}), bytes_of("data")), 0);
    ASSERT_EQ(w.Finish(), 0);
    const std::string bytes = read_file(tmp / "p.cms");
    const ContainerIndex index = index_of(bytes);
    EXPECT_EQ(index.main.priority, stored) << given;
    EXPECT_EQ(index.main.flags, 0xC0);
    EXPECT_EQ(index.main.version, 2);
    EXPECT_EQ(index.main.comment_length, 4u);
    EXPECT_EQ(index.comment, "note");
    // f is one file and the signature block the other: write_cms_member raises file_count too,
    // before the main header is written for the last time.
    EXPECT_EQ(index.main.file_count, 2u);
    EXPECT_EQ(index.main.signature_length, 9u);
    ASSERT_EQ(index.members.size(), 2u);
    EXPECT_EQ(index.members[1].name, kSignatureMemberName);
    EXPECT_EQ(index.members[1].header.type, kMemberSignature);
    EXPECT_EQ(index.members[1].header.mode, kModeCmsMember);
    // The signature member is written last and its block uncompressed, so the archive ends with
    // exactly those 9 bytes.
    EXPECT_EQ(bytes.substr(bytes.size() - 9), "signature");
  }
}

TEST(ArchiveWriter, ReferenceIsFixedByTheFirstCall) {
  TempDir tmp;
  TArchWriter w(0);
  ASSERT_EQ(w.Create(prog(tmp / "r.cms"), nullptr, 0), 0);
  ASSERT_EQ(w.AddMemFile(mem_entry({"one", "first file"}), bytes_of("first file")), 0);
  // A member without data returns from add_member before the reference digest is fed, so neither
  // this file nor the directory changes the reference.
  ASSERT_EQ(w.AddMemFile(mem_entry({"empty", ""}), nullptr), 0);
  ASSERT_EQ(w.AddMemFile(mem_entry({"dir/", ""}), nullptr), 0);
  std::string first, again;
  ASSERT_EQ(w.GetReference(first), 0);
  // This member still reaches the digest builder, but GetReference returns the text it kept from
  // the first call.
  ASSERT_EQ(w.AddMemFile(mem_entry({"two", "second file"}), bytes_of("second file")), 0);
  ASSERT_EQ(w.GetReference(again), 0);
  EXPECT_EQ(first, again);
  ASSERT_EQ(w.Finish(), 0);

  const ContainerIndex index = index_of(read_file(tmp / "r.cms"));
  MessageReferenceBuilder only_first;
  only_first.add_member(index.members[0].header.digest);
  EXPECT_EQ(first, only_first.text());
  EXPECT_NE(first, index.reference);  // the file's own members give another one
  // An empty file is only a header and a name; no compression stream is opened for it, so these
  // fields keep their initial values.
  EXPECT_EQ(index.members[1].header.compressed, 0);
  EXPECT_EQ(index.members[1].header.stored_length, 0u);
  EXPECT_EQ(index.members[1].header.digest, MemberDigestValue{});
  EXPECT_EQ(index.main.dir_count, 1u);
}

TEST(ArchiveWriter, AppearsUnderItsNameOnlyWhenFinished) {
  TempDir tmp;
  write_file(tmp / "m.cms", "an older message");
  {
    TArchWriter w(0);
    ASSERT_EQ(w.Create(prog(tmp / "m.cms"), nullptr, 0), 0);
    EXPECT_FALSE(fs::exists(tmp / "m.cms"));  // the old one is gone
    ASSERT_EQ(w.AddMemFile(mem_entry({"f", "data"}), bytes_of("data")), 0);
    EXPECT_EQ(files_in(tmp.path()), 1u);  // the archive, under a temporary name
    EXPECT_EQ(w.Create(prog(tmp / "n.cms"), nullptr, 0), kExtWrAlreadyOpen);
  }
  EXPECT_EQ(files_in(tmp.path()), 0u);  // never finished: nothing stays

  // A failed add (an enveloped archive has no session here) leaves the
  // archive unusable: finishing gives the add's code and leaves no file.
  {
    TArchWriter w(kFlagEnveloped);
    ASSERT_EQ(w.Create(prog(tmp / "m.cms"), nullptr, 0), 0);
    EXPECT_EQ(w.AddMemFile(mem_entry({"f", "data"}), bytes_of("data")), kExtWrBzWrite);
    // The stored code comes back from this add too, although an empty member needs no compression
    // and no session.
    EXPECT_EQ(w.AddMemFile(mem_entry({"g", ""}), nullptr), kExtWrBzWrite);
    EXPECT_EQ(w.Finish(), kExtWrBzWrite);
  }
  EXPECT_EQ(files_in(tmp.path()), 0u);

  TArchWriter w(0);
  EXPECT_EQ(w.Create(prog(tmp / "missing" / "m.cms"), nullptr, 0), kTarnelNoDirectory);
  EXPECT_NE(w.Finish(), 0);
}

TEST(ArchiveWriter, RecordsTheBytesActuallyPacked) {
  TempDir tmp;
  fs::create_directories(tmp / "src");
  const std::string first = text_bytes(30000), grown = first + random_bytes(20000, 9);
  write_file(tmp / "src" / "log.txt", first);
  TArchWriter w(0);
  ProgressLog log;
  w.RegisterCallback(&log, &ProgressLog::record);
  ASSERT_EQ(w.Create(prog(tmp / "m.cms"), nullptr, 0), 0);
  ASSERT_EQ(w.ListDir(prog(tmp / "src"), 0, nullptr, nullptr), 0);
  write_file(tmp / "src" / "log.txt", grown);  // grows after the listing
  ASSERT_EQ(w.AddListFile("log.txt"), 0);
  ASSERT_EQ(w.Finish(), 0);
  // The first call, with 0, comes before any data. Then each piece of 16384 bytes is reported,
  // three making 49152, and the last 848 bytes reach 50000, the size at the time of the add and
  // not the 30000 of the listing.
  EXPECT_EQ(log.done_of("log.txt"), (std::vector<uint32_t>{0, 16384, 32768, 49152, 50000}));

  const ContainerIndex index = index_of(read_file(tmp / "m.cms"));
  ASSERT_EQ(index.members.size(), 1u);
  EXPECT_EQ(index.members[0].header.uncompressed_length, grown.size());
  TArchReader r;
  ASSERT_EQ(r.Open(prog(tmp / "m.cms"), nullptr), 0);
  std::vector<uint8_t> buffer(grown.size());
  ASSERT_EQ(r.ExtractToMemory("log.txt", buffer), 0);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), grown);
}

TEST(ArchiveWriter, RefusesWhatTheFormatCannotHold) {
  TempDir tmp;
  fs::create_directories(tmp / "src");
  {
    // A sparse file of 4 GiB and one byte: refused before anything is written.
    const int fd = ::open((tmp / "src" / "huge.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // This makes 4294967297 bytes, above the 4294967295 a 32-bit length can hold. Cut to 32 bits
    // the size would read as 1, so the check must be made on the full value.
    ASSERT_EQ(::ftruncate(fd, (off_t(1) << 32) + 1), 0);
    ::close(fd);
  }
  write_file(tmp / "src" / "small.txt", "small");
  TArchWriter w(0);
  ASSERT_EQ(w.Create(prog(tmp / "m.cms"), nullptr, 0), 0);
  ASSERT_EQ(w.ListDir(prog(tmp / "src"), 0, nullptr, nullptr), 0);
  EXPECT_EQ(w.AddListFile("huge.bin"), kExtWrBadParams);
  const std::string long_name(256, 'n');
  EXPECT_EQ(w.AddMemFile(mem_entry({long_name, "x"}), bytes_of("x")), kExtWrBadParams);
  // A null pointer is accepted only for a directory or with a stored size of 0; here one byte is
  // announced.
  EXPECT_EQ(w.AddMemFile(mem_entry({"nodata", "x"}), nullptr), kExtWrBadParams);
  // The archive is still whole: the refused members left nothing in it.
  ASSERT_EQ(w.AddListFile("small.txt"), 0);
  // Finish succeeds because these refusals return their code without going through fail(), which
  // would have marked the archive as broken.
  ASSERT_EQ(w.Finish(), 0);
  const std::string bytes = read_file(tmp / "m.cms");
  ContainerIndex index;
  ASSERT_EQ(read_container_index({bytes_of(bytes), bytes.size()}, index), kExtNotSpecified);
  ASSERT_EQ(index.members.size(), 1u);
  EXPECT_EQ(index.members[0].name, "small.txt");
}

}  // namespace
}  // namespace quenby
