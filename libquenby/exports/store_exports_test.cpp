// The store exports on local stores: copies with resumption, overwriting,
// equal sizes and empty files, abort, names, deletion with wildcards,
// message blocks, error texts; and the wildcard matcher of the archive tasks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/message_container.h"
#include "exports/carch_tasks.h"
#include "exports/qc_connection.h"
#include "platform/testing/test_support.h"
#include "quenby.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

// The i / 251 term keeps blocks distinct, because i * 7 alone repeats after 256 bytes: offset 0
// holds 0 and offset 4096 holds 16. A block copied to the wrong offset therefore fails the
// comparison.
std::vector<uint8_t> pattern_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

// Truncates an existing file and closes it within the statement, so sizes read by the next call
// are final.
void write_file(const fs::path& p, const std::vector<uint8_t>& data) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                           static_cast<std::streamsize>(data.size()));
}

// Gives an empty vector if the file cannot be opened.
std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Progress {
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  QcHandle abort_on = nullptr;
};

// Only reports with direction 1 are recorded, but the abort is raised on a report of either kind.
// The recording comes first, so the aborting call counts.
void on_progress(void* user, int32_t direction, uint32_t done, uint32_t total, const char*) {
  auto* p = static_cast<Progress*>(user);
  if (direction == 1) p->calls.emplace_back(done, total);
  if (p->abort_on) qcAbort(p->abort_on);
}

// Two local stores in sibling folders, with progress reported through the destination handle.
// progress_ collects over the whole test, so a test that copies twice has to check its counts in
// between.
class LocalCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(src_dir());
    fs::create_directories(dst_dir());
    ASSERT_EQ(qcOpenLocal(&src_, src_dir().c_str()), 0);
    ASSERT_EQ(qcOpenLocal(&dst_, dst_dir().c_str()), 0);
    ASSERT_EQ(qcRegCallback(dst_, &progress_, on_progress), 0);
  }
  // Runs even when an assertion in SetUp failed, so either handle may still be null. Closing here
  // also ends the use of progress_ before the member is destroyed.
  void TearDown() override {
    if (src_) qcClose(src_);
    if (dst_) qcClose(dst_);
  }
  fs::path src_dir() const { return tmp_ / "src"; }
  fs::path dst_dir() const { return tmp_ / "dst"; }
  // For tests that need only the return code; the confirmation block and text are dropped.
  int copy(const char* name) {
    const uint8_t* block = nullptr;
    int32_t len = -1;
    char text[QC_CONFIRM_TEXT_SIZE];
    return qcCopyMessage(dst_, name, src_, &block, &len, text);
  }

  TempDir tmp_;
  QcHandle src_ = nullptr, dst_ = nullptr;
  Progress progress_;
};

TEST_F(LocalCopy, ResumesAShorterDestinationByAppending) {
  const auto data = pattern_bytes(25000);
  write_file(src_dir() / "m.cms", data);
  write_file(dst_dir() / "m.cms", std::vector<uint8_t>(data.begin(), data.begin() + 10000));
  ASSERT_EQ(copy("m.cms"), 0);
  EXPECT_EQ(read_file(dst_dir() / "m.cms"), data);
  ASSERT_FALSE(progress_.calls.empty());
  // Counting starts from the 10000 bytes already present, so the first report is 10000 + 4096 =
  // 14096.
  EXPECT_EQ(progress_.calls.front(), std::make_pair(14096u, 25000u));
  EXPECT_EQ(progress_.calls.back(), std::make_pair(25000u, 25000u));
  EXPECT_EQ(progress_.calls.size(), 4u);  // 4096 × 3 and 2712
}

