// Detached signatures made and checked by the real library with the test
// PKI: alice signs a message's files, bob adds his signature, and both are
// checked against the files.
#include "exchange/detached_sign.h"
#include "exchange/sign_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "exchange/testing/registration_world.h"
#include "foundation/dn_helpers.h"

namespace {

using namespace registration_testing;

// Small enough for short test files to span several parts: 2 * 64 + 5 = 133 octets need three.
constexpr size_t kPart = 64;

// Each test gets a fresh world with its own database and message folder, and alice as the current
// signer in PReg.
class DetachedSign : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(w.Start(&error)) << error;
    PReg->LastClientCont = "alice";
    PReg->LastClientDN = kAliceDn;
    PReg->SSAdress = "127.0.0.1";
    PReg->SSPort = w.engine.GatewayConfig.SSPort;
    PReg->SSTime = 60;
    // a.txt fits in one part and b.bin ends in a short third part, so both whole and partial parts
    // are signed.
    message_ = Message(5, {{"a.txt", std::string(10, 'a')}, {"b.bin", std::string(2 * kPart + 5, 'b')}});
  }
  void TearDown() override {
    // The log lines are printed only for a failed test, converted from CP1251 so that a UTF-8
    // terminal can show them.
    if (HasFailure())
      for (const auto& l : w.db.lines()) std::cerr << Cp1251ToUtf8(l) << "\n";
  }

  // A message folder with its files and their files_tbl rows.
  TSignTarget Message(uint32_t id, const std::vector<std::pair<std::string, std::string>>& files) {
    TSignTarget m;
    m.id = id;
    m.dbName = kMainDb;
    m.messageDir = w.Work() + "data\\files\\sig" + std::to_string(id) + "\\";
    // The folder must exist on disk before the files are written, and their rows must be there
    // too, since signing finds its files through files_tbl.
    fs::create_directories(RegistrationWorld::Disk(m.messageDir));
    Tsqlite& db = *w.engine.Sqlite;
    db.Open(kMainDb);
    for (const auto& [name, body] : files) {
      testing_support::write_file(RegistrationWorld::Disk(m.messageDir + name), body);
      db.Exec("insert into files_tbl (parentid, fname, fsize) values (?, ?, ?)",
              {id, name, static_cast<int64_t>(body.size())});
    }
    db.Close();
    return m;
  }
  int SignatureRows(uint32_t id) {
    return static_cast<int>(
        w.Query("select id from files_tbl where parentid=" + std::to_string(id) +
                " and fname='PKCS7_MESSAGE_SIGNATURE.SGN'")
            .size());
  }
  // An absent file gives an empty string, so tests can compare with "" to show that nothing was
  // stored.
  std::string SignatureFile(const TSignTarget& m) {
    std::error_code ec;
    if (!fs::exists(RegistrationWorld::Disk(m.messageDir + kSignatureFileName), ec)) return {};
    return testing_support::read_file(RegistrationWorld::Disk(m.messageDir + kSignatureFileName));
  }
  // Keeps two kinds of line from the page, the numbered heading of each signer and the lines
  // indented by three spaces that hold the verdict. Names and dates are dropped, so the expected
  // lists stay short.
  std::vector<std::string> Results(const TSignTarget& m, TCArch& arch) {
    TDetachedSign sign(arch, *w.engine.Sqlite);
    sign.partSize = kPart;
    TSignPages pages;
    EXPECT_TRUE(sign.Verify(m, pages, [](int64_t t) { return std::to_string(t); }));
    EXPECT_EQ(pages.caption, "Информация о подписи PKCS#7");
    std::vector<std::string> out;
    for (const std::string& line : pages.signatures)
      if (line.find(". Подпись :") != std::string::npos || line.rfind("   ", 0) == 0) out.push_back(line);
    return out;
  }

  RegistrationWorld w;
  TSignTarget message_;
};

