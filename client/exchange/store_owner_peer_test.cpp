// The exchange engine reaches the stored messages through its own store,
// with no window object at all: bob's engine (no receive window, no send
// window, the engine's own replies) on the test store server answers a
// received message with a delivery confirmation that lands in Sent, and its
// send run files a sent message into Sent; both are read back from the
// message database.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "exchange/confirmations.h"
#include "exchange/testing/receive_world.h"
#include "foundation/code_pages.h"
#include "foundation/settings.h"
#include "foundation/traffic.h"

namespace {

using namespace receive_testing;
namespace fs = std::filesystem;

class StoreOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(w.Start(&error)) << error;
    // No window object: the engine runs with its defaults.
    TExchangeEngine& e = w.engine();
    e.ReceiveWindow = nullptr;
    e.SendWindow = nullptr;
    e.Replies = &e;
    traffic_ = std::make_unique<TTraffic>(w.reg.Work() + "data\\traffic");
    old_traffic_ = std::exchange(Traffic, traffic_.get());
    PReg->ShowC = false;
    PReg->TrafOut = false;
    PReg->LastClientDN = kBobDn;
    PReg->LastClientCont = "bob";
  }
  void TearDown() override {
    Traffic = old_traffic_;
    if (HasFailure()) {
      for (const auto& l : w.reg.db.lines()) std::cerr << Cp1251ToUtf8(l) << "\n";
      for (const auto& l : w.reg.ui.PaneTexts()) std::cerr << "pane: " << Cp1251ToUtf8(l) << "\n";
      std::cerr << w.server().transcript();
    }
  }

  // (datesend, comment) of the rows of a folder role, in id order.
  std::vector<std::vector<std::string>> RowsIn(int treeid) {
    return w.reg.Query("select m.datesend, m.comment, m.referens from msgs_tbl m join folders_tbl f on "
                       "m.parentid=f.id where f.treeid=" +
                           std::to_string(treeid) + " order by m.id",
                       3);
  }

  ReceiveWorld w;
  std::unique_ptr<TTraffic> traffic_;
  TTraffic* old_traffic_ = nullptr;
};

TEST_F(StoreOwner, ReceivedMessageIsConfirmedIntoSentWithoutAWindow) {
  w.Send("k1.cms", kEnveloped | kSigned, "to be confirmed", {{"a.txt", "hello"}});
  ASSERT_TRUE(w.engine().ReceiveMessages(0));

  const auto inbox = RowsIn(1);
  ASSERT_EQ(inbox.size(), 1u);
  // The confirmation was built, sent through the store server and filed
  // into Sent by the engine's store: its row there carries the send time.
  const auto sent = RowsIn(kTreeSent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][1], "#confirmation#");
  EXPECT_GT(std::stoll(sent[0][0]), 0);
  EXPECT_TRUE(RowsIn(kTreePrepared).empty());
  EXPECT_TRUE(w.engine().Messages().DbIdle());
}

TEST_F(StoreOwner, SendRunFilesIntoSentWithoutAWindow) {
  // A message of bob's own, registered in Prepared and loaded there.
  w.reg.alice_cfg.LastClientDN = kBobDn;
  const std::string pkg = w.reg.Build("own.cms", kEnveloped | kSigned, "to alice", {{"a.txt", "hello"}}, "bob",
                                      kBobDn, {kAliceDn});
  w.reg.alice_cfg.LastClientDN = kAliceDn;
  ASSERT_FALSE(pkg.empty());
  const std::vector<std::string> sources{kAliceDn};
  auto record = w.reg.Save(pkg, kTreePrepared, 1, &sources, true, 0);
  ASSERT_TRUE(record && record->errorFlag == 0);
  TVectorTreeStruct* prepared = w.engine().Tree->FindByTreeId(kTreePrepared);
  w.engine().Tree->ReloadNode(prepared, -1, 0, 1);
  ASSERT_EQ(prepared->messages.size(), 1u);

  w.reg.state.Ready = true;
  ASSERT_TRUE(w.engine().Send());
  const auto sent = RowsIn(kTreeSent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][2], record->referens);
  EXPECT_GT(std::stoll(sent[0][0]), 0);
  EXPECT_TRUE(RowsIn(kTreePrepared).empty());
  EXPECT_TRUE(prepared->messages.empty());
}

}  // namespace