TEST_F(LocalCopy, OverwritesLongerDestinationAndCountsFromZero) {
  const auto data = pattern_bytes(5000);
  write_file(src_dir() / "m.cms", data);
  // 9000 bytes against a source of 5000: there is nothing to resume, so the file must be rewritten
  // and cut to the new length. The two reports stand for blocks of 4096 and 904 bytes.
  write_file(dst_dir() / "m.cms", pattern_bytes(9000));
  ASSERT_EQ(copy("m.cms"), 0);
  EXPECT_EQ(read_file(dst_dir() / "m.cms"), data);
  ASSERT_EQ(progress_.calls.size(), 2u);
  EXPECT_EQ(progress_.calls.front(), std::make_pair(4096u, 5000u));
}

TEST_F(LocalCopy, EqualSizeCopiesNothingAndEmptySourceMakesEmptyFile) {
  const auto data = pattern_bytes(3000);
  write_file(src_dir() / "same.cms", data);
  write_file(dst_dir() / "same.cms", data);
  EXPECT_EQ(copy("same.cms"), 0);
  // Equal length is enough to skip the transfer, so no block is reported. This has to be checked
  // before the next copy adds to the same record.
  EXPECT_TRUE(progress_.calls.empty());
  EXPECT_EQ(read_file(dst_dir() / "same.cms"), data);

  // An empty source has no blocks to write, yet the destination file must still be created.
  write_file(src_dir() / "empty.cms", {});
  EXPECT_EQ(copy("empty.cms"), 0);
  ASSERT_TRUE(fs::exists(dst_dir() / "empty.cms"));
  EXPECT_EQ(fs::file_size(dst_dir() / "empty.cms"), 0u);
}

TEST_F(LocalCopy, AbortStopsBeforeTheNextBlockWithCleanDetails) {
  write_file(src_dir() / "m.cms", pattern_bytes(20000));
  // The callback sits on the destination but aborts the source, which shows that an abort of
  // either side stops the copy. Unstopped, 20000 bytes would take five blocks.
  progress_.abort_on = src_;
  EXPECT_EQ(copy("m.cms"), 2002);
  EXPECT_EQ(progress_.calls.size(), 1u);
  EXPECT_EQ(qcGetLastError(dst_), 0u);
  EXPECT_EQ(qcGetLastError(src_), 0u);
  // The block written before the abort stays on disk, and a later copy could resume from it.
  EXPECT_EQ(fs::file_size(dst_dir() / "m.cms"), 4096u);
  const QcListEntry* list = nullptr;
  int32_t n = 0;
  EXPECT_EQ(qcList(src_, "", &list, &n), 2002);  // an aborted handle stays aborted
  // A copy on an aborted handle clears the details of both handles too.
  QcHandle other = nullptr;
  ASSERT_EQ(qcOpenLocal(&other, dst_dir().c_str()), 0);
  // Leaves a non-zero detail on the new handle first; without it, the zero expected after the next
  // copy would prove nothing. dst_ was never aborted and can still serve as a source.
  EXPECT_EQ(qcCopyMessage(other, "missing.cms", dst_, nullptr, nullptr, nullptr), 2004);
  ASSERT_NE(qcGetLastError(other), 0u);
  EXPECT_EQ(qcCopyMessage(other, "m.cms", src_, nullptr, nullptr, nullptr), 2002);
  EXPECT_EQ(qcGetLastError(other), 0u);
  EXPECT_EQ(qcClose(other), 0);
}

TEST_F(LocalCopy, NamesMustBeOneComponentAndMissingSourceFails) {
  // Placed in the parent of both stores, so "../outside" names a real file. The 2028 below then
  // comes from the name itself and not from a missing file.
  write_file(tmp_ / "outside", pattern_bytes(10));
  // The backslash counts as a separator too, and the parent directory and the empty name are
  // refused with the same code.
  for (const char* bad : {"../outside", "a/b", "a\\b", "..", ""}) {
    EXPECT_EQ(copy(bad), 2028) << bad;
    EXPECT_EQ(qcDelMessage(src_, bad), 2028) << bad;
  }
  EXPECT_TRUE(fs::exists(tmp_ / "outside"));
  // A well-formed name with no file behind it gives 2004, not 2028, and leaves a detail on the
  // destination handle.
  EXPECT_EQ(copy("missing.cms"), 2004);
  EXPECT_NE(qcGetLastError(dst_), 0u);
}

