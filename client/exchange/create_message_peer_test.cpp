// Preparing messages with the real library, the test PKI and a directory:
// alice's engine builds packages to bob and registers them in Prepared.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "exchange/create_message.h"
#include "exchange/testing/receive_world.h"
#include "foundation/dn_helpers.h"
#include "foundation/traffic.h"
#include "foundation/vector_tree.h"
#include "exchange/testing/store_send_window.h"

namespace {

using namespace receive_testing;
using namespace registration_testing;

class Prepare : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(w.Start(&error)) << error;
    TGatewaySettings& me = w.engine().GatewayConfig;
    me.LastClientDN = kAliceDn;
    me.LastClientCont = "alice";
    plain = w.reg.dir_.path() / "plain";
    fs::create_directories(plain);
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& l : w.reg.db.lines()) std::cerr << Cp1251ToUtf8(l) << "\n";
      for (const auto& l : w.reg.ui.PaneTexts()) std::cerr << "pane: " << Cp1251ToUtf8(l) << "\n";
    }
  }

  fs::path File(const std::string& name, const std::string& data) {
    const fs::path p = platform::join_path(plain, name);
    testing_support::write_file(p, data);
    return p;
  }
  TVectorTreeStruct& Prepared() { return *w.engine().Tree->FindByTreeId(2); }
  fs::path TempDisk(const std::string& name) { return w.reg.FilesDisk() / "temp" / name; }
  // (filename, dsk, dsk_name) of the rows in the Prepared folder.
  std::vector<std::vector<std::string>> PreparedRows() {
    return w.reg.Query("select filename, dsk, dsk_name from msgs_tbl where parentid=" +
                           std::to_string(Prepared().id) + " order by id",
                       3);
  }
  bool Paned(const std::string& text) {
    const auto pane = w.reg.ui.PaneTexts();
    return std::find(pane.begin(), pane.end(), text) != pane.end();
  }

  ReceiveWorld w;
  TMessagePreparation prep{w.engine()};
  fs::path plain;
};

TEST_F(Prepare, AliceToBobWithTwoAttachmentsLandsInPreparedAndOpensWithBobsKey) {
  const std::string cyr = "Сводка.txt";
  ASSERT_EQ(prep.AddFiles({File("a.txt", "first body"), File(cyr, "второе")}), "");
  prep.Recipients = {kBobDn};
  prep.Subject = TMessagePreparation::FilterSubject("Отчёт, итоги: #1");
  EXPECT_EQ(prep.Subject, "Отчёт, итоги: 1");
  ASSERT_EQ(prep.CreateMessage(), 0);

  ASSERT_EQ(Prepared().messages.size(), 1u);
  const TRecord& r = *Prepared().messages[0];
  EXPECT_EQ(r.errorFlag, 0);
  EXPECT_EQ(r.subject, "Отчёт, итоги: 1");
  EXPECT_EQ(OrderDN(r.sender), OrderDN(kAliceDn));
  EXPECT_EQ(r.packageName, "temp.cms");
  EXPECT_EQ(w.reg.Query("select fname, fsize from files_tbl order by id"),
            (std::vector<std::vector<std::string>>{{"a.txt", "10"}, {cyr, "6"}}));
  EXPECT_EQ(PreparedRows(), (std::vector<std::vector<std::string>>{{"temp.cms", "0", ""}}));
  // The attachments' originals were copied beside the stored package; the
  // temporary package is gone.
  const fs::path dir = RegistrationWorld::Disk(r.messageDir);
  EXPECT_EQ(testing_support::read_file(dir / "a.txt"), "first body");
  EXPECT_EQ(testing_support::read_file(platform::join_path(dir, cyr)), "второе");
  EXPECT_FALSE(fs::exists(TempDisk("temp.cms")));
  for (const char* line : {"Создание пакета", "Инициализация криптомодуля", "Сжатие пакета"})
    EXPECT_TRUE(Paned(line)) << line;
  EXPECT_TRUE(Paned("Добавление в пакет : " + cyr));
  EXPECT_TRUE(Paned("Референс : " + r.referens));

  // Bob's key opens the stored package and gets both files back.
  TCArch& bob = *w.reg.alice;
  uint32_t flags = 0;
  ASSERT_EQ(bob.Open(r.messageDir + r.referens + ".cms", flags), 0);
  bob.SetStore(w.reg.alice_cfg.SSAdress, w.reg.alice_cfg.SSPort, 60);
  ASSERT_EQ(bob.InitCrypt("bob", kBobDn), 0);
  EXPECT_EQ(bob.GetComment(), "Отчёт, итоги: 1");
  const CArchFileEntry* list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(bob.ListArchFile(list, count), 0);
  ASSERT_EQ(count, 2u);
  const fs::path out = w.reg.dir_.path() / "bob-out";
  fs::create_directories(out);
  for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(bob.ExtrListFile(list[i], platform::program_folder(out)), 0);
  EXPECT_EQ(bob.Close(), 0);
  EXPECT_EQ(testing_support::read_file(out / "a.txt"), "first body");
  EXPECT_EQ(testing_support::read_file(platform::join_path(out, cyr)), "второе");
}

