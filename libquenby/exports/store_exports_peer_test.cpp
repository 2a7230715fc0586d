// The store exports against build/bin/teststore: receiving with resumption
// after a cut transfer, sending into "upl", abort of a remote copy, and the
// open failures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <span>
#include <fstream>
#include <string>
#include <vector>

#include "archive/message_container.h"
#include "platform/csp_interface.h"
#include "provider/testing/test_pki.h"
#include "quenby.h"
#include "session/testing/teststore_process.h"

namespace {

namespace fs = std::filesystem;
using store_testing::kAliceDn;
using store_testing::kBobDn;
using store_testing::TestStore;

// The i / 509 term shifts the byte sequence as it goes on, because i * 13 alone repeats after 256
// bytes. Offset 4096 holds 8 where offset 0 holds 0, so a block written at the wrong place shows
// up in a comparison.
std::vector<uint8_t> pattern_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + i / 509);
  return v;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the next call looks at the file. An existing file is truncated first.
void write_file(const fs::path& p, const std::vector<uint8_t>& data) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                           static_cast<std::streamsize>(data.size()));
}

// A file that cannot be opened gives an empty vector, so comparing the result with non-empty data
// also catches a missing file.
std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Passed as the user pointer of the progress callback, so it has to outlive the handle it is
// registered on. With abort_on left null the callback only records.
struct Progress {
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  QcHandle abort_on = nullptr;
};

// The call is recorded before the abort, so the block that triggers the abort is still counted.
void on_progress(void* user, int32_t, uint32_t done, uint32_t total, const char*) {
  auto* p = static_cast<Progress*>(user);
  p->calls.emplace_back(done, total);
  if (p->abort_on) qcAbort(p->abort_on);
}

class StoreExportsPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    pki_ = store_testing::shared_pki(dir_ / "containers", &error);
    // An empty path means the containers could not be set up. The fatal assertion keeps the test
    // body from running without them.
    ASSERT_FALSE(pki_.empty()) << error;
    fs::create_directories(local_dir());
  }
  fs::path local_dir() const { return dir_ / "local"; }
  // Fills in the arguments these tests do not vary. With selector 0 the tests list and receive
  // from "dwn" and send into "upl" without calling qcChangeDir; with selector 2 a change of
  // directory is refused.
  int open(const TestStore& s, const char* container, const char* dn, int selector, QcHandle* out) {
    char banner[QC_BANNER_SIZE];
    const std::string port = std::to_string(s.port());
    return qcOpenRemote(out, s.address().c_str(), port.c_str(), container, dn, selector, 10, 60, banner, "", 0, 0,
                        0, "", 0, "", "", "");
  }

  // Must stay declared before env_, which is built from its path and has to be destroyed before
  // the directory goes away.
  testing_support::TempDir dir_;
  fs::path pki_;
  pki_testing::ProviderEnv env_{dir_.path()};
};

