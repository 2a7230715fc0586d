// Delivery confirmations against the test store server, the test PKI,
// slapd and the real library. The engine is bob's; alice acts through her
// own gateway: she receives what bob sends (her library writes the receipt
// that the store relays to bob) and answers with packages of her own.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>

#include "exchange/confirmations.h"
#include "exchange/testing/receive_world.h"
#include "foundation/code_pages.h"
#include "foundation/dn_helpers.h"
#include "foundation/traffic.h"
#include "session/csp_session.h"

namespace {

using namespace receive_testing;
namespace fs = std::filesystem;

// The window's confirmation hooks go to the engine, as the main window's do.
struct ForwardingWindow : RecordingReceiveWindow {
  void SendConfirmation(TRecord& record, QcHandle& remote, QcHandle& local) override {
    RecordingReceiveWindow::SendConfirmation(record, remote, local);
    engine->SendConfirmation(record, remote, local);
  }
  void SaveConfToDB(const std::string& package) override {
    RecordingReceiveWindow::SaveConfToDB(package);
    engine->SaveConfToDB(package);
  }
  TExchangeEngine* engine = nullptr;
};

class Confirmations : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(w.Start(&error)) << error;
    traffic_ = std::make_unique<TTraffic>(w.reg.Work() + "data\\traffic");
    old_traffic_ = std::exchange(Traffic, traffic_.get());
    window.engine = &w.engine();
    w.engine().ReceiveWindow = &window;
    w.engine().Replies = &window;
    TGatewaySettings& alice = w.reg.alice_cfg;
    alice.LastSPort = w.server().port();
    alice.LastLWait = 10;
    alice.LastSWait = 60;
    PReg->ShowC = false;
  }
  void TearDown() override {
    Traffic = old_traffic_;
    TCArch& a = *w.reg.alice;
    a.CloseConnections();
    for (QcHandle* h : {&alice_remote_, &alice_local_, &bob_upl_, &bob_local_})
      if (*h) (h == &bob_upl_ || h == &bob_local_ ? *w.engine().Arch : a).qcClose(*h);
    if (HasFailure()) {
      for (const auto& l : w.reg.db.lines()) std::cerr << Cp1251ToUtf8(l) << "\n";
      for (const auto& l : w.reg.ui.PaneTexts()) std::cerr << "pane: " << Cp1251ToUtf8(l) << "\n";
      std::cerr << w.server().transcript();
    }
  }

  bool Logged(const std::string& part) const {
    const auto lines = w.reg.db.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  }
  std::vector<std::vector<std::string>> ConfRows() {
    return w.reg.Query("select parentid, confname, confdate, recvdate from conf_tbl order by id", 4);
  }

  // Bob receives a message from alice through the store (flag 0x10: not
  // answered). The check of a receipt finds its signer's certificate only
  // in the process's certificate cache (it asks no directory); the
  // directory look-ups of that reception do not leave it there, so alice's
  // signature certificate is put into the cache as the library's own tests
  // do.
  void AliceWroteBefore() {
    w.Send("hello.cms", 0x13, "hello", {{"h.txt", "hi"}});
    ASSERT_TRUE(w.engine().ReceiveMessages(0));
    ASSERT_TRUE(w.ServerNames().empty());
    TCArch& a = *w.engine().Arch;
    uint32_t flags = 0;
    const auto& hello = *w.engine().Tree->FindByTreeId(1)->messages.at(0);
    ASSERT_EQ(a.Open(hello.messageDir + hello.referens + ".cms", flags), 0);
    const std::string sig = testing_support::read_file(w.reg.pki_ / "alice-sig.der");
    EXPECT_EQ(a.CArchSetParam(a.Handle, 15, sig.data(), uint32_t(sig.size()), nullptr), 0);
    a.Close();
  }

  // A message from bob to alice registered in bob's Sent folder; its record.
  std::unique_ptr<TRecord> SentToAlice(const std::string& name, int32_t flags = kEnveloped | kSigned) {
    // The building gateway takes its own name from its settings.
    w.reg.alice_cfg.LastClientDN = kBobDn;
    const std::string pkg = w.reg.Build(name, flags, "to alice", {{"a.txt", "hello"}}, "bob", kBobDn, {kAliceDn});
    w.reg.alice_cfg.LastClientDN = kAliceDn;
    EXPECT_FALSE(pkg.empty());
    const std::vector<std::string> sources{kAliceDn};
    auto r = w.reg.Save(pkg, kTreeSent, 1, &sources, true, 1000);
    EXPECT_TRUE(r && r->errorFlag == 0);
    if (r) package_of_[r->referens] = pkg;
    return r;
  }
  // Bob's engine uploads the sent package under "<referens>.cms".
  void Upload(const TRecord& r) {
    const fs::path out = w.reg.dir_.path() / "upload";
    fs::create_directories(out);
    fs::copy_file(RegistrationWorld::Disk(package_of_[r.referens]), out / r.fileName,
                  fs::copy_options::overwrite_existing);
    TCArch& a = *w.engine().Arch;
    Connect(a, kBobDn, 1, out, bob_upl_, bob_local_);
    uint32_t detail = 0;
    ASSERT_EQ(a.Copy(bob_upl_, bob_local_, r.fileName, detail, true), 0) << detail;
    own_.insert(r.fileName);
  }
  // Alice's gateway connected to her inbox, with a local folder.
  void AliceConnect() {
    const fs::path in = w.reg.dir_.path() / "alice-in";
    fs::create_directories(in);
    Connect(*w.reg.alice, kAliceDn, 0, in, alice_remote_, alice_local_);
  }
  // Opens a party's remote connection (directory mode) and a local one on
  // a folder, each unless open.
  static void Connect(TCArch& a, const char* dn, int directory, const fs::path& folder, QcHandle& remote,
                      QcHandle& local) {
    std::string user;
    DNToOrgAddress(dn, user);
    if (!remote) {
      ASSERT_EQ(a.OpenRemote(remote, user, directory, nullptr), 0);
    }
    if (!local) {
      ASSERT_EQ(a.OpenLocal(local, platform::program_name(folder)), 0);
    }
  }
  // Alice receives one package of her inbox: her library checks it and
  // writes the receipt.
  void AliceReceives(const std::string& name) {
    AliceConnect();
    uint32_t detail = 0;
    ASSERT_EQ(w.reg.alice->Copy(alice_local_, alice_remote_, name, detail, false), 0) << detail;
  }
  // Bob's inbox without his own copies of what he sent (the store routes
  // to every name of the envelope, his own among them).
  std::vector<std::string> BobInbox() {
    std::vector<std::string> names;
    for (const std::string& n : w.ServerNames()) {
      if (own_.count(n)) {
        std::filesystem::remove(w.Inbox() / n);
        continue;
      }
      if (n.rfind("CONFIRMATION::", 0) != 0) names.push_back(n);
    }
    return names;
  }

  // A store-issued package for bob (flags 0x23, signed by the store) whose
  // member is `text` signed by the container `signer` as `signer_dn`.
  void ServeReceipt(const std::string& name, const std::string& text, const std::string& signer,
                    const std::string& signer_dn) {
    quenby::TCspSession session;
    ASSERT_EQ(session.Open(signer.c_str()), 0);
    std::vector<uint8_t> block(8192);
    uint32_t length = static_cast<uint32_t>(block.size());
    ASSERT_EQ(session.SignText(signer_dn.c_str(), reinterpret_cast<const uint8_t*>(text.data()),
                               static_cast<uint32_t>(text.size()), block.data(), &length),
              0);
    block.resize(length);
    const store_testing::Party store = store_testing::store_server_party(w.reg.pki_);
    w.reg.alice_cfg.LastClientDN = store.dn;
    const std::string pkg = w.reg.Build(name, 0x23, "#confirmation#",
                                        {{"receipt.p7s", std::string(block.begin(), block.end())}}, store.container,
                                        store.dn, {kBobDn});
    w.reg.alice_cfg.LastClientDN = kAliceDn;
    ASSERT_FALSE(pkg.empty());
    w.Serve(pkg, name);
  }
  // A text confirmation for bob signed by `container` as `dn`, naming
  // `party` in its body.
  void ServeTextConfirmation(const std::string& name, const std::string& party, const std::string& referens,
                             uint32_t stamp, const std::string& container = "alice",
                             const std::string& dn = kAliceDn) {
    const std::string body = ConfirmationBody(party, "2026.12.18", "10:00:00", referens, stamp);
    w.reg.alice_cfg.LastClientDN = dn;
    const std::string pkg = w.reg.Build(name, kEnveloped | kSigned, "#confirmation#",
                                        {{"$$QuenbyBody$$.txt", body}}, container, dn, {kBobDn});
    w.reg.alice_cfg.LastClientDN = kAliceDn;
    ASSERT_FALSE(pkg.empty());
    w.Serve(pkg, name);
  }

  ReceiveWorld w;
  ForwardingWindow window;
  std::unique_ptr<TTraffic> traffic_;
  TTraffic* old_traffic_ = nullptr;
  QcHandle alice_remote_ = nullptr, alice_local_ = nullptr, bob_upl_ = nullptr, bob_local_ = nullptr;
  std::map<std::string, std::string> package_of_;
  uint32_t created_ = 0;
  std::set<std::string> own_;
};

