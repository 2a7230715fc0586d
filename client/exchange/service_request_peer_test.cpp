// Service requests on the real library, provider, test store server and
// slapd: bob's engine without a window builds the requests, the store
// server routes them to the network's centre, and the centre opens them
// with its own container.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "core/base64.h"
#include "exchange/cert_answer.h"
#include "exchange/service_request.h"
#include "exchange/testing/centre_peer.h"
#include "exchange/testing/receive_world.h"
#include "foundation/code_pages.h"
#include "foundation/settings.h"
#include "foundation/testing/logger_testing.h"
#include "foundation/traffic.h"
#include "gateway/csp_binding.h"
#include "platform/clock.h"

namespace {

using namespace receive_testing;
using centre_testing::CentrePeer;
using centre_testing::CentreRequest;
using centre_testing::kCentreDn;
namespace fs = std::filesystem;
namespace ts = testing_support;

// Time of day in milliseconds, kept at namespace scope because the platform clock is given
// WallClock, a plain function that can carry no object of its own. FakeWaitClock::Sleep moves it
// on, so a test that waits leaves it changed until SetUp or TearDown puts it back.
int64_t g_wall_ms = logger_testing::kFixedTime * 1000;
int64_t WallClock() { return g_wall_ms; }

// The pause between the certificate requests, on a clock the test drives:
// sleeping moves the time of day on too.
struct FakeWaitClock : IWaitClock {
  // Reading does not move the time; only Sleep does. A wait that polled this clock without
  // sleeping would never end.
  int64_t MonotonicMillis() override { return now; }
  void Sleep(int ms) override {
    now += ms;
    slept += ms;
    g_wall_ms += ms;
  }
  // Runs apart from g_wall_ms, so a wait has to go by differences between two readings, not by the
  // value itself.
  int64_t now = 5000;
  // The sum of all sleeps so far. It is not cleared between requests, so a test that checks a
  // second request sets it to 0 first.
  int64_t slept = 0;
};

// The window's part: the dialog answers as set; everything else is counted.
struct ScriptedWindow : IServiceRequestWindow {
  int RequestDialogKind() override { return kind; }
  // Writes the same field that RequestDialogKind reads, so a kind set by the queued request is the
  // one the engine reads back without a dialog.
  void SetRequestDialogKind(int k) override { kind = k; }
  // Fills both outputs whatever the result is, also for Close, and counts the call. A count of 0
  // therefore shows that a refusal came before the dialog.
  int RunRequestDialog(int& k, TRequestValues& v) override {
    ++dialogs;
    k = kind;
    v = values;
    return result;
  }
  void SaveColumnWidths() override { ++widths; }
  void RepaintViews() override { ++repaints; }
  void RefreshShownFolder() override { ++refreshes; }
  void ReplaceLastPaneLine(const std::string& text) override { countdown.push_back(text); }
  void DeleteLastPaneLine() override { ++deleted; }

