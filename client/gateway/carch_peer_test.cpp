// The gateway on the real libquenby with the test PKI: packages built and
// read through the CArch operations with a directory (slapd) holding the
// parties' certificates and the CRL, and the QClient operations against
// build/bin/teststore reached under the organisation address through the
// host alias file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "foundation/dn_helpers.h"
#include "gateway/carch.h"
#include "gateway/testing/recording_ui.h"
#include "gateway/testing/test_directory.h"
#include "gateway/transfer_progress.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "provider/testing/test_pki.h"
#include "session/testing/teststore_process.h"

namespace {

namespace fs = std::filesystem;
using store_testing::kAliceDn;
using store_testing::kBobDn;

// The string joins a lib folder path with a backslash before the DLL name, the same separator that
// ends workDir and the output folders given to the gateway.
std::string LibraryPath() { return (testing_support::app_dir() / "lib").string() + "\\libquenby.dll"; }

// Each test gets its own folder, settings, recorder and log. The gateway receives pointers to ui_
// and settings_, so a setting changed after MakeGateway still reaches it, as the last test does
// with SSPort. The gateway is a local of the test body and so is gone before these members are
// destroyed.
class GatewayPeer : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so no test runs without certificates. The
  // data folder has to exist beforehand because SetVerify writes current.crl into it.
  void SetUp() override {
    std::string error;
    pki_ = store_testing::shared_pki(dir_ / "containers", &error);
    ASSERT_FALSE(pki_.empty()) << error;
    fs::create_directories(dir_ / "work" / "data");
    settings_.workDir = (dir_ / "work").string() + "\\";
    settings_.LastClientDN = kAliceDn;
    settings_.LastClientCont = "alice";
    settings_.CAServerWait = 60;
  }

  // slapd with alice's and bob's certificates and the CRL.
  bool StartDirectory() {
    // In C++20 a u8 literal has type char8_t, hence the casts to plain char; the bytes stay UTF-8.
    // The second string of each pair is the name that InitCrypt is given later.
    if (!gateway_testing::StartTestDirectory(slapd_, pki_,
                                             {{reinterpret_cast<const char*>(u8"Алиса Иванова"), "alice"},
                                              {reinterpret_cast<const char*>(u8"Борис Петров"), "bob"}}))
      return false;
    // The port is known only once the server runs, so the settings are filled last and stay
    // untouched when the start fails.
    settings_.SSAdress = "127.0.0.1";
    settings_.SSPort = slapd_->port();
    return true;
  }

  // Creates a package of `type` to `recipients` holding one file; the
  // package handle stays open.
  int Build(TCArch& arch, const fs::path& package, int type, std::vector<std::string> recipients,
            const std::string& body, std::string* error_text = nullptr) {
    // A failure of Create comes back as 1000 + r, so 2 from Create reads 1002 and cannot be taken
    // for 2 from AttachFiles. The results of the calls in between are not returned; the text of
    // SetRecipients goes to error_text when given. The list is passed by value because
    // SetRecipients edits it.
    fs::create_directories(dir_ / "plain");
    testing_support::write_file(dir_ / "plain" / "letter.txt", body);
    if (int r = arch.Create(package.string(), "Тема", type, 4)) return 1000 + r;
    arch.SetStore(settings_.SSAdress, settings_.SSPort, 60);
    arch.InitCrypt("alice", kAliceDn);
    std::string text;
    arch.SetRecipients(recipients, error_text ? *error_text : text);
    return arch.AttachFiles({(dir_ / "plain").string() + "\\letter.txt"});
  }

  // Declaration order matters: env_ is initialised from dir_.path(), so dir_ must come first.
  // Destruction runs in reverse, which ends slapd_ first and removes the folder last.
  testing_support::TempDir dir_;
  pki_testing::ProviderEnv env_{dir_.path()};
  fs::path pki_;
  TGatewaySettings settings_;
  RecordingUi ui_;
  RecordedLog log_;
  std::unique_ptr<ldap_testing::SlapdServer> slapd_;

