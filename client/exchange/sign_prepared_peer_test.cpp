// Signing a message of Prepared rebuilds its package with the signature
// file: the real library, the test PKI and a directory; alice's engine
// prepares a message to bob, signs it, and the folder then holds the
// rebuilt message whose signature checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "exchange/create_message.h"
#include "exchange/sign_commands.h"
#include "exchange/testing/receive_world.h"

namespace {

using namespace receive_testing;
using namespace registration_testing;

// A window without a screen for TSignCommands: it records the messages, dialogs, run pages and
// control states it is given, and passes fetching and dropping on to the real store mover. It
// keeps references only, so the folder and the mover must outlive it.
class PreparedWindow : public ISignWindow {
 public:
  PreparedWindow(TVectorTreeStruct& folder, StoreMover& mover) : folder_(folder), mover_(mover) {}
  bool Ready() const override { return true; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void SetDbIdle(bool) override {}
  TVectorTreeStruct* SelectedFolder() override { return &folder_; }
  std::vector<TRecord*> SelectedMessages() override {
    // The selection is read from the folder at each call, so after a rebuild the same window hands
    // out the new message without being told.
    return folder_.messages.empty() ? std::vector<TRecord*>{} : std::vector<TRecord*>{folder_.messages[0].get()};
  }
  std::string MessageFolder(const TRecord& r) override { return r.messageDir; }
  void ShowSignDialog(const TSignPages& pages) override { shown.push_back(pages); }
  void Repaint() override {}
  std::string LongDate(int64_t t) override { return std::to_string(t); }
  std::string ShortDate(int64_t t) override { return std::to_string(t); }
  int FetchAttachment(uint32_t id, const std::string& destination, const std::string& name) override {
    return mover_.fetch(&folder_, id, destination, name);
  }
  void EnableMainControls(bool enabled) override { controls.push_back(enabled); }
  void ShowRunPage(int page) override { pages.push_back(page); }
  void DropMessage(TVectorTreeStruct& folder, TRecord* record) override {
    // The store goes first because it still needs the record and its id; erasing the list entry
    // ends the folder's hold on the record. The entry is found by address, not by id.
    mover_.move(record, record->id, -1, &folder, true, 0);
    auto& list = folder.messages;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& m) { return m.get() == record; }), list.end());
  }

  std::vector<std::string> messages;
  std::vector<TSignPages> shown;
  std::vector<bool> controls;
  std::vector<int> pages;

 private:
  TVectorTreeStruct& folder_;
  StoreMover& mover_;
};

class SignPrepared : public ::testing::Test {
 protected:
  // The user and the store server are entered in both the engine's gateway settings and PReg. The
  // port is copied from the engine's settings, so the two name the same one.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(w.Start(&error)) << error;
    TGatewaySettings& me = w.engine().GatewayConfig;
    me.LastClientDN = kAliceDn;
    me.LastClientCont = "alice";
    PReg->LastClientCont = "alice";
    PReg->LastClientDN = kAliceDn;
    PReg->SSAdress = "127.0.0.1";
    PReg->SSPort = me.SSPort;
    PReg->SSTime = 60;
  }
  void TearDown() override {
    if (HasFailure())
      for (const auto& l : w.reg.db.lines()) std::cerr << Cp1251ToUtf8(l) << "\n";
  }
  TVectorTreeStruct& Prepared() { return *w.engine().Tree->FindByTreeId(2); }
  // Each row is a vector of one column, hence the nested braces in the expected lists; ordering by
  // id gives the order in which the files were registered.
  std::vector<std::vector<std::string>> Files(uint32_t id) {
    return w.reg.Query("select fname from files_tbl where parentid=" + std::to_string(id) + " order by id", 1);
  }

  ReceiveWorld w;
  // Declared after w because its initializer takes w's engine; it is also destroyed before w.
  TMessagePreparation prep{w.engine()};
};