TEST_F(DetachedSign, SignCoSignAndCheckEverySigner) {
  TDetachedSign alice(*w.alice, *w.engine.Sqlite);
  alice.partSize = kPart;
  ASSERT_EQ(alice.Sign(message_), 0);
  const std::string first = SignatureFile(message_);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.find_first_of("\r\n"), std::string::npos);  // one line of Base64
  EXPECT_EQ(SignatureRows(message_.id), 1);
  // Signing again replaces the file and keeps one row, whose size follows.
  ASSERT_EQ(alice.Sign(message_), 0);
  EXPECT_EQ(SignatureRows(message_.id), 1);
  // The query has no parentid condition, which works because a single message has been signed in
  // this test.
  EXPECT_EQ(w.Query("select fsize from files_tbl where fname='PKCS7_MESSAGE_SIGNATURE.SGN'")[0][0],
            std::to_string(SignatureFile(message_).size()));
  // The temporary file must be gone once the signature has its final name.
  EXPECT_FALSE(fs::exists(RegistrationWorld::Disk(message_.messageDir + kSignatureFileName).string() + ".part"));

  // Bob adds his signature; both check, each by its own index.
  PReg->LastClientCont = "bob";
  // Container and name change together; the next call reads both from PReg, so AddSign signs as
  // bob.
  PReg->LastClientDN = kBobDn;
  TDetachedSign bob(*w.engine.Arch, *w.engine.Sqlite);
  bob.partSize = kPart;
  ASSERT_EQ(bob.AddSign(message_), 0);
  EXPECT_EQ(SignatureRows(message_.id), 1);
  EXPECT_EQ(Results(message_, *w.engine.Arch),
            (std::vector<std::string>{"1. Подпись :", "   Подпись верна", "2. Подпись :", "   Подпись верна"}));

  // One changed byte of the content fails both.
  std::string body(2 * kPart + 5, 'b');
  // Index 65 lies in the second 64-octet part, so the failure shows that parts after the first are
  // checked as well.
  body[kPart + 1] = 'B';
  testing_support::write_file(RegistrationWorld::Disk(message_.messageDir + "b.bin"), body);
  EXPECT_EQ(Results(message_, *w.engine.Arch),
            (std::vector<std::string>{"1. Подпись :", "   Ошибка проверки подписи [12]", "2. Подпись :",
                                      "   Ошибка проверки подписи [12]"}));
}

// Runs the failing calls before any signature exists, so an empty file and zero rows afterwards
// prove that none of them left a trace.
TEST_F(DetachedSign, NothingStoredWithoutASignatureFileOrAFile) {
  TDetachedSign alice(*w.alice, *w.engine.Sqlite);
  alice.partSize = kPart;
  // Co-signing without a signature file changes nothing.
  EXPECT_NE(alice.AddSign(message_), 0);
  EXPECT_EQ(SignatureFile(message_), "");
  EXPECT_EQ(SignatureRows(message_.id), 0);
  TSignPages pages;
  EXPECT_FALSE(alice.Verify(message_, pages, [](int64_t) { return std::string(); }));
  // A file missing from the folder: nothing stored.
  fs::remove(RegistrationWorld::Disk(message_.messageDir + "a.txt"));
  // The row for a.txt is still in files_tbl, so the name is listed but cannot be mapped, and 300
  // is returned before the library is asked to sign.
  EXPECT_EQ(alice.Sign(message_), 300);
  EXPECT_EQ(SignatureFile(message_), "");
  EXPECT_EQ(SignatureRows(message_.id), 0);
  // An empty part is refused by the library: nothing stored either.
  const TSignTarget exact = Message(6, {{"c.bin", std::string(kPart, 'c')}});
  // The file is exactly 64 octets, one full part with nothing left over. The code comes from the
  // library, so the test asks only for non-zero.
  EXPECT_NE(alice.Sign(exact), 0);
  EXPECT_EQ(SignatureRows(exact.id), 0);
}

