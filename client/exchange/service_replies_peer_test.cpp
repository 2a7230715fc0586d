// The centre's service replies end to end on the real library, provider,
// test store server and slapd: the centre's packages (signed and enveloped
// by the test PKI's centre party) wait in bob's inbox on the store server,
// bob's receive run registers them and hands them to the handlers, which
// write the delivery states, merge the address book, and apply the update
// list, the registry template and the program files. The same replies from
// a stranger, or registered as failed, change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/settings_keys.h"
#include "core/base64.h"
#include "exchange/service_replies.h"
#include "exchange/service_reply_handlers.h"
#include "exchange/testing/receive_world.h"
#include "foundation/code_pages.h"
#include "foundation/traffic.h"
#include "platform/data_protection.h"
#include "platform/registry.h"

namespace {

using namespace receive_testing;
namespace fs = std::filesystem;
namespace ts = testing_support;
using platform::Hive;
using platform::Registry;

// The network's centre: the service address.
constexpr const char* kCentreDn = "C=RU;O=Test Network;";

// bob's window part: each reply that reaches a handler is recorded and
// handled on the engine, the address book read from its files.
struct ReplyWindow : RecordingReceiveWindow {
  void ImportBook(std::unique_ptr<TRecord> r) override {
    handled.push_back("ImportBook");
    TAddressBook book;
    book.LoadAB();
    ::ImportBook(*engine, book, std::move(r));
  }
  void workStateResp(const std::vector<std::string>& names, TRecord& r) override {
    handled.push_back("workStateResp");
    ::WorkStateResp(*engine, names, r);
  }
  void ApplyUpdate(const std::vector<std::string>& names, TRecord& r) override {
    handled.push_back("ApplyUpdate");
    ::ApplyUpdate(*engine, names, r);
  }
  TExchangeEngine* engine = nullptr;
};

std::string Utf16File(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

const std::string kRef1 = "00000000000000000000000000000001";
const std::string kRef2 = "00000000000000000000000000000002";
const std::string kRef3 = "00000000000000000000000000000003";

const std::string kBookText =
    "[C=RU;O=Test Network;CN=Алиса]\nname=Алиса Иванова\ninfo=Бухгалтерия\nk=\nk=\nk=\n"
    "[C=RU;O=Test Network;CN=Вера]\nname=Вера\ninfo=old\nk=\nk=\nk=\n"
    "[C=RU;O=Test Network;CN=Дима;]\nname=Дима\ninfo=new\nk=\nk=\nk=\n"
    "[C=RU;O=Test Network;CN=Егор]\nname=Егор\ninfo=new\nk=\nk=\nk=\n";

const std::string kTemplate = Utf16File(
    u"Windows Registry Editor Version 5.00\r\n\r\n"
    u"[HKEY_CURRENT_USER\\Software\\Hollind\\Pelmora\\5.0]\r\n"
    u"\"ProxyServer\"=\"proxy.test:3128\"\r\n"
    u"\"ProxyPWD\"=\"секрет-42\"\r\n\r\n"
    u"[HKEY_CURRENT_USER\\Software\\Hollind\\Pelmora\\5.0\\MainForm]\r\n"
    u"\"Caption\"=\"Окно\"\r\n\r\n"
    u"[HKEY_CURRENT_USER\\Software\\Elsewhere]\r\n"
    u"\"Run\"=\"evil\"\r\n");

class ServiceReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(w.Start(&error)) << error;
    traffic_ = std::make_unique<TTraffic>(w.reg.Work() + "data\\traffic");
    old_traffic_ = std::exchange(Traffic, traffic_.get());
    // The centre's certificates in the directory: bob checks its signature.
    const auto serials = pki_testing::pki_serials(w.reg.pki_);
    std::string ldif = "dn: cn=centre,o=Test Network,c=RU\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: centre\n";
    for (const char* kind : {"signature", "exchange"}) {
      ldif += "serialNumber:: " +
              quenby::base64_encode(pki_testing::from_hex(serials.at(std::string("centre/") + kind))) + "\n";
      ldif += "userCertificate;binary:: " +
              quenby::base64_encode(pki_testing::file_bytes(
                  w.reg.pki_ / (kind[0] == 's' ? "centre-sig.der" : "centre-exch.der"))) +
              "\n";
    }
    ASSERT_TRUE(w.reg.slapd_->add(ldif + "\n"));
    window_.engine = &w.engine();
    w.engine().ReceiveWindow = &window_;
    // An application folder of the test's own: the update replaces its files.
    fs::create_directories(app_ / "lib");
    ts::write_file(app_ / "Pelmora5", "old program");
    ts::write_file(app_ / "lib" / "libquenby.so", "old library");
    old_app_ = std::exchange(PReg->appDir, platform::program_folder(app_));
    // Three sent messages; the Sent folder shows the first.
    Tsqlite& db = *w.engine().Sqlite;
    db.Open(kMainDb);
    for (const std::string& ref : {kRef1, kRef2, kRef3})
      db.Exec("insert into msgs_tbl (parentid, referens, comment, streq) values (?,?,'sent','send')",
              {w.FolderId(3), ref});
    db.Close();
    auto sent = std::make_unique<TRecord>();
    sent->referens = kRef1;
    sent->statusQuery = "send";
    w.engine().Tree->FindByTreeId(3)->messages.push_back(std::move(sent));
    // bob's address book, not in id order.
    TAddressBook book;
    for (const auto& [name, dn, id] : {std::tuple{"Алиса", "C=RU;O=Test Network;CN=Алиса;", 4},
                                       {"Гоша", "C=RU;O=Test Network;CN=Гоша", 9},
                                       {"Вера", "C=RU;O=Test Network;CN=Вера", 2}}) {
      auto a = std::make_unique<TAddrBook>();
      a->name = name;
      a->dn = dn;
      a->info = "old";
      a->id = id;
      book.addressees.push_back(std::move(a));
    }
    ASSERT_TRUE(book.SaveAB());
  }
  void TearDown() override {
    PReg->appDir = old_app_;
    Traffic = old_traffic_;
    if (HasFailure()) {
      for (const auto& l : w.reg.db.lines()) std::cerr << Cp1251ToUtf8(l) << "\n";
      for (const auto& l : w.reg.ui.PaneTexts()) std::cerr << "pane: " << Cp1251ToUtf8(l) << "\n";
      if (w.server_) std::cerr << w.server().transcript();
    }
  }

