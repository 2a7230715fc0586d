#include "rules/ab_request.h"

#include <gtest/gtest.h>

#include "foundation/testing/logger_testing.h"
#include "rules/testing/ab_testing.h"

namespace {

struct FixedRev : IRevState {
  int state = 0;
  int GetRevState() override { return state; }
};

struct RecordingSender : IRequestSender {
  std::vector<TAbRequestPackage> sent;
  std::string body_on_disk;
  TAbSendResult result = TAbSendResult::Sent;
  std::filesystem::path body_path;
  TAbSendResult SendRequest(const TAbRequestPackage& p) override {
    sent.push_back(p);
    body_on_disk = ab_testing::read_file(body_path);
    return result;
  }
};

struct RecordingUi : IAbRequestUi {
  std::vector<std::string> events;
  void ShowRequestMessage(const std::string& text, const std::string& caption) override {
    events.push_back("box " + caption + ": " + text);
  }
  void WritePane(const std::string& text, bool error) override { events.push_back((error ? "red " : "pane ") + text); }
  void SetMainControlsEnabled(bool enabled) override { events.push_back(enabled ? "enable" : "disable"); }
  void ShowMainPage(int page) override { events.push_back("page " + std::to_string(page)); }
  void CloseAddressBook() override { events.push_back("close"); }
};

class AddressBookRequest : public ::testing::Test {
 protected:
  logger_testing::FixedLogWorld world_;
  logger_testing::CapturingLogger log_;
  ab_testing::WorkFolder work_;
  FixedRev rev_;
  RecordingSender sender_;
  RecordingUi ui_;
  void SetUp() override { sender_.body_path = work_.data("files/temp/$$QuenbyBody$$.txt"); }
};

TEST_F(AddressBookRequest, HandsTheServiceRequestToTheSenderAndShowsTheFinalBox) {
  EXPECT_EQ(SendAddressBookRequest("C=KZ;O=ORG;CN=IVANOV", rev_, sender_, ui_), TAbSendResult::Sent);
  ASSERT_EQ(sender_.sent.size(), 1u);
  const auto& p = sender_.sent[0];
  EXPECT_EQ(p.subject, "Запрос адресной книги");
  EXPECT_EQ(p.body, "Type: Address Book\n");
  EXPECT_EQ(sender_.body_on_disk, "Type: Address Book\n");
  EXPECT_EQ(p.type, 1);
  EXPECT_EQ(p.recipients, (std::vector<std::string>{"C=KZ;O=ORG;"}));
  const std::string temp = work_.reg().workDir + "data\\files\\temp\\";
  EXPECT_EQ(p.bodyFile, temp + "$$QuenbyBody$$.txt");
  // request + yyyymmdd + hhnnss + .cms
  ASSERT_EQ(p.packageFile.size(), temp.size() + 7 + 14 + 4);
  EXPECT_EQ(p.packageFile.substr(0, temp.size() + 7), temp + "request");
  EXPECT_EQ(p.packageFile.substr(p.packageFile.size() - 4), ".cms");
  EXPECT_EQ(ui_.events, (std::vector<std::string>{"disable", "page 1", "pane Создание запроса",
                                                  std::string("box Pelmora5: ") + kAbRequestSent, "close", "page 0",
                                                  "enable"}));
}

TEST_F(AddressBookRequest, ARevokedCertificateRefusesAndHandsNothingOver) {
  rev_.state = 1;
  EXPECT_EQ(SendAddressBookRequest("C=KZ;O=ORG;CN=IVANOV", rev_, sender_, ui_), TAbSendResult::NotCreated);
  EXPECT_TRUE(sender_.sent.empty());
  EXPECT_EQ(ui_.events,
            (std::vector<std::string>{"box Pelmora5: Операция недоступна. Сертификат отозван либо просрочен."}));
  EXPECT_FALSE(std::filesystem::exists(sender_.body_path));
}

TEST_F(AddressBookRequest, SenderFailuresKeepOrCloseTheForm) {
  sender_.result = TAbSendResult::NotCreated;
  SendAddressBookRequest("C=KZ;O=ORG;CN=IVANOV", rev_, sender_, ui_);
  EXPECT_EQ(ui_.events.back(), "page 0");
  EXPECT_EQ(std::count(ui_.events.begin(), ui_.events.end(), "close"), 0);
  ui_.events.clear();
  sender_.result = TAbSendResult::NotSent;
  SendAddressBookRequest("C=KZ;O=ORG;CN=IVANOV", rev_, sender_, ui_);
  EXPECT_EQ(ui_.events, (std::vector<std::string>{"disable", "page 1", "pane Создание запроса", "close", "page 0",
                                                  "enable"}));
}

TEST_F(AddressBookRequest, AnOwnNameWithoutOrganisationIsAnErrorInThePane) {
  EXPECT_EQ(SendAddressBookRequest("garbage", rev_, sender_, ui_), TAbSendResult::NotCreated);
  EXPECT_TRUE(sender_.sent.empty());
  EXPECT_EQ(ui_.events.at(2).rfind("red ", 0), 0u);
}

}  // namespace
