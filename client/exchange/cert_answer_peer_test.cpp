// Certificate answers on a copy of the test PKI's containers: new key pairs
// and their requests, certificates issued by the test CA step, its signed
// answers and text bodies, the request records and the status lines.
#include "exchange/cert_answer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/dn_helpers.h"
#include "gateway/cert_reader.h"
#include "gateway/csp_binding.h"
#include "gateway/key_requests.h"
#include "gateway/signed_attribute.h"
#include "gateway/testing/csp_world.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;
using Bytes = std::vector<uint8_t>;

// The user's own name. The fixture puts it in the settings and ServiceDn derives the service
// address from it, so the two stay in step.
const char kAliceDn[] = "C=RU;O=Test Network;CN=Алиса Иванова";

// Gets the sender that WorkResp accepts: DNToOrgAddress reduces the user's name to an organisation
// address in dotted form, and DottedToDN turns that back into a distinguished name.
std::string ServiceDn() {
  std::string org;
  DNToOrgAddress(kAliceDn, org);
  return DottedToDN(org);
}

// Stands in for the window, the message store and the library. Texts and switches are only
// recorded for the tests to compare, while attachments are really copied and certificates really
// attached to keys, so the results can be read back from the container.
class Host : public ICertAnswerHost {
 public:
  // The order counts: AttachmentNames returns the names in this order, and one test relies on the
  // later file having the last word.
  std::vector<std::pair<std::string, fs::path>> files;  // attachment name, its content
  std::vector<TSignRow> rows;
  std::vector<std::string> messages, warnings;
  // Keyed by label number, 9 for the exchange certificate and 10 for the signature; the value is
  // the text and whether it is red. A later call replaces the earlier one, so only the latest
  // state can be checked.
  std::map<int, std::pair<std::string, bool>> lines;
  // Starts with a text that is not empty, so a cleared caption can be told from a label that was
  // never set.
  std::string errorCaption = "unchanged";
  // Container names as received, with the serial suffix. They are recorded before anything is
  // checked, so an empty list proves that no installation was even tried.
  std::vector<std::string> installs;
  std::map<std::string, std::string> kinds;  // key serial hex -> csp-tool kind
  int verifies = 0;
  // Run expects this to be true after every WorkResp, so a path that sets the flag to false and
  // returns without restoring it fails the test.
  bool idle = true;
  bool stoppedSend = false, stoppedReceive = false;

  void SetCertLine(int label, const std::string& text, bool red) override { lines[label] = {text, red}; }
  void SetErrorLabel(const std::string& caption, const std::string&, bool) override { errorCaption = caption; }
  void StopAutoSend() override { stoppedSend = true; }
  void StopAutoReceive() override { stoppedReceive = true; }
  std::vector<std::string> AttachmentNames(uint32_t) override {
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.first);
    return names;
  }
  std::vector<TSignRow> SignatureRows(uint32_t) override { return rows; }
  int FetchAttachment(uint32_t, const std::string& destination, const std::string& name) override {
    for (const auto& f : files) {
      if (f.first != name) continue;
      std::error_code ec;
      // Without an overwrite option copy_file fails when the destination exists, and the result is
      // then 0. The caller must therefore choose a free name for a second attachment of the same
      // name.
      fs::copy_file(f.second, platform::store_disk_path(destination), ec);
      return ec ? 0 : 1;
    }
    return 0;
  }
  // As the library's key-container session would: the certificate goes to
  // the one key the name's serial keeps, and the provider checks it.
  int InstallCertificate(const std::string& container, const std::vector<uint8_t>& certificate) override {
    installs.push_back(container);
    // The name has the form container?sn=serial: "alice?sn=AB12" splits into the container "alice"
    // and the serial "AB12", the 4 being the length of "?sn=". A name without a serial is refused,
    // as it does not say which pending key is meant.
    const size_t at = container.find("?sn=");
    if (at == std::string::npos) return 1;
    const std::string serial = container.substr(at + 4);
    const fs::path file = fs::path(::testing::TempDir()) / ("install-" + serial + ".der");
    ts::write_file(file, std::string(certificate.begin(), certificate.end()));
    std::string out;
    // The exit code becomes the host's result: 0 when the tool attached the certificate, otherwise
    // 1.
    return ts::run_program({(pki_testing::bin_dir() / "csp-tool").string(), "attach", container.substr(0, at),
                            kinds[serial], file.string(), "--id", serial},
                           &out) == 0
               ? 0
               : 1;
  }
  void SetVerify() override { ++verifies; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ShowWarning(const std::string& text) override { warnings.push_back(text); }
  void SetDbIdle(bool value) override { idle = value; }
  void ClearCertRequestQueued() override {}
};

