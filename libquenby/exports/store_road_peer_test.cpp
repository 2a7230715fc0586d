// The main road between alice and bob through build/bin/teststore, on the
// built library loaded as the client loads it: alice packs a message for bob
// and sends it, checking the server's signed confirmation; bob lists his
// inbox, receives and checks the message and leaves his own signed
// confirmation on the server; the confirmation is checked on its own and the
// message deleted.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exports/testing/library_api.h"
#include "net/testing/loopback_server.h"
#include "platform/csp_interface.h"
#include "platform/modules.h"
#include "provider/testing/test_pki.h"
#include "quenby.h"
#include "session/testing/teststore_process.h"

namespace {

namespace fs = std::filesystem;
using store_testing::kAliceDn;
using store_testing::kBobDn;
using store_testing::TestStore;

using exports_testing::Api;

class StoreRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path so = platform::module_path("lib\\libquenby.dll");
    handle_ = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void SetUp() override {
    std::string error;
    pki_ = store_testing::shared_pki(dir_ / "containers", &error);
    ASSERT_FALSE(pki_.empty()) << error;
    party_ = store_testing::store_server_party(pki_);
    ASSERT_FALSE(party_.container.empty());
    for (const char* d : {"alice", "bob", "plain"}) fs::create_directories(dir_ / d);
    int32_t ext = 0;
    ASSERT_EQ(SetVerify("alice", nullptr, 0, 0, &ext), 0) << ext;
  }

  int open(const TestStore& s, const char* container, const char* dn, QcHandle* out, std::string* banner = nullptr) {
    char text[QC_BANNER_SIZE] = {};
    const std::string port = std::to_string(s.port());
    const int rc = qcOpenRemote(out, s.address().c_str(), port.c_str(), container, dn, 0, 10, 60, text, "", 0, 0, 0,
                                "", 0, "", "", "");
    if (banner) *banner = text;
    return rc;
  }

  // alice packs `body` as one file of a signed message enveloped for bob
  // and herself, in her local folder under `name`.
  int pack(const std::string& name, const std::string& body) {
    testing_support::write_file(dir_ / "plain" / "letter.txt", body);
    CArchHandle h = nullptr;
    const std::string path = (dir_ / "alice" / name).string();
    if (int rc = CArchCreate(&h, 3, path.c_str(), nullptr, 0)) return 100 + rc;
    const std::string bob = testing_support::read_file(pki_ / "bob-exch.der");
    EXPECT_EQ(CArchAddCertificate(h, reinterpret_cast<const uint8_t*>(bob.data()), uint32_t(bob.size())), 0);
    EXPECT_EQ(CArchInitCrypt(h, "alice", kAliceDn), 0) << CArchLastError(h);
    const char* names[] = {kBobDn, kAliceDn};
    EXPECT_EQ(CArchSetRecipients(h, names, 2), 0) << CArchLastError(h);
    const CArchFileEntry* list = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(CArchListDir(h, (dir_ / "plain").c_str(), 0, &list, &count), 0);
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(CArchAddListFile(h, &list[i]), 0) << list[i].name;
    return CArchClose(h);
  }

  testing_support::TempDir dir_;
  fs::path pki_;
  store_testing::Party party_;
  pki_testing::ProviderEnv env_{dir_.path()};

  static inline void* handle_ = nullptr;
  Api api{handle_};
  BIND(SetVerify);
  BIND(CArchCreate);
  BIND(CArchClose);
  BIND(CArchOpen);
  BIND(CArchSetParam);
  BIND(CArchInitCrypt);
  BIND(CArchSetRecipients);
  BIND(CArchAddCertificate);
  BIND(CArchListDir);
  BIND(CArchAddListFile);
  BIND(CArchLastError);
  BIND(qcOpenRemote);
  BIND(qcOpenLocal);
  BIND(qcClose);
  BIND(qcList);
  BIND(qcCopyMessage);
  BIND(qcDelMessage);
  BIND(qcCheckConfirm);
  BIND(qcGetLastError);
  BIND(qcSetParam);
};