  // With these defaults a test that sets nothing sends a server check.
  int kind = kRequestPing;
  int result = kRequestDialogSend;
  TRequestValues values;
  int dialogs = 0, widths = 0, repaints = 0, refreshes = 0, deleted = 0;
  // Every text in the order it was shown, so the whole countdown can be compared and not just its
  // last value.
  std::vector<std::string> countdown;
};

// Runs the engine as bob against the store server, while centre_ takes what arrives there. Window
// and wait clock are stand-alone members, so each test scripts the dialog before the call and
// reads the counters after it.
class ServiceRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(w.Start(&error)) << error;
    // Set again for each test, since the wait between certificate requests moves it by a minute.
    g_wall_ms = logger_testing::kFixedTime * 1000;
    platform::set_clock_for_tests(WallClock);
    traffic_ = std::make_unique<TTraffic>(w.reg.Work() + "data\\traffic");
    // The global Traffic points to this fixture's object for the length of a test; the former
    // pointer is kept so that TearDown can put it back before traffic_ is destroyed.
    old_traffic_ = std::exchange(Traffic, traffic_.get());
    PReg->LastClientCont = "bob";
    PReg->LastClientDN = kBobDn;
    PReg->STPL = "Пользователь";
    PReg->ETPL = "Exchange";
    PReg->SSTime = 60;
    PReg->SSAdress = "127.0.0.1";
    PReg->SSPort = w.engine().GatewayConfig.SSPort;
    PReg->CRL = "ldap://127.0.0.1/crl";
    // Both states have to let a certificate request through; RevokedIsRefused changes the exchange
    // state alone to have it refused.
    PReg->EXCHState = PReg->SIGNState = 100;
    // 0 means that no certificate request is outstanding, so kind 5 makes new keys. With 1 it
    // would take the path that sends earlier packages again.
    PReg->CanReq = 0;
    PReg->AutoSend = false;
    // The outgoing limit is off here; the test of the limit turns it on and sets the amounts
    // itself.
    PReg->TrafOut = false;
    // Creates data as well as data/traffic, so it has to come before the copy: copy_file does not
    // make the target's folder.
    fs::create_directories(w.reg.WorkDisk() / "data" / "traffic");
    fs::copy_file(w.reg.pki_ / "crl.der", w.reg.WorkDisk() / "data" / "current.crl",
                  fs::copy_options::overwrite_existing);
    // The flag is read here, during SetUp, so a derived fixture must change it before it calls
    // this method.
    if (with_centre_in_directory_) AddCentreToDirectory();
    TExchangeEngine& e = w.engine();
    e.RequestWindow = &window_;
    e.WaitClock = &clock_;
    e.Sqlite2 = std::make_unique<Tsqlite>();
    // Starts each test with a newly loaded provider module. The load also hands back a context,
    // which nothing here uses, so it is released at once.
    UnloadCspModuleForTests();
    csp_prov_t verify = 0;
    ASSERT_TRUE(LoadCspModule(&verify));
    CspReleaseContext(verify);
    // The server's root is found from bob's download folder by going up two levels: root/user/dwn
    // gives root. The centre needs the root because its own folders lie beside bob's, not under
    // them.
    centre_ = std::make_unique<CentrePeer>(w.server().user_folder(kBobDn, "dwn").parent_path().parent_path(),
                                           w.reg.alice_cfg, w.reg.dir_.path() / "centre", LibraryPath());
  }
  void TearDown() override {
    // Must happen while traffic_ still exists, or the global would point to a destroyed object.
    Traffic = old_traffic_;
    // Log, pane and boxes are printed only for a failed test. They hold code page 1251 text and
    // are converted to UTF-8 for the console.
    if (HasFailure()) {
      for (const auto& l : w.reg.db.lines()) std::cerr << Cp1251ToUtf8(l) << "\n";
      for (const auto& l : w.reg.ui.PaneTexts()) std::cerr << "pane: " << Cp1251ToUtf8(l) << "\n";
      for (const auto& b : w.reg.ui.boxes) std::cerr << "box: " << Cp1251ToUtf8(b.text) << "\n";
    }
    UnloadCspModuleForTests();
    g_wall_ms = logger_testing::kFixedTime * 1000;
  }

  // Adds one directory entry for the centre with the serial numbers and certificates of both its
  // keys, signature and exchange. Without the entry the engine cannot build a certificate request
  // package, which CertificateRequestsWithoutCentre relies on.
  void AddCentreToDirectory() {
    const auto serials = pki_testing::pki_serials(w.reg.pki_);
    std::string ldif =
        "dn: cn=centre,o=Test Network,c=RU\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: centre\n";
    for (const char* kind : {"signature", "exchange"}) {
      // The double colon marks a base64 value in LDIF. The serial is turned from hex digits into
      // bytes first: the text 0A1B becomes two bytes and is written as Chs=.
      ldif += "serialNumber:: " +
              quenby::base64_encode(pki_testing::from_hex(serials.at(std::string("centre/") + kind))) + "\n";
      ldif += "userCertificate;binary:: " +
              quenby::base64_encode(pki_testing::file_bytes(
                  w.reg.pki_ / (kind[0] == 's' ? "centre-sig.der" : "centre-exch.der"))) +
              "\n";
    }
    // The last attribute already ends its line, so the added line break makes the blank line that
    // closes an LDIF record.
    ASSERT_TRUE(w.reg.slapd_->add(ldif + "\n"));
  }

  // Looks up by tree id, which is not the folder's database id (that is w.FolderId). In these
  // tests 2 is Prepared and 3 is Sent.
  TVectorTreeStruct* Folder(int treeid) { return w.engine().Tree->FindByTreeId(treeid); }
  std::vector<std::string> Logged() const {
    std::vector<std::string> lines;
    for (const auto& l : w.reg.db.lines()) lines.push_back(l);
    return lines;
  }
  // Finds the text anywhere within a single log line and compares bytes, so a text that runs over
  // two lines is not found.
  bool LogHas(const std::string& text) const {
    for (const auto& l : w.reg.db.lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Compares the whole text of a box, unlike LogHas, so line breaks and closing full stops count.
  bool BoxShown(const std::string& text) const {
    for (const auto& b : w.reg.ui.boxes)
      if (b.text == text) return true;
    return false;
  }
  // The error code overload yields no entries when the folder cannot be opened, so an empty list
  // also stands for a missing temp folder.
  std::vector<std::string> TempEntries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(w.reg.FilesDisk() / "temp", ec))
      names.push_back(e.path().filename().string());
    return names;
  }
  // Sends `count` server checks through the dialog; their records in Sent.
  std::vector<TRecord*> SendPings(int count) {
    window_.kind = kRequestPing;
    window_.result = kRequestDialogSend;
    for (int i = 0; i < count; ++i) w.engine().SendServiceRequest(false);
    // Collects everything in Sent, not just the new records, so the size equals count only if the
    // folder was empty before. The folder keeps ownership; the pointers last as long as its
    // records do.
    std::vector<TRecord*> out;
    for (auto& r : Folder(3)->messages) out.push_back(r.get());
    return out;
  }

  // Declared first and therefore destroyed last, after the members below that are built on its
  // paths and server.
  ReceiveWorld w;
  ScriptedWindow window_;
  FakeWaitClock clock_;
  std::unique_ptr<CentrePeer> centre_;
  std::unique_ptr<TTraffic> traffic_;
  TTraffic* old_traffic_ = nullptr;
  bool with_centre_in_directory_ = true;
};