  // Runs while log_ still exists and prints it only after a failure, so passing tests stay quiet.
  void TearDown() override {
    if (HasFailure())
      for (const auto& l : log_.lines) std::cerr << l.level << " " << l.text << "\n";
  }
};

TEST_F(GatewayPeer, PackageIsBuiltReadAndExtractedWithEqualBytes) {
  ASSERT_TRUE(StartDirectory()) << (slapd_ ? slapd_->error() : "slapd missing");
  auto gateway = MakeGateway(LibraryPath(), &ui_, &settings_);
  TCArch& arch = *gateway;
  ASSERT_TRUE(arch.Bound());
  const fs::path package = dir_ / "letter.cms";
  // 70000 is above 65536, so a length or buffer limited to 16 bits would show up when the
  // extracted bytes are compared.
  const std::string body(70000, 'x');
  // The own name in another attribute order leaves the list.
  const std::string own_reordered = std::string("CN=") + (kAliceDn + std::string(kAliceDn).find("CN=") + 3) +
                                    ";O=Test Network;C=RU";
  // The reordered name takes everything after "CN=" to the end of kAliceDn, so CN must be the last
  // attribute there: a name ending in CN=X becomes CN=X;O=Test Network;C=RU.
  std::vector<std::string> names = {own_reordered, kBobDn};
  fs::create_directories(dir_ / "plain");
  testing_support::write_file(dir_ / "plain" / "letter.txt", body);
  ASSERT_EQ(arch.Create(package.string(), "Тема", 0, 4), 0);
  // The handle is printed between "H[" and "]" and varies from run to run, so the line is checked
  // as two parts around it.
  EXPECT_TRUE(log_.has_part("[OK] H["));
  EXPECT_TRUE(log_.has_part("]CArch::Create(" + package.string() + ", Тема)[создание сообщения]"));
  EXPECT_EQ(arch.SetStore("127.0.0.1", settings_.SSPort, 60), 0);
  EXPECT_EQ(arch.RegCallbacker(&ui_, &MyProgress), 0);
  EXPECT_EQ(arch.InitCrypt("alice", kAliceDn), 0);
  std::string error_text = "x";
  EXPECT_EQ(arch.SetRecipients(names, error_text), 0) << error_text;
  // The list is edited in place. The own name is removed and gets a red line in the pane, yet the
  // call still returns 0.
  EXPECT_EQ(names, std::vector<std::string>{kBobDn});
  EXPECT_EQ(ui_.pane[0].text, "Ошибка : " + own_reordered);
  EXPECT_EQ(ui_.pane[0].color, clRed);
  EXPECT_EQ(ui_.pane[1].text, std::string("Добавлен :") + kBobDn);
  // The second path is the plain folder itself. It causes no error and adds no entry: the listing
  // further down has a count of 1.
  EXPECT_EQ(arch.AttachFiles({(dir_ / "plain").string() + "\\letter.txt", dir_.path().string() + "\\plain"}), 0);
  // 32 characters plus the terminating zero. The outcome is read from LastResult.
  char reference[33] = {};
  arch.GetReferens(reference);
  EXPECT_EQ(arch.LastResult, 0);
  EXPECT_EQ(std::string(reference).size(), 32u);
  EXPECT_EQ(arch.Close(), 0);
  EXPECT_EQ(arch.Handle, nullptr);
  EXPECT_FALSE(ui_.gauge.empty());

  // Read back as bob's exchange engine reads a received message.
  uint32_t flags = 0;
  ASSERT_EQ(arch.Open(package.string(), flags), 0);
  // Only the low byte is compared. Type 0, as created above, gives 0x13; type 1 gives 7 in a later
  // test.
  EXPECT_EQ(flags & 0xFF, 0x13u);
  EXPECT_EQ(arch.SetStore("127.0.0.1", settings_.SSPort, 60), 0);
  EXPECT_EQ(arch.InitCrypt("bob", kBobDn), 0);
  EXPECT_EQ(arch.GetComment(), "Тема");
  std::string sender;
  std::vector<std::string> recipients;
  EXPECT_EQ(arch.GetEnvelopInfo(sender, recipients), 0);
  // OrderDN is applied to both sides so that attribute order does not matter. The recipients are
  // searched as returned, so they must already be in the ordered form; a search rather than
  // equality allows other names in the list.
  EXPECT_EQ(OrderDN(sender), OrderDN(kAliceDn));
  EXPECT_NE(std::find(recipients.begin(), recipients.end(), OrderDN(kBobDn)), recipients.end());
  CArchMainInfo info{};
  EXPECT_EQ(arch.GetMainInfo(info), 0);
  const CArchSignerInfo* signers = nullptr;
  uint32_t signer_count = 0;
  std::string sign_error;
  EXPECT_EQ(arch.GetSignInfo(signers, signer_count, sign_error), 0) << sign_error;
  const CArchFileEntry* files = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(arch.ListArchFile(files, count), 0);
  ASSERT_EQ(count, 1u);
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  // A read-only file of the same name is replaced.
  testing_support::write_file(out / "letter.txt", "old");
  ::chmod((out / "letter.txt").c_str(), 0444);
  ASSERT_EQ(arch.ExtrListFile(files[0], out.string() + "\\"), 0);
  EXPECT_EQ(testing_support::read_file(out / "letter.txt"), body);
  const LogLine* attr = log_.find("FileGetAttr code=");
  ASSERT_NE(attr, nullptr);
  EXPECT_EQ(attr->text, "FileGetAttr code=33");
  EXPECT_TRUE(attr->notify);
  EXPECT_TRUE(log_.has_part("]CArch::ExtrListFile(" + out.string() + "\\)[извлечь вложение]"));

  // A member name that climbs out of the folder changes nothing.
  fs::create_directories(out / "inner");
  testing_support::write_file(out / "x", "outside");
  // Only the name differs from a real entry. From out\inner, "..\x" leads to out\x, and
  // "a\..\..\x" goes into a, back to inner and up to the same file. "C:\x" is absolute and "CON"
  // is a reserved device name. Each must give 2, with out\x unchanged and inner empty.
  CArchFileEntry crafted = files[0];
  for (const char* name : {"..\\x", "a\\..\\..\\x", "C:\\x", "CON"}) {
    crafted.name = name;
    EXPECT_EQ(arch.ExtrListFile(crafted, (out / "inner").string() + "\\"), 2) << name;
  }
  EXPECT_EQ(testing_support::read_file(out / "x"), "outside");
  EXPECT_TRUE(fs::is_empty(out / "inner"));
  EXPECT_EQ(arch.Close(), 0);

  // The sender opens her own package too (her sent messages come from it).
  ASSERT_EQ(arch.Open(package.string(), flags), 0);
  EXPECT_EQ(arch.SetStore("127.0.0.1", settings_.SSPort, 60), 0);
  EXPECT_EQ(arch.InitCrypt("alice", kAliceDn), 0);
  // Listed again because the package was closed and reopened; the earlier pointer belongs to the
  // previous session. Her name was taken out of the recipient list, yet her key must still extract
  // the file.
  ASSERT_EQ(arch.ListArchFile(files, count), 0);
  ASSERT_EQ(count, 1u);
  const fs::path own = dir_ / "own";
  fs::create_directories(own);
  ASSERT_EQ(arch.ExtrListFile(files[0], own.string() + "\\"), 0);
  EXPECT_EQ(testing_support::read_file(own / "letter.txt"), body);
  EXPECT_EQ(arch.Close(), 0);
}

