// A two-way road without a window on the demonstration network: alice's
// exchange-peer sends bob two files, bob's receives them and confirms them
// (his library's receipt, which the store relays), alice's receives the
// confirmation and stores it against the message she sent.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "rules/distribution_rules.h"
#include "tools/demo-net/testing/demo_account.h"

namespace {

namespace fs = std::filesystem;

// Command lines and the database speak UTF-8; narrow literals here are
// the programs' 8-bit texts.
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }
#define U8(text) U8(u8##text)

class TwoWayRoad : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << net_.output() << "\n";
      for (const char* f : {"logs/store-transcript.txt"})
        if (fs::exists(net_.base() / f)) std::cerr << f << ":\n" << testing_support::read_file(net_.base() / f);
    }
  }
  // exchange-peer as a user; its exit status.
  int Peer(const std::string& user, const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv = {(bin_ / "demo-net").string(), "with", net_.base().string(), user, "--",
                                     (bin_ / "exchange-peer").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::run_program(argv, out, 180);
  }
  fs::path Work(const std::string& user) const { return net_.user(user).at("PELMORA_APP_DIR"); }
  // One column of a query on a user's message database (the sqlite3 tool).
  std::string Query(const std::string& user, const std::string& sql) {
    std::string out;
    testing_support::run_program({"sqlite3", (Work(user) / "data" / "db_pelmora.qdb").string(), sql}, &out, 30);
    return out;
  }
  // The user's log files of the day, one after the other (UTF-8).
  std::string Log(const std::string& user) const {
    std::string all;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Work(user) / "data" / "logs", ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file()) all += testing_support::read_file(it->path());
    return all;
  }
  static fs::path Find(const fs::path& root, const std::string& name) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file() && it->path().filename() == name && it->path().parent_path().filename() != "temp")
        return it->path();
    return {};
  }

  testing_support::TempDir dir_;
  demo_net_testing::DemoNetwork net_{dir_ / "net", 300};
  fs::path bin_ = testing_support::binary_dir() / "bin";
};

TEST_F(TwoWayRoad, AliceSendsBobConfirmsAliceStoresTheConfirmation) {
  ASSERT_TRUE(net_.ok()) << net_.output();
  const std::string one(30000, 'o'), two = "second file\n";
  testing_support::write_file(dir_ / "one.txt", one);
  testing_support::write_file(dir_ / "two.txt", two);
  std::string out;
  ASSERT_EQ(Peer("alice",
                 {"--send", (dir_ / "one.txt").string(), (dir_ / "two.txt").string(), "--to",
                  U8("C=RU;O=Test Network;CN=Борис Петров"), "--subject", U8("Два файла")},
                 &out),
            0)
      << out;
  EXPECT_NE(out.find("send: ok"), std::string::npos) << out;
  EXPECT_EQ(Query("alice", "select count(*) from msgs_tbl m join folders_tbl f on m.parentid=f.id where f.treeid=3"),
            "1\n");

  ASSERT_EQ(Peer("bob", {"--once", "--verbose"}, &out), 0) << out;
  EXPECT_NE(out.find("receive run 1: ok, 1 received, 0 failed"), std::string::npos) << out;
  for (const auto& [name, bytes] : {std::pair{std::string("one.txt"), one}, std::pair{std::string("two.txt"), two}}) {
    const fs::path got = Find(Work("bob") / "data" / "files", name);
    ASSERT_FALSE(got.empty()) << name;
    EXPECT_EQ(testing_support::read_file(got), bytes) << name;
  }
  EXPECT_EQ(Query("bob", "select comment from msgs_tbl m join folders_tbl f on m.parentid=f.id where f.treeid=1"),
            U8("Два файла") + "\n");
  // bob's library wrote the receipt for it; the store relays it to alice
  // as a confirmation of her message.

  ASSERT_EQ(Peer("alice", {"--once"}, &out), 0) << out;
  // Stored against alice's message, in bob's name.
  const std::string parties = Query("alice", "select distinct confname from conf_tbl c join msgs_tbl m on "
                                             "c.parentid=m.id where m.comment='" + U8("Два файла") + "'");
  EXPECT_NE(parties.find(U8("Борис Петров")), std::string::npos) << parties;
  fs::path temp = Work("alice") / "data" / "files" / "temp";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(temp, ec))
    EXPECT_EQ(e.path().filename(), "$$QuenbyBody$$.txt") << "left in temp: " << e.path();
}