TEST_F(StoreRoad, AliceSendsBobReceivesConfirmsAndDeletes) {
  TestStore server(dir_.path(), pki_, {}, "127.0.0.1", 30, party_.container);
  ASSERT_NE(server.port(), 0);
  ASSERT_EQ(pack("letter.cms", "Dear Bob,\r\nthe figures are attached.\r\n"), 0) << CArchLastError(nullptr);
  const std::string message = testing_support::read_file(dir_ / "alice" / "letter.cms");

  // alice sends: the server routes the message and signs its confirmation.
  QcHandle alice = nullptr, alice_local = nullptr;
  std::string banner;
  ASSERT_EQ(open(server, "alice", kAliceDn, &alice, &banner), 0) << server.transcript();
  EXPECT_EQ(banner, party_.dn);
  ASSERT_EQ(qcOpenLocal(&alice_local, (dir_ / "alice").c_str()), 0);
  const uint8_t* block = nullptr;
  int32_t length = 0;
  char text[QC_CONFIRM_TEXT_SIZE];
  ASSERT_EQ(qcCopyMessage(alice, "letter.cms", alice_local, &block, &length, text), 0)
      << qcGetLastError(alice) << "\n" << server.transcript();
  EXPECT_EQ(qcGetLastError(alice), 0u);
  EXPECT_STREQ(text, "letter.cms\r\nOK");
  ASSERT_NE(block, nullptr);
  ASSERT_GT(length, 0);
  const std::vector<uint8_t> server_confirmation(block, block + length);
  EXPECT_EQ(qcClose(alice), 0);
  EXPECT_EQ(qcClose(alice_local), 0);
  const fs::path inbox = server.user_folder(kBobDn, "dwn");
  ASSERT_EQ(testing_support::read_file(inbox / "letter.cms"), message);

  // bob lists his inbox and receives the message.
  QcHandle bob = nullptr, bob_local = nullptr;
  ASSERT_EQ(open(server, "bob", kBobDn, &bob), 0) << server.transcript();
  ASSERT_EQ(qcOpenLocal(&bob_local, (dir_ / "bob").c_str()), 0);
  const QcListEntry* list = nullptr;
  int32_t count = 0;
  ASSERT_EQ(qcList(bob, "N", &list, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(list[0].name, "letter.cms");
  EXPECT_EQ(list[0].size, message.size());
  ASSERT_EQ(qcCopyMessage(bob_local, "letter.cms", bob, &block, &length, text), 0)
      << qcGetLastError(bob_local) << "\n" << server.transcript();
  EXPECT_EQ(qcGetLastError(bob_local), 0u) << text;
  EXPECT_STREQ(text, "letter.cms\r\nOK");
  EXPECT_EQ(block, nullptr);  // bob's own block stays with the server
  EXPECT_GT(length, 0);
  EXPECT_EQ(testing_support::read_file(dir_ / "bob" / "letter.cms"), message);

  // Signers' certificates as earlier look-ups leave them in the process's
  // cache (there is no directory here).
  {
    CArchHandle h = nullptr;
    uint32_t flags = 0;
    ASSERT_EQ(CArchOpen(&h, &flags, (dir_ / "bob" / "letter.cms").c_str()), 0);
    for (const std::string party : {"bob", "alice", party_.container.c_str()}) {
      const std::string sig = testing_support::read_file(pki_ / (party + "-sig.der"));
      EXPECT_EQ(CArchSetParam(h, 15, sig.data(), uint32_t(sig.size()), nullptr), 0) << party;
    }
    EXPECT_EQ(CArchClose(h), 0);
  }
  // bob's confirmation beside the message, checked on its own; it is no
  // confirmation by the server, nor is the server's one by bob.
  const std::string mine = testing_support::read_file(inbox / "CONFIRMATION::letter.cms");
  ASSERT_EQ(mine.size(), static_cast<size_t>(length));
  const CmsSignInfo* info = nullptr;
  ASSERT_EQ(qcCheckConfirm(kBobDn, reinterpret_cast<const uint8_t*>(mine.data()), int32_t(mine.size()), &info), 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->content), size_t(info->content_length)),
            "letter.cms\r\nOK");
  EXPECT_EQ(qcCheckConfirm(party_.dn.c_str(), reinterpret_cast<const uint8_t*>(mine.data()), int32_t(mine.size()),
                           &info),
            7);
  EXPECT_EQ(qcCheckConfirm(kBobDn, server_confirmation.data(), int32_t(server_confirmation.size()), &info), 7);
  EXPECT_EQ(qcCheckConfirm(party_.dn.c_str(), server_confirmation.data(), int32_t(server_confirmation.size()), &info),
            0);

  // bob deletes it: gone from the server, with his signed deletion note.
  EXPECT_EQ(qcDelMessage(bob, "letter.cms"), 0) << qcGetLastError(bob) << "\n" << server.transcript();
  EXPECT_FALSE(fs::exists(inbox / "letter.cms"));
  const std::string deleted = testing_support::read_file(inbox / "CONFIRMATION::letter.cms");
  ASSERT_EQ(qcCheckConfirm(kBobDn, reinterpret_cast<const uint8_t*>(deleted.data()), int32_t(deleted.size()), &info),
            0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->content), size_t(info->content_length)),
            "letter.cms\r\nDELETE");
  EXPECT_EQ(qcClose(bob), 0);
  EXPECT_EQ(qcClose(bob_local), 0);
}

