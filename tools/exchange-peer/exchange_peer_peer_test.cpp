// exchange-peer as bob on the demonstration network: alice's account sends
// him a package through the store with the client's own gateway; one run
// receives and files it with its attachment, the next finds nothing, and a
// start while a client of his holds the instance mutex is refused.
#include <gtest/gtest.h>

#include <iostream>

#include "common/single_start.h"
#include "gateway/testing/recording_ui.h"
#include "platform/named_mutex.h"
#include "tools/demo-net/testing/demo_account.h"

namespace {

namespace fs = std::filesystem;
using demo_net_testing::Account;

class ExchangePeer : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << net_.output() << "\n";
      for (const char* f : {"logs/teststore.log", "logs/store-transcript.txt"})
        if (fs::exists(net_.base() / f)) std::cerr << f << ":\n" << testing_support::read_file(net_.base() / f);
    }
  }
  // exchange-peer with bob's environment; its exit status.
  int Bob(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv = {(bin_ / "demo-net").string(), "with", net_.base().string(), "bob", "--",
                                     (bin_ / "exchange-peer").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::run_program(argv, out, 120);
  }
  static fs::path Find(const fs::path& root, const std::string& name) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file() && it->path().filename() == name) return it->path();
    return {};
  }

  testing_support::TempDir dir_;
  demo_net_testing::DemoNetwork net_{dir_ / "net", 120};
  fs::path bin_ = testing_support::binary_dir() / "bin";
  RecordingUi ui_;
};

TEST_F(ExchangePeer, ReceivesAlicesPackageOnceAndKeepsToOneClientPerMachine) {
  ASSERT_TRUE(net_.ok()) << net_.output();
  const std::string body(40000, 'z');
  {
    Account alice(net_, "alice");
    auto gateway = MakeGateway(alice.library(), &ui_, &alice.settings);
    TCArch& arch = *gateway;
    ASSERT_TRUE(arch.Bound()) << arch.BindError();
    const fs::path outbox = dir_ / "alice-out";
    fs::create_directories(outbox);
    testing_support::write_file(dir_ / "letter.txt", body);
    ASSERT_EQ(arch.Create((outbox / "letter.cms").string(), "Subject", 0, 4), 0);
    ASSERT_EQ(arch.SetStore(alice.settings.SSAdress, alice.settings.SSPort, alice.settings.SSTime), 0);
    ASSERT_EQ(arch.InitCrypt(alice.settings.LastClientCont, alice.settings.LastClientDN), 0);
    std::vector<std::string> names = {"C=RU;O=Test Network;CN=Борис Петров"};
    std::string error_text;
    ASSERT_EQ(arch.SetRecipients(names, error_text), 0) << error_text;
    ASSERT_EQ(arch.AttachFiles({dir_.path().string() + "\\letter.txt"}), 0);
    ASSERT_EQ(arch.Close(), 0);
    std::string address;
    ASSERT_EQ(DNToOrgAddress(alice.reg().LastClientDN, address), 0);
    ASSERT_EQ(arch.OpenRemote(arch.SendRemote, address, 0, nullptr), 0);
    ASSERT_EQ(arch.OpenLocal(arch.SendLocal, outbox.string()), 0);
    uint32_t detail = 0;
    ASSERT_EQ(arch.Copy(arch.SendRemote, arch.SendLocal, "letter.cms", detail, true), 0) << detail;
    arch.CloseConnections();
  }

  std::string out;
  ASSERT_EQ(Bob({"--once"}, &out), 0) << out;
  EXPECT_NE(out.find("receive run 1: ok, 1 received, 0 failed"), std::string::npos) << out;
  const fs::path bob_work = net_.user("bob").at("PELMORA_APP_DIR");
  const fs::path letter = Find(bob_work / "data" / "files", "letter.txt");
  ASSERT_FALSE(letter.empty());
  EXPECT_EQ(testing_support::read_file(letter), body);
  EXPECT_TRUE(fs::exists(bob_work / "data" / "db_pelmora.qdb"));

  // Taken from the store: the next run finds nothing.
  ASSERT_EQ(Bob({"--once"}, &out), 0) << out;
  EXPECT_NE(out.find("ok, 0 received, 0 failed"), std::string::npos) << out;

  // A client of bob's is running: the peer does not start beside it.
  {
    auto scope = net_.as("bob");
    platform::NamedMutex instance;
    bool running = true;
    ASSERT_TRUE(common::CreateInstanceMutex(instance, common::kClientInstanceMutex, &running));
    EXPECT_FALSE(running);
    EXPECT_EQ(Bob({"--once"}, &out), 3) << out;
    EXPECT_EQ(out.find("receive run"), std::string::npos) << out;
  }
  // alice's machine is another one.
  std::string alice_out;
  EXPECT_EQ(testing_support::run_program({(bin_ / "demo-net").string(), "with", net_.base().string(), "alice", "--",
                                          (bin_ / "exchange-peer").string(), "--once"},
                                         &alice_out, 120),
            0)
      << alice_out;

  // Bad command lines are refused before anything starts.
  EXPECT_EQ(Bob({}, &out), 2);
  EXPECT_EQ(Bob({"--once", "--every", "5"}, &out), 2);
  EXPECT_EQ(Bob({"--every", "0"}, &out), 2);
}

}  // namespace
