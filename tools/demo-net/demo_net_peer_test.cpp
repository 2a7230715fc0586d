// The demonstration network with the client's own settings object and
// gateway: each user's account is read as the client reads it at start
// (registry values, then the account's section of data\uz.ini); alice's
// account builds a package to bob from the directory's certificates and
// sends it under the organisation address, bob's account connects there,
// lists his inbox, receives the package and opens it.
#include <gtest/gtest.h>

#include <iostream>

#include "foundation/dn_helpers.h"
#include "foundation/settings.h"
#include "gateway/carch.h"
#include "gateway/testing/recording_ui.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "rules/address_book.h"
#include "tools/demo-net/testing/demo_account.h"

namespace {

namespace fs = std::filesystem;
using demo_net_testing::Account;

class DemoNetPeer : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << net_.output() << "\n";
      for (const auto& l : log_.lines) std::cerr << l.level << " " << l.text << "\n";
      for (const char* f : {"logs/teststore.log", "logs/slapd.log", "logs/store-transcript.txt"})
        if (fs::exists(net_.base() / f)) std::cerr << f << ":\n" << testing_support::read_file(net_.base() / f);
    }
  }

  testing_support::TempDir dir_;
  demo_net_testing::DemoNetwork net_{dir_ / "net", 120};
  RecordingUi ui_;
  RecordedLog log_;
};

TEST_F(DemoNetPeer, AliceSendsToBobThroughTheNetworkWithTheirOwnAccounts) {
  ASSERT_TRUE(net_.ok()) << net_.output();
  const std::string org = net_.network("DEMO_ORG_ADDRESS");
  ASSERT_EQ(org, "Test Network.RU");
  const std::string body(50000, 'q');
  // Named locks of the users and of the store stay inside the run folder.
  for (const char* user : {"alice", "bob"}) {
    const fs::path locks = net_.user(user).at("PELMORA_LOCK_DIR");
    EXPECT_EQ(locks.string().rfind(net_.base().string(), 0), 0u) << locks;
    EXPECT_TRUE(fs::is_directory(locks)) << locks;
  }
  EXPECT_TRUE(fs::is_directory(net_.base() / "store" / "locks"));

  {
    Account alice(net_, "alice");
    // The registry holds the account the settings dialog would have left.
    EXPECT_EQ(alice.reg().LastClientUZ, "alice");
    EXPECT_EQ(alice.reg().LastClientCont, "alice");
    EXPECT_EQ(alice.reg().LastSPort, std::stoi(net_.network("DEMO_STORE_PORT")));
    EXPECT_EQ(alice.reg().SSPort, std::stoi(net_.network("DEMO_DIRECTORY_PORT")));
    EXPECT_EQ(alice.reg().SSAdress, "127.0.0.1");
    EXPECT_EQ(alice.settings.LastClientDN, alice.reg().LastClientDN);
    EXPECT_EQ(alice.settings.LastClientCont, "alice");
    EXPECT_EQ(alice.settings.LastSPort, alice.reg().LastSPort);
    // Her own data folder, below her own application folder.
    EXPECT_EQ(alice.work(), fs::path(net_.user("alice").at("PELMORA_APP_DIR")) / "");
    std::string address;
    ASSERT_EQ(DNToOrgAddress(alice.reg().LastClientDN, address), 0);
    EXPECT_EQ(address, org);

    auto gateway = MakeGateway(alice.library(), &ui_, &alice.settings);
    TCArch& arch = *gateway;
    ASSERT_TRUE(arch.Bound()) << arch.BindError();
    // The CRL named by the account comes from the directory.
    arch.SetVerify();
    EXPECT_EQ(arch.LastResult, 0);
    EXPECT_EQ(arch.ChkVerify(), 1);
    EXPECT_EQ(pki_testing::file_bytes(alice.work() / "data" / "current.crl"),
              pki_testing::file_bytes(fs::path(net_.network("DEMO_PKI")) / "crl.der"));

    // A package to bob: his certificate is found in the directory.
    const fs::path outbox = dir_ / "alice-out";
    fs::create_directories(outbox);
    testing_support::write_file(dir_ / "letter.txt", body);
    const std::string bob_dn = "C=RU;O=Test Network;CN=Борис Петров";
    ASSERT_EQ(arch.Create((outbox / "letter.cms").string(), "Тема", 0, 4), 0);
    ASSERT_EQ(arch.SetStore(alice.settings.SSAdress, alice.settings.SSPort, alice.settings.SSTime), 0);
    ASSERT_EQ(arch.InitCrypt(alice.settings.LastClientCont, alice.settings.LastClientDN), 0);
    std::vector<std::string> names = {bob_dn};
    std::string error_text;
    ASSERT_EQ(arch.SetRecipients(names, error_text), 0) << error_text;
    EXPECT_EQ(names, std::vector<std::string>{bob_dn});
    ASSERT_EQ(arch.AttachFiles({dir_.path().string() + "\\letter.txt"}), 0);
    ASSERT_EQ(arch.Close(), 0);

    // Sent under the organisation address, which the hosts file names.
    char banner[QC_BANNER_SIZE] = {};
    ASSERT_EQ(arch.OpenRemote(arch.SendRemote, address, 0, banner), 0);
    EXPECT_EQ(OrderDN(banner), OrderDN("C=RU;O=Test Network;CN=Хранилище сообщений"));
    ASSERT_EQ(arch.OpenLocal(arch.SendLocal, outbox.string()), 0);
    uint32_t detail = 0;
    ASSERT_EQ(arch.Copy(arch.SendRemote, arch.SendLocal, "letter.cms", detail, true), 0) << detail;
    arch.CloseConnections();
  }

  Account bob(net_, "bob");
  EXPECT_EQ(bob.reg().LastClientCont, "bob");
  EXPECT_EQ(bob.work(), fs::path(net_.user("bob").at("PELMORA_APP_DIR")) / "");
  std::string address;
  ASSERT_EQ(DNToOrgAddress(bob.reg().LastClientDN, address), 0);
  EXPECT_EQ(address, org);
  auto gateway = MakeGateway(bob.library(), &ui_, &bob.settings);
  TCArch& arch = *gateway;
  ASSERT_TRUE(arch.Bound());
  ASSERT_EQ(arch.OpenRemote(arch.RecvRemote, address, 0, nullptr), 0);
  const QcListEntry* list = nullptr;
  int32_t count = 0;
  ASSERT_EQ(arch.List(arch.RecvRemote, list, count), 0);
  ASSERT_EQ(count, 1);
  const std::string name = list[0].name;
  const fs::path inbox = dir_ / "bob-in";
  fs::create_directories(inbox);
  ASSERT_EQ(arch.OpenLocal(arch.RecvLocal, inbox.string()), 0);
  uint32_t detail = 0;
  ASSERT_EQ(arch.Copy(arch.RecvLocal, arch.RecvRemote, name, detail, false), 0) << detail;
  arch.CloseConnections();

  // Only bob's key opens it: his container is the only one he has.
  uint32_t flags = 0;
  ASSERT_EQ(arch.Open((inbox / name).string(), flags), 0);
  ASSERT_EQ(arch.SetStore(bob.settings.SSAdress, bob.settings.SSPort, bob.settings.SSTime), 0);
  ASSERT_EQ(arch.InitCrypt(bob.settings.LastClientCont, bob.settings.LastClientDN), 0);
  const CArchFileEntry* files = nullptr;
  uint32_t file_count = 0;
  ASSERT_EQ(arch.ListArchFile(files, file_count), 0);
  ASSERT_EQ(file_count, 1u);
  ASSERT_EQ(arch.ExtrListFile(files[0], inbox.string() + "\\"), 0);
  EXPECT_EQ(testing_support::read_file(inbox / "letter.txt"), body);
  arch.Close();
  EXPECT_FALSE(fs::exists(fs::path(net_.user("bob").at("PELMORA_CSP_ROOT")) / "alice"));

  // Down means down: the servers are gone and a new connection fails.
  const std::string stopped = net_.down();
  QcHandle place = nullptr;
  EXPECT_NE(arch.OpenRemote(place, address, 0, nullptr), 0) << stopped;
}

}  // namespace