// Sending: a deferred check and confirmations that must not count.
TEST_F(StoreRoad, SendRefusals) {
  ASSERT_EQ(pack("letter.cms", "text"), 0) << CArchLastError(nullptr);
  struct Case {
    const char* name;
    const char* script;
    int result;
    uint32_t detail;
  } cases[] = {
      {"check deferred", "defer\n", 2030, 132},
      {"signed by another", "confirm-signer bob\n", 2014, 7},
      {"confirms another message", "confirm-name other.cms\n", 2014, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir work;
    TestStore server(work.path(), pki_, c.script, "127.0.0.1", 30, party_.container);
    ASSERT_NE(server.port(), 0);
    QcHandle alice = nullptr, local = nullptr;
    ASSERT_EQ(open(server, "alice", kAliceDn, &alice), 0) << server.transcript();
    ASSERT_EQ(qcOpenLocal(&local, (dir_ / "alice").c_str()), 0);
    const uint8_t* block = reinterpret_cast<const uint8_t*>(1);
    int32_t length = 5;
    char text[QC_CONFIRM_TEXT_SIZE] = "stale";
    EXPECT_EQ(qcCopyMessage(alice, "letter.cms", local, &block, &length, text), c.result) << server.transcript();
    EXPECT_EQ(qcGetLastError(alice), c.detail);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(qcClose(alice), 0);
    EXPECT_EQ(qcClose(local), 0);
  }
}

// Receiving: a message seen again within the backup retention is a repeat
// (2031).
TEST_F(StoreRoad, ReceiveRepeatWithinRetention) {
  TestStore server(dir_.path(), pki_, {}, "127.0.0.1", 30, party_.container);
  ASSERT_NE(server.port(), 0);
  ASSERT_EQ(pack("letter.cms", "text"), 0) << CArchLastError(nullptr);
  const fs::path inbox = server.user_folder(kBobDn, "dwn");
  fs::create_directories(inbox);
  fs::copy_file(dir_ / "alice" / "letter.cms", inbox / "letter.cms");
  QcHandle bob = nullptr, local = nullptr;
  ASSERT_EQ(open(server, "bob", kBobDn, &bob), 0) << server.transcript();
  ASSERT_EQ(qcOpenLocal(&local, (dir_ / "bob").c_str()), 0);
  fs::create_directories(dir_ / "backup");
  const std::string backup = (dir_ / "backup").string();
  ASSERT_EQ(qcSetParam(local, 14, backup.c_str(), 3600, 0), 0);
  const uint8_t* block = nullptr;
  int32_t length = 0;
  char text[QC_CONFIRM_TEXT_SIZE];
  ASSERT_EQ(qcCopyMessage(local, "letter.cms", bob, &block, &length, text), 0) << qcGetLastError(local);
  EXPECT_TRUE(fs::exists(dir_ / "backup" / "letter.cms"));
  EXPECT_TRUE(fs::exists(dir_ / "bob" / "letter.cms"));
  // The same message again: a repeat, moved into the backup folder.
  fs::remove(dir_ / "bob" / "letter.cms");
  fs::remove(inbox / "CONFIRMATION::letter.cms");
  EXPECT_EQ(qcCopyMessage(local, "letter.cms", bob, &block, &length, text), 2031) << qcGetLastError(local);
  EXPECT_FALSE(fs::exists(dir_ / "bob" / "letter.cms"));

  EXPECT_EQ(qcClose(bob), 0);
  EXPECT_EQ(qcClose(local), 0);
}

// Receiving a message whose signer's certificate neither the directory nor
// the server can give: no check is possible (2027, detail 2), nothing is
// confirmed, and the message can be fetched again later.
TEST_F(StoreRoad, ReceiveWithoutSignerCertificateIsLeftUnconfirmed) {
  const fs::path certs = dir_ / "server-certs";
  fs::create_directories(certs);
  for (const auto& e : fs::directory_iterator(pki_))
    if (e.path().extension() == ".der" && e.path().filename() != "alice-sig.der")
      fs::copy_file(e.path(), certs / e.path().filename());
  TestStore server(dir_.path(), certs, {}, "127.0.0.1", 30, party_.container);
  ASSERT_NE(server.port(), 0);
  ASSERT_EQ(pack("letter.cms", "text"), 0) << CArchLastError(nullptr);
  const fs::path inbox = server.user_folder(kBobDn, "dwn");
  fs::create_directories(inbox);
  fs::copy_file(dir_ / "alice" / "letter.cms", inbox / "letter.cms");
  QcHandle bob = nullptr, local = nullptr;
  ASSERT_EQ(open(server, "bob", kBobDn, &bob), 0) << server.transcript();
  ASSERT_EQ(qcOpenLocal(&local, (dir_ / "bob").c_str()), 0);
  const uint8_t* block = nullptr;
  int32_t length = 0;
  char text[QC_CONFIRM_TEXT_SIZE];
  EXPECT_EQ(qcCopyMessage(local, "letter.cms", bob, &block, &length, text), 2027) << text;
  EXPECT_EQ(qcGetLastError(local), 2u);
  EXPECT_EQ(length, 0);
  EXPECT_FALSE(fs::exists(inbox / "CONFIRMATION::letter.cms"));
  EXPECT_TRUE(fs::exists(inbox / "letter.cms"));
  EXPECT_EQ(qcClose(bob), 0);
  EXPECT_EQ(qcClose(local), 0);
}

// The directory settings of a remote handle reach its session: the server's
// confirmation of a send is checked with a certificate the session first
// asks that directory for (it answers nothing; the store then gives it).
TEST_F(StoreRoad, DirectorySettingsReachTheSession) {
  TestStore server(dir_.path(), pki_, {}, "127.0.0.1", 30, party_.container);
  ASSERT_NE(server.port(), 0);
  ASSERT_EQ(pack("letter.cms", "text"), 0) << CArchLastError(nullptr);
  QcHandle alice = nullptr, local = nullptr;
  ASSERT_EQ(open(server, "alice", kAliceDn, &alice), 0) << server.transcript();
  ASSERT_EQ(qcOpenLocal(&local, (dir_ / "alice").c_str()), 0);
  std::string asked;
  {
    net_testing::LoopbackServer directory([&](int s) {
      char buffer[512];
      const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
      if (n > 0) asked.assign(buffer, size_t(n));
    });
    const std::string url = "ldap://127.0.0.1:" + std::to_string(directory.port());
    const uint32_t timeout = 5;
    ASSERT_EQ(qcSetParam(alice, 1, url.c_str(), int32_t(url.size()), 0), 0);
    ASSERT_EQ(qcSetParam(alice, 12, &timeout, 4, 0), 0);
    const uint8_t* block = nullptr;
    int32_t length = 0;
    char text[QC_CONFIRM_TEXT_SIZE];
    EXPECT_EQ(qcCopyMessage(alice, "letter.cms", local, &block, &length, text), 0) << qcGetLastError(alice);
    EXPECT_STREQ(text, "letter.cms\r\nOK");
  }
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(uint8_t(asked[0]), 0x30);  // an LDAP message
  // A proxy the session cannot use is refused; a local handle keeps it.
  EXPECT_EQ(qcSetParam(alice, 2, "nonsense://", 11, 0), 2028);
  EXPECT_EQ(qcSetParam(local, 2, "nonsense://", 11, 0), 0);
  EXPECT_EQ(qcClose(alice), 0);
  EXPECT_EQ(qcClose(local), 0);
}

// The directory host and port given at the open reach the session the same
// way.
TEST_F(StoreRoad, DirectoryGivenAtOpenReachesTheSession) {
  TestStore server(dir_.path(), pki_, {}, "127.0.0.1", 30, party_.container);
  ASSERT_NE(server.port(), 0);
  ASSERT_EQ(pack("letter.cms", "text"), 0) << CArchLastError(nullptr);
  std::string asked;
  {
    net_testing::LoopbackServer directory([&](int s) {
      char buffer[512];
      const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
      if (n > 0) asked.assign(buffer, size_t(n));
    });
    QcHandle alice = nullptr, local = nullptr;
    char banner[QC_BANNER_SIZE] = {};
    const std::string port = std::to_string(server.port());
    ASSERT_EQ(qcOpenRemote(&alice, server.address().c_str(), port.c_str(), "alice", kAliceDn, 0, 10, 60, banner,
                           "127.0.0.1", int32_t(directory.port()), 3600, 0, "", 0, "", "", ""),
              0)
        << server.transcript();
    ASSERT_EQ(qcOpenLocal(&local, (dir_ / "alice").c_str()), 0);
    const uint32_t timeout = 5;
    ASSERT_EQ(qcSetParam(alice, 12, &timeout, 4, 0), 0);
    const uint8_t* block = nullptr;
    int32_t length = 0;
    char text[QC_CONFIRM_TEXT_SIZE];
    EXPECT_EQ(qcCopyMessage(alice, "letter.cms", local, &block, &length, text), 0) << qcGetLastError(alice);
    EXPECT_STREQ(text, "letter.cms\r\nOK");
    EXPECT_EQ(qcClose(alice), 0);
    EXPECT_EQ(qcClose(local), 0);
  }
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(uint8_t(asked[0]), 0x30);  // an LDAP message
}

}  // namespace