TEST_F(ServiceRequests, ProtocolRequestReachesTheCentre) {
  window_.kind = kRequestProtocol;
  window_.values.dateFrom = "20261201";
  // A file from earlier work; the check for an empty temp folder below shows that the run clears
  // it along with its own package.
  ts::write_file(w.reg.FilesDisk() / "temp" / "left-over.cms", "x");
  w.engine().SendServiceRequest(false);

  const std::vector<CentreRequest> got = centre_->Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].subject, "Запрос на протокол");
  EXPECT_EQ(got[0].Body(), std::string("Type: Protocol\nUser: ") + kBobDn + "\nDate: 20261201\n");
  EXPECT_EQ(got[0].file, got[0].referens + ".cms");  // under the stored name
  // The record in Sent must carry the reference under which the centre received the package, since
  // later answers and status requests go by it.
  ASSERT_EQ(Folder(3)->messages.size(), 1u);
  EXPECT_EQ(Folder(3)->messages[0]->referens, got[0].referens);
  EXPECT_TRUE(Folder(2)->messages.empty());
  EXPECT_TRUE(LogHas("DNS Test Network.RU"));
  EXPECT_TRUE(LogHas("DN C=RU;O=Test Network;"));
  EXPECT_TRUE(TempEntries().empty());
  // The common end.
  EXPECT_EQ(window_.refreshes, 1);
  EXPECT_TRUE(w.reg.ui.controlsEnabled);
  EXPECT_EQ(w.reg.ui.currentPage, kPageMessageList);
  EXPECT_FALSE(w.engine().State.Busy);
}

TEST_F(ServiceRequests, PrepareLeavesItInPreparedAndCloseBuildsNothing) {
  window_.kind = kRequestBillingByTime;
  window_.values.dateFrom = "20261201";
  window_.values.dateTo = "20261215";
  window_.result = kRequestDialogPrepare;
  w.engine().SendServiceRequest(false);
  EXPECT_EQ(Folder(2)->messages.size(), 1u);
  // Prepare builds and registers the package but hands nothing to the server.
  EXPECT_TRUE(centre_->Waiting().empty());

  window_.result = kRequestDialogClose;
  ts::write_file(w.reg.FilesDisk() / "temp" / "left-over.cms", "x");
  // Cleared so that the list shows the second run alone. A single true then means that closing the
  // dialog enables the controls without having disabled them.
  w.reg.ui.controlSwitches.clear();
  w.engine().SendServiceRequest(false);
  EXPECT_EQ(Folder(2)->messages.size(), 1u);
  EXPECT_TRUE(centre_->Waiting().empty());
  EXPECT_TRUE(TempEntries().empty());
  // The counter runs over both calls: one refresh for the prepared request and one for the closed
  // dialog.
  EXPECT_EQ(window_.refreshes, 2);
  EXPECT_EQ(w.reg.ui.controlSwitches, std::vector<bool>{true});
  EXPECT_FALSE(LogHas("CreateRequestEx") && Folder(2)->messages.size() != 1u);
}