// Gives each test its own container world with two pending requests, one for signature and one for
// exchange, whose certificates are already issued but not installed. A test then makes an answer
// with Answer or Body, passes it through Run, and looks at the records with Find and at the
// container with Keys.
class CertAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(world_.pki.empty());
    // PReg is global, so the earlier pointer is kept for TearDown.
    old_reg_ = PReg;
    reg_ = std::make_unique<TPReg>();
    PReg = reg_.get();
    reg_->LastClientCont = "alice";
    reg_->LastClientDN = kAliceDn;
    reg_->STPL = "Пользователь";
    reg_->ETPL = "Exchange";
    fs::create_directories(world_.dir() / "work" / "data");
    reg_->workDir = platform::program_folder(world_.dir() / "work");
    // The revocation list has to lie in the work folder before a test runs, since the status lines
    // depend on whether a certificate is revoked.
    fs::copy_file(world_.pki / "crl.der", world_.dir() / "work" / "data" / "current.crl");
    csp_prov_t verify = 0;
    // The call is made to bind the provider, which WorkResp and ExpireCert need. The context it
    // returns is of no further use and is released at once.
    ASSERT_TRUE(LoadCspModule(&verify));
    CspReleaseContext(verify);

    // Two pending keys with their requests, both issued by the test CA.
    Bytes signBuf(kRequestBufferSize), exchBuf(kRequestBufferSize), signSerial(40), exchSerial(40);
    RequestOutput signReq{signBuf}, exchReq{exchBuf}, signId{signSerial}, exchId{exchSerial};
    ASSERT_EQ(CreateKeyPairRequests(signReq, exchReq, signId, exchId), 0);
    signSerial_ = Bytes(signSerial.begin(), signSerial.begin() + 32);
    exchSerial_ = Bytes(exchSerial.begin(), exchSerial.begin() + 32);
    signCert_ = world_.dir() / "new-sig.der";
    exchCert_ = world_.dir() / "new-exch.der";
    ASSERT_EQ(Issue(Bytes(signBuf.begin(), signBuf.begin() + signReq.length), signCert_), 0);
    ASSERT_EQ(Issue(Bytes(exchBuf.begin(), exchBuf.begin() + exchReq.length), exchCert_), 0);
    // The serial in a container name does not tell the kind of key, so InstallCertificate looks it
    // up here.
    host_.kinds[HexText(signSerial_)] = "signature";
    host_.kinds[HexText(exchSerial_)] = "exchange";
    // Both records start in state 1, a request that was sent. Tests compare with this value to
    // show that an answer changed nothing.
    Save("SIGNTX1", "REFSIGN0000000000000000000000001", signSerial_, kReqTypeSign, 1);
    Save("EXCHTX1", "REFEXCH0000000000000000000000001", exchSerial_, kReqTypeExch, 1);
    // The default answer is acceptable: its sender is the service address, and that same address
    // has a verified signature. Tests for refused answers break one of these conditions at a time.
    host_.rows = {{ServiceDn(), 1}};
    record_.id = 7;
    record_.sender = ServiceDn();
    record_.referens = "ANSWERREF";
  }
  void TearDown() override {
    // The global pointer is restored before the object is destroyed, so PReg does not point at
    // freed settings.
    PReg = old_reg_;
    reg_.reset();
  }

  // Has the test CA issue a certificate for one wrapped request and returns the tool's exit code,
  // 0 on success. The input file has a fixed name and is reused by the next call.
  int Issue(const Bytes& wrapped, const fs::path& out) {
    const fs::path in = world_.dir() / "wrapped.der";
    ts::write_file(in, std::string(wrapped.begin(), wrapped.end()));
    std::string text;
    return ts::run_program({(pki_testing::bin_dir() / "test-ca").string(), "issue", world_.pki.string(), in.string(),
                            (world_.pki / "alice-sig.der").string(), out.string()},
                           &text);
  }
  // The record starts zeroed, so the error type and code are 0 until an answer sets them. The
  // serial must have at least 32 octets, as that many are copied.
  void Save(const char* id, const char* ref, const Bytes& serial, int type, int state) {
    ReqRecord rec{};
    std::strcpy(rec.ReqID, id);
    std::strcpy(rec.ReqRef, ref);
    std::memcpy(rec.ReqSerial, serial.data(), 32);
    rec.ReqType = type;
    rec.ReqState = state;
    reg_->SaveRequest(rec);
  }
  // Only the identifier is filled in as the search key; FindRequest works on the same record,
  // which is then returned.
  ReqRecord Find(const char* id) {
    ReqRecord rec{};
    std::strcpy(rec.ReqID, id);
    reg_->FindRequest(rec);
    return rec;
  }
  // The CA step's signed answer as the attachment of the answer message.
  fs::path Answer(const std::string& status, const std::string& failInfo, const std::string& id,
                  const std::vector<fs::path>& certs = {}) {
    // Answer and Body share one counter, so files made within a test do not replace each other,
    // even when they are created within one Run argument list.
    const fs::path out = world_.dir() / ("answer-" + std::to_string(++answers_) + ".der");
    std::vector<std::string> args{(pki_testing::bin_dir() / "test-ca").string(), "answer", world_.pki.string(), status,
                                  failInfo, id, out.string()};
    // Certificates go to the tool in the order given, which lets a test put the wrong one first.
    for (const fs::path& c : certs) args.push_back(c.string());
    std::string text;
    EXPECT_EQ(ts::run_program(args, &text), 0) << text;
    return out;
  }
  fs::path Body(const std::string& code, const std::string& reference) {
    const fs::path out = world_.dir() / ("body-" + std::to_string(++answers_) + ".txt");
    std::string text;
    EXPECT_EQ(ts::run_program({(pki_testing::bin_dir() / "test-ca").string(), "body", code, reference, out.string()},
                              &text),
              0)
        << text;
    return out;
  }
  // Key serial (hex) -> status of the container's keys.
  std::map<std::string, uint32_t> Keys() {
    // Opens the container anew at each call, so a change made by the last answer is seen.
    csp_prov_t ctx = 0;
    EXPECT_TRUE(Csp().CPAcquireContext(&ctx, "alice", kCspOpenContainer, nullptr));
    std::map<std::string, uint32_t> out;
    for (const csp_key_record& r : CspKeyRecords(ctx)) out[CspSerialText(r)] = r.status;
    CspReleaseContext(ctx);
    return out;
  }
  // Delivers one answer message with these attachments. The record and the signature rows are left
  // as they are, so a test sets them before the call.
  void Run(const std::vector<std::pair<std::string, fs::path>>& files) {
    host_.files = files;
    WorkResp(record_, host_);
    EXPECT_TRUE(host_.idle);
  }

  // Members are destroyed in reverse order, so the world, declared first, outlives the settings
  // and the host that use its files.
  csp_testing::CspWorld world_;
  std::unique_ptr<TPReg> reg_;
  TPReg* old_reg_ = nullptr;
  Bytes signSerial_, exchSerial_;
  fs::path signCert_, exchCert_;
  Host host_;
  TRecord record_;
  int answers_ = 0;
};

