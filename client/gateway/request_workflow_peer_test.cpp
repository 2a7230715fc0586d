// Request packages made for the centre and sent to the test store server.
#include "gateway/request_workflow.h"

#include <gtest/gtest.h>

#include "gateway/testing/request_world.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;
using request_testing::kCentreDn;

class RequestWorkflow : public request_testing::RequestWorld {};

TEST_F(RequestWorkflow, RequestReachesTheCentreAndMovesToSent) {
  ASSERT_TRUE(StartDirectory()) << (slapd_ ? slapd_->error() : "slapd missing");
  store_testing::TestStore server(dir_.path(), pki_, {}, "127.0.0.1", 30, "store");
  ASSERT_NE(server.port(), 0);
  // TestStore picks its port itself, so the setting has to follow the server's start and precede
  // the send.
  settings_.LastSPort = server.port();

  TRecord* record = Create();
  ASSERT_NE(record, nullptr) << ::testing::PrintToString(ui_.pane_texts());
  ASSERT_EQ(prepared_->messages.size(), 1u);
  // The returned pointer is the list's own object, not a copy; the later check on the Sent list
  // relies on the same identity.
  EXPECT_EQ(prepared_->messages[0].get(), record);
  EXPECT_EQ(window_.saved_folder, prepared_);
  EXPECT_EQ(window_.saved_mode, 1);
  // CreatePackage passes noExtraction as true, which the window double records as saved_extract
  // being false.
  EXPECT_FALSE(window_.saved_extract);
  EXPECT_EQ(window_.saved_attachments.size(), 1u);
  const std::vector<std::string> steps{"Создание запроса", "Инициализация криптомодуля", "Формирование запроса",
                                       "Запрос готов к отправке"};
  for (const auto& s : steps)
    EXPECT_NE(std::find(ui_.pane_texts().begin(), ui_.pane_texts().end(), s), ui_.pane_texts().end()) << s;
  // rfind with position 0 tests the start of the name alone, so 0 means that the name begins with
  // "request".
  EXPECT_EQ(record->fileName.rfind("request", 0), 0u);
  // The temporary package is gone once registered.
  EXPECT_FALSE(fs::exists(dir_ / "work" / "data" / "files" / "temp" / record->fileName));

  // Taken before the send, as the counter must grow by exactly the record's size.
  const double before = reg_->TrafCountOut;
  const int64_t start = platform::now_seconds();
  ASSERT_EQ(workflow_->SendRequestEx(record, "Test Network.RU", true), 1) << server.transcript();
  EXPECT_TRUE(InboxHolds(record->fileName)) << server.transcript();
  EXPECT_TRUE(prepared_->messages.empty());
  ASSERT_EQ(sent_->messages.size(), 1u);
  // Moving between folders keeps the object's address, so the caller's pointer still names the
  // record.
  EXPECT_EQ(sent_->messages[0].get(), record);
  EXPECT_GE(record->datesend, start);
  ASSERT_EQ(window_.moves.size(), 1u);
  EXPECT_EQ(window_.moves[0].from, kTreePrepared);
  EXPECT_EQ(window_.moves[0].to, kTreeSent);
  // SendPackage reads the clock once for both datesend and MoveMessage, so the two must be equal,
  // not merely close.
  EXPECT_EQ(window_.moves[0].time, record->datesend);
  EXPECT_EQ(window_.signs[record->id], 0);
  const std::string journal = Journal();
  EXPECT_NE(journal.find("O [" + std::string(kCentreDn) + "]\t"), std::string::npos) << journal;
  // The last journal field is journalName from kRequestSendTexts.
  EXPECT_NE(journal.find("\tREQUEST\r\n"), std::string::npos) << journal;
  EXPECT_EQ(reg_->TrafCountOut, before + record->size);
  EXPECT_TRUE(log_.has("Запрос отправлен"));
  EXPECT_NE(std::find(ui_.pane_texts().begin(), ui_.pane_texts().end(), "Отправляется запрос :" + record->fileName),
            ui_.pane_texts().end());
}