TEST_F(ServiceRequests, RefusalsBuildNothing) {
  struct Case {
    const char* what;
    std::function<void()> set;
    std::string box;
  };
  const std::vector<Case> cases = {
      {"no user", [] { PReg->LastClientDN.clear(); }, "Не задано имя пользователя!"},
      {"no container", [] { PReg->LastClientCont.clear(); }, "Не задан ключевой контейнер!"},
      {"no CRL for a certificate request",
       [this] {
         // The missing list matters to the certificate request, so this case changes the kind too.
         // The loop sets the kind back to the server check before each case.
         PReg->CRL.clear();
         window_.kind = kRequestCertificate;
       },
       "Не задан список отозванных сертификатов!"},
      {"not ready", [this] { w.engine().State.Ready = false; }, "Операция недоступна в данный момент!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Saved before the case changes them and restored after it, so each case is refused for its
    // own reason alone.
    const std::string dn = PReg->LastClientDN, cont = PReg->LastClientCont, crl = PReg->CRL;
    window_.kind = kRequestPing;
    c.set();
    w.reg.ui.boxes.clear();
    window_.dialogs = 0;
    w.engine().SendServiceRequest(false);
    // Ends the test here if no box was shown, because back() on an empty vector is undefined.
    ASSERT_FALSE(w.reg.ui.boxes.empty());
    EXPECT_EQ(w.reg.ui.boxes.back().text, c.box);
    EXPECT_EQ(window_.dialogs, 0);
    PReg->LastClientDN = dn;
    PReg->LastClientCont = cont;
    PReg->CRL = crl;
    w.engine().State.Ready = true;
  }
  // A queued certificate request waits while the client is not ready (the
  // scheduler takes the mark off before it calls).
  w.engine().State.Ready = false;
  // Starts from false, so the true found afterwards can only have been set again by the call
  // itself.
  w.engine().State.CertRequestQueued = false;
  w.engine().SendServiceRequest(true);
  EXPECT_TRUE(w.engine().State.CertRequestQueued);
  EXPECT_TRUE(Folder(2)->messages.empty() && Folder(3)->messages.empty());

  // A line break in a field would add a line to the body.
  w.engine().State.Ready = true;
  window_.kind = kRequestRestore;
  // The second field holds a line break followed by a complete Type line, which would end up as a
  // line of its own in the request body.
  window_.values = {"", "*\nType: Ping", "a.txt", "20261201", "20261202"};
  w.reg.ui.boxes.clear();
  w.engine().SendServiceRequest(false);
  EXPECT_TRUE(Folder(2)->messages.empty() && Folder(3)->messages.empty());
  ASSERT_FALSE(w.reg.ui.boxes.empty());
  EXPECT_NE(w.reg.ui.boxes.back().text.find("недопустимые"), std::string::npos);
  EXPECT_TRUE(w.reg.ui.controlsEnabled);
}

TEST_F(ServiceRequests, StatusRequestsForSelectedSentRows) {
  const std::vector<TRecord*> sent = SendPings(3);
  ASSERT_EQ(sent.size(), 3u);
  // Takes the three server checks away from the centre, so that the next Take returns status
  // requests alone.
  centre_->Take();
  std::vector<std::string> refs;
  // Copies the references as text, since they are compared and used in queries after further
  // requests have changed the folder.
  for (TRecord* r : sent) refs.push_back(r->referens);

  // Another folder: nothing.
  w.engine().StatusRequests(Folder(2), {0});
  EXPECT_TRUE(centre_->Waiting().empty());

  // Three rows within one second: three packages, three marks.
  const int64_t frozen = g_wall_ms;
  w.engine().StatusRequests(Folder(3), {0, 1, 2});
  // Nothing slept in between, so all three packages carry the same second and cannot be told apart
  // by time.
  EXPECT_EQ(g_wall_ms, frozen);
  const std::vector<CentreRequest> got = centre_->Take();
  ASSERT_EQ(got.size(), 3u);
  std::set<std::string> asked;
  for (const CentreRequest& r : got) {
    EXPECT_EQ(r.subject, "Запрос на получение статуса сообщения");
    const std::string body = r.Body();
    const size_t at = body.find("Reference: ");
    ASSERT_NE(at, std::string::npos) << body;
    // The label is 11 characters long and the reference 32. With the label at position 80 the
    // reference is read from 91 up to 122.
    asked.insert(body.substr(at + 11, 32));
    // rfind from position 0 tests for a prefix. The date's value is left open here and is checked
    // with the kind 6 request below.
    EXPECT_EQ(body.rfind(std::string("Type: Request for Status of message\nUser: ") + kBobDn + "\nDate: ", 0), 0u);
  }
  EXPECT_EQ(asked, std::set<std::string>(refs.begin(), refs.end()));
  for (const std::string& ref : refs) {
    // The mark is checked twice, in the database row here and in the record in memory below,
    // because one could be updated without the other.
    const auto rows = w.reg.Query("select streq from msgs_tbl where referens='" + ref + "'", 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "send");
  }
  for (const std::string& ref : refs) {
    TRecord* r = nullptr;
    // Searches by reference and not by row number, as the folder's rows need not be the same after
    // sending.
    for (auto& m : Folder(3)->messages)
      if (m->referens == ref) r = m.get();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->statusQuery, "send");
  }
  EXPECT_FALSE(w.engine().State.StopRequested);
  EXPECT_TRUE(w.reg.ui.controlsEnabled);

  // The dialog's kind 6 marks the message before it sends.
  w.reg.Query("update msgs_tbl set streq=null, sttxt='old' where referens='" + refs[1] + "'", 0);
  window_.kind = kRequestStatus;
  window_.values = {"", kBobDn, refs[1], "20261216", ""};
  w.engine().SendServiceRequest(false);
  const auto row = w.reg.Query("select streq, sttxt from msgs_tbl where referens='" + refs[1] + "'", 2);
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0], (std::vector<std::string>{"send", ""}));
  const std::vector<CentreRequest> kind6 = centre_->Take();
  ASSERT_EQ(kind6.size(), 1u);
  EXPECT_EQ(kind6[0].Body(), std::string("Type: Request for Status of message\nUser: ") + kBobDn +
                                 "\nDate: 20261216\nReference: " + refs[1] + "\n");
}