// Reads attributes of a signed answer, first whole and then cut short. An attribute that is absent
// and data that does not parse both give no value.
TEST_F(CertAnswers, TransactionIdReadAndAbsentOrTruncatedGiveNull) {
  const Bytes answer = pki_testing::file_bytes(Answer("3", "-", "EXCHTX1"));
  EXPECT_EQ(SignedAttributeText(answer.data(), answer.size(), kOidTransactionId), "EXCHTX1");
  EXPECT_EQ(SignedAttributeText(answer.data(), answer.size(), kOidPkiStatus), "3");
  EXPECT_EQ(SignedAttributeText(answer.data(), answer.size(), kOidFailInfo), std::nullopt);
  char* value = nullptr;
  int length = 0;
  // A single missing octet at the end is enough for the whole answer to be rejected, although the
  // attribute itself may still be present.
  GetSignedAttribute(answer.data(), answer.size() - 1, kOidTransactionId, &value, &length);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(length, 0);
  // Cuts from nothing at all up to half of the answer, to cover the headers as well as the inside
  // of the structure.
  for (size_t k : {size_t{0}, size_t{1}, size_t{4}, answer.size() / 2}) {
    EXPECT_EQ(SignedAttributeText(answer.data(), k, kOidTransactionId), std::nullopt) << k;
  }
  GetSignedAttribute(answer.data(), answer.size(), kOidTransactionId, &value, &length);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(length, 7);
  // The returned length does not include the terminating zero: "EXCHTX1" has length 7 and the zero
  // is at index 7. The caller owns the array and frees it with delete[].
  EXPECT_EQ(value[7], '\0');
  delete[] value;
}

