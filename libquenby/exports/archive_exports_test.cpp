// The CArch exports through the built library, loaded as the client loads
// it: plain archives end to end, the argument and mode checks, the error
// texts, and nothing left on disk by a failure.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "exports/testing/library_api.h"
#include "platform/modules.h"
#include "platform/testing/test_support.h"
#include "quenby.h"

namespace fs = std::filesystem;

namespace {

using exports_testing::Api;

class ArchiveExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path so = platform::module_path("lib\\libquenby.dll");
    handle_ = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  Api api{handle_};
  BIND(CArchCreate);
  BIND(CArchOpen);
  BIND(CArchClose);
  BIND(CArchSetParam);
  BIND(CArchInitCrypt);
  BIND(CArchAddRecipient);
  BIND(CArchSetRecipients);
  BIND(CArchEndRecipient);
  BIND(CArchAddMemFile);
  BIND(CArchAddListFile);
  BIND(CArchListDir);
  BIND(CArchSetPriority);
  BIND(CArchGetReferens);
  BIND(CArchGetMainInfo);
  BIND(CArchGetComment);
  BIND(CArchListArchFile);
  BIND(CArchExtrMemFile);
  BIND(CArchExtrListFile);
  BIND(CArchGetEnvelopSN);
  BIND(CArchGetSignInfoEx);
  BIND(CArchLastError);
  BIND(CArchGetErrorString);

  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  // A plain archive with one folder and two files.
  void make_plain(const std::string& name, int priority = 0) {
    CArchHandle h = nullptr;
    ASSERT_EQ(CArchCreate(&h, 0, path(name).c_str(), reinterpret_cast<const uint8_t*>("note"), 4), 0);
    CArchFileEntry dir{0, "docs", 0, 0, 0x41ED, 0, 0, 0};
    ASSERT_EQ(CArchAddMemFile(h, &dir, nullptr), 0);
    const std::string a = "first file", b(50000, 'z');
    CArchFileEntry fa{1, "docs\\a.txt", uint32_t(a.size()), uint32_t(a.size()), 0x81A4, 1000, 1000, 0};
    CArchFileEntry fb{1, "b.bin", uint32_t(b.size()), uint32_t(b.size()), 0x81A4, 1000, 1000, 0};
    ASSERT_EQ(CArchAddMemFile(h, &fa, reinterpret_cast<const uint8_t*>(a.data())), 0);
    ASSERT_EQ(CArchAddMemFile(h, &fb, reinterpret_cast<const uint8_t*>(b.data())), 0);
    if (priority) {
      ASSERT_EQ(CArchSetPriority(h, priority), 0);
    }
    char ref[CARCH_REFERENCE_SIZE] = {};
    ASSERT_EQ(CArchGetReferens(h, ref), 0);
    reference_ = ref;
    ASSERT_EQ(CArchClose(h), 0);
  }

  size_t files_in_dir() const {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_.path())) ++n;
    return n;
  }

  static void* handle_;
  testing_support::TempDir dir_;
  std::string reference_;
};
void* ArchiveExports::handle_ = nullptr;