// Both engines run the client's automatic exchange in seconds mode, each in
// its own process, with the hourly check every 100 ms: a file dropped into
// alice's distribution folder goes to bob, bob's engine takes it, and the
// store's receipt of it reaches alice's message, without a command given.
// Checks that fall inside runs leave the temporary folder alone, so the
// packages the runs build there go through; between runs it is emptied.
TEST_F(TwoWayRoad, AutomaticExchangeCarriesAMessageAndItsReceiptWithoutACommand) {
  ASSERT_TRUE(net_.ok()) << net_.output();
  const fs::path drop = dir_ / "alice-drop";
  fs::create_directories(drop);
  const std::string body = "quarterly figures\n";
  testing_support::write_file(drop / "figures.txt", body);
  // Written a while ago: a file still being written is left for later.
  fs::last_write_time(drop / "figures.txt", fs::file_time_type::clock::now() - std::chrono::minutes(5));
  Tas rule;
  rule.name = "Отчеты";
  rule.directory = platform::program_folder(drop);
  rule.subject = "Автоматически";
  rule.recipients = {"C=RU;O=Test Network;CN=Борис Петров"};
  rule.enabled = 1;
  testing_support::write_file(Work("alice") / "data" / "as.dat", TAsRules::RulesBytes({rule}));
  // What an earlier failure left in the temporary folder.
  fs::create_directories(Work("alice") / "data" / "files" / "temp");
  testing_support::write_file(Work("alice") / "data" / "files" / "temp" / "temp7.cms", "left over");

  std::string alice_out, bob_out;
  int alice_status = -1, bob_status = -1;
  const std::vector<std::string> args = {"--every", "2", "--for", "30", "--check-every-ms", "100"};
  std::thread alice([&] { alice_status = Peer("alice", args, &alice_out); });
  std::thread bob([&] { bob_status = Peer("bob", args, &bob_out); });
  alice.join();
  bob.join();
  ASSERT_EQ(alice_status, 0) << alice_out;
  ASSERT_EQ(bob_status, 0) << bob_out;
  EXPECT_NE(alice_out.find("send run 1: ok"), std::string::npos) << alice_out;
  EXPECT_NE(bob_out.find(", 1 received, 0 failed"), std::string::npos) << bob_out;
  EXPECT_FALSE(fs::exists(drop / "figures.txt"));

  const std::string subject = U8("Автоматически");
  EXPECT_EQ(Query("alice", "select comment from msgs_tbl m join folders_tbl f on m.parentid=f.id where f.treeid=3 "
                           "and comment<>'#confirmation#'"),
            subject + "\n");
  EXPECT_EQ(Query("bob", "select comment from msgs_tbl m join folders_tbl f on m.parentid=f.id where f.treeid=1"),
            subject + "\n");
  const fs::path got = Find(Work("bob") / "data" / "files", "figures.txt");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(testing_support::read_file(got), body);
  const std::string parties = Query("alice", "select distinct confname from conf_tbl c join msgs_tbl m on "
                                             "c.parentid=m.id where m.comment='" + subject + "'");
  EXPECT_NE(parties.find(U8("Борис Петров")), std::string::npos) << parties << alice_out;

  // The store-issued kind (type flag 0x20) among what she stored.
  const std::string log = Log("alice");
  EXPECT_NE(log.find("TYPE_ARCH_IS_CONFIRMED"), std::string::npos);

  // The check ran inside alice's runs (between a run's start line and its
  // "Busy=false" line), and between runs it emptied her temporary folder.
  int inside = 0;
  for (size_t at = log.find(U8("Запуск авто")); at != std::string::npos; at = log.find(U8("Запуск авто"), at + 1)) {
    const size_t end = log.find("Busy=false", at);
    const size_t check = log.find(U8("Таймер проверки сертификата"), at);
    if (end != std::string::npos && check < end) ++inside;
  }
  EXPECT_GT(inside, 0);
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(Work("alice") / "data" / "files" / "temp", ec));
}

}  // namespace