TEST_F(LocalCopy, PermissionsFollowOnlyTheReadOnlyMeaningOfTheListing) {
  write_file(src_dir() / "ro.cms", pattern_bytes(100));
  // Set after writing, since the file has no owner write bit from here on. The other two bits are
  // there to show that they are not carried over.
  fs::permissions(src_dir() / "ro.cms", fs::perms::owner_read | fs::perms::others_exec | fs::perms::set_uid);
  const QcListEntry* list = nullptr;
  int32_t n = 0;
  ASSERT_EQ(qcList(src_, "N", &list, &n), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(list[0].is_file, 1);
  ASSERT_EQ(copy("ro.cms"), 0);
  const auto perms = fs::status(dst_dir() / "ro.cms").permissions();
  // Of the source mode only the missing write permission reaches the copy; the execute and set-uid
  // bits are dropped.
  EXPECT_EQ(perms & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(perms & (fs::perms::others_exec | fs::perms::set_uid), fs::perms::none);
}

TEST_F(LocalCopy, WildcardDeleteRemovesMatchingFilesOnly) {
  // b1.cms differs from the pattern in its start and a1.txt in its ending, so each half of
  // "a*.cms" has to be honoured.
  for (const char* n : {"a1.cms", "a2.cms", "b1.cms", "a1.txt"}) write_file(src_dir() / n, pattern_bytes(5));
  EXPECT_EQ(qcDelMessage(src_, "a*.cms"), 0);
  EXPECT_FALSE(fs::exists(src_dir() / "a1.cms"));
  EXPECT_FALSE(fs::exists(src_dir() / "a2.cms"));
  EXPECT_TRUE(fs::exists(src_dir() / "b1.cms"));
  EXPECT_TRUE(fs::exists(src_dir() / "a1.txt"));
  // A pattern that matches nothing is an error, not an empty success.
  EXPECT_EQ(qcDelMessage(src_, "zz*"), 2020);
}

TEST_F(LocalCopy, BackupCatchesARepeatedMessage) {
  fs::create_directories(tmp_ / "backup");
  // With a positive number the folder must exist, otherwise the setting is refused.
  ASSERT_EQ(qcSetParam(dst_, 14, (tmp_ / "nope").c_str(), 3600, 0), 2028);
  ASSERT_EQ(qcSetParam(dst_, 14, (tmp_ / "backup").c_str(), 3600, 0), 0);
  ASSERT_EQ(qcSetParam(dst_, 14, (tmp_ / "nope").c_str(), 0, 0), 0);  // n = 0 keeps the folder
  ASSERT_EQ(qcSetParam(dst_, 14, (tmp_ / "backup").c_str(), -1, 0), 2028);
  // The backup step follows a receive; shown here on its own.
  const auto data = pattern_bytes(700);
  write_file(dst_dir() / "m.cms", data);
  // Starts as true so that the check below proves the call resets it.
  bool failed = true;
  // False means the message was not seen before; the call leaves a copy in the backup folder for
  // later comparison.
  EXPECT_FALSE(quenby::qc_backup_received(dst_dir().string(), (tmp_ / "backup").string(), "m.cms", 3600, failed));
  EXPECT_FALSE(failed);
  EXPECT_TRUE(fs::exists(tmp_ / "backup" / "m.cms"));
  // The second call finds that copy, reports a repeat and removes the received file, while the
  // backup stays as it was.
  EXPECT_TRUE(quenby::qc_backup_received(dst_dir().string(), (tmp_ / "backup").string(), "m.cms", 3600, failed));
  EXPECT_FALSE(fs::exists(dst_dir() / "m.cms"));
  EXPECT_EQ(read_file(tmp_ / "backup" / "m.cms"), data);
}

TEST(StoreExports, BadHandlesAndOpens) {
  // The address of a plain int stands for a pointer no open ever returned. It must be turned down
  // with 2026, or with 0 where the question is whether it is remote.
  int dummy = 0;
  EXPECT_EQ(qcClose(&dummy), 2026);
  EXPECT_EQ(qcAbort(nullptr), 2026);
  EXPECT_EQ(qcIsRemote(&dummy), 0);
  EXPECT_EQ(qcGetLastError(&dummy), 2026u);
  EXPECT_EQ(qcOpenLocal(nullptr, "/tmp"), 2026);
  QcHandle h = nullptr;
  // The detail is added to 1000, so 122 becomes 1122. With no handle to ask, the detail is read
  // through a null one.
  EXPECT_EQ(qcOpenLocal(&h, "/nonexistent/folder/x"), 1122);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(qcGetLastError(nullptr), 122u);
  char banner[QC_BANNER_SIZE];
  // This call and the next each change one number from the pair 10 and 60 that the peer tests open
  // with: first 0 for 10, then 59 for 60.
  EXPECT_EQ(qcOpenRemote(&h, "127.0.0.1", "1", "c", "CN=x", 0, 0, 60, banner, "", 0, 0, 0, "", 0, "", "", ""), 1121);
  EXPECT_EQ(qcOpenRemote(&h, "127.0.0.1", "1", "c", "CN=x", 0, 10, 59, banner, "", 0, 0, 0, "", 0, "", "", ""), 1121);
}

TEST(StoreExports, MessageBlocksAreCheckedAgainstTheHeaderAndTheFile) {
  TempDir tmp;
  QcHandle h = nullptr;
  ASSERT_EQ(qcOpenLocal(&h, tmp.path().c_str()), 0);
  const uint8_t* env = nullptr;
  const uint8_t* sig = nullptr;
  int32_t env_len = 0, sig_len = 0;
  // One byte short of the 48-byte header.
  write_file(tmp / "short.cms", pattern_bytes(47));
  EXPECT_EQ(qcGetInfoMessage(h, "short.cms", &env, &env_len, &sig, &sig_len), 2008);

  // Builds a bare header with its numbers stored lowest byte first. The checksum goes in last
  // because it covers bytes 8 to 47, which include the three lengths.
  auto header = [](uint32_t env_length, uint32_t sig_length, uint32_t comment) {
    std::vector<uint8_t> h(48, 0);
    std::memcpy(h.data(), "Tbz+", 4);
    auto put = [&](size_t off, uint32_t v) {
      for (int i = 0; i < 4; ++i) h[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(28, comment);
    put(36, env_length);
    put(40, sig_length);
    put(4, quenby::container_crc(std::span<const uint8_t>(h.data() + 8, 40)));
    return h;
  };
  auto bad = header(0, 0, 0);
  // Flips one bit of the stored checksum, so the header is well formed except for that. The detail
  // 2 belongs to this failure.
  bad[4] ^= 1;
  write_file(tmp / "badsum.cms", bad);
  EXPECT_EQ(qcGetInfoMessage(h, "badsum.cms", &env, &env_len, &sig, &sig_len), 2008);
  EXPECT_EQ(qcGetLastError(h), 2u);

  // Zero lengths are valid and give success with null pointers for both blocks.
  write_file(tmp / "none.cms", header(0, 0, 0));
  EXPECT_EQ(qcGetInfoMessage(h, "none.cms", &env, &env_len, &sig, &sig_len), 0);
  EXPECT_EQ(env, nullptr);
  EXPECT_EQ(sig, nullptr);

  // Lengths whose 32-bit sum wraps must not pass the size check.
  write_file(tmp / "wrap.cms", header(0xFFFFFFF0u, 0x20, 0));
  EXPECT_EQ(qcGetInfoMessage(h, "wrap.cms", &env, &env_len, &sig, &sig_len), 2017);

  // Both blocks at the end: envelope, 79 bytes of member header and name, signature.
  auto file = header(10, 6, 200);
  std::vector<uint8_t> comment(200, 'c');
  file.insert(file.end(), comment.begin(), comment.end());
  file.insert(file.end(), 20, 0);
  for (int i = 0; i < 10; ++i) file.push_back(static_cast<uint8_t>('E'));
  file.insert(file.end(), 79, 0);
  for (int i = 0; i < 6; ++i) file.push_back(static_cast<uint8_t>('S'));
  write_file(tmp / "full.cms", file);
  char text[QC_COMMENT_SIZE];
  ASSERT_EQ(qcGetInfoMessageEx(h, "full.cms", &env, &env_len, &sig, &sig_len, text), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(env), env_len), "EEEEEEEEEE");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sig), sig_len), "SSSSSS");
  // A comment of 200 characters is cut to 124 plus three dots, 127 in all.
  EXPECT_EQ(std::string(text), std::string(124, 'c') + "...");
  qcClose(h);
}