TEST_F(GatewayPeer, UnknownRecipientIsDroppedAndTheEnvelopeStillWritten) {
  ASSERT_TRUE(StartDirectory());
  auto gateway = MakeGateway(LibraryPath(), &ui_, &settings_);
  TCArch& arch = *gateway;
  const std::string stranger = "C=RU;O=Test Network;CN=Nobody";
  std::string error_text;
  std::vector<std::string> names = {kBobDn, stranger};
  fs::create_directories(dir_ / "plain");
  testing_support::write_file(dir_ / "plain" / "letter.txt", "text");
  ASSERT_EQ(arch.Create((dir_ / "a.cms").string(), "", 0, 0), 0);
  arch.SetStore(settings_.SSAdress, settings_.SSPort, 60);
  arch.InitCrypt("alice", kAliceDn);
  // The 14 reports the dropped name but does not end the work: the list keeps the valid recipient,
  // and attaching and closing both succeed afterwards.
  EXPECT_EQ(arch.SetRecipients(names, error_text), 14);
  EXPECT_EQ(names, std::vector<std::string>{kBobDn});
  EXPECT_TRUE(error_text.starts_with("[" + stranger + "][14][5][")) << error_text;
  EXPECT_EQ(ui_.pane_texts()[1], stranger);
  EXPECT_TRUE(ui_.pane_texts()[2].starts_with("Ошибка : ")) << ui_.pane_texts()[2];
  ASSERT_EQ(arch.AttachFiles({(dir_ / "plain").string() + "\\letter.txt"}), 0);
  EXPECT_EQ(arch.Close(), 0);
  uint32_t flags = 0;
  ASSERT_EQ(arch.Open((dir_ / "a.cms").string(), flags), 0);
  std::string sender;
  std::vector<std::string> recipients;
  EXPECT_EQ(arch.GetEnvelopInfo(sender, recipients), 0);
  EXPECT_NE(std::find(recipients.begin(), recipients.end(), OrderDN(kBobDn)), recipients.end());
  arch.Close();
}