TEST_F(ArchiveExports, PlainArchiveRoundTrip) {
  make_plain("plain.tbz");
  CArchHandle h = nullptr;
  uint32_t flags = 99;
  ASSERT_EQ(CArchOpen(&h, &flags, path("plain.tbz").c_str()), 0);
  EXPECT_EQ(flags, 0u);
  CArchMainInfo info{};
  ASSERT_EQ(CArchGetMainInfo(h, &info), 0);
  EXPECT_EQ(info.priority, 3);  // never set
  EXPECT_EQ(info.dir_count, 1u);
  EXPECT_EQ(info.comment_length, 4u);
  const char* comment = nullptr;
  uint32_t comment_length = 0;
  ASSERT_EQ(CArchGetComment(h, &comment, &comment_length), 0);
  EXPECT_EQ(std::string(comment, comment_length), "note");

  const CArchFileEntry* list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(CArchListArchFile(h, &list, &count), 0);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(list[1].name, "docs\\a.txt");
  std::vector<uint8_t> data(list[2].size);
  ASSERT_EQ(CArchExtrMemFile(h, &list[2], data.data()), 0);
  EXPECT_EQ(std::string(data.begin(), data.end()), std::string(50000, 'z'));
  const fs::path out = dir_.path() / "out";
  fs::create_directory(out);
  ASSERT_EQ(CArchExtrListFile(h, &list[1], out.c_str(), 1), 0);
  EXPECT_EQ(testing_support::read_file(out / "docs" / "a.txt"), "first file");
  // The same member again: the reader never replaces a file.
  EXPECT_EQ(CArchExtrListFile(h, &list[1], out.c_str(), 1), 10);
  EXPECT_EQ(CArchLastError(h), 241u);

  char ref[CARCH_REFERENCE_SIZE] = {};
  ASSERT_EQ(CArchGetReferens(h, ref), 0);
  EXPECT_EQ(ref, reference_);
  const CArchSignerInfo* signers = nullptr;
  EXPECT_EQ(CArchGetSignInfoEx(h, &signers, &count), 3);  // not signed
  uint8_t sn[CARCH_SERIAL_MAX];
  uint32_t sn_length = 0;
  EXPECT_EQ(CArchGetEnvelopSN(h, -1, sn, &sn_length), 2);
  EXPECT_EQ(CArchSetPriority(h, 2), 1);       // create mode only
  EXPECT_EQ(CArchAddRecipient(h, "CN=x"), 1);  // create mode only
  ASSERT_EQ(CArchClose(h), 0);
  EXPECT_EQ(CArchClose(h), 1);
  EXPECT_EQ(CArchGetMainInfo(h, &info), 1);
}