TEST_F(CertAnswers, SuccessInstallsBothCertificatesOnThePendingKeys) {
  // Each answer carries both certificates with the one for the other key first. Taking the first
  // certificate would therefore fail; the choice has to follow the key of the request.
  const fs::path signAnswer = Answer("0", "-", "SIGNTX1", {exchCert_, signCert_});
  const fs::path exchAnswer = Answer("0", "-", "EXCHTX1", {signCert_, exchCert_});
  Run({{kAnswerFileName, signAnswer}});
  Run({{kAnswerFileName, exchAnswer}});
  // One installation for each answer, each naming the serial of its own pending key, shows that
  // the other certificate in the set was passed over.
  EXPECT_EQ(host_.installs,
            (std::vector<std::string>{"alice?sn=" + HexText(signSerial_), "alice?sn=" + HexText(exchSerial_)}));
  EXPECT_EQ(Find("SIGNTX1").ReqState, 0);
  EXPECT_EQ(Find("EXCHTX1").ReqState, 0);
  std::map<std::string, uint32_t> keys = Keys();
  EXPECT_EQ(keys[HexText(signSerial_)], CSP_KEY_STATUS_READY);
  EXPECT_EQ(keys[HexText(exchSerial_)], CSP_KEY_STATUS_READY);
  EXPECT_EQ(host_.verifies, 2);
  EXPECT_EQ(host_.errorCaption, "");
  // The new pairs are current after the selection; both validity lines.
  EXPECT_GE(ExpireCert(host_), 728);
  // Only the start of the line is compared, since the days, hours and minutes that follow depend
  // on the clock.
  EXPECT_EQ(host_.lines[9].first.rfind("Срок действия сертификата на ключевой обмен : ", 0), 0u) << host_.lines[9].first;
  EXPECT_EQ(host_.lines[10].first.rfind("Срок действия сертификата на подпись : ", 0), 0u) << host_.lines[10].first;
  EXPECT_EQ(reg_->CanReq, 0);
  csp_prov_t ctx = 0;
  ASSERT_TRUE(Csp().CPAcquireContext(&ctx, "alice", kCspOpenContainer, nullptr));
  // Checks the provider's view too: the key it returns for each purpose must have the serial of
  // the new pair, so the pair that was current before is no longer selected.
  for (const auto& [spec, serial] : {std::pair{CSP_AT_SIGNATURE, &signSerial_}, {CSP_AT_KEYEXCHANGE, &exchSerial_}}) {
    csp_key_t key = 0;
    ASSERT_TRUE(Csp().CPGetUserKey(ctx, spec, &key));
    uint8_t id[CSP_KEY_ID_LEN];
    uint32_t len = sizeof id;
    ASSERT_TRUE(Csp().CPGetKeyParam(ctx, key, CSP_KP_KEY_ID, id, &len, 0));
    EXPECT_EQ(Bytes(id, id + len), *serial);
  }
  CspReleaseContext(ctx);
}

