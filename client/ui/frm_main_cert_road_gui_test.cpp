// The certificate road on the demonstration network: in alice's window
// "Запросы" asks for new certificates; the request dialog is answered as a
// user answers it (the certificate kind, "Отправить", the boxes that
// follow). Both request packages reach the network's centre, a minute
// apart on the request's own clock; the centre opens each, has the test CA
// issue the certificate and sends its signed answer through the store;
// alice's "Принять" takes both answers and installs the certificates on
// her new keys.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>

#include "common/testing/gui_testing.h"
#include "exchange/cert_answer.h"
#include "exchange/receive_run.h"
#include "exchange/service_request.h"
#include "exchange/testing/centre_peer.h"
#include "foundation/code_pages.h"
#include "foundation/settings.h"
#include "gateway/cert_reader.h"
#include "gateway/csp_binding.h"
#include "gateway/signed_attribute.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "tools/test-pki/testing/pki_folder.h"
#include "ui/frm_request.h"
#include "ui/qt_text.h"
#include "ui/message_list_cells.h"
#include "ui/testing/demo_road.h"
#include "ui/testing/folder_world.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// A request record's text field up to its terminator.
template <size_t N>
std::string FieldTextOf(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The wait between the two requests lets its minute pass at once: the
// request code's wait clock moves on by what it sleeps, and the process's
// clock moves with it, so the second package is made a minute after the
// first as it would be.
std::atomic<int64_t> g_passed_ms{0};
int64_t ShiftedNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
             .count() +
         g_passed_ms.load();
}
class PassingMinute : public IWaitClock {
 public:
  int64_t MonotonicMillis() override { return now_; }
  void Sleep(int ms) override {
    now_ += ms;
    g_passed_ms += ms;
  }
  int64_t slept() const { return now_; }

 private:
  int64_t now_ = 0;
};

// Answers the modal windows of the request as a user does: the request
// dialog gets the certificate kind and "Отправить"; a message box is read
// and closed. Posted clicks: each runs the next modal loop in its own turn.
class RequestAnswerer {
 public:
  RequestAnswerer() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
  }
  bool dialogAnswered = false;
  std::vector<std::string> boxes;  // UTF-8

 private:
  void Look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* form = qobject_cast<TfrmRequest*>(modal); form && !dialogAnswered) {
      dialogAnswered = true;
      QTimer::singleShot(0, form, [form] {
        // On its round mark: a click beside its text misses it.
        QAbstractButton* item = form->rgWhatItems->button(kRequestCertificate);
        QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(8, item->height() / 2));
        testing_support::save_screenshot(form, "road_cert_request_dialog");
        QTest::mouseClick(form->btnSend, Qt::LeftButton);
      });
    } else if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->isVisible()) {
      boxes.push_back(box->text().toStdString());
      box->hide();
      QTimer::singleShot(0, box, [box] { box->accept(); });
    }
  }
  QTimer timer_;
};

class MainWindowCertRoad : public client_testing::DemoRoad {
 protected:
  void TearDown() override {
    platform::set_clock_for_tests(nullptr);
    DemoRoad::TearDown();
  }

  // The centre's gateway settings on the network, its folder of work.
  TGatewaySettings CentreSettings() {
    fs::create_directories(dir_.path() / "centre-work");
    TGatewaySettings cfg;
    cfg.workDir = platform::program_folder(dir_.path() / "centre-work");
    cfg.SSAdress = "127.0.0.1";
    cfg.SSPort = std::stoi(net_.network("DEMO_DIRECTORY_PORT"));
    cfg.SSTime = 600;
    cfg.LastSPort = std::stoi(net_.network("DEMO_STORE_PORT"));
    cfg.LastSWait = 600;
    cfg.LastLWait = 60;
    cfg.CRL = net_.network("DEMO_CRL_NAME");
    cfg.LastClientCont = centre_testing::kCentreContainer;
    cfg.LastClientDN = centre_testing::kCentreDn;
    return cfg;
  }
  static std::string Library() { return (testing_support::app_dir() / "lib").string() + "\\libquenby.dll"; }