TEST_F(Confirmations, StoreRelaysTheRecipientsReceiptAndItIsStored) {
  AliceWroteBefore();
  auto sent = SentToAlice("m.cms");
  ASSERT_TRUE(sent);
  Upload(*sent);
  AliceReceives(sent->fileName);
  // The relayed package waits in bob's inbox: enveloped for him, signed by
  // the store, flagged as a store receipt.
  const auto inbox = BobInbox();
  ASSERT_EQ(inbox.size(), 1u) << w.server().transcript();
  uint32_t flags = 0;
  const fs::path relayed = w.Inbox() / inbox[0];
  {
    TCArch& a = *w.engine().Arch;
    ASSERT_EQ(a.Open(platform::program_name(relayed), flags), 0);
    CArchMainInfo info{};
    ASSERT_EQ(a.GetMainInfo(info), 0);
    created_ = info.created;
    a.Close();
  }
  EXPECT_EQ(flags, 0x23u);

  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  const auto rows = ConfRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], std::to_string(sent->id));
  EXPECT_EQ(Utf8ToCodePage(rows[0][1], kCodePageClient), OrderDN(kAliceDn));
  EXPECT_EQ(rows[0][2], std::to_string(created_));
  EXPECT_TRUE(Logged("Принято подтверждение [" + sent->referens + "]"));
  // The confirmation itself is gone; nothing answers it.
  EXPECT_TRUE(w.reg.Query("select id from msgs_tbl where comment='#confirmation#'").empty());
  EXPECT_TRUE(window.confirmed.empty());
  // Each routed copy relays once.
  EXPECT_TRUE(BobInbox().empty());
}

