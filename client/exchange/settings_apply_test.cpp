/*
 * Runs the settings apply without a dialog: a test fills a TOptionsValues, passes it to Apply with
 * a FakeWindow in place of the main window, then checks the effects in the window's record, the
 * settings object, uz.ini, the log and the values handed back. The section reader and writer and
 * the input filters are also called directly, without Apply. The fixture's one TSettingsApply
 * keeps references to its engine and window, so state carries over from call to call within a
 * test. A test that needs a blank record assigns a new FakeWindow to the same object, which keeps
 * that reference valid. Cyrillic literals are compared byte for byte with Windows-1251 text, so
 * this source must keep that encoding.
 */
#include "exchange/settings_apply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdlib>

#include "exchange/exchange_engine.h"
#include "exchange/headless_ui.h"
#include "exchange/main_state.h"
#include "foundation/settings.h"
#include "foundation/testing/db_testing.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

// The main window as a record of what the apply did to it.
struct FakeWindow : ISettingsApplyWindow {
  bool archTimer = true;
  std::vector<bool> archTimerSets;
  // The starting numbers are markers: 111 or 222 still in place after an Apply means that timer's
  // interval was never set.
  int interval[2] = {111, 222};  // [send, receive]
  int countdown[2] = {-1, -1};
  // An int rather than a bool, so that -1 (never set) stays distinct from 0 (switched off). The
  // same holds for commands below.
  int autoOn[2] = {-1, -1};
  int commands = -1;
  bool errLabelCleared = false, boardsReset = false;
  std::string note;
  std::vector<std::string> messages;
  // Counts the interval, countdown, auto-exchange and command setters only. The archive timer is
  // left out because Apply switches it even when it stops early, and archTimerSets records that
  // instead.
  int calls = 0;  // timer and command calls

  bool ArchTimerEnabled() const override { return archTimer; }
  void SetArchTimerEnabled(bool on) override {
    archTimer = on;
    archTimerSets.push_back(on);
  }
  void ClearErrLabel1() override { errLabelCleared = true; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void SetExchangeInterval(bool send, int ms) override {
    ++calls;
    interval[send ? 0 : 1] = ms;
  }
  int ExchangeInterval(bool send) const override { return interval[send ? 0 : 1]; }
  void SetCountdown(bool send, int s) override {
    ++calls;
    countdown[send ? 0 : 1] = s;
  }
  void SetAutoExchange(bool send, bool on) override {
    ++calls;
    autoOn[send ? 0 : 1] = on;
  }
  void EnableExchangeCommands(bool on) override {
    ++calls;
    commands = on;
  }
  void SetNote(const std::string& text) override { note = text; }
  void ResetBoardFolders() override { boardsReset = true; }
  std::string ProgramVersion() const override { return "5.1.0.7"; }
  // The number comes back in the archiver command "state:4242", so the two must change together.
  uint32_t WindowHandle() const override { return 4242; }
};

// A complete account.
TOptionsValues Complete() {
  // Sets the fields whose defaults are empty. The waits keep their defaults of 600 and 100, both
  // inside their ranges, so an Apply of this value does not stop early. Each call returns a new
  // object, so changes made by one case do not reach the next.
  TOptionsValues v;
  v.account = "Основная";
  v.container = "bob";
  v.country = "KZ";
  v.organisation = "ORG";
  v.name = "BOB";
  v.serverPort = "5011";
  v.storeAddress = "127.0.0.1";
  v.storePort = "389";
  v.crl = "c=KZ;o=ORG;cn=CA";
  return v;
}

// Member order matters here: world_ is built first, then the state, the UI, the engine and the
// window, because the engine takes the state and UI, and apply_ takes the engine and window.
// Destruction runs the other way, so apply_ goes before what it refers to.
class SettingsApply : public ::testing::Test {
 protected:
  SettingsApply() : engine_(state_, ui_), apply_(engine_, window_) {
    // Stands in for the certificate check: it counts its calls in expired_ and answers 30. The
    // lambda holds this, which is fine because apply_ lives inside the fixture.
    apply_.expireCert = [this](TExchangeEngine&) {
      ++expired_;
      return 30;
    };
  }
  std::string Uz() const { return testing_support::read_file(world_.work() / "data" / "uz.ini"); }
  bool Logged(const std::string& cp1251) const {
    for (const std::string& l : world_.lines())
      if (l.find(cp1251) != std::string::npos) return true;
    return false;
  }