  // The centre's signed answer package for `to`, with the CA's answer as
  // its one member, uploaded to the store, which routes it to `to`. Empty
  // on success, else what failed.
  std::string CentreSends(const std::string& name, const std::string& answer, const std::string& to) {
    TGatewaySettings cfg = CentreSettings();
    const fs::path plain = dir_.path() / ("plain-" + name), out = dir_.path() / ("out-" + name);
    fs::create_directories(plain);
    fs::create_directories(out);
    testing_support::write_file(platform::join_path(plain, kAnswerFileName), answer);
    const std::string package = platform::program_name(out) + "\\" + name;
    const std::string subject(kCertificateReplySubject);
    RecordingUi ui;
    GatewayPtr gateway = MakeGateway(Library(), &ui, &cfg);
    TCArch& a = *gateway;
    if (!a.Bound()) return "the library is not bound";
    constexpr int32_t kEnvelopedSigned = 1 | 2;
    if (a.CArchCreate(&a.Handle, kEnvelopedSigned, package.c_str(), reinterpret_cast<const uint8_t*>(subject.data()),
                      static_cast<uint32_t>(subject.size())) != 0)
      return "create";
    a.SetStore(cfg.SSAdress, cfg.SSPort, 60);
    std::vector<std::string> recipients = {to};
    std::string error;
    const bool built = a.InitCrypt(cfg.LastClientCont, cfg.LastClientDN) == 0 &&
                       a.SetRecipients(recipients, error) == 0 &&
                       a.AttachFiles({platform::program_name(plain) + "\\" + kAnswerFileName}) == 0;
    if (a.Close() != 0 || !built) return "build: " + error;
    QcHandle local = nullptr, remote = nullptr;
    std::string failed;
    uint32_t detail = 0;
    if (a.OpenLocal(local, platform::program_name(out)) != 0)
      failed = "open local";
    else if (a.OpenRemote(remote, net_.network("DEMO_ORG_ADDRESS"), 1, nullptr) != 0)
      failed = "open remote";
    else if (a.Copy(remote, local, name, detail, true) != 0 || detail != 0)
      failed = "copy " + std::to_string(detail);
    if (remote) a.qcClose(remote);
    if (local) a.qcClose(local);
    return failed;
  }

  // build/bin/test-ca on the full test PKI (it holds the CA's key).
  int Ca(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"env", std::string(CSP_ROOT_ENV) + "=" + (full_pki_ / "containers").string(),
                                  (testing_support::binary_dir() / "bin" / "test-ca").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    const int rc = testing_support::run_program(argv, &out);
    if (rc != 0) peer_output_ += "test-ca: " + out;
    return rc;
  }

  fs::path full_pki_;
};