TEST_F(Confirmations, DeletionByTheRecipientStoresTwoAndShowsInTheSentList) {
  AliceWroteBefore();
  auto sent = SentToAlice("d.cms");
  ASSERT_TRUE(sent);
  const std::string referens = sent->referens;
  // The Sent folder's loaded list holds the record.
  TVectorTreeStruct* sent_node = w.engine().Tree->FindByTreeId(kTreeSent);
  sent_node->messages.push_back(std::move(sent));
  Upload(*sent_node->messages.back());
  AliceConnect();
  ASSERT_EQ(w.reg.alice->qcDelMessage(alice_remote_, (referens + ".cms").c_str()), 0);
  ASSERT_EQ(BobInbox().size(), 1u) << w.server().transcript();
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  const auto rows = ConfRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "2");
  EXPECT_EQ(sent_node->messages.back()->confirmations, (std::vector<int32_t>{2}));
}

TEST_F(Confirmations, CraftedStoreReceipts) {
  auto sent = SentToAlice("c.cms");
  ASSERT_TRUE(sent);
  // A message alice sent bob: he received it, he did not send it.
  AliceWroteBefore();
  const TRecord* received = w.engine().Tree->FindByTreeId(1)->messages.at(0).get();
  const store_testing::Party store = store_testing::store_server_party(w.reg.pki_);

  ServeReceipt("r1.cms", sent->referens + ".cms\r\nERROR=1:2 DELETE", "alice", kAliceDn);
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  auto rows = ConfRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "2");

  // Forged: the receipt of a party that is not a recipient; a receipt for
  // the received message; a receipt whose signer name was changed to the
  // recipient's; a reference of no message (logged only).
  ServeReceipt("r2.cms", sent->referens + ".cms\r\nOK", store.container == "directory" ? "store" : "directory",
               store.container == "directory" ? store_testing::kStoreDn : kDirectoryRecipientDn);
  ServeReceipt("r3.cms", received->referens + ".cms\r\nOK", "alice", kAliceDn);
  ServeReceipt("r4.cms", std::string(32, 'Z') + ".cms\r\nOK", "alice", kAliceDn);
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  EXPECT_EQ(ConfRows().size(), 1u);
  EXPECT_TRUE(Logged("Принято подтверждение [" + std::string(32, 'Z') + "]"));
  EXPECT_TRUE(Logged("Подтверждение не принято [" + received->referens + "]"));
}