  db_testing::DbWorld world_;
  MainState state_;
  THeadlessUi ui_{state_};
  TExchangeEngine engine_;
  FakeWindow window_;
  TSettingsApply apply_;
  int expired_ = 0;
};

TEST_F(SettingsApply, AccountSectionIsWrittenWholeInKeyOrderAndReadBack) {
  platform::IniFile file = AccountFile(world_.reg().workDir);
  // A section that stands before the account's own, so the comparison of the whole file also shows
  // that writing one account leaves its neighbour's text and place alone.
  ASSERT_TRUE(file.write_string("Другая", "C", "RU"));
  TOptionsValues v = Complete();
  v.updateBoard = "UPD_1";
  v.autoReceive = true;
  v.UD1 = 20;
  v.UD2 = 5;
  v.UD3 = 1800;
  v.UD4 = 600;
  v.UD5 = 100;
  v.UD6 = 60;
  v.archWarning = "12000";
  v.sizeView = 1;
  v.mail = true;
  v.mailAccount = "Почта";
  v.mailRecipient = "bob@example.org";
  // SAN is a separate argument, not part of TOptionsValues; the 7 must appear as SAN=7 in the file
  // and come back through san.
  ASSERT_TRUE(WriteAccountSection(file, "Основная", v, 7));
  const std::string expected =
      "[Другая]\r\nC=RU\r\n\r\n[Основная]\r\nC=KZ\r\nO=ORG\r\nCN=BOB\r\ncbCont=bob\r\nCB6=5011\r\nDSK=UPD_1\r\nCH1=1\r\n"
      "CH2=0\r\nShowC=0\r\nUpdCK=0\r\nPV=0\r\nUCS=0\r\nDBG=0\r\nCheckSGN=1\r\nReadHead=0\r\nauto_send_req=1\r\n"
      "auto_send_pos=5\r\nUD1=20\r\nUD2=5\r\nUD3=1800\r\nUD4=600\r\nUD5=100\r\nUD6=60\r\ncbSSAdress=127.0.0.1\r\n"
      "cbSSPort=389\r\ncbCRL=c=KZ;o=ORG;cn=CA\r\ncbNC=\r\nArchWarning=12000\r\nSizeView=1\r\nPaginate=1\r\nSAN=7\r\n"
      "MailSwitch=1\r\nMailAccount=Почта\r\nMailRecipient=bob@example.org\r\n";
  EXPECT_EQ(Uz(), expected);  // Windows-1251 bytes, as the literals are

  // Written again: the section keeps its place and its order.
  v.name = "BOB2";
  ASSERT_TRUE(WriteAccountSection(file, "Основная", v, 7));
  std::string again = expected;
  // The 6 is the length of "CN=BOB". The search is case-sensitive, so the lower-case cn=CA inside
  // cbCRL cannot match.
  again.replace(again.find("CN=BOB"), 6, "CN=BOB2");
  EXPECT_EQ(Uz(), again);

  TOptionsValues back;
  int san = 0;
  ASSERT_TRUE(ReadAccountSection(file, "Основная", back, san, false));
  EXPECT_EQ(san, 7);
  EXPECT_EQ(back.name, "BOB2");
  EXPECT_EQ(back.container, "bob");
  EXPECT_TRUE(back.autoReceive);
  EXPECT_FALSE(back.autoSend);
  EXPECT_EQ(back.UD1, 20);
  EXPECT_EQ(back.UD2, 5);
  // serverWait is a text while UD4 is a number; the file has only UD4=600, so the reader has to
  // fill the text from it.
  EXPECT_EQ(back.serverWait, "600");
  EXPECT_EQ(back.archWarning, "12000");
  EXPECT_EQ(back.sizeView, 1);
  EXPECT_TRUE(back.mail);
  EXPECT_EQ(back.mailAccount, "Почта");
  EXPECT_EQ(AccountNames(file), (std::vector<std::string>{"Другая", "Основная"}));
}

TEST_F(SettingsApply, MissingKeysGiveTheDefaultsAndBadNumbersStopTheReading) {
  platform::IniFile file = AccountFile(world_.reg().workDir);
  ASSERT_TRUE(file.write_string("A", "C", "KZ"));
  TOptionsValues v;
  // These four start as the opposite of what a missing key gives, so the checks below fail if the
  // reader merely leaves the old values in place.
  v.autoSendReq = false;
  v.checkSgn = false;
  v.paginate = false;
  v.autoSendPos = 0;
  int san = 3;
  ASSERT_TRUE(ReadAccountSection(file, "A", v, san, false));
  EXPECT_EQ(v.autoSendPos, 5);  // "30" days
  EXPECT_TRUE(v.autoSendReq);
  EXPECT_TRUE(v.checkSgn);
  EXPECT_TRUE(v.paginate);
  EXPECT_EQ(v.UD6, 60);         // the CA wait raised
  EXPECT_EQ(v.UD4, 60);         // "0" lands on the range's bottom
  EXPECT_EQ(v.UD5, 10);
  // The range of UD3 starts at 0, so this 60 is not the range's bottom, unlike the 60 of UD4 and
  // the 10 of UD5.
  EXPECT_EQ(v.UD3, 60);
  EXPECT_EQ(v.archWarning, "10000");
  EXPECT_EQ(san, 0);

  // In seconds mode the intervals accept 1; outside it the lowest is 2.
  ASSERT_TRUE(file.write_string("A", "UD1", "1"));
  ASSERT_TRUE(ReadAccountSection(file, "A", v, san, true));
  EXPECT_EQ(v.UD1, 1);
  ASSERT_TRUE(ReadAccountSection(file, "A", v, san, false));
  EXPECT_EQ(v.UD1, 2);

  // A flag that is not a number stops there: what came before is read.
  ASSERT_TRUE(file.write_string("A", "ShowC", "yes"));
  ASSERT_TRUE(file.write_string("A", "O", "NEW"));
  ASSERT_TRUE(file.write_string("A", "UD2", "9"));
  // 4 differs both from the stored 9 and from what the earlier readings left, so finding 4
  // afterwards proves that UD2 was not touched.
  v.UD2 = 4;
  EXPECT_FALSE(ReadAccountSection(file, "A", v, san, false));
  EXPECT_EQ(v.organisation, "NEW");
  EXPECT_EQ(v.UD2, 4);
}

TEST_F(SettingsApply, FiltersDropWhatTheirSetsLack) {
  // For N, "12a" is no whole number and loses its last character, giving "12". A lone "-" has no
  // digits and is dropped too, while an empty text stays empty. The other kinds remove characters
  // wherever they stand, as "a;b=c" becoming "abc" under A shows.
  struct Case {
    char kind;
    std::string typed, kept;
  } cases[] = {
      {'A', "Иван-ов_1. x", "Иван-ов_1. x"}, {'A', "a;b=c", "abc"},
      {'B', "host-name.kz", "hostname.kz"},  {'B', "c=KZ;o=ORG", "c=KZ;o=ORG"},
      {'C', "Доска_Я1", "_Я1"},              {'D', "CN=X;Ы", "CN=X;"},
      {'N', "12a", "12"},                     {'N', "5011", "5011"},
      {'N', "-", ""},                         {'N', "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(OptionsFilter(c.kind, c.typed), c.kept) << c.kind << " " << c.typed;
}

TEST_F(SettingsApply, IntervalsArmTheTimersAndRaiseTheServerWait) {
  // The interval unit follows SR: with 0 a send value of 5 means minutes, 5 * 60 * 1000 = 300000
  // ms, and with 1 it means seconds, 5000 ms. LastSWait is the server wait of 600 unless the
  // receive interval in seconds is longer: 2 minutes is 120 s and leaves 600, 20 minutes is 1200 s
  // and gives 1200.
  struct Case {
    int sr, send, recv;
    bool sendOn, recvOn;
    int sendMs, recvMs, lastSWait;
  } cases[] = {
      {0, 5, 2, true, false, 300000, 120000, 600},
      {1, 5, 2, true, true, 5000, 2000, 600},
      {0, 2, 20, true, true, 120000, 1200000, 1200},
      {0, 2, 60, false, true, 120000, 3600000, 3600},
      {0, 2, 60, false, false, 120000, 3600000, 3600},  // the disabled timers count
  };
  for (const Case& c : cases) {
    world_.reg().SR = c.sr;
    TOptionsValues v = Complete();
    // UD2 is the send interval and UD1 the receive interval, the reverse of the [send, receive]
    // order in the window's arrays.
    v.UD2 = c.send;
    v.UD1 = c.recv;
    v.autoSend = c.sendOn;
    v.autoReceive = c.recvOn;
    const TApplyResult r = apply_.Apply(v, TApplyMode::Interactive, false);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(window_.interval[0], c.sendMs);
    EXPECT_EQ(window_.interval[1], c.recvMs);
    EXPECT_EQ(window_.countdown[0], c.sendMs / 1000);
    EXPECT_EQ(window_.countdown[1], c.recvMs / 1000);
    EXPECT_EQ(window_.autoOn[0], c.sendOn ? 1 : 0);
    EXPECT_EQ(window_.autoOn[1], c.recvOn ? 1 : 0);
    EXPECT_EQ(world_.reg().LastSWait, c.lastSWait) << c.recv;
    EXPECT_EQ(world_.reg().TimeAutoSend, c.send);
  }
  // The start-up apply leaves the countdowns.
  window_.countdown[0] = window_.countdown[1] = -7;
  TOptionsValues v = Complete();
  apply_.Apply(v, TApplyMode::StartUp, false);
  EXPECT_EQ(window_.countdown[0], -7);
  EXPECT_EQ(window_.countdown[1], -7);
}

TEST_F(SettingsApply, WaitOutOfRangeStopsBeforeAnyTimerOrStoreChange) {
  // A number outside the range goes to the nearer end (59 to 60, 3601 to 3600), and a text that is
  // no number goes to the lower end (empty to 60, "x" to 10). The other wait field keeps its text.
  struct Case {
    std::string server, client, message, fieldServer, fieldClient;
  } cases[] = {
      {"59", "100", "Время ожидания сервера. Допустимое значение в пределах 60-3600!", "60", "100"},
      {"3601", "100", "Время ожидания сервера. Допустимое значение в пределах 60-3600!", "3600", "100"},
      {"", "100", "Время ожидания сервера. Допустимое значение в пределах 60-3600!", "60", "100"},
      {"600", "601", "Время ожидания клиента. Допустимое значение в пределах 10-600!", "600", "600"},
      {"600", "x", "Время ожидания клиента. Допустимое значение в пределах 10-600!", "600", "10"},
  };
  for (const Case& c : cases) {
    for (TApplyMode mode : {TApplyMode::Interactive, TApplyMode::StartUp}) {
      window_ = FakeWindow{};
      world_.clear();
      TOptionsValues v = Complete();
      v.serverWait = c.server;
      v.clientWait = c.client;
      const TApplyResult r = apply_.Apply(v, mode, true);
      EXPECT_TRUE(r.stoppedEarly);
      ASSERT_EQ(window_.messages, std::vector<std::string>{c.message});  // in both modes
      EXPECT_EQ(v.serverWait, c.fieldServer);
      EXPECT_EQ(v.clientWait, c.fieldClient);
      EXPECT_EQ(window_.calls, 0);
      EXPECT_EQ(window_.interval[0], 111);
      EXPECT_TRUE(window_.archTimer);  // back as it was
      // Apply switches the archive timer off first and has to restore it on the early return as
      // well; otherwise one bad wait field would leave it off.
      EXPECT_EQ(window_.archTimerSets, (std::vector<bool>{false, true}));
      EXPECT_FALSE(fs::exists(world_.work() / "data" / "uz.ini"));
      EXPECT_FALSE(Logged("Завершено"));
    }
  }
  // An arch timer that was off stays off.
  window_ = FakeWindow{};
  window_.archTimer = false;
  TOptionsValues v = Complete();
  apply_.Apply(v, TApplyMode::Interactive, false);
  EXPECT_FALSE(window_.archTimer);
}

TEST_F(SettingsApply, ProxyMailAndBoardRules) {
  TPReg& reg = world_.reg();
  reg.UpdateDSK = "OLD_BOARD";
  TOptionsValues v = Complete();
  // Type 0 means no proxy, so the host, port, exceptions and login filled in below must all end up
  // blank or 0 in the settings object.
  v.proxyType = 0;
  v.proxyHost = "proxy.local";
  v.proxyPort = "3128";
  v.notInProxy = "local";
  v.proxyAuth = true;
  v.proxyUser = "puser";
  v.proxyPass = "Secret-pw-77";
  v.mail = true;  // no account, no recipient
  v.updateBoard.clear();
  // Start-up: the mail fields are not checked.
  EXPECT_TRUE(apply_.Apply(v, TApplyMode::StartUp, false).complete);
  EXPECT_TRUE(window_.messages.empty());
  EXPECT_EQ(reg.ProxyServer, "");
  EXPECT_EQ(reg.ProxyPort, 0);
  EXPECT_EQ(reg.NotInProxy, "");
  EXPECT_EQ(reg.ProxyUser, "");
  EXPECT_EQ(reg.ProxyPWD, "");
  // An empty board name does not replace the one in the settings object, yet the account section
  // is written with an empty DSK.
  EXPECT_EQ(reg.UpdateDSK, "OLD_BOARD");
  EXPECT_NE(Uz().find("DSK=\r\n"), std::string::npos);
  EXPECT_FALSE(window_.boardsReset);

  // Interactive: both mail messages, then the incomplete one.
  window_ = FakeWindow{};
  v.proxyType = 1;
  v.proxyAuth = false;
  // The missing mail fields alone make the account incomplete here; the same values passed at
  // start-up. The proxy settings are still taken over, as the checks below show.
  EXPECT_FALSE(apply_.Apply(v, TApplyMode::Interactive, true).complete);
  EXPECT_EQ(window_.messages,
            (std::vector<std::string>{"Введите учетную запись почтового клиента!",
                                      "Введите электронный адрес получателя уведомлений!",
                                      "Заполнены не все настройки!"}));
  EXPECT_EQ(window_.commands, 0);
  EXPECT_TRUE(window_.boardsReset);
  EXPECT_EQ(reg.ProxyServer, "proxy.local");
  EXPECT_EQ(reg.ProxyPort, 3128);
  EXPECT_EQ(reg.ProxyUser, "");  // authentication off
  EXPECT_EQ(reg.ProxyPWD, "");

  // With authentication the password reaches the registry sealed only and
  // never the log.
  window_ = FakeWindow{};
  v.mail = false;
  v.proxyAuth = true;
  EXPECT_TRUE(apply_.Apply(v, TApplyMode::Interactive, true).complete);
  // The settings object holds the password in plain form for use; the loops below check the two
  // places where it must not appear that way, the log and the stored registry.
  EXPECT_EQ(reg.ProxyPWD, "Secret-pw-77");
  EXPECT_EQ(window_.commands, 1);
  for (const std::string& l : world_.lines()) {
    EXPECT_EQ(l.find("Secret-pw-77"), std::string::npos) << l;
    EXPECT_EQ(l.find("puser"), std::string::npos) << l;
  }
  // The test registry is a directory tree under this variable's path, so reading every regular
  // file in it covers all stored values.
  for (const auto& e : fs::recursive_directory_iterator(std::getenv("PELMORA_REGISTRY_ROOT"))) {
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(testing_support::read_file(e.path()).find("Secret-pw-77"), std::string::npos) << e.path();
  }
}

TEST_F(SettingsApply, StartUpWithAnEmptyAccountFile) {
  // Tests that look at engine_.Arch set appDir before the first Apply.
  world_.reg().appDir = platform::program_name(testing_support::app_dir()) + "/";
  TOptionsValues v;  // what a first start shows: nothing filled in
  const TApplyResult r = apply_.Apply(v, TApplyMode::StartUp, false);
  // Incomplete is neither a failure nor an early stop: the run goes on to rebuild the gateway,
  // compose the note and log its end. At start-up the "not all settings" text goes to the log
  // instead of a message box.
  EXPECT_FALSE(r.complete);
  EXPECT_FALSE(r.failed);
  EXPECT_TRUE(window_.messages.empty());
  EXPECT_EQ(window_.commands, 0);
  EXPECT_FALSE(fs::exists(world_.work() / "data" / "uz.ini"));
  EXPECT_NE(engine_.Arch, nullptr);  // the gateway rebuilt
  EXPECT_EQ(window_.note, "Pelmora v.5.1.0.7 []");
  EXPECT_EQ(expired_, 0);  // no container, no certificate state
  EXPECT_TRUE(Logged("Заполнены не все настройки!"));
  EXPECT_TRUE(Logged("Завершено"));
}

TEST_F(SettingsApply, ACertificateChangeRequestSwitchesBothModesOff) {
  world_.reg().appDir = platform::program_name(testing_support::app_dir()) + "/";
  TOptionsValues first;
  apply_.Apply(first, TApplyMode::StartUp, false);  // a gateway
  ASSERT_NE(engine_.Arch, nullptr);
  // Simulates a check that finds a certificate change request pending. It is installed after the
  // first Apply, which has no container and so would not call it.
  apply_.expireCert = [](TExchangeEngine&) {
    PReg->NewCertsPending = true;
    return 0;
  };
  TOptionsValues v = Complete();
  v.autoSend = v.autoReceive = true;
  EXPECT_TRUE(apply_.Apply(v, TApplyMode::Interactive, false).complete);
  // The switch-off must reach every copy of the flags: the values returned to the dialog, the
  // window's buttons, the settings object and CH1 and CH2 in the file. If one were missed,
  // automatic exchange could come back on at the next reading.
  EXPECT_FALSE(v.autoSend);
  EXPECT_FALSE(v.autoReceive);
  EXPECT_EQ(window_.autoOn[0], 0);
  EXPECT_EQ(window_.autoOn[1], 0);
  EXPECT_FALSE(world_.reg().AutoSend);
  const std::string uz = Uz();
  EXPECT_NE(uz.find("CH1=0\r\nCH2=0\r\n"), std::string::npos);
}

TEST_F(SettingsApply, ARunningExchangeKeepsItsGateway) {
  world_.reg().appDir = platform::program_name(testing_support::app_dir()) + "/";
  TOptionsValues v = Complete();
  apply_.Apply(v, TApplyMode::StartUp, false);
  ASSERT_NE(engine_.Arch, nullptr);
  const TCArch* before = engine_.Arch.get();
  // Holding the guard marks an exchange as running. Apply must then leave the gateway object in
  // place, since the run is using it, and report the rebuild as deferred.
  MainState::RunGuard run = state_.TryBeginRun();
  const TApplyResult r = apply_.Apply(v, TApplyMode::StartUp, false);
  EXPECT_TRUE(r.gatewayDeferred);
  EXPECT_EQ(engine_.Arch.get(), before);
  run.Release();
  // The rebuild is the caller's job once the run has ended. Only non-null is checked afterwards,
  // because a new object may be given the old one's address, and comparing with before would prove
  // nothing.
  EXPECT_TRUE(apply_.RebuildGateway());
  EXPECT_NE(engine_.Arch, nullptr);
}

TEST_F(SettingsApply, AutoArchSendsTheStateCommandOnce) {
  std::vector<std::string> sent;
  apply_.SendToArchiver = [&](const std::string& c) { sent.push_back(c); };
  TOptionsValues v = Complete();
  apply_.Apply(v, TApplyMode::Interactive, false);
  EXPECT_TRUE(sent.empty());
  world_.reg().AutoArch = true;
  apply_.Apply(v, TApplyMode::Interactive, false);
  // Two applies have run by now, but only the second had AutoArch on, so exactly one command is
  // expected.
  EXPECT_EQ(sent, std::vector<std::string>{"state:4242"});
  EXPECT_TRUE(Logged("Автоархивирование : вкл."));
}

}  // namespace