TEST_F(SignPrepared, SigningRebuildsThePackageWithTheSignatureFile) {
  const fs::path plain = w.reg.dir_.path() / "plain";
  fs::create_directories(plain);
  testing_support::write_file(plain / "a.txt", "first body");
  testing_support::write_file(plain / "b.txt", "second body");
  ASSERT_EQ(prep.AddFiles({plain / "a.txt", plain / "b.txt"}), "");
  prep.Recipients = {kBobDn};
  prep.Subject = "Signed report";
  ASSERT_EQ(prep.CreateMessage(), 0);
  ASSERT_EQ(Prepared().messages.size(), 1u);
  // These are copies, not references: signing replaces the record they are read from.
  const uint32_t oldId = Prepared().messages[0]->id;
  const std::string oldReferens = Prepared().messages[0]->referens;
  const std::vector<std::string> oldRecipients = Prepared().messages[0]->recipients;

  PreparedWindow window(Prepared(), *w.mover);
  TSignCommands commands(*w.engine().Arch, *w.engine().Sqlite, w.engine().DbLock, window);
  // The commands get the same preparation object that made the message, and Sign leaves it empty,
  // as checked below.
  commands.preparation = &prep;
  commands.Sign();

  // One message in Prepared: the rebuilt one, with the signature file
  // among its files; the old one's rows are gone.
  ASSERT_EQ(Prepared().messages.size(), 1u);
  const TRecord& r = *Prepared().messages[0];
  EXPECT_NE(r.id, oldId);
  EXPECT_NE(r.referens, oldReferens);
  EXPECT_EQ(r.subject, "Signed report");
  EXPECT_EQ(r.recipients, oldRecipients);
  // The signature file has the highest id, so it was added after the message's own files.
  EXPECT_EQ(Files(r.id), (std::vector<std::vector<std::string>>{{"a.txt"}, {"b.txt"}, {kSignatureFileName}}));
  EXPECT_TRUE(Files(oldId).empty());
  // The database is counted as well as the list in memory, since a leftover row would not show in
  // the list.
  EXPECT_EQ(w.reg.Query("select id from msgs_tbl where parentid=" + std::to_string(Prepared().id)).size(), 1u);
  EXPECT_FALSE(fs::exists(RegistrationWorld::Disk(w.reg.Work() + "data\\files\\" + Prepared().name + "\\")
                          / oldReferens));
  // The run page is shown and then left again, and the controls are disabled for just that time.
  EXPECT_EQ(window.pages, (std::vector<int>{1, 0}));
  EXPECT_EQ(window.controls, (std::vector<bool>{false, true}));
  EXPECT_TRUE(prep.Recipients.empty() && prep.Subject.empty());
  // A level still held here would mean that some path through Sign took the database lock without
  // giving it back.
  EXPECT_EQ(w.engine().DbLock.Levels(), 0u);

  // The signature in the rebuilt message covers its two files.
  commands.SignInfo();
  ASSERT_EQ(window.shown.size(), 1u);
  const auto& lines = window.shown[0].signatures;
  // This line stands for a verification result of 0; any other result gives an error line with its
  // number.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "   Подпись верна"), lines.end());
}

TEST_F(SignPrepared, AFailedRebuildKeepsTheSignedMessage) {
  const fs::path plain = w.reg.dir_.path() / "plain";
  fs::create_directories(plain);
  testing_support::write_file(plain / "a.txt", "body");
  ASSERT_EQ(prep.AddFiles({plain / "a.txt"}), "");
  prep.Recipients = {kBobDn};
  ASSERT_EQ(prep.CreateMessage(), 0);
  const uint32_t id = Prepared().messages[0]->id;
  // The build refuses (no user name for the package); the old message
  // stays with its signature.
  w.engine().GatewayConfig.LastClientDN.clear();
  PreparedWindow window(Prepared(), *w.mover);
  TSignCommands commands(*w.engine().Arch, *w.engine().Sqlite, w.engine().DbLock, window);
  commands.preparation = &prep;
  commands.Sign();
  ASSERT_EQ(Prepared().messages.size(), 1u);
  // The same id shows that the old record was kept, not replaced by an equal one.
  EXPECT_EQ(Prepared().messages[0]->id, id);
  // The signature file was stored with the old message before the build was refused, and the
  // failure does not take it out again.
  EXPECT_EQ(Files(id), (std::vector<std::vector<std::string>>{{"a.txt"}, {kSignatureFileName}}));
  // The controls come back after a failure too, otherwise the main window would stay disabled.
  EXPECT_EQ(window.controls, (std::vector<bool>{false, true}));
  EXPECT_TRUE(prep.Recipients.empty());
}

}  // namespace