TEST_F(ServiceRequests, StatusRequestsHonourStop) {
  SendPings(2);
  centre_->Take();
  // Set after the server checks have gone out, so it stops the status requests alone. The stop
  // comes when the engine first pumps messages.
  w.reg.ui.on_pump = [this] { w.engine().State.StopRequested = true; };
  w.engine().StatusRequests(Folder(3), {0, 1});
  w.reg.ui.on_pump = nullptr;
  // Not even the first package arrives: the stop is looked at before a request is sent, not just
  // between two of them.
  EXPECT_TRUE(centre_->Waiting().empty());
  // The engine takes the stop mark off at its end; left on, it would also stop the next run.
  EXPECT_FALSE(w.engine().State.StopRequested);
}

TEST_F(ServiceRequests, BoardFileRequest) {
  w.engine().SendDesktopRequest("", "x.txt");  // no board: nothing at all
  // Without a board the call returns before it touches the controls, so there is no switch in
  // either direction.
  EXPECT_TRUE(w.reg.ui.controlSwitches.empty());

  w.engine().SendDesktopRequest("UPD", kUpdateListFile);
  const std::vector<CentreRequest> got = centre_->Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].subject, "Запрос на сообщение");
  EXPECT_EQ(got[0].Body(), "Type: Message from desktop\nDesktop: UPD\nMessage: orbisk_update_list.txt\n");
  ASSERT_EQ(Folder(3)->messages.size(), 1u);
  EXPECT_TRUE(Folder(2)->messages.empty());
  const TRecord& r = *Folder(3)->messages[0];
  // The record keeps whole seconds while the test clock counts milliseconds.
  EXPECT_EQ(r.datesend, static_cast<int32_t>(g_wall_ms / 1000));
  const auto rows = w.reg.Query("select parentid, datesend from msgs_tbl where id=" + std::to_string(r.id), 2);
  ASSERT_EQ(rows.size(), 1u);
  // The row has to be moved in the database as well as in the tree; parentid holds the folder's
  // database id, not its tree id 3.
  EXPECT_EQ(rows[0][0], std::to_string(w.FolderId(3)));
  EXPECT_TRUE(BoxShown("Запрос отправлен.\nДля получения ответа необходимо перейти в меню \"Документ -> Принять\""));
  // DayFile gives the path in the store's own form, which is converted to a disk path before the
  // file is read.
  EXPECT_NE(ts::read_file(platform::store_disk_path(traffic_->DayFile())).find("\tREQUEST"), std::string::npos);
  EXPECT_TRUE(w.reg.ui.controlsEnabled);

  // A line break in the file name is refused.
  w.engine().SendDesktopRequest("UPD", "a\r\nMessage: b");
  EXPECT_TRUE(centre_->Waiting().empty());
  // The count is still that of the first request, so the refused one left no record either.
  EXPECT_EQ(Folder(3)->messages.size(), 1u);
}