namespace {

// Each user finds the other in the address book, as the directory names
// him, and in a group of the organisation.
TEST(DemoNetAddressBook, EachUserListsTheOther) {
  testing_support::TempDir dir;
  demo_net_testing::DemoNetwork net(dir / "net", 120);
  ASSERT_TRUE(net.ok()) << net.output();
  const struct {
    const char* user;
    const char* other;
    const char* name;  // the other's common name
  } pairs[] = {{"alice", "bob", "Борис Петров"}, {"bob", "alice", "Алиса Иванова"}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.user);
    std::string other_dn;
    {
      Account other(net, p.other);
      other_dn = other.reg().LastClientDN;
    }
    Account account(net, p.user);
    TPReg* const saved = PReg;
    PReg = &account.reg();
    TAddressBook book;
    book.LoadAB();
    PReg = saved;
    ASSERT_EQ(book.addressees.size(), 1u);
    const TAddrBook& a = *book.addressees[0];
    EXPECT_EQ(OrderDN(a.dn), OrderDN(other_dn));
    EXPECT_EQ(a.name, p.name);
    EXPECT_EQ(a.dn, "C=RU;O=Test Network;CN=" + a.name);
    EXPECT_GE(a.id, 0);
    ASSERT_EQ(book.groups.size(), 1u);
    EXPECT_EQ(book.groups[0]->name, "Test Network");
    EXPECT_EQ(book.groups[0]->members, (std::vector<TAddrBook*>{book.addressees[0].get()}));
  }
}

}  // namespace