TEST(StoreExports, ErrorTexts) {
  char buf[512];
  // The detail passed is 0, yet the text shows 134: for this code it is taken from the code
  // itself, 1134 - 1000. The returned length includes the terminating zero.
  int32_t n = qcGetErrorString(1134, 0, buf, sizeof buf, 1);
  EXPECT_STREQ(buf, "Error of connection (ext=134 (Not connection))");
  EXPECT_EQ(n, static_cast<int32_t>(std::strlen(buf)) + 1);
  qcGetErrorString(2099, 5, buf, sizeof buf, 1);
  EXPECT_STREQ(buf, "Unknown error [2099] (ext=5 (Certificate not found in the certificate store))");
  char small[10] = "unchanged";
  // A buffer that is too small is left untouched, and the return value is still the full length,
  // so a caller can use it to size a second try.
  EXPECT_EQ(qcGetErrorString(2099, 5, small, sizeof small, 1), n = qcGetErrorString(2099, 5, buf, sizeof buf, 1));
  EXPECT_STREQ(small, "unchanged");
  qcGetErrorString(2031, 0, buf, sizeof buf, 1);
  EXPECT_EQ(std::string(buf).rfind("Repeated message (ext=0", 0), 0u);
}

// A star also crosses a backslash, and "*.*" accepts a name without a dot. An unclosed bracket is
// an ordinary character, as is "]" first or "-" last in a set. Case matters. In "abxbc" the match
// must go past the first b to reach the final c.
TEST(CarchTasks, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    int match;
  } cases[] = {
      {"*.txt", "a.txt", 1}, {"*.txt", "sub\\b.txt", 1}, {"*.txt", "a.txt.bak", 0}, {"[!a-c]x", "dx", 1},
      {"[!a-c]x", "bx", 0},  {"*", "noext", 1},           {"*.*", "noext", 1},      {"a[", "a[", 1},
      {"?", "", 0},          {"a?c", "abc", 1},           {"[]a]", "]", 1},         {"[a-]", "-", 1},
      {"A*", "a", 0},        {"*b*c", "abxbc", 1},        {"*b*c", "abxb", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quenby::wildcard_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(CarchTasks, VerifyRefusesWhatIsNotAnArchive) {
  TempDir tmp;
  // Longer than a 48-byte header, so it is refused for its content and not for its length.
  write_file(tmp / "junk.cms", pattern_bytes(300));
  // A non-null start value, so the null check below proves that the failing call cleared the
  // handle.
  CArchHandle h = reinterpret_cast<CArchHandle>(1);
  const CArchSignerInfo* signers = nullptr;
  uint32_t count = 0;
  const std::string path = (tmp / "junk.cms").string();
  // The same 8 appears as "ERROR=8:" in the confirmation text of the peer test. The finer reason,
  // 224, is read separately.
  EXPECT_EQ(quenby::carch_verify_message_local(&h, path.c_str(), "c", "CN=x", "", 0, nullptr, 0, 0, &signers, &count),
            8);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(quenby::carch_task_detail(), 224u);
  EXPECT_EQ(quenby::carch_close_if_open(nullptr), 0);
}

}  // namespace