  // A reply from the centre (or another party) in bob's inbox.
  void Reply(const std::string& name, std::string_view subject, const std::vector<PlainFile>& files,
             const std::string& container = "centre", const std::string& dn = kCentreDn,
             int32_t flags = kEnveloped | kSigned) {
    const std::string pkg = w.reg.Build(name, flags, std::string(subject), files, container, dn, {kBobDn});
    ASSERT_FALSE(pkg.empty()) << name;
    w.Serve(pkg, name);
  }
  void StatusReply(const std::string& name, const std::string& text, const std::string& container = "centre",
                   const std::string& dn = kCentreDn, int32_t flags = kEnveloped | kSigned) {
    Reply(name, kStatusReplySubject, {{kStatusReplyFile, text}}, container, dn, flags);
  }
  void UpdateReply(const std::string& name, const std::string& container = "centre",
                   const std::string& dn = kCentreDn, int32_t flags = kEnveloped | kSigned) {
    Reply(name, kUpdateReplySubject,
          {{kUpdateListFile, "A[1.0]\r\nB[2.0]"},
           {kRegTemplateFile, kTemplate},
           {kProgramUpdateFile, "new program"},
           {kLibraryUpdateFile, "new library"},
           {kSetupUpdateFile, "setup program"}},
          container, dn, flags);
  }

  // (streq, sttxt) of a sent message's row.
  std::pair<std::string, std::string> Status(const std::string& ref) {
    const auto rows = w.reg.Query("select streq, ifnull(sttxt, '<null>') from msgs_tbl where referens='" + ref + "'");
    return rows.empty() ? std::pair<std::string, std::string>{} : std::pair{rows[0][0], rows[0][1]};
  }
  std::map<std::string, const TAddrBook*> Book(TAddressBook& book) {
    book.LoadAB();
    std::map<std::string, const TAddrBook*> out;
    for (const auto& a : book.addressees) out[a->dn] = a.get();
    return out;
  }
  bool Logged(const std::string& part) const {
    const auto lines = w.reg.db.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> out;
    for (const TPrompt& p : w.reg.ui.boxes) out.push_back(p.text);
    return out;
  }
  size_t RowsWithSubject(std::string_view subject) {
    size_t n = 0;
    for (const auto& row : w.Rows()) n += Utf8ToCodePage(row[2], kCodePageClient) == subject;
    return n;
  }
  fs::path Backup() { return platform::store_disk_path(BackupFolder(PReg->appDir, w.engine().Clock.NowSeconds())); }

  ReceiveWorld w;
  ReplyWindow window_;
  ts::TempDir app_dir_;
  fs::path app_ = app_dir_.path() / "app";
  std::string old_app_;
  std::unique_ptr<TTraffic> traffic_;
  TTraffic* old_traffic_ = nullptr;
};