TEST_F(Confirmations, TextConfirmationsOnlyFromTheNamedSigner) {
  auto sent = SentToAlice("t.cms", 7);
  ASSERT_TRUE(sent);
  ServeTextConfirmation("t1.cms", std::string(kAliceDn) + ";", sent->referens, 1797000000u);
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  auto rows = ConfRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "1797000000");
  EXPECT_EQ(Utf8ToCodePage(rows[0][1], kCodePageClient), OrderDN(kAliceDn));

  // A stranger's package naming alice; alice naming someone else.
  const store_testing::Party store = store_testing::store_server_party(w.reg.pki_);
  ServeTextConfirmation("t2.cms", kAliceDn, sent->referens, 5, store.container, store.dn);
  ServeTextConfirmation("t3.cms", kStoreRecipientDn, sent->referens, 6);
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  EXPECT_EQ(ConfRows().size(), 1u);
}

TEST_F(Confirmations, ConfirmationsDeliveredTwiceAreStoredOnce) {
  auto sent = SentToAlice("twice.cms", 7);
  ASSERT_TRUE(sent);
  // The same text confirmation twice, and one store receipt served under
  // two names (the store's retry).
  ServeTextConfirmation("t1.cms", kAliceDn, sent->referens, 1797000000u);
  ServeTextConfirmation("t2.cms", kAliceDn, sent->referens, 1797000000u);
  ServeReceipt("r1.cms", sent->referens + ".cms\r\nERROR=1:2", "alice", kAliceDn);
  w.Serve(platform::program_name(w.reg.dir_.path() / "out" / "r1.cms"), "r2.cms");
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  const auto rows = ConfRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][2], "1797000000");
  EXPECT_EQ(rows[1][2], "1");
  EXPECT_TRUE(Logged("Подтверждение [" + sent->referens + "][" + std::string(kAliceDn) + "] уже принято"));
  // Delivered again in a later run: still one each.
  ServeTextConfirmation("t3.cms", kAliceDn, sent->referens, 1797000000u);
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  EXPECT_EQ(ConfRows().size(), 2u);

  // One for no message of this user says so.
  ServeTextConfirmation("t4.cms", kAliceDn, std::string(32, 'Q'), 5);
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  EXPECT_EQ(ConfRows().size(), 2u);
  EXPECT_TRUE(Logged("Принято подтверждение [" + std::string(32, 'Q') + "]: сообщение с таким референсом не найдено"));
}