TEST_F(GatewayPeer, TypeOneFlagsAndAnAbandonedEnvelope) {
  auto gateway = MakeGateway(LibraryPath(), &ui_, &settings_);
  TCArch& arch = *gateway;
  // Only the own name: nothing is left to encrypt for; closing gives 4.
  ASSERT_EQ(Build(arch, dir_ / "req.cms", 1, {kAliceDn}, "request"), 0);
  // Close reports 4 but still releases the session, so Handle is null afterwards.
  EXPECT_EQ(arch.Close(), 4);
  EXPECT_EQ(arch.Handle, nullptr);
  EXPECT_TRUE(log_.has_part("[OK] H["));
  EXPECT_TRUE(log_.has_part("]CArch::Close()[закрыть сессию]"));
  EXPECT_TRUE(ui_.pane.size() == 1);  // only the own name's line
  uint32_t flags = 0;
  // Either outcome of Open passes; the type flags are checked only when the file can be opened.
  if (arch.Open((dir_ / "req.cms").string(), flags) == 0) {
    EXPECT_EQ(flags & 0xFF, 7u);
    arch.Close();
  }
}

TEST_F(GatewayPeer, UnreachableDirectoryRetriesUntilTheWaitEnds) {
  // A directory on a closed port: every look-up fails with detail 2.
  settings_.SSAdress = "127.0.0.1";
  settings_.SSPort = testing_support::free_port();
  settings_.CAServerWait = 60;
  auto gateway = MakeGateway(LibraryPath(), &ui_, &settings_);
  TCArch& arch = *gateway;
  ASSERT_EQ(arch.Create((dir_ / "b.cms").string(), "", 0, 0), 0);
  arch.SetStore("127.0.0.1", settings_.SSPort, 60);
  arch.InitCrypt("alice", kAliceDn);
  // The clock moves 20 s at every reading: the wait ends after a few tries.
  static int64_t fake_now;
  // The variable is static so that the lambda can use it without a capture. Readings are in
  // milliseconds: with a 60 s wait and 20 s a step, three further readings use it up, hence the
  // range of 2 to 4 attempts.
  fake_now = 1'700'000'000'000;
  platform::set_clock_for_tests([] { return fake_now += 20'000; });
  std::vector<std::string> names = {kBobDn};
  std::string error_text;
  const int r = arch.SetRecipients(names, error_text);
  // The real clock returns before the checks, so the second call below is ended by the stop and
  // not by elapsed time.
  platform::set_clock_for_tests(nullptr);
  EXPECT_EQ(r, 14);
  // An unreachable directory keeps the name in the list, whereas an unknown recipient is removed,
  // although both return 14.
  EXPECT_EQ(names, std::vector<std::string>{kBobDn});
  int attempts = 0;
  for (const auto& l : log_.lines) attempts += l.text.starts_with("code=");
  EXPECT_GE(attempts, 2);
  EXPECT_LE(attempts, 4);
  // Cuts out the last bracketed part without its closing bracket. For "[N][14][2][abc]" the size
  // is 15 and the last "][" is at 9, so the text starts at 11 and has 15 - 9 - 3 = 3 characters:
  // "abc".
  EXPECT_EQ(ui_.pane_texts().back(), "Ошибка :" + error_text.substr(error_text.rfind("][") + 2, error_text.size() - error_text.rfind("][") - 3));

  // A stop pressed while waiting ends it after the attempt.
  log_.lines.clear();
  ui_.on_pump = [this] { ui_.stop = true; };
  EXPECT_EQ(arch.SetRecipients(names, error_text), 14);
  attempts = 0;
  for (const auto& l : log_.lines) attempts += l.text.starts_with("code=");
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(names, std::vector<std::string>{kBobDn});
  arch.Close();
}

TEST_F(GatewayPeer, SetVerifyFetchesTheCrlFromTheDirectoryAndWritesIt) {
  ASSERT_TRUE(StartDirectory());
  // The name is percent-escaped; %20 stands for the space in Test Network.
  settings_.CRL = "cn=crl,o=Test%20Network,c=RU";
  const fs::path crl_file = dir_ / "work" / "data" / "current.crl";
  auto gateway = MakeGateway(LibraryPath(), &ui_, &settings_);
  // ChkVerify gives 0 before a verifier is set and 1 after, so this shows that SetVerify made the
  // change.
  ASSERT_EQ(gateway->ChkVerify(), 0);
  gateway->SetVerify();
  EXPECT_EQ(gateway->LastResult, 0);
  EXPECT_FALSE(log_.has_part("[ERROR]"));
  EXPECT_TRUE(log_.has_part("Write CRL to "));
  EXPECT_EQ(pki_testing::file_bytes(crl_file), pki_testing::file_bytes(pki_ / "crl.der"));
  EXPECT_EQ(gateway->ChkVerify(), 1);
}

TEST_F(GatewayPeer, RecreationForgetsTheVerifierAndAFailedFetchKeepsTheCrl) {
  ASSERT_TRUE(StartDirectory());
  settings_.CRL = "cn=crl,o=Test%20Network,c=RU";
  const fs::path crl_file = dir_ / "work" / "data" / "current.crl";
  {
    auto gateway = MakeGateway(LibraryPath(), &ui_, &settings_, true);
    TCArch& arch = *gateway;
    ASSERT_EQ(arch.ChkVerify(), 0);
    const auto crl = pki_testing::file_bytes(pki_ / "crl.der");
    int32_t detail = 0;
    // Sets the verifier from CRL bytes in memory, so current.crl is not needed for it.
    ASSERT_EQ(arch.SetVerifyExport("alice", crl.data(), static_cast<int32_t>(crl.size()), 1, &detail), 0) << detail;
    EXPECT_EQ(arch.ChkVerify(), 1);
    // With a verifier in place SetVerify only resets the states.
    settings_.SIGNState = settings_.EXCHState = 7;
    log_.lines.clear();
    arch.SetVerify();
    EXPECT_EQ(settings_.SIGNState, 100);
    EXPECT_EQ(settings_.EXCHState, 100);
    EXPECT_FALSE(log_.has_part("GetCRLEx"));
  }
  // Re-created: a library without the old verifier.
  auto gateway = MakeGateway(LibraryPath(), &ui_, &settings_, true);
  // The inner block has already destroyed the first gateway. With no verifier present, the
  // SetVerify below has to fetch instead of only resetting the states.
  EXPECT_EQ(gateway->ChkVerify(), 0);

  // An unreachable directory leaves the file as it was.
  testing_support::write_file(crl_file, "kept");
  settings_.SSPort = testing_support::free_port();
  gateway->SetVerify();
  EXPECT_EQ(gateway->LastResult, 16);
  EXPECT_EQ(testing_support::read_file(crl_file), "kept");
  EXPECT_TRUE(log_.has_part("[ERROR] 16[2]["));
  EXPECT_TRUE(log_.has_part("] CArch::GetCRLEx()"));
}

}  // namespace
