// The address-book request sent through the request workflow to the test
// store server: it reaches the centre and lands in Sent.
#include "rules/ab_request_sender.h"

#include <gtest/gtest.h>

#include "gateway/testing/request_world.h"

namespace {

namespace fs = std::filesystem;
using request_testing::kCentreDn;

class NoRevocation : public IRevState {
 public:
  int GetRevState() override { return 0; }
};

class RecordingAbUi : public IAbRequestUi {
 public:
  void ShowRequestMessage(const std::string& text, const std::string& caption) override {
    boxes.push_back(caption + "|" + text);
  }
  void WritePane(const std::string& text, bool error) override { pane.push_back((error ? "E " : "I ") + text); }
  void SetMainControlsEnabled(bool enabled) override { controls_enabled = enabled; }
  void ShowMainPage(int page) override { this->page = page; }
  void CloseAddressBook() override { closed = true; }

  std::vector<std::string> boxes, pane;
  bool controls_enabled = true, closed = false;
  int page = -1;
};

class AbRequestSender : public request_testing::RequestWorld {};

TEST_F(AbRequestSender, RequestReachesTheCentreAndLandsInSent) {
  ASSERT_TRUE(StartDirectory()) << (slapd_ ? slapd_->error() : "slapd missing");
  store_testing::TestStore server(dir_.path(), pki_, {}, "127.0.0.1", 30, "store");
  ASSERT_NE(server.port(), 0);
  settings_.LastSPort = server.port();
  reg_->AutoSend = true;  // the address-book request goes at once all the same
  NoRevocation rev;
  RecordingAbUi ui;
  TAbRequestSender sender(*workflow_, window_);
  const double before = reg_->TrafCountOut;
  ASSERT_EQ(SendAddressBookRequest(reg_->LastClientDN, rev, sender, ui), TAbSendResult::Sent)
      << ::testing::PrintToString(ui_.pane_texts()) << server.transcript();
  ASSERT_EQ(sent_->messages.size(), 1u);
  EXPECT_TRUE(prepared_->messages.empty());
  const TRecord* record = sent_->messages[0].get();
  EXPECT_TRUE(InboxHolds(record->fileName)) << server.transcript();
  EXPECT_EQ(window_.signs.at(record->id), 0);
  EXPECT_EQ(window_.refreshes, 1);
  EXPECT_EQ(reg_->TrafCountOut, before + record->size);
  const std::string journal = Journal();
  EXPECT_NE(journal.find("O [" + std::string(kCentreDn) + "]\t"), std::string::npos) << journal;
  EXPECT_NE(journal.find("\tREQUEST\r\n"), std::string::npos) << journal;
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0], std::string("Pelmora5|") + kAbRequestSent);
  EXPECT_TRUE(ui.closed);
  EXPECT_EQ(ui.page, 0);
  EXPECT_TRUE(ui.controls_enabled);
  EXPECT_EQ(ui_.pane_texts().back(), "Отправляется запрос :" + record->fileName);
}

}  // namespace