TEST_F(Confirmations, AnsweringAKindOnePackage) {
  PReg->TrafOut = true;
  const fs::path temp = w.reg.FilesDisk() / "temp";
  fs::create_directories(temp);
  testing_support::write_file(temp / "temp.cms", "x");
  testing_support::write_file(temp / "temp0.cms", "x");
  const std::string sent_bytes = w.Send("k1.cms", 7, "kind one", {{"a.txt", "hello"}});
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  ASSERT_EQ(window.confirmed.size(), 1u);
  EXPECT_TRUE(Logged("CArch::Create(" + w.reg.Work() + "data\\files\\temp\\temp1.cms"));
  EXPECT_FALSE(fs::exists(temp / "temp1.cms"));

  // The confirmation is in Sent in the database, not in the loaded list.
  const auto conf = w.reg.Query(
      "select m.id, m.datesend, m.size, m.referens from msgs_tbl m join folders_tbl f on m.parentid=f.id "
      "where f.treeid=3 and m.comment='#confirmation#'",
      4);
  ASSERT_EQ(conf.size(), 1u);
  EXPECT_GT(std::stoll(conf[0][1]), 0);
  EXPECT_TRUE(w.engine().Tree->FindByTreeId(kTreeSent)->messages.empty());
  EXPECT_FALSE(fs::exists(temp / (conf[0][3] + ".cms")));

  // The body, byte for byte, for the received message.
  const std::string body = testing_support::read_file(temp / "$$QuenbyBody$$.txt");
  const auto parsed = ParseConfirmationText(body);
  ASSERT_TRUE(parsed) << body;
  const auto inbox = w.engine().Tree->FindByTreeId(1);
  ASSERT_EQ(inbox->messages.size(), 1u);
  const TRecord& received = *inbox->messages[0];
  EXPECT_EQ(parsed->party, kBobDn);
  EXPECT_EQ(parsed->referens, received.referens);
  EXPECT_EQ(body.rfind("Orbisk 2 : Pelmora5 confirmation\nFor : " + std::string(kBobDn) + "\nTime : ", 0), 0u);
  EXPECT_EQ(received.sign, 0u);
  EXPECT_EQ(w.reg.Query("select sign from msgs_tbl where id=" + std::to_string(received.id), 1)[0][0], "0");
  EXPECT_TRUE(Logged("Подтверждение [" + received.referens + "] отправлено"));

  // The store routed it to alice: she receives it and finds the body.
  const fs::path alice_dwn = w.server().user_folder(kAliceDn, "dwn");
  ASSERT_TRUE(fs::exists(alice_dwn / (conf[0][3] + ".cms"))) << w.server().transcript();
  AliceReceives(conf[0][3] + ".cms");
  const fs::path got = w.reg.dir_.path() / "alice-in" / (conf[0][3] + ".cms");
  TCArch& a = *w.reg.alice;
  uint32_t flags = 0;
  ASSERT_EQ(a.Open(platform::program_name(got), flags), 0);
  a.InitCrypt("alice", kAliceDn);
  const CArchFileEntry* list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(a.ListArchFile(list, count), 0);
  ASSERT_EQ(count, 1u);
  std::vector<std::string> rcpts;
  std::string sender;
  ASSERT_EQ(a.GetEnvelopInfo(sender, rcpts), 0);
  EXPECT_EQ(OrderDN(sender), OrderDN(kBobDn));
  const fs::path out = w.reg.dir_.path() / "alice-out";
  fs::create_directories(out);
  ASSERT_EQ(a.ExtrListFile(list[0], platform::program_name(out) + "\\"), 0);
  a.Close();
  EXPECT_EQ(testing_support::read_file(out / "$$QuenbyBody$$.txt"), body);

  // The journal's confirmation line.
  const std::string journal = testing_support::read_file(platform::store_disk_path(traffic_->DayFile()));
  // One "[name]" for each of the confirmation's recipients (its envelope
  // names the sender too).
  const size_t line = journal.find("\t" + conf[0][2] + "\tCONFIRMATION");
  ASSERT_NE(line, std::string::npos) << journal;
  const size_t start = journal.rfind(" O [", line);
  ASSERT_NE(start, std::string::npos);
  std::vector<std::string> names;
  for (size_t at = start + 3; at < line && journal[at] == '[';) {
    const size_t end = journal.find(']', at);
    names.push_back(OrderDN(journal.substr(at + 1, end - at - 1)));
    at = end + 1;
  }
  EXPECT_NE(std::find(names.begin(), names.end(), OrderDN(received.sender)), names.end()) << journal;
}

}  // namespace