TEST_F(RequestWorkflow, AutomaticSendingAndTheMonthlyLimitKeepTheRecordPrepared) {
  ASSERT_TRUE(StartDirectory()) << (slapd_ ? slapd_->error() : "slapd missing");
  TRecord* record = Create();
  ASSERT_NE(record, nullptr);
  // An unchanged pane count shows that SendPackage returned before any of its steps wrote a line.
  const size_t panes = ui_.pane.size();

  // With automatic sending on, nothing connects.
  reg_->AutoSend = true;
  // The result is 1 although nothing was sent: kFailed is the one outcome that SendRequestEx turns
  // into 0.
  EXPECT_EQ(workflow_->SendRequestEx(record, "Test Network.RU", true), 1);
  EXPECT_EQ(ui_.pane.size(), panes);
  EXPECT_EQ(prepared_->messages.size(), 1u);
  reg_->AutoSend = false;

  // A limit reached exactly by the request refuses it.
  store_testing::TestStore server(dir_.path(), pki_, {}, "127.0.0.1", 30, "store");
  ASSERT_NE(server.port(), 0);
  settings_.LastSPort = server.port();
  std::tm tm{};
  platform::local_time(platform::now_seconds(), tm);
  reg_->TrafOut = true;
  // Used bytes plus the record's size make exactly 1048576, which is 1.0 against a limit of 1.0.
  // This pins the comparison as "reached", not "exceeded".
  reg_->TrafReal[tm.tm_mon] = 1048576.0 - record->size;
  reg_->TrafLimit[tm.tm_mon] = 1.0;
  const std::string journal = Journal();
  EXPECT_EQ(workflow_->SendRequestEx(record, "Test Network.RU", true), 1);
  ASSERT_EQ(window_.boxes.size(), 1u);
  // The window double joins text, caption and flags with "|"; 4144 is kLimitBoxFlags, 0x1030, in
  // decimal.
  EXPECT_EQ(window_.boxes[0], "Запрос " + record->fileName + " невозможно отправить. Исчерпан лимит.|Отправка|4144");
  EXPECT_TRUE(log_.has_part("Отправляемое сообщение превышает лимит трафика"));
  EXPECT_EQ(prepared_->messages.size(), 1u);
  EXPECT_TRUE(sent_->messages.empty());
  EXPECT_TRUE(window_.moves.empty());
  // The limit test stands before the journal is backed up or written, so the text must be
  // identical.
  EXPECT_EQ(Journal(), journal);
  EXPECT_FALSE(InboxHolds(record->fileName));
}

TEST_F(RequestWorkflow, AFailedCopyRestoresJournalAndCounters) {
  ASSERT_TRUE(StartDirectory()) << (slapd_ ? slapd_->error() : "slapd missing");
  store_testing::TestStore server(dir_.path(), pki_, {}, "127.0.0.1", 30, "store");
  ASSERT_NE(server.port(), 0);
  settings_.LastSPort = server.port();
  TRecord* record = Create();
  ASSERT_NE(record, nullptr);
  std::tm tm{};
  platform::local_time(platform::now_seconds(), tm);
  // Both counters start equal because TrafficCount writes the month's value from TrafCountOut;
  // with different values the month would not return to its starting figure.
  reg_->TrafReal[tm.tm_mon] = reg_->TrafCountOut = 5000;
  const std::string journal = Journal();
  // The copy fails after the journal line and the count were made, so this send exercises both
  // take-backs.
  window_.lose_packages = true;  // nothing to copy from
  EXPECT_EQ(workflow_->SendRequestEx(record, "Test Network.RU", true), 0);
  EXPECT_EQ(Journal(), journal);
  EXPECT_EQ(reg_->TrafCountOut, 5000);
  EXPECT_EQ(reg_->TrafReal[tm.tm_mon], 5000);
  EXPECT_TRUE(log_.has_part("Отправка запроса : Ошибка отправки сообщения "));
  EXPECT_EQ(ui_.pane.back().color, clRed);
  // The pane text has no space after the colon, while the log line has one; the two formats are
  // checked separately.
  EXPECT_EQ(ui_.pane.back().text.rfind("Отправка запроса :Ошибка отправки сообщения ", 0), 0u);
  // The message went to Sent before the copy; the caller removes it.
  EXPECT_EQ(sent_->messages.size(), 1u);
  // SetSign comes after the test of the copy's result, so a failed copy leaves no sign.
  EXPECT_TRUE(window_.signs.empty());

  // An unreachable server is a number.
  settings_.LastSPort = ts::free_port();
  window_.lose_packages = false;
  // move is false because the first attempt already left the record in Sent.
  EXPECT_EQ(workflow_->SendRequestEx(record, "Test Network.RU", false), 0);
  EXPECT_TRUE(log_.has_part("Отправка запроса : "));
}

}  // namespace
