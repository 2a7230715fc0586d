// The certificate road end to end on the real library, provider, test
// store server and slapd: bob makes two new key pairs with their requests,
// both request packages travel through the store server to the network's
// centre, the centre opens them, has the test CA issue the certificates
// and sends each answer back as its own package; bob's receive run
// registers the answers and hands them to WorkResp, which installs both
// certificates on the pending keys.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "exchange/cert_answer_host.h"
#include "exchange/testing/receive_world.h"
#include "foundation/code_pages.h"
#include "foundation/testing/logger_testing.h"
#include "foundation/traffic.h"
#include "platform/clock.h"
#include "gateway/cert_reader.h"
#include "gateway/csp_binding.h"
#include "gateway/key_requests.h"
#include "gateway/request_workflow.h"
#include "gateway/testing/recording_ui.h"
#include "core/base64.h"

namespace {

using namespace receive_testing;
namespace fs = std::filesystem;
namespace ts = testing_support;
using Bytes = std::vector<uint8_t>;
// The network's centre: the service address.
constexpr const char* kCentreDn = "C=RU;O=Test Network;";


// bob's replies, with no window object: a certificate answer that passed
// the receive run's origin check is recorded and goes to WorkResp on the
// engine, which reads its attachments through the engine's store from the
// Inbox's rows and files.
struct AnswerReplies : RecordingReceiveWindow {
  void CertificateAnswer(TRecord& r) override {
    RecordingReceiveWindow::CertificateAnswer(r);
    ::WorkResp(*engine, r);
  }

  TExchangeEngine* engine = nullptr;
  ReceiveWorld* world = nullptr;
};

// The main window's part of the request packages: stored copies kept by
// record id (two requests of one second share a package name).
class RequestWindow : public IRequestWindow {
 public:
  explicit RequestWindow(fs::path store) : store_(std::move(store)) { fs::create_directories(store_); }
  std::unique_ptr<TRecord> SaveFileToDB(const std::string& package, TVectorTreeStruct*, int,
                                        const std::vector<std::string>&, bool) override {
    const fs::path from = platform::store_disk_path(package);
    auto record = std::make_unique<TRecord>();
    record->id = ++next_id_;
    record->fileName = from.filename().string();
    record->size = static_cast<double>(fs::file_size(from));
    record->recipients = {kCentreDn};
    fs::copy_file(from, store_ / std::to_string(record->id));
    return record;
  }
  void MoveMessage(TRecord*, TVectorTreeStruct*, TVectorTreeStruct*, int64_t) override {}
  void GetMessageFromDB(const TRecord& record, const std::string& destination) override {
    fs::copy_file(store_ / std::to_string(record.id), platform::store_disk_path(destination),
                  fs::copy_options::overwrite_existing);
  }
  void SetSign(uint32_t, int) override {}
  void MessageBox(const std::string& text, const std::string&, unsigned) override { boxes.push_back(text); }
  void ShowMonthTraffic() override {}
  void RefreshShownFolder() override {}
  std::vector<std::string> boxes;