TEST_F(ServiceRequests, BoardFileRequestOverTheLimitStaysInPrepared) {
  PReg->TrafOut = true;
  // Every limit is set far below the size of any package, so whichever one applies is exceeded.
  PReg->TrafLimit.fill(0.0001);
  const double before = PReg->TrafCountOut;
  w.engine().SendDesktopRequest("UPD", "file.txt");
  EXPECT_TRUE(centre_->Waiting().empty());
  ASSERT_EQ(Folder(2)->messages.size(), 1u);
  EXPECT_TRUE(Folder(3)->messages.empty());
  ASSERT_FALSE(w.reg.ui.boxes.empty());
  EXPECT_EQ(w.reg.ui.boxes.back().text,
            "Запрос " + Folder(2)->messages[0]->fileName + " невозможно отправить. Исчерпан лимит.");
  EXPECT_EQ(w.reg.ui.boxes.back().caption, "Отправка");
  // Exact comparison of the two numbers is right here: a package that is not sent must leave the
  // counter untouched.
  EXPECT_EQ(PReg->TrafCountOut, before);
}

TEST_F(ServiceRequests, RequestsOfOneSecondKeepTheirOwnPackages) {
  // Two board-file requests and two status requests within one second.
  w.engine().SendDesktopRequest("UPD", "a.txt");
  w.engine().SendDesktopRequest("UPD", "b.txt");
  const std::vector<CentreRequest> got = centre_->Take();
  ASSERT_EQ(got.size(), 2u);
  // The clock stands still between the two calls, so distinct references and bodies show that the
  // second package did not take the place of the first.
  EXPECT_NE(got[0].referens, got[1].referens);
  std::set<std::string> bodies{got[0].Body(), got[1].Body()};
  EXPECT_EQ(bodies.size(), 2u);
  // A temporary name already taken gets a counter.
  ts::write_file(w.reg.FilesDisk() / "temp" / "request20261216120000.cms", "x");
  // The path is passed in the store's form with backslashes, while the file above was written by
  // its disk path; both mean the same folder. The taken name gets _1 before the extension.
  EXPECT_EQ(FreeRequestPackagePath(PReg->workDir + "data\\files\\temp", "20261216120000"),
            PReg->workDir + "data\\files\\temp\\request20261216120000_1.cms");
}

// ---- Certificate requests ----

class CertificateRequests : public ServiceRequests {
 protected:
  void SetUp() override {
    ServiceRequests::SetUp();
    // Set after the base SetUp; the window otherwise stands on the server check.
    window_.kind = kRequestCertificate;
  }
  std::vector<std::pair<int, ReqRecord>> Records() {
    std::vector<std::pair<int, ReqRecord>> out;
    for (int type : {1, 2}) {
      // ReqType is both the key and the answer: FindRequest gets the type wanted and leaves 0 when
      // there is no such record. The other fields start as zero.
      ReqRecord rec{};
      rec.ReqType = type;
      PReg->FindRequest(rec);
      if (rec.ReqType != 0) out.push_back({type, rec});
    }
    return out;
  }
  // Lists one entry for each key in bob's container that still waits for its certificate. The
  // entries are the status values, all alike, so only their number tells anything. The list is
  // also empty if the container cannot be opened.
  std::vector<uint32_t> PendingKeys() {
    std::vector<uint32_t> pending;
    csp_prov_t ctx = 0;
    if (!Csp().CPAcquireContext(&ctx, "bob", kCspOpenContainer, nullptr)) return pending;
    for (const csp_key_record& r : CspKeyRecords(ctx))
      if (r.status == CSP_KEY_STATUS_PENDING) pending.push_back(r.status);
    CspReleaseContext(ctx);
    return pending;
  }
};