TEST_F(ArchiveExports, ArgumentAndModeChecks) {
  CArchHandle h = nullptr;
  const std::string p255 = path(std::string(255 - path("").size(), 'p'));
  const std::string p256 = p255 + "q";
  struct Case {
    int32_t flags;
    std::string path;
    int32_t result;
  } cases[] = {{256, path("a"), 2}, {-1, path("a"), 2}, {0, "", 2}, {0, p256, 2}, {0, p255, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path.size());
    EXPECT_EQ(CArchCreate(&h, k.flags, k.path.c_str(), nullptr, 0), k.result);
    if (k.result == 0) {
      EXPECT_EQ(CArchClose(h), 0);
    }
  }
  EXPECT_EQ(CArchCreate(nullptr, 0, path("a").c_str(), nullptr, 0), 1);
  EXPECT_EQ(CArchCreate(&h, 0, (path("no-such-folder") + "/a").c_str(), nullptr, 0), 4);
  EXPECT_NE(CArchLastError(nullptr), 0u);

  ASSERT_EQ(CArchCreate(&h, 0, path("b").c_str(), nullptr, 0), 0);
  uint32_t word = 0;
  EXPECT_EQ(CArchInitCrypt(h, "alice", "CN=alice"), 3);  // flags 0
  EXPECT_EQ(CArchLastError(h), 0u);
  EXPECT_EQ(CArchSetParam(h, 5, &word, 4, nullptr), 0);
  EXPECT_EQ(CArchSetParam(h, 13, &word, 4, nullptr), 2);
  EXPECT_EQ(CArchSetParam(h, 99, &word, 4, nullptr), 2);
  for (int id : {1, 3, 5, 11}) EXPECT_EQ(CArchSetParam(h, id, nullptr, 4, nullptr), 2) << id;
  // A store session is taken only as a live store handle.
  EXPECT_EQ(CArchSetParam(h, 14, &word, 4, nullptr), 2);
  CArchFileEntry bad{2, "x", 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(CArchAddListFile(h, &bad), 2);
  EXPECT_EQ(CArchAddListFile(h, nullptr), 2);
  std::string long_name(256, 'n');
  CArchFileEntry too_long{1, long_name.c_str(), 0, 0, 0x81A4, 0, 0, 0};
  EXPECT_EQ(CArchAddMemFile(h, &too_long, reinterpret_cast<const uint8_t*>("")), 2);
  EXPECT_EQ(CArchListDir(h, std::string(260, 'd').c_str(), 0, nullptr, nullptr), 2);
  EXPECT_EQ(CArchGetReferens(h, nullptr), 2);
  EXPECT_EQ(CArchClose(h), 0);

  // An enveloped or signed archive takes no file before its key container.
  ASSERT_EQ(CArchCreate(&h, 3, path("c").c_str(), nullptr, 0), 0);
  CArchFileEntry f{1, "f", 1, 1, 0x81A4, 0, 0, 0};
  EXPECT_EQ(CArchAddMemFile(h, &f, reinterpret_cast<const uint8_t*>("x")), 13);
  EXPECT_EQ(CArchInitCrypt(h, "alice", "ab"), 2);  // own name too short
  EXPECT_EQ(CArchInitCrypt(h, "alice", std::string(4097, 'a').c_str()), 2);
  // Recipients need the own certificate from the key container; the failed
  // list is not kept for a later end of the list.
  const char* names[] = {"CN=bob;O=Test;C=RU"};
  EXPECT_EQ(CArchSetRecipients(h, names, 1), 14);
  EXPECT_EQ(CArchEndRecipient(h), 2);
  // Without recipients the archive is refused at close and nothing stays.
  EXPECT_EQ(CArchClose(h), 4);
  EXPECT_EQ(CArchClose(h), 1);
  EXPECT_FALSE(fs::exists(path("c")));
  // A signed archive without key container has no digest to sign: 12, with
  // the failed step (11) as the library-wide detail, and nothing stays.
  ASSERT_EQ(CArchCreate(&h, 2, path("d").c_str(), nullptr, 0), 0);
  CArchFileEntry folder{0, "docs", 0, 0, 0x41ED, 0, 0, 0};
  EXPECT_EQ(CArchAddMemFile(h, &folder, nullptr), 0);
  EXPECT_EQ(CArchClose(h), 12);
  EXPECT_EQ(CArchLastError(nullptr), 11u);
  EXPECT_FALSE(fs::exists(path("d")));
  EXPECT_EQ(files_in_dir(), 2u);  // the 255-character one and "b"
}

TEST_F(ArchiveExports, OpenFailures) {
  CArchHandle h = nullptr;
  uint32_t flags = 0;
  testing_support::write_file(dir_.path() / "junk", "Tbz-not an archive at all, not at all, not at all");
  EXPECT_EQ(CArchOpen(&h, &flags, path("junk").c_str()), 8);
  EXPECT_EQ(CArchLastError(nullptr), 224u);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(CArchOpen(&h, nullptr, path("junk").c_str()), 2);
  EXPECT_EQ(CArchOpen(nullptr, &flags, path("junk").c_str()), 1);

  make_plain("p.tbz", 5);
  // The first 20 bytes of a good archive: the header read falls short.
  testing_support::write_file(dir_.path() / "cut", testing_support::read_file(dir_.path() / "p.tbz").substr(0, 20));
  EXPECT_EQ(CArchOpen(&h, &flags, path("cut").c_str()), 8);
  EXPECT_EQ(CArchLastError(nullptr), 124u);
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(CArchOpen(&h, &flags, path("p.tbz").c_str()), 0);
  CArchMainInfo info{};
  ASSERT_EQ(CArchGetMainInfo(h, &info), 0);
  EXPECT_EQ(info.priority, 5);
  ASSERT_EQ(CArchClose(h), 0);
  // A handle closed is unknown: the library-wide value answers for it.
  EXPECT_EQ(CArchLastError(h), CArchLastError(nullptr));
}

TEST_F(ArchiveExports, ErrorStrings) {
  char buffer[256];
  const std::string hash = "Hash(CRC) error (ext=234 (Error CRC of FILE))";
  EXPECT_EQ(CArchGetErrorString(11, 234, buffer, sizeof buffer, 1), int32_t(hash.size() + 1));
  EXPECT_EQ(buffer, hash);
  ASSERT_GT(CArchGetErrorString(19, 234, buffer, sizeof buffer, 1), 0);
  EXPECT_EQ(std::string(buffer).rfind("Unknown error [19] (ext=", 0), 0u);
  EXPECT_EQ(std::string(buffer).substr(std::strlen(buffer) - 2), "))");
  // Too small: the buffer stays as it was, the result says what is needed.
  std::memset(buffer, 'k', sizeof buffer);
  EXPECT_EQ(CArchGetErrorString(11, 234, buffer, uint32_t(hash.size()), 1), int32_t(hash.size() + 1));
  EXPECT_EQ(buffer[0], 'k');
  EXPECT_EQ(CArchGetErrorString(0, 0, nullptr, 0, 0), CArchGetErrorString(0, 0, buffer, sizeof buffer, 0));
  CArchGetErrorString(0, 0, buffer, sizeof buffer, 0);
  EXPECT_EQ(std::string(buffer).rfind("\xC2\xF1\xB8 \xCE\xCA", 0), 0u);  // Russian "all OK"
}

}  // namespace