 private:
  fs::path store_;
  uint32_t next_id_ = 0;
};

// The tests' clock, moved on by the test.
int64_t g_now_ms = logger_testing::kFixedTime * 1000;

class CertRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(w.Start(&error)) << error;
    traffic_ = std::make_unique<TTraffic>(w.reg.Work() + "data\\traffic");
    old_traffic_ = std::exchange(Traffic, traffic_.get());
    PReg->LastClientCont = "bob";
    PReg->LastClientDN = kBobDn;
    PReg->STPL = "Пользователь";
    PReg->ETPL = "Exchange";
    PReg->SSTime = 60;
    PReg->SSAdress = "127.0.0.1";
    PReg->SSPort = w.engine().GatewayConfig.SSPort;
    fs::create_directories(w.reg.WorkDisk() / "data");
    fs::copy_file(w.reg.pki_ / "crl.der", w.reg.WorkDisk() / "data" / "current.crl",
                  fs::copy_options::overwrite_existing);
    // The centre's certificates in the directory: bob encrypts to it and
    // checks its signature.
    const auto serials = pki_testing::pki_serials(w.reg.pki_);
    std::string ldif = "dn: cn=centre,o=Test Network,c=RU\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: centre\n";
    for (const char* kind : {"signature", "exchange"}) {
      ldif += "serialNumber:: " + quenby::base64_encode(pki_testing::from_hex(serials.at(std::string("centre/") + kind))) + "\n";
      ldif += "userCertificate;binary:: " +
              quenby::base64_encode(pki_testing::file_bytes(w.reg.pki_ / (kind[0] == 's' ? "centre-sig.der" : "centre-exch.der"))) +
              "\n";
    }
    ASSERT_TRUE(w.reg.slapd_->add(ldif + "\n"));
    window_.engine = &w.engine();
    window_.world = &w;
    w.engine().ReceiveWindow = nullptr;
    w.engine().Replies = &window_;
    UnloadCspModuleForTests();
    csp_prov_t verify = 0;
    ASSERT_TRUE(LoadCspModule(&verify));
    CspReleaseContext(verify);
  }
  void TearDown() override {
    g_now_ms = logger_testing::kFixedTime * 1000;
    Traffic = old_traffic_;
    if (HasFailure()) {
      for (const auto& l : w.reg.db.lines()) std::cerr << Cp1251ToUtf8(l) << "\n";
      for (const auto& l : w.reg.ui.PaneTexts()) std::cerr << "pane: " << Cp1251ToUtf8(l) << "\n";
      if (w.server_) std::cerr << w.server().transcript();
    }
    UnloadCspModuleForTests();
  }

  // The package in the centre's inbox on the server (a user folder
  // without a common name); empty when not there.
  fs::path AtCentre(const std::string& name) {
    const fs::path users = w.server().user_folder(kBobDn, "dwn").parent_path().parent_path();
    std::error_code ec;
    for (const auto& user : fs::directory_iterator(users, ec)) {
      const fs::path file = user.path() / "dwn" / name;
      if (user.path().filename().string().find("CN") == std::string::npos && fs::exists(file, ec)) return file;
    }
    return {};
  }

  // The centre opens a request package: its reference and its one member.
  bool OpenAtCentre(const fs::path& package, std::string& referens, Bytes& request) {
    TGatewaySettings cfg = w.reg.alice_cfg;
    cfg.LastClientCont = "centre";
    cfg.LastClientDN = kCentreDn;
    RecordingUi ui;
    GatewayPtr centre = MakeGateway(LibraryPath(), &ui, &cfg);
    if (!centre->Bound()) return false;
    uint32_t flags = 0;
    if (centre->Open(platform::program_name(package), flags) != 0) return false;
    centre->SetStore(cfg.SSAdress, cfg.SSPort, 60);
    if (centre->InitCrypt("centre", kCentreDn) != 0) return false;
    char ref[64] = {};
    centre->GetReferens(ref);
    referens = ref;
    const CArchFileEntry* list = nullptr;
    uint32_t count = 0;
    const fs::path out = w.reg.dir_.path() / ("centre-" + referens);
    fs::create_directories(out);
    bool got = false;
    if (centre->ListArchFile(list, count) == 0 && list)
      for (uint32_t i = 0; i < count; ++i)
        if (list[i].is_file == 1 && centre->ExtrListFile(list[i], platform::program_name(out) + "\\") == 0) {
          request = pki_testing::file_bytes(out / list[i].name);
          got = true;
        }
    return centre->Close() == 0 && got;
  }

  int Ca(const std::vector<std::string>& args) {
    std::vector<std::string> argv{(pki_testing::bin_dir() / "test-ca").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    const int rc = ts::run_program(argv, &out);
    if (rc != 0) std::cerr << out;
    return rc;
  }

  ReceiveWorld w;
  AnswerReplies window_;
  std::unique_ptr<TTraffic> traffic_;
  TTraffic* old_traffic_ = nullptr;
};