TEST_F(StoreExportsPeer, ReceiveResumesAfterACutTransfer) {
  TestStore server(dir_.path(), pki_);
  ASSERT_NE(server.port(), 0);
  const auto data = pattern_bytes(25000);
  fs::create_directories(server.user_folder(kBobDn, "dwn"));
  write_file(server.user_folder(kBobDn, "dwn") / "m.cms", data);
  // An earlier transfer was cut after 10000 bytes.
  write_file(local_dir() / "m.cms", std::vector<uint8_t>(data.begin(), data.begin() + 10000));

  QcHandle remote = nullptr, local = nullptr;
  ASSERT_EQ(open(server, "bob", kBobDn, 0, &remote), 0) << server.transcript();
  EXPECT_EQ(qcIsRemote(remote), 1);
  ASSERT_EQ(qcOpenLocal(&local, local_dir().c_str()), 0);
  Progress progress;
  // Registered on the local handle because that is the destination, the first handle given to
  // qcCopyMessage.
  ASSERT_EQ(qcRegCallback(local, &progress, on_progress), 0);
  const QcListEntry* list = nullptr;
  int32_t n = 0;
  ASSERT_EQ(qcList(remote, "N", &list, &n), 0);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(list[0].name, "m.cms");
  EXPECT_EQ(list[0].size, 25000u);

  const uint8_t* block = nullptr;
  int32_t len = 0;
  char text[QC_CONFIRM_TEXT_SIZE];
  const int rc = qcCopyMessage(local, "m.cms", remote, &block, &len, text);
  EXPECT_EQ(read_file(local_dir() / "m.cms"), data);
  ASSERT_FALSE(progress.calls.empty());
  // The count includes the bytes already there: 10000 plus one block of 4096 gives 14096. A
  // transfer restarted from zero would report 4096 first.
  EXPECT_EQ(progress.calls.front(), std::make_pair(14096u, 25000u));
  // The file is no archive: the check fails and its error text is what the
  // confirmation carries.
  EXPECT_EQ(std::string(text).rfind("m.cms\r\nERROR=8:", 0), 0u) << text;
  // bob signs that text and leaves it beside the message.
  EXPECT_EQ(rc, 0);
  // The return code and the detail are separate: the copy returns 0, yet the failed check still
  // leaves 301 on the local handle.
  EXPECT_EQ(qcGetLastError(local), 301u);
  // No block is handed out here, but len still carries the size of the confirmation stored on the
  // server.
  EXPECT_EQ(block, nullptr);
  const fs::path confirmation = server.user_folder(kBobDn, "dwn") / "CONFIRMATION::m.cms";
  ASSERT_TRUE(fs::exists(confirmation));
  EXPECT_EQ(static_cast<int32_t>(fs::file_size(confirmation)), len);
  bool rest = false;
  // rfind with position 0 is a starts-with test. Matching content alone would not prove
  // resumption, so the transcript must show the restart offset.
  for (const auto& l : server.transcript_lines()) rest = rest || l.rfind("> REST 10000", 0) == 0;
  EXPECT_TRUE(rest) << server.transcript();
  EXPECT_EQ(qcClose(remote), 0);
  EXPECT_EQ(qcClose(local), 0);
}

TEST_F(StoreExportsPeer, SendGoesToUplAndAbortGives2002) {
  TestStore server(dir_.path(), pki_);
  ASSERT_NE(server.port(), 0);
  const auto data = pattern_bytes(30000);
  write_file(local_dir() / "out.cms", data);
  QcHandle remote = nullptr, local = nullptr;
  ASSERT_EQ(open(server, "alice", kAliceDn, 0, &remote), 0) << server.transcript();
  ASSERT_EQ(qcOpenLocal(&local, local_dir().c_str()), 0);
  const uint8_t* block = nullptr;
  int32_t len = 0;
  char text[QC_CONFIRM_TEXT_SIZE];
  // Same call as for receiving with the handles swapped: the destination comes first, so a remote
  // first handle means sending.
  const int rc = qcCopyMessage(remote, "out.cms", local, &block, &len, text);
  EXPECT_EQ(read_file(server.user_folder(kAliceDn, "upl") / "out.cms"), data) << server.transcript();
  // The server's signed confirmation of this very message is handed out.
  EXPECT_EQ(rc, 0) << qcGetLastError(remote);
  EXPECT_EQ(qcGetLastError(remote), 0u);
  EXPECT_STREQ(text, "out.cms\r\nOK");
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(block, block + len),
            read_file(server.user_folder(kAliceDn, "upl") / "CONFIRMATION::out.cms"));

  write_file(local_dir() / "big.cms", pattern_bytes(40000));
  Progress progress;
  // The abort comes from inside the callback of the same handle that is doing the copy, after its
  // first progress report.
  progress.abort_on = remote;
  ASSERT_EQ(qcRegCallback(remote, &progress, on_progress), 0);
  EXPECT_EQ(qcCopyMessage(remote, "big.cms", local, &block, &len, text), 2002);
  // An abort is told by the return code 2002 alone; the detail stays 0.
  EXPECT_EQ(qcGetLastError(remote), 0u);
  // The abort sticks to the handle, so a later command also returns 2002. Closing it still
  // succeeds.
  EXPECT_EQ(qcChangeDir(remote, "dwn"), 2002);
  EXPECT_EQ(qcClose(remote), 0);
  EXPECT_EQ(qcClose(local), 0);
}