TEST_F(CertAnswers, AnswerMatrix) {
  // The steps build on each other: the signature request is refused first, while the exchange
  // request stays open for the second part.
  const std::string sign = HexText(signSerial_), exch = HexText(exchSerial_);
  // FAILURE by the administrator: its text, state 2, error type 1, the pending key gone.
  Run({{kAnswerFileName, Answer("2", "2", "SIGNTX1")}});
  // The wording depends on failInfo: 2 is reported as a refusal by the administrator, while 5
  // further down gets the general text with its number.
  EXPECT_EQ(host_.messages, std::vector<std::string>{"Запрос отклонен администратором : Ошибка 2"});
  ReqRecord rec = Find("SIGNTX1");
  EXPECT_EQ(rec.ReqState, 2);
  EXPECT_EQ(rec.ReqErrType, 1);
  EXPECT_EQ(rec.ReqErrCode, 2);
  // Only the key of the refused request is withdrawn; the other pending key must survive, as its
  // answer is still to come.
  EXPECT_EQ(Keys().count(sign), 0u);
  EXPECT_EQ(Keys().count(exch), 1u);
  EXPECT_EQ(reg_->CanReq, 4);
  // The test does not call ExpireCert, so this line shows that WorkResp refreshes the status lines
  // itself. Error type 1 selects the wording and the number in brackets is the error code.
  EXPECT_EQ(host_.lines[10].first,
            "Статус сертификата на подпись : Ошибка УЦ при обработке запроса на смену сертификата (2)");

  // PENDING, then FAILURE with another failInfo.
  host_.messages.clear();
  Run({{kAnswerFileName, Answer("3", "-", "EXCHTX1")}});
  // An interim answer changes the state without a message box, and the record can still take a
  // final answer, as the next step shows.
  EXPECT_EQ(Find("EXCHTX1").ReqState, 3);
  EXPECT_TRUE(host_.messages.empty());
  Run({{kAnswerFileName, Answer("2", "5", "EXCHTX1")}});
  EXPECT_EQ(host_.messages, std::vector<std::string>{"Ответ на запрос сертификата : Ошибка 5"});
  rec = Find("EXCHTX1");
  EXPECT_EQ(rec.ReqState, 2);
  EXPECT_EQ(rec.ReqErrCode, 5);
  EXPECT_EQ(Keys().count(exch), 0u);
}

TEST_F(CertAnswers, UnknownOrUntrustedAnswersChangeNothing) {
  // Taken before any answer, so the comparison covers the status of each key as well as its
  // presence.
  const auto keysBefore = Keys();
  const auto expectUntouched = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Keys(), keysBefore);
    EXPECT_EQ(Find("SIGNTX1").ReqState, 1);
    EXPECT_EQ(Find("EXCHTX1").ReqState, 1);
    EXPECT_TRUE(host_.installs.empty());
  };
  // An unknown transactionID, and one that is no usable id.
  for (const char* id : {"NOSUCHTX", "SIGN\\TX1", "-"}) {
    // Cleared for each identifier, so the last message belongs to this round and not to the one
    // before.
    host_.messages.clear();
    Run({{kAnswerFileName, Answer("2", "2", id)}});
    EXPECT_EQ(host_.messages.back(), "Запрос не найден") << id;
    // The certificate fits a pending key, yet without a matching request it must not be installed.
    Run({{kAnswerFileName, Answer("0", "-", id, {signCert_})}});
    expectUntouched(id);
  }
  const fs::path failure = Answer("2", "2", "SIGNTX1");
  // Another sender, the sender's signature unverified, a failed registration.
  record_.sender = "C=RU;O=Test Network;CN=Злоумышленник";
  Run({{kAnswerFileName, failure}});
  expectUntouched("another sender");
  record_.sender = ServiceDn();
  // The service's own signature is unverified and the verified one belongs to somebody else, so
  // finding some verified row is not enough: it has to be the sender's.
  host_.rows = {{ServiceDn(), 0}, {"C=RU;O=Test Network;CN=Другой", 1}};
  Run({{kAnswerFileName, failure}});
  expectUntouched("unverified signature");
  host_.rows = {{ServiceDn(), 1}};
  // Sender and signature are in order again, which leaves the error flag as the one reason for
  // refusal.
  record_.errorFlag = 1;
  Run({{kAnswerFileName, failure}});
  expectUntouched("failed registration");
  // Three identifiers with two answers each make 6. The three refused deliveries after them add
  // nothing, so they were turned away before SetVerify.
  EXPECT_EQ(host_.verifies, 6);  // only the answers that were read
  // An answer without attachments.
  record_.errorFlag = 0;
  Run({});
  expectUntouched("no attachments");
}