TEST_F(MainWindowCertRoad, RequestReachesTheCentreAndItsAnswerIsInstalled) {
  ASSERT_TRUE(net_.ok()) << net_.output();
  {
    testing_support::TempDir scratch;
    pki_testing::ProviderEnv env(scratch.path());
    full_pki_ = pki_testing::shared_pki();
  }
  ASSERT_FALSE(full_pki_.empty());
  const std::string kAliceDn = "C=RU;O=Test Network;CN=Алиса Иванова";  // the programs' 8-bit text

  RunAlice([&](Tfrm_main& w) {
    PassingMinute minute;
    g_passed_ms = 0;
    w.Engine.WaitClock = &minute;
    platform::set_clock_for_tests(&ShiftedNow);
    RequestAnswerer answerer;

    // "Запросы": the certificate kind and "Отправить".
    w.N54->trigger();
    EXPECT_TRUE(answerer.dialogAnswered) << "no request dialog";
    EXPECT_EQ(minute.slept(), kCertRequestPause * 1000) << "the two requests were not a minute apart";
    w.Engine.WaitClock = nullptr;
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_NE(answerer.boxes[0].find(U8(u8"отправлен")), std::string::npos) << answerer.boxes[0];
    EXPECT_EQ(PReg->CanReq, 1);
    // Both packages are in Sent, the second sent a minute after the first.
    EXPECT_EQ(Query("alice", "select count(*), max(m.datesend) - min(m.datesend) >= 60 from msgs_tbl m join "
                             "folders_tbl f on m.parentid=f.id where f.treeid=3;"),
              "2|1\n");

    // Both request records, each with its pending key.
    std::map<int32_t, ReqRecord> sent;
    for (int32_t type : {kReqTypeSign, kReqTypeExch}) {
      ReqRecord rec{};
      rec.ReqType = type;
      PReg->FindRequest(rec);
      ASSERT_EQ(rec.ReqType, type) << "no request record of kind " << type;
      EXPECT_EQ(rec.ReqState, 1);
      sent[type] = rec;
    }
    // The status lines say that the requests wait for their answers.
    for (QLabel* line : {w.Label9, w.Label10})
      EXPECT_NE(FromQ(line->text()).find("Запрос отправлен"), std::string::npos) << Cp1251ToUtf8(FromQ(line->text()));

    // The centre takes both packages from its inbox ("dwn") with its own
    // key, the CA issues each certificate and the centre answers alice.
    std::vector<centre_testing::CentreRequest> requests;
    auto as_centre = [&] { return net_.as("centre"); };
    {
      const auto centre_env = as_centre();
      centre_testing::CentrePeer centre(fs::path(net_.network("DEMO_STORE_ROOT")) / "users", CentreSettings(),
                                        dir_.path() / "centre", Library());
      const std::vector<std::string> waiting = centre.Waiting();
      ASSERT_EQ(waiting.size(), 2u);
      EXPECT_NE(waiting[0], waiting[1]);
      requests = centre.Take();
    }
    ASSERT_EQ(requests.size(), 2u);
    int n = 0;
    for (const centre_testing::CentreRequest& request : requests) {
      SCOPED_TRACE(request.file);
      EXPECT_EQ(request.subject, "Запрос на новый сертификат");
      auto member = request.members.find("$$requestCertificate$$");
      ASSERT_NE(member, request.members.end());
      const std::string& wrapped = member->second;
      // The request's transaction, read with the provider in this process.
      const std::optional<std::string> id = SignedAttributeText(reinterpret_cast<const uint8_t*>(wrapped.data()),
                                                                wrapped.size(), kOidTransactionId);
      ASSERT_TRUE(id.has_value());
      // Each package carries the request its record names.
      const int32_t type = FieldTextOf(sent[kReqTypeSign].ReqID) == *id   ? kReqTypeSign
                           : FieldTextOf(sent[kReqTypeExch].ReqID) == *id ? kReqTypeExch
                                                                           : 0;
      ASSERT_NE(type, 0) << "a request no record names: " << *id;
      EXPECT_EQ(FieldTextOf(sent[type].ReqRef), request.referens);

      const fs::path in = dir_.path() / ("request-" + std::to_string(++n) + ".der");
      const fs::path cert = dir_.path() / ("cert-" + std::to_string(n) + ".der");
      const fs::path answer = dir_.path() / ("answer-" + std::to_string(n) + ".der");
      testing_support::write_file(in, wrapped);
      ASSERT_EQ(Ca({"issue", full_pki_.string(), in.string(), (full_pki_ / "alice-sig.der").string(), cert.string()}),
                0);
      ASSERT_EQ(Ca({"answer", full_pki_.string(), "0", "-", *id, answer.string(), cert.string()}), 0);
      const auto centre_env = as_centre();
      ASSERT_EQ(CentreSends("answer" + std::to_string(n) + ".cms", testing_support::read_file(answer), kAliceDn), "");
    }

    // alice's "Принять": both answers are taken and installed.
    QTest::mouseClick(w.ReceiveMessageButton, Qt::LeftButton);
    const std::string log = Log("alice");
    size_t installed = 0;
    for (size_t at = log.find(U8(u8"Новый сертификат установлен")); at != std::string::npos;
         at = log.find(U8(u8"Новый сертификат установлен"), at + 1))
      ++installed;
    EXPECT_EQ(installed, 2u);
    for (const auto& [type, rec] : sent) {
      ReqRecord now{};
      std::memcpy(now.ReqID, rec.ReqID, sizeof now.ReqID);
      PReg->FindRequest(now);
      EXPECT_EQ(now.ReqState, 0) << "request " << type << " is still waiting";
    }
    EXPECT_EQ(PReg->CanReq, 0);
    EXPECT_EQ(FromQ(w.Label9->text()).rfind("Срок действия сертификата на ключевой обмен : ", 0), 0u)
        << Cp1251ToUtf8(FromQ(w.Label9->text()));
    EXPECT_EQ(FromQ(w.Label10->text()).rfind("Срок действия сертификата на подпись : ", 0), 0u)
        << Cp1251ToUtf8(FromQ(w.Label10->text()));

    // The new keys are alice's keys now, with the issued certificates.
    csp_prov_t ctx = 0;
    ASSERT_TRUE(Csp().CPAcquireContext(&ctx, "alice", kCspOpenContainer, nullptr));
    for (const auto& [spec, type] : {std::pair{CSP_AT_SIGNATURE, kReqTypeSign}, {CSP_AT_KEYEXCHANGE, kReqTypeExch}}) {
      csp_key_t key = 0;
      ASSERT_TRUE(Csp().CPGetUserKey(ctx, spec, &key));
      uint8_t keyId[CSP_KEY_ID_LEN];
      uint32_t len = sizeof keyId;
      ASSERT_TRUE(Csp().CPGetKeyParam(ctx, key, CSP_KP_KEY_ID, keyId, &len, 0));
      const Bytes expected(reinterpret_cast<const uint8_t*>(sent[type].ReqSerial),
                           reinterpret_cast<const uint8_t*>(sent[type].ReqSerial) + 32);
      EXPECT_EQ(Bytes(keyId, keyId + std::min<uint32_t>(len, 32)), expected) << "key " << spec;
      Csp().CPDestroyKey(ctx, key);
    }
    CspReleaseContext(ctx);

    // Both answers are kept in her Inbox.
    EXPECT_EQ(Query("alice", "select comment from msgs_tbl m join folders_tbl f on m.parentid=f.id where f.treeid=1;"),
              Cp1251ToUtf8(std::string(kCertificateReplySubject)) + "\n" +
                  Cp1251ToUtf8(std::string(kCertificateReplySubject)) + "\n");
    w.FolderTree()->setCurrentItem(client_testing::FolderItem(w, kTreeInbox));
    w.resize(1280, 700);
    QApplication::processEvents();
    testing_support::save_screenshot(&w, "road_cert_installed");
  });
}

}  // namespace