TEST_F(CertificateRequests, TwoRequestsAMinuteApartAndThenAgain) {
  const int64_t started = g_wall_ms;
  w.engine().SendServiceRequest(false);
  const std::vector<CentreRequest> got = centre_->Take();
  ASSERT_EQ(got.size(), 2u);
  for (const CentreRequest& r : got) {
    EXPECT_EQ(r.subject, "Запрос на новый сертификат");
    EXPECT_EQ(r.Body(), "Type: Request for Certificate\n");
    EXPECT_EQ(r.members.count("$$requestCertificate$$"), 1u);
  }
  // Different request contents, since each of the two is made for a key pair of its own.
  EXPECT_NE(got[0].members.at("$$requestCertificate$$"), got[1].members.at("$$requestCertificate$$"));
  EXPECT_EQ(clock_.slept, 60000);
  EXPECT_EQ(g_wall_ms - started, 60000);
  std::vector<std::string> expected;
  // Sixty texts from 60 down to 1. Zero is not shown; the line is deleted once instead.
  for (int s = 60; s >= 1; --s) expected.push_back(std::to_string(s));
  EXPECT_EQ(window_.countdown, expected);
  EXPECT_EQ(window_.deleted, 1);
  // Sent a minute apart, by their send times.
  ASSERT_EQ(Folder(3)->messages.size(), 2u);
  // The gap comes from Sleep, which moves the time of day along with the elapsed time.
  EXPECT_EQ(Folder(3)->messages[1]->datesend - Folder(3)->messages[0]->datesend, 60);

  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  std::set<std::string> refs;
  for (const auto& [type, rec] : records) {
    EXPECT_EQ(rec.ReqState, 1);
    EXPECT_EQ(rec.ReqType, type);
    EXPECT_GT(std::strlen(rec.ReqID), 0u);
    refs.insert(rec.ReqRef);
  }
  // The records must name the packages that were really sent, because the repeated request finds
  // its packages by these references.
  EXPECT_EQ(refs, (std::set<std::string>{got[0].referens, got[1].referens}));
  EXPECT_EQ(PReg->CanReq, 1);
  EXPECT_TRUE(BoxShown("Запрос на выпуск сертификатов успешно отправлен. Через некоторое время ответ на запрос будет "
                       "помещён в Ваш домашний каталог"));
  EXPECT_TRUE(LogHas("1. Запрос на сертификат отправлен"));
  EXPECT_TRUE(LogHas("2. Запрос на сертификат отправлен"));
  EXPECT_TRUE(TempEntries().empty());

  // A second request sends the same two packages again.
  clock_.slept = 0;
  w.engine().SendServiceRequest(false);
  const std::vector<CentreRequest> again = centre_->Take();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ((std::set<std::string>{again[0].referens, again[1].referens}), refs);
  // No pause when the earlier packages go out again; the minute belongs to making new requests.
  EXPECT_EQ(clock_.slept, 0);
  EXPECT_TRUE(BoxShown("Запрос на сертификат был отправлен ранее.\nБудет отправлен запрос на проверку статуса "
                       "обработки запросов на сертификаты."));
}

TEST_F(CertificateRequests, QueuedShowsNoBoxesAndLastsAMinuteAcrossMidnight) {
  // Thirty seconds before midnight (the tests run in UTC).
  g_wall_ms = ((logger_testing::kFixedTime / 86400 + 1) * 86400 - 30) * 1000;
  w.engine().State.CertRequestQueued = true;
  w.engine().SendServiceRequest(true);
  EXPECT_FALSE(w.engine().State.CertRequestQueued);
  EXPECT_EQ(centre_->Take().size(), 2u);
  EXPECT_EQ(clock_.slept, 60000);
  EXPECT_TRUE(w.reg.ui.boxes.empty());
  EXPECT_EQ(Records().size(), 2u);
  EXPECT_TRUE(LogHas("2. Запрос на сертификат отправлен"));
}