TEST_F(CertAnswers, TextBodyMarksTheRecordByItsReference) {
  // A truncated body (the reference cut) changes nothing.
  Run({{kAnswerBodyName, Body("17", "REFEXCH00000000000000000000")}});
  // The reference is cut, so no record can be matched and the request stays as sent, but the user
  // still gets the text as a warning.
  EXPECT_EQ(Find("EXCHTX1").ReqState, 1);
  ASSERT_EQ(host_.warnings.size(), 1u);
  EXPECT_EQ(host_.warnings[0].rfind("Ответ на запрос сертификата :The request", 0), 0u);
  Run({{kAnswerBodyName, Body("17", "REFEXCH0000000000000000000000001")}});
  const ReqRecord rec = Find("EXCHTX1");
  EXPECT_EQ(rec.ReqState, 2);
  EXPECT_EQ(rec.ReqErrType, 2);
  EXPECT_EQ(rec.ReqErrCode, 17);
  // The reference alone decides which record is marked, so the signature request is unaffected.
  EXPECT_EQ(Find("SIGNTX1").ReqState, 1);
  EXPECT_EQ(Keys().count(HexText(exchSerial_)), 1u);  // the body withdraws no key
  // Error type 2 selects a different wording from the type 1 of a signed refusal.
  EXPECT_EQ(host_.lines[9].first,
            "Статус сертификата на ключевой обмен : Ошибка Орбиск2 при обработке запроса на смену сертификата (17)");
  // Both files of one answer, in the order of the attachment list; the
  // second copy of a name in the temporary folder gets "[1]".
  Run({{kAnswerBodyName, Body("3", "REFSIGN0000000000000000000000001")},
       {kAnswerFileName, Answer("3", "-", "SIGNTX1")}});
  // The text body comes first and reports an error, then the signed answer reports status 3. State
  // 3 at the end shows that the files are handled in list order and the later one prevails.
  EXPECT_EQ(Find("SIGNTX1").ReqState, 3);
  EXPECT_TRUE(fs::exists(world_.dir() / "work" / "data" / "files" / "temp" / (std::string("[1]") + kAnswerBodyName)));
}

TEST_F(CertAnswers, ExpireCertWithoutAContainerGivesMinusOne) {
  reg_->LastClientCont.clear();
  // Set by hand so the test can see that the early return leaves it alone.
  reg_->CanReq = 3;
  EXPECT_EQ(ExpireCert(host_), -1);
  EXPECT_EQ(reg_->CanReq, 3);
  EXPECT_TRUE(host_.lines.empty());
}

TEST_F(CertAnswers, RevokedCertificateStopsAutomaticExchange) {
  reg_->LastClientCont = "revoked";
  reg_->LastClientDN = "C=RU;O=Test Network;CN=Отозванный";
  // Both switches are turned on first, as otherwise finding them off afterwards would prove
  // nothing.
  reg_->AutoSend = reg_->AutoReceive = true;
  ExpireCert(host_);
  EXPECT_EQ(host_.lines[10].first, "Сертификат на подпись отозван");
  EXPECT_TRUE(host_.lines[10].second);
  EXPECT_EQ(reg_->CanReq, 1);
  EXPECT_FALSE(reg_->AutoSend);
  EXPECT_FALSE(reg_->AutoReceive);
  // The settings were checked above; this makes sure the window was told as well.
  EXPECT_TRUE(host_.stoppedSend && host_.stoppedReceive);
}

}  // namespace