TEST_F(Prepare, RecipientWithoutCertificateIsPrunedWithAWarning) {
  const std::string nobody = "C=RU;O=Test Network;CN=Nobody";
  prep.AddFiles({File("a.txt", "x")});
  prep.Recipients = {nobody, kBobDn};
  const int r = prep.CreateMessage();
  EXPECT_NE(r, 0);
  EXPECT_EQ(prep.Recipients, std::vector<std::string>{kBobDn});
  ASSERT_FALSE(w.reg.ui.boxes.empty());
  const TPrompt& box = w.reg.ui.boxes.back();
  EXPECT_EQ(box.text, "Были обнаружены ошибки. Ошибочные получатели будут исключены из списка отправки.");
  EXPECT_EQ(box.caption, "Pelmora5");
  EXPECT_EQ(box.flags & mb::kSystemModal, mb::kSystemModal);
  EXPECT_EQ(w.engine().Arch->Handle, nullptr);
  EXPECT_TRUE(Prepared().messages.empty());
  EXPECT_EQ(prep.Attachments.size(), 1u);

  // The dialog stays open: a second try with the rest goes through.
  EXPECT_EQ(prep.CreateMessage(), 0);
  EXPECT_EQ(Prepared().messages.size(), 1u);
}

TEST_F(Prepare, BoardModeBuildsOnePackagePerAttachmentAndTempNamesGoOn) {
  // temp.cms stays there throughout: the packages take temp1, temp2, ...
  fs::create_directories(TempDisk(""));
  testing_support::write_file(TempDisk("temp.cms"), "left over");
  prep.Recipients = {kBobDn};
  prep.AddFiles({File("one.txt", "1")});
  ASSERT_EQ(prep.CreateMessage(), 0);
  ASSERT_EQ(prep.CreateMessage(), 0);
  EXPECT_EQ(PreparedRows(), (std::vector<std::vector<std::string>>{{"temp1.cms", "0", ""}, {"temp2.cms", "0", ""}}));

  prep.Attachments.clear();
  prep.AddFiles({File("b1.txt", "b1"), File("b2.txt", "b2"), File("b3.txt", "b3")});
  prep.BoardMode = true;
  prep.BoardName = "Объявления";
  ASSERT_EQ(prep.CreateMessage(), 0);
  const auto rows = PreparedRows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(std::vector(rows.begin() + 2, rows.end()),
            (std::vector<std::vector<std::string>>{
                {"temp3.cms", "1", "Объявления"}, {"temp4.cms", "1", "Объявления"}, {"temp5.cms", "1", "Объявления"}}));
  // One attachment in each package, in list order.
  EXPECT_EQ(w.reg.Query("select fname from files_tbl order by id", 1),
            (std::vector<std::vector<std::string>>{{"one.txt"}, {"one.txt"}, {"b1.txt"}, {"b2.txt"}, {"b3.txt"}}));
  EXPECT_EQ(testing_support::read_file(TempDisk("temp.cms")), "left over");
  EXPECT_EQ(Prepared().messages.size(), 5u);
}

TEST_F(Prepare, FreeSpaceBoundaryWithTheRealBuild) {
  prep.Recipients = {kBobDn};
  prep.AddFiles({File("big.bin", std::string(10 * 1048576, 'b'))});
  w.reg.files.free = 130ull * 1048576;
  EXPECT_EQ(prep.CreateMessage(), kPrepareNoSpace);
  EXPECT_TRUE(PreparedRows().empty());
  w.reg.files.free = 130ull * 1048576 + 1;
  EXPECT_EQ(prep.CreateMessage(), 0);
  EXPECT_EQ(PreparedRows().size(), 1u);
}

// "Отправить": the build, then the send run to the test store.
struct RecordingWindow : IPrepareWindow {
  bool PreparedSelected() const override { return true; }
  void UpdateListView(int page) override { pages.push_back(page); }
  void SetDialogVisible(bool visible) override { shown.push_back(visible); }
  std::vector<int> pages;
  std::vector<bool> shown;
};

TEST_F(Prepare, SendBuildsThenSendsThroughTheStoreAndClosesWithOk) {
  PReg->LastClientDN = kAliceDn;
  PReg->LastClientCont = "alice";
  PReg->TrafOut = false;
  PReg->MonthTrafficUsed.fill(0);
  int32_t ext = 0;
  ASSERT_EQ(w.engine().Arch->SetVerifyExport("alice", nullptr, 0, 0, &ext), 0) << ext;
  TTraffic journal(w.reg.Work() + "data\\traffic");
  Traffic = &journal;
  send_testing::StoreSendWindow send_window;
  w.engine().SendWindow = &send_window;

  prep.Recipients = {kBobDn};
  prep.AddFiles({File("a.txt", "to send")});
  RecordingWindow window;
  const bool closed = prep.Prepare(window, true);
  w.engine().SendWindow = nullptr;
  Traffic = nullptr;
  ASSERT_TRUE(closed);
  EXPECT_EQ(window.shown, std::vector<bool>{false});
  EXPECT_TRUE(Prepared().messages.empty());
  const TVectorTreeStruct& sent = *w.engine().Tree->FindByTreeId(3);
  ASSERT_EQ(sent.messages.size(), 1u);
  std::error_code ec;
  EXPECT_TRUE(fs::exists(w.Inbox() / (sent.messages[0]->referens + ".cms"), ec));
  EXPECT_EQ(w.reg.ui.currentPage, kPageMessageList);
  EXPECT_TRUE(w.reg.ui.listTabVisible);
  EXPECT_TRUE(w.reg.ui.controlsEnabled);
  EXPECT_EQ(w.reg.ui.transferPosition, 0);
}

}  // namespace