TEST_F(ServiceReplies, StatusRepliesWriteTheDeliveryStates) {
  const std::string full = "Статус сообщения " + kRef1 +
                           "\nКоличество получателей  4\nA: успешно получено\nB: Сообщение удалено\n"
                           "C: получено с ошибкой\nD: успешно получено\nПоиск завершен\n";
  const std::string ended = "Статус сообщения " + kRef2 + "\nПоиск завершен\nA: успешно получено\n";
  StatusReply("s1.cms", full);
  StatusReply("s2.cms", ended);
  StatusReply("s3.cms", "A: успешно получено\n");  // no reference line
  StatusReply("s4.cms", "Статус сообщения 99999999999999999999999999999999\nA: успешно получено\n");
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  EXPECT_EQ(window_.handled, std::vector<std::string>(4, "workStateResp"));
  EXPECT_EQ(Status(kRef1), (std::pair<std::string, std::string>{"++DE", full}));
  EXPECT_EQ(w.engine().Tree->FindByTreeId(3)->messages[0]->statusQuery, "++DE");
  // An empty state is still written.
  EXPECT_EQ(Status(kRef2), (std::pair<std::string, std::string>{"", ended}));
  EXPECT_EQ(Status(kRef3), (std::pair<std::string, std::string>{"send", "<null>"}));
  // The replies stay in the Inbox as ordinary messages.
  EXPECT_EQ(RowsWithSubject(kStatusReplySubject), 4u);
}

TEST_F(ServiceReplies, AddressBookReplyIsMergedAndTheReplyDeleted) {
  Reply("b1.cms", kBookReplySubject, {{kBookReplyFile, kBookText}});
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  EXPECT_EQ(window_.handled, std::vector<std::string>{"ImportBook"});
  TAddressBook book;
  const auto by_dn = Book(book);
  ASSERT_EQ(by_dn.size(), 5u);
  const TAddrBook& alice = *by_dn.at("C=RU;O=Test Network;CN=Алиса");
  EXPECT_EQ(alice.name, "Алиса Иванова");
  EXPECT_EQ(alice.info, "Бухгалтерия");
  EXPECT_EQ(alice.state, 0);
  EXPECT_EQ(by_dn.at("C=RU;O=Test Network;CN=Гоша")->state, 2);
  std::set<int32_t> ids;
  for (const auto& a : book.addressees) ids.insert(a->id);
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(by_dn.at("C=RU;O=Test Network;CN=Дима")->state, 1);
  EXPECT_EQ(by_dn.at("C=RU;O=Test Network;CN=Егор")->state, 1);
  // The reply is gone for good, with its files.
  EXPECT_EQ(RowsWithSubject(kBookReplySubject), 0u);
  EXPECT_TRUE(w.engine().Tree->FindByTreeId(1)->messages.empty());
  const auto pane = w.reg.ui.PaneTexts();
  const auto from = std::find(pane.begin(), pane.end(), "Обновлена адресная книга!");
  ASSERT_NE(from, pane.end());
  EXPECT_EQ(std::vector<std::string>(from, from + 7),
            (std::vector<std::string>{"Обновлена адресная книга!", "Всего в обновлении :4", "Из них новых :2",
                                      "C=RU;O=Test Network;CN=Дима", "C=RU;O=Test Network;CN=Егор",
                                      "Устаревших записей :1", "C=RU;O=Test Network;CN=Гоша"}));
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Обновлена адресная книга!"});

  // An empty book: the reply stays, the box comes all the same.
  const std::string before = ts::read_file(TAddressBook::AbFile());
  Reply("b2.cms", kBookReplySubject, {{kBookReplyFile, "Адресная книга пуста"}});
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  EXPECT_EQ(RowsWithSubject(kBookReplySubject), 1u);
  EXPECT_EQ(w.engine().Tree->FindByTreeId(1)->messages.size(), 1u);
  EXPECT_EQ(Boxes(), std::vector<std::string>(2, "Обновлена адресная книга!"));
  const auto lines = w.reg.ui.PaneTexts();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Адресная книга пуста!"), lines.end());
  EXPECT_EQ(ts::read_file(TAddressBook::AbFile()), before);
}