// The header and comment of a message on the server, read without copying
// it; the directory and proxy hosts may be left out at the open.
TEST_F(StoreExportsPeer, MessageHeaderAndCommentFromTheServer) {
  TestStore server(dir_.path(), pki_);
  ASSERT_NE(server.port(), 0);
  std::vector<uint8_t> file(48, 0);
  // Stores a 32-bit value with its lowest byte first, as the header fields are laid out.
  const auto put = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[off + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::memcpy(file.data(), "Tbz+", 4);
  put(28, 20);  // comment length
  put(36, 5);   // envelope block, the last bytes of the file
  // Has to come after the other fields, since the checksum covers bytes 8 to 47, where they lie.
  put(4, quenby::container_crc(std::span<const uint8_t>(file.data() + 8, 40)));
  const std::string comment = "twenty bytes comment";
  file.insert(file.end(), comment.begin(), comment.end());
  // Filler between comment and envelope. The file is 48 + 20 + 200 + 5 = 273 bytes, so the
  // envelope starts at 268 and can only be found by counting back from the end.
  file.insert(file.end(), 200, 0);
  for (const char c : std::string("ENVLP")) file.push_back(static_cast<uint8_t>(c));
  fs::create_directories(server.user_folder(kBobDn, "dwn"));
  write_file(server.user_folder(kBobDn, "dwn") / "m.cms", file);

  QcHandle h = nullptr;
  char banner[QC_BANNER_SIZE];
  const std::string port = std::to_string(server.port());
  ASSERT_EQ(qcOpenRemote(&h, server.address().c_str(), port.c_str(), "bob", kBobDn, 0, 10, 60, banner, nullptr, 0, 0,
                         0, nullptr, 0, nullptr, nullptr, nullptr),
            0)
      << server.transcript();
  const uint8_t* env = nullptr;
  const uint8_t* sig = nullptr;
  int32_t env_len = 0, sig_len = 0;
  char text[QC_COMMENT_SIZE];
  ASSERT_EQ(qcGetInfoMessageEx(h, "m.cms", &env, &env_len, &sig, &sig_len, text), 0) << qcGetLastError(h);
  EXPECT_EQ(std::string(text), comment);
  ASSERT_EQ(env_len, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(env), 5), "ENVLP");
  // The signature length at offset 40 was left zero, which gives a null pointer instead of an
  // empty block.
  EXPECT_EQ(sig, nullptr);
  ASSERT_EQ(qcGetInfoMessage(h, "m.cms", &env, &env_len, &sig, &sig_len), 0) << qcGetLastError(h);
  EXPECT_EQ(env_len, 5);
  bool asked48 = false;
  // A request for just the 48 header bytes shows that the message was read in parts and not
  // fetched whole.
  for (const auto& l : server.transcript_lines()) asked48 = asked48 || l.rfind("> SEND 48", 0) == 0;
  EXPECT_TRUE(asked48) << server.transcript();
  EXPECT_EQ(qcClose(h), 0);
}

TEST_F(StoreExportsPeer, RefusedUserAndDirectoryRules) {
  {
    // The script line makes the server answer the user command with 138. The inner scope ends this
    // server before the second one starts.
    TestStore server(dir_.path(), pki_, "user 138\n");
    ASSERT_NE(server.port(), 0);
    QcHandle h = nullptr;
    // The reply code is added to 1000, giving 1138. No handle comes back, so the plain 138 is read
    // through a null handle below.
    EXPECT_EQ(open(server, "alice", kAliceDn, 0, &h), 1138);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(qcGetLastError(nullptr), 138u);
  }
  TestStore server(dir_ / "second", pki_);
  ASSERT_NE(server.port(), 0);
  QcHandle h = nullptr;
  ASSERT_EQ(open(server, "alice", kAliceDn, 2, &h), 0) << server.transcript();
  EXPECT_EQ(qcChangeDir(h, "upl"), 2001);
  // The same parameter with an existing folder is accepted on a local handle in the local store
  // tests; on this remote one it is refused.
  EXPECT_EQ(qcSetParam(h, 14, "/tmp", 10, 0), 2028);
  EXPECT_EQ(qcClose(h), 0);
}

}  // namespace