// Stands in for the GUI: it records messages and dialogs, and hands out pointers to its own folder
// and record. The test can therefore steer the commands through those members and read back what
// they changed.
class Window : public ISignWindow {
 public:
  bool ready = true;
  TVectorTreeStruct folder;
  TRecord record;
  std::string dir;
  std::vector<std::string> messages;
  std::vector<TSignPages> shown;
  bool idle = true;
  bool Ready() const override { return ready; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void SetDbIdle(bool value) override { idle = value; }
  TVectorTreeStruct* SelectedFolder() override { return &folder; }
  std::vector<TRecord*> SelectedMessages() override { return {&record}; }
  std::string MessageFolder(const TRecord&) override { return dir; }
  void ShowSignDialog(const TSignPages& pages) override { shown.push_back(pages); }
  void Repaint() override {}
  // The prefixes "L" and "S" show in the page text which of the two formatters was used.
  std::string LongDate(int64_t t) override { return "L" + std::to_string(t); }
  std::string ShortDate(int64_t t) override { return "S" + std::to_string(t); }
};

// One window serves all the steps, so the counts of shown dialogs build up and the order of the
// steps matters.
TEST_F(DetachedSign, CommandsThroughTheWindow) {
  Window window;
  window.folder.treeid = 1;
  window.folder.dbName = kMainDb;
  window.record.id = message_.id;
  window.dir = message_.messageDir;
  TSignCommands commands(*w.alice, *w.engine.Sqlite, w.engine.DbLock, window);
  commands.partSize = kPart;
  window.ready = false;
  commands.Sign();
  // A window that is not ready gives one message and no signature.
  EXPECT_EQ(window.messages, std::vector<std::string>{"Операция недоступна в данный момент!"});
  EXPECT_EQ(SignatureRows(message_.id), 0);
  window.ready = true;
  commands.Sign();
  // The flag starts as true, so this checks that the command leaves it true when it ends.
  EXPECT_TRUE(window.idle);
  // The command marks the selected record itself, through the pointer the window gave out.
  EXPECT_EQ(window.record.hasSignature, 1);
  EXPECT_EQ(SignatureRows(message_.id), 1);
  commands.SignInfo();
  ASSERT_EQ(window.shown.size(), 1u);
  EXPECT_EQ(window.shown[0].signatures.at(7), "   Подпись верна");
  // The server home directory and the boards are left alone.
  window.folder.treeid = 5;
  commands.SignInfo();
  // The count is still 1, so no second dialog was opened for this folder.
  EXPECT_EQ(window.shown.size(), 1u);

  // What the database holds about a sent message.
  Tsqlite& db = *w.engine.Sqlite;
  db.Open(kMainDb);
  db.Exec("insert into sign_tbl (parentid, sgnname, sgndate, hash, sign, verify) values (?, ?, ?, ?, ?, ?)",
          {message_.id, "Signer", "100", "H", "S", 1});
  // The confirmation is stored under OrderDN(kBobDn), while the recipient list below holds kBobDn
  // itself, so the lookup has to bring the two together.
  db.Exec("insert into conf_tbl (parentid, confname, confdate, recvdate) values (?, ?, ?, ?)",
          {message_.id, OrderDN(kBobDn), "2", "300"});
  db.Exec("insert into msgs_tbl (id, sttxt) values (?, ?)", {message_.id, "line one\nline two"});
  db.Close();
  window.folder.treeid = 3;
  // Alice's own entry, as older registrations stored it, gets no row: she
  // never confirms her own message.
  window.record.sender = OrderDN(kAliceDn);
  window.record.recipients = {kBobDn, kAliceDn, "C=RU;O=Test Network;CN=Carol"};
  commands.ShowStoredInfo();
  ASSERT_EQ(window.shown.size(), 2u);
  const TSignPages& info = window.shown[1];
  EXPECT_TRUE(info.confirmationsVisible);
  // Three recipients give two rows because alice is also the sender. Bob has a conf_tbl row and
  // carol has none, which gives the two different states.
  ASSERT_EQ(info.confirmations.size(), 2u);
  EXPECT_EQ(info.confirmations[0].to, kBobDn);
  EXPECT_EQ(info.confirmations[0].state, "Сообщение удалено");
  EXPECT_EQ(info.confirmations[1].to, "C=RU;O=Test Network;CN=Carol");
  EXPECT_EQ(info.confirmations[1].state, "Не доставлено");
  // The stored text has two lines, and only the first is shown, with its line break.
  EXPECT_EQ(info.status, "line one\n");
  EXPECT_EQ(info.signatures.at(2), "\tДата постановки : L100");
  EXPECT_EQ(info.signatures.at(8), "\tДата подтверждения : Сообщение удалено получателем");
  window.folder.treeid = 1;
  commands.ShowStoredInfo();
  EXPECT_FALSE(window.shown.back().confirmationsVisible);
  // Every command must have given back the database lock, including those that ended early.
  EXPECT_EQ(w.engine.DbLock.Levels(), 0u);
}

}  // namespace