TEST_F(ServiceReplies, UpdateReplyIsApplied) {
  UpdateReply("u1.cms");
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  EXPECT_EQ(window_.handled, std::vector<std::string>{"ApplyUpdate"});
  // The list, newest record first; the dialog came once after the run.
  ASSERT_EQ(w.engine().UpdateList.size(), 2u);
  EXPECT_EQ(w.engine().UpdateList[0].name, "B");
  EXPECT_EQ(w.engine().UpdateList[0].version, "2.0");
  EXPECT_EQ(w.engine().UpdateList[1].name, "A");
  EXPECT_EQ(window_.update_dialogs, 1);
  EXPECT_FALSE(w.reg.state.UpdatesArrived);

  // The two keys inside the settings key as text values, the third refused.
  const std::string root = common::kSettingsKey;
  EXPECT_EQ(Registry::get_string(Hive::CurrentUser, root, "ProxyServer"), "proxy.test:3128");
  EXPECT_EQ(Registry::get_string(Hive::CurrentUser, root + "MainForm", "Caption"), "Окно");
  EXPECT_FALSE(Registry::key_exists(Hive::CurrentUser, "Software\\Elsewhere"));
  EXPECT_TRUE(Logged("Раздел реестра вне ключа настроек, импорт запрещен [Software\\Elsewhere]"));
  // The proxy password: sealed in the registry, never in the log, read back.
  const std::optional<std::string> stored = Registry::get_string(Hive::CurrentUser, root, "ProxyPWD");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(platform::is_protected_text(*stored));
  EXPECT_EQ(platform::unprotect_text(*stored), "секрет-42");
  EXPECT_EQ(PReg->ProxyPWD, "секрет-42");
  EXPECT_EQ(PReg->ProxyServer, "proxy.test:3128");
  EXPECT_TRUE(Logged("Пишем в реестр [Software\\Hollind\\Pelmora\\5.0]:[ProxyPWD]:[***]"));
  EXPECT_FALSE(Logged("секрет"));
  EXPECT_TRUE(Logged("Секций для импорта 3"));

  // The program and the library replaced, the old files in the day's
  // backup folder beside the setup program, which is only stored.
  EXPECT_EQ(ts::read_file(app_ / "Pelmora5"), "new program");
  EXPECT_EQ(ts::read_file(app_ / "lib" / "libquenby.so"), "new library");
  EXPECT_EQ(ts::read_file(Backup() / "Pelmora5"), "old program");
  EXPECT_EQ(ts::read_file(Backup() / "libquenby.so"), "old library");
  EXPECT_EQ(ts::read_file(Backup() / "SetupPelmora5.exe"), "setup program");
  const std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], kRestartText);
  EXPECT_EQ(boxes[1], kRestartText);
  EXPECT_TRUE(boxes[2].starts_with("Программа установки сохранена: ")) << boxes[2];
  for (const TPrompt& p : w.reg.ui.boxes) EXPECT_EQ(p.caption, kServiceReplyCaption);
  // The update stays an ordinary message.
  EXPECT_EQ(RowsWithSubject(kUpdateReplySubject), 1u);
}

TEST_F(ServiceReplies, RepliesFromAStrangerOrFailedChangeNothing) {
  const std::string status = "Статус сообщения " + kRef1 + "\nA: успешно получено\n";
  const std::string ab_before = ts::read_file(TAddressBook::AbFile());
  // From alice, signed by her; then from the centre, but registered as
  // failed (no signature while signatures are checked).
  StatusReply("x1.cms", status, "alice", kAliceDn);
  Reply("x2.cms", kBookReplySubject, {{kBookReplyFile, kBookText}}, "alice", kAliceDn);
  UpdateReply("x3.cms", "alice", kAliceDn);
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  PReg->CheckSGN = true;
  StatusReply("y1.cms", status, "centre", kCentreDn, kEnveloped);
  Reply("y2.cms", kBookReplySubject, {{kBookReplyFile, kBookText}}, "centre", kCentreDn, kEnveloped);
  UpdateReply("y3.cms", "centre", kCentreDn, kEnveloped);
  ASSERT_TRUE(w.engine().ReceiveMessages(0));

  EXPECT_TRUE(window_.handled.empty());
  EXPECT_EQ(w.Rows().size(), 3u + 6u);
  EXPECT_EQ(Status(kRef1), (std::pair<std::string, std::string>{"send", "<null>"}));
  EXPECT_EQ(w.engine().Tree->FindByTreeId(3)->messages[0]->statusQuery, "send");
  EXPECT_EQ(ts::read_file(TAddressBook::AbFile()), ab_before);
  EXPECT_TRUE(w.engine().UpdateList.empty());
  EXPECT_NE(Registry::get_string(Hive::CurrentUser, common::kSettingsKey, "ProxyServer"), "proxy.test:3128");
  EXPECT_FALSE(Registry::get_string(Hive::CurrentUser, std::string(common::kSettingsKey) + "MainForm", "Caption"));
  EXPECT_FALSE(Registry::key_exists(Hive::CurrentUser, "Software\\Elsewhere"));
  EXPECT_EQ(ts::read_file(app_ / "Pelmora5"), "old program");
  EXPECT_EQ(ts::read_file(app_ / "lib" / "libquenby.so"), "old library");
  EXPECT_FALSE(fs::exists(app_ / "backup"));
  EXPECT_TRUE(w.reg.ui.boxes.empty());
}

}  // namespace