TEST_F(CertRoad, RequestsToTheCentreAndCertificatesBack) {
  // Two new key pairs with their wrapped requests.
  Bytes signBuf(kRequestBufferSize), exchBuf(kRequestBufferSize), signSerial(40), exchSerial(40);
  RequestOutput signReq{signBuf}, exchReq{exchBuf}, signId{signSerial}, exchId{exchSerial};
  ASSERT_EQ(CreateKeyPairRequests(signReq, exchReq, signId, exchId), 0);
  signSerial.resize(32);
  exchSerial.resize(32);
  const std::map<std::string, Bytes> wrapped{{"SIGN", Bytes(signBuf.begin(), signBuf.begin() + signReq.length)},
                                             {"EXCH", Bytes(exchBuf.begin(), exchBuf.begin() + exchReq.length)}};

  // Each request package through the store server to the centre, which
  // takes it out of its inbox, has the CA issue the certificate and sends
  // its SUCCESS answer to bob as its own package. bob's records name each
  // request as his request dialog stores them.
  RequestWindow requestWindow(w.reg.dir_.path() / "requests");
  TRequestWorkflow workflow(*w.engine().Arch, w.engine().Ui, *w.engine().Tree, requestWindow);
  const std::map<std::string, std::pair<const Bytes*, int32_t>> kinds{{"SIGN", {&signSerial, kReqTypeSign}},
                                                                      {"EXCH", {&exchSerial, kReqTypeExch}}};
  for (const auto& [kind, info] : kinds) {
    SCOPED_TRACE(kind);
    // A request package is named by its second: the two are made a second
    // apart.
    g_now_ms += 1000;
    platform::set_clock_for_tests(+[] { return g_now_ms; });
    const fs::path file = w.reg.dir_.path() / (kind + ".p7s");
    const Bytes& bytes = wrapped.at(kind);
    ts::write_file(file, std::string(bytes.begin(), bytes.end()));
    TRecord* record = workflow.CreateRequestEx("Запрос", kCentreDn, {platform::program_name(file)});
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(workflow.SendRequestEx(record, "Test Network.RU", true), 1);
    const fs::path atCentre = AtCentre(record->fileName);
    ASSERT_FALSE(atCentre.empty());

    std::string referens;
    Bytes request;
    ASSERT_TRUE(OpenAtCentre(atCentre, referens, request));
    fs::remove(atCentre);
    EXPECT_EQ(request, bytes);
    ReqRecord rec{};
    std::strcpy(rec.ReqID, (kind + "TX1").c_str());
    std::strncpy(rec.ReqRef, referens.c_str(), sizeof rec.ReqRef - 1);
    std::memcpy(rec.ReqSerial, info.first->data(), 32);
    rec.ReqType = info.second;
    rec.ReqState = 1;
    PReg->SaveRequest(rec);

    const fs::path in = w.reg.dir_.path() / (kind + "-request.der");
    const fs::path cert = w.reg.dir_.path() / (kind + "-cert.der");
    const fs::path answer = w.reg.dir_.path() / (kind + "-answer.der");
    ts::write_file(in, std::string(request.begin(), request.end()));
    ASSERT_EQ(Ca({"issue", w.reg.pki_.string(), in.string(), (w.reg.pki_ / "bob-sig.der").string(), cert.string()}), 0);
    ASSERT_EQ(Ca({"answer", w.reg.pki_.string(), "0", "-", kind + "TX1", answer.string(), cert.string()}), 0);
    const std::string pkg = w.reg.Build(kind + "-answer.cms", kEnveloped | kSigned, std::string(kCertificateReplySubject),
                                        {{kAnswerFileName, ts::read_file(answer)}}, "centre", kCentreDn, {kBobDn});
    ASSERT_FALSE(pkg.empty());
    w.Serve(pkg, kind + "-answer.cms");
  }

  // bob's receive run registers both answers and WorkResp takes them.
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  EXPECT_EQ(window_.handled.size(), 2u);
  for (const char* id : {"SIGNTX1", "EXCHTX1"}) {
    ReqRecord rec{};
    std::strcpy(rec.ReqID, id);
    PReg->FindRequest(rec);
    EXPECT_EQ(rec.ReqState, 0) << id;
  }
  // Both validity lines, through the engine's window interface.
  const auto& lines = w.reg.ui.certLines;
  ASSERT_EQ(lines.count(9), 1u);
  ASSERT_EQ(lines.count(10), 1u);
  EXPECT_EQ(lines.at(9).first.rfind("Срок действия сертификата на ключевой обмен : ", 0), 0u) << lines.at(9).first;
  EXPECT_EQ(lines.at(10).first.rfind("Срок действия сертификата на подпись : ", 0), 0u) << lines.at(10).first;
  EXPECT_FALSE(lines.at(9).second || lines.at(10).second);
  EXPECT_GE(ExpireCert(w.engine()), 728);
  EXPECT_EQ(PReg->CanReq, 0);

  // The new pairs are current after the next selection.
  csp_prov_t ctx = 0;
  ASSERT_TRUE(Csp().CPAcquireContext(&ctx, "bob", kCspOpenContainer, nullptr));
  std::map<std::string, uint32_t> status;
  for (const csp_key_record& r : CspKeyRecords(ctx)) status[CspSerialText(r)] = r.status;
  EXPECT_EQ(status[HexText(signSerial)], CSP_KEY_STATUS_READY);
  EXPECT_EQ(status[HexText(exchSerial)], CSP_KEY_STATUS_READY);
  for (const auto& [spec, serial] : {std::pair{CSP_AT_SIGNATURE, &signSerial}, {CSP_AT_KEYEXCHANGE, &exchSerial}}) {
    csp_key_t key = 0;
    ASSERT_TRUE(Csp().CPGetUserKey(ctx, spec, &key));
    uint8_t keyId[CSP_KEY_ID_LEN];
    uint32_t len = sizeof keyId;
    ASSERT_TRUE(Csp().CPGetKeyParam(ctx, key, CSP_KP_KEY_ID, keyId, &len, 0));
    EXPECT_EQ(Bytes(keyId, keyId + len), *serial);
  }
  CspReleaseContext(ctx);
}

}  // namespace