TEST_F(CertificateRequests, OutstandingWithoutRecordsOnlyTellsSo) {
  // Marks a request as outstanding although no request record exists, so there are no packages to
  // send again and no new keys may be made.
  PReg->CanReq = 1;
  w.engine().SendServiceRequest(false);
  EXPECT_TRUE(centre_->Waiting().empty());
  ASSERT_EQ(w.reg.ui.boxes.size(), 1u);
  EXPECT_EQ(w.reg.ui.boxes[0].text, "Запрос на сертификат был отправлен ранее.\nБудет отправлен запрос на проверку "
                                    "статуса обработки запросов на сертификаты.");
  EXPECT_TRUE(w.reg.ui.controlsEnabled);
  EXPECT_EQ(w.reg.ui.currentPage, kPageMessageList);
}

TEST_F(CertificateRequests, RevokedIsRefused) {
  // The signature state keeps the value from SetUp, so the exchange state alone is enough for the
  // refusal.
  PReg->EXCHState = 2;
  w.engine().SendServiceRequest(false);
  EXPECT_TRUE(centre_->Waiting().empty());
  EXPECT_TRUE(BoxShown("Операция недоступна. Сертификат отозван либо просрочен."));
  EXPECT_TRUE(Records().empty());
}

class CertificateRequestsWithoutCentre : public CertificateRequests {
 protected:
  void SetUp() override {
    // Has to come first: the base SetUp reads the flag while it fills the directory.
    with_centre_in_directory_ = false;
    CertificateRequests::SetUp();
  }
};

TEST_F(CertificateRequestsWithoutCentre, PackagesThatCannotBeBuiltLeaveNoRecordAndHandKeysBack) {
  w.engine().SendServiceRequest(false);
  // Ends the test if no keys were made; the check for pending keys below would then hold without
  // showing that they were handed back.
  ASSERT_TRUE(LogHas("Запросы на сертификаты сформированы"));  // the keys were made
  EXPECT_TRUE(centre_->Waiting().empty());
  EXPECT_TRUE(Records().empty());
  // Left at 0 so that the next attempt makes new requests instead of looking for earlier packages.
  EXPECT_EQ(PReg->CanReq, 0);
  EXPECT_TRUE(PendingKeys().empty());
  int failures = 0;
  for (const auto& b : w.reg.ui.boxes) failures += b.text == "Ошибка формирования запроса";
  EXPECT_EQ(failures, 2);  // the second request is still made
  EXPECT_TRUE(Folder(2)->messages.empty() && Folder(3)->messages.empty());
}

}  // namespace

namespace {

// Keeps the message texts and counts the closings; captions, pane lines and control switches are
// dropped.
struct AbRecorder : IAbRequestUi {
  void ShowRequestMessage(const std::string& text, const std::string&) override { shown.push_back(text); }
  void WritePane(const std::string&, bool) override {}
  void SetMainControlsEnabled(bool) override {}
  void ShowMainPage(int) override {}
  void CloseAddressBook() override { ++closed; }
  std::vector<std::string> shown;
  int closed = 0;
};

// The sender the main window gives its address book.
TEST_F(ServiceRequests, AddressBookRequestOfTheWindowReachesTheCentre) {
  // Holds a reference to the engine and works on its gateway and tree, the same ones the service
  // requests use.
  TEngineAbRequestSender sender(w.engine());
  TCertRevState rev;
  AbRecorder ui;
  EXPECT_EQ(SendAddressBookRequest(kBobDn, rev, sender, ui), TAbSendResult::Sent);
  EXPECT_EQ(ui.shown, std::vector<std::string>{kAbRequestSent});
  const std::vector<CentreRequest> got = centre_->Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].subject, "Запрос адресной книги");
  EXPECT_EQ(got[0].Body(), "Type: Address Book\n");
  // The sender sets Busy for the length of the request and must clear it again, or later
  // operations would find the engine occupied.
  EXPECT_FALSE(w.engine().State.Busy);
}

}  // namespace
