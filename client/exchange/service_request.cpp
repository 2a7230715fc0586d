/*
 * Builds and sends the requests that go to the service centre: new certificates, the kinds offered
 * by the request dialog, status questions about sent messages, and files of a bulletin board. Each
 * entry at the end of the code makes a short-lived ServiceRequest, which takes the run guard,
 * derives the addresses from the user's name and writes the request text to a body file in the
 * work folder. TRequestWorkflow then creates and sends the package, except in Desktop, which
 * drives the gateway itself. That body file is shared and overwritten, so requests are made one
 * after another. Failures travel as small thrown types and are reported inside the method, which
 * then gives the main window its controls back.
 */
#include "exchange/service_request.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>

#include "exchange/cert_answer_host.h"
#include "exchange/exchange_engine.h"
#include "foundation/logger.h"
#include "foundation/memory_state.h"
#include "foundation/settings.h"
#include "foundation/store_dirs.h"
#include "foundation/traffic.h"
#include "gateway/cert_state.h"
#include "gateway/csp_binding.h"
#include "gateway/key_requests.h"
#include "gateway/request_workflow.h"
#include "gateway/signed_attribute.h"
#include "rules/ab_request_sender.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

constexpr char kCaption[] = "Pelmora5";
constexpr unsigned kWarningBox = mb::kIconWarning | mb::kSystemModal;
constexpr char kMainDb[] = "data\\db_pelmora.qdb";
constexpr char kNotReady[] = "Операция недоступна в данный момент!";
constexpr char kRevoked[] = "Операция недоступна. Сертификат отозван либо просрочен.";
constexpr char kCertSubject[] = "Запрос на новый сертификат";
constexpr char kCertSent[] =
    "Запрос на выпуск сертификатов успешно отправлен. Через некоторое время ответ на запрос будет помещён в Ваш "
    "домашний каталог";
constexpr char kControlBytes[] = "Запрос не сформирован: поле содержит недопустимые символы (перевод строки).";
// The largest request CreateKeyPairRequests may hand back here.
constexpr uint32_t kCertRequestMax = 4096;
constexpr size_t kSerialBuffer = 40;
// The serial buffers have 40 bytes, but only the first 32 are kept: Certificate cuts both serials
// to this length, and the request record takes no more than that.
constexpr size_t kSerialLength = 32;
// One byte less than the field, so that the identifier in a zeroed record keeps its closing zero.
constexpr size_t kReqIdMax = sizeof(ReqRecord::ReqID) - 1;

// A failure that ends the operation: a text for the log and the pane, or a
// store code.
struct RaisedText {
  std::string text;
};
// Carries a gateway code out of Desktop's connection steps, where it gets a different message from
// RaisedText.
struct RaisedCode {
  int code;
};

// Used when the engine has no request window. The interface's own default bodies then answer, and
// ServiceRequest can call its window without null checks.
class NoServiceWindow : public IServiceRequestWindow {};

std::string TempFolder() { return PReg->workDir + "data\\files\\temp\\"; }

// A folder that already exists is no error. Other errors are not reported here.
void ForceTempFolder() {
  std::error_code ec;
  fs::create_directories(platform::store_disk_path(TempFolder()), ec);
}

// Writes raw bytes to a program path: a file left read-only is made
// writable first, a link is replaced rather than followed.
bool WriteRaw(const std::string& path, const void* data, size_t size) {
  const fs::path disk = platform::store_disk_path(path);
  std::error_code ec;
  if (fs::is_symlink(disk, ec)) fs::remove(disk, ec);
  if (fs::exists(disk, ec)) fs::permissions(disk, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
  std::ofstream out(disk, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closed before the state is tested, because buffered bytes may only reach the disk at this
  // point. A failed open also leaves the stream in a failed state, so both cases return false.
  out.close();
  return static_cast<bool>(out);
}

// Throws RaisedText when the file cannot be written, so it must be called inside a try block that
// reports it.
void WriteBody(const std::string& body) {
  const std::string path = PReg->workDir + kRequestBodyFile;
  if (!WriteRaw(path, body.data(), body.size())) throw RaisedText{"Ошибка записи файла " + path};
  LogMessage(false, 'I', static_cast<int>(body.size()) + 256, "%s", body.c_str());
}

// Counts from 0 for January to 11 for December, and is used as the index into the monthly traffic
// arrays.
int CurrentMonth() {
  std::tm tm{};
  platform::local_time(platform::now_seconds(), tm);
  return tm.tm_mon;
}

// Local time as seconds since midnight: 01:02:03 gives 1 * 3600 + 2 * 60 + 3 = 3723.
int SecondOfDay(int64_t seconds) {
  std::tm tm{};
  platform::local_time(seconds, tm);
  return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// Takes the record with this reference out of a folder's loaded list.
void DropFromList(TVectorTreeStruct* folder, const std::string& referens) {
  // Records are matched by reference, not by address, so the call also works for a folder that
  // does not hold the record. Erasing frees the record, and raw pointers to it are invalid
  // afterwards.
  if (!folder) return;
  auto& list = folder->messages;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const std::unique_ptr<TRecord>& r) { return r && r->referens == referens; }),
             list.end());
}

// Runs on the steady clock, so setting the system time during the pause neither shortens nor
// lengthens it.
class SteadyClock : public IWaitClock {
 public:
  int64_t MonotonicMillis() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void Sleep(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

IWaitClock& SteadyWaitClock() {
  // One instance for the whole run of the program, so a ServiceRequest may keep a reference to it.
  static SteadyClock clock;
  return clock;
}

// ---- The engine's registration, moves and fetches of request packages ----

std::unique_ptr<TRecord> TEngineRequestWindow::SaveFileToDB(const std::string& package, TVectorTreeStruct* folder,
                                                            int mode, const std::vector<std::string>& sources,
                                                            bool noExtraction) {
  return e_.SaveFileToDB(package, folder, mode, &sources, noExtraction, 0, nullptr);
}

// A null target is passed on as -1, the form used after a failed send to take the message out of
// the store instead of moving it to a folder.
void TEngineRequestWindow::MoveMessage(TRecord* record, TVectorTreeStruct* source, TVectorTreeStruct* target,
                                       int64_t sendTime) {
  if (!record) return;
  e_.Messages().MoveMessage(record, record->id, target ? static_cast<int64_t>(target->id) : -1, source, true,
                            sendTime);
}

void TEngineRequestWindow::GetMessageFromDB(const TRecord& record, const std::string& destination) {
  e_.Messages().GetMessageFromDB(record, destination);
}

void TEngineRequestWindow::SetSign(uint32_t id, int sign) { e_.Messages().SetSign(id, static_cast<uint32_t>(sign)); }

void TEngineRequestWindow::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  e_.Ui.MessageBox(text, caption, flags);
}

void TEngineRequestWindow::ShowMonthTraffic() {
  if (::Traffic) ::Traffic->ShowMonthTraffic();
}

void TEngineRequestWindow::RefreshShownFolder() {
  if (e_.RequestWindow) e_.RequestWindow->RefreshShownFolder();
}

TAbSendResult TEngineAbRequestSender::SendRequest(const TAbRequestPackage& package) {
  if (!e_.Arch || !e_.Tree) return TAbSendResult::NotCreated;
  // The guard is held until the return but not tested: the request is sent whether or not this
  // call was the one to start the run.
  MainState::RunGuard guard = e_.State.TryBeginRun();
  TRequestWorkflow workflow(*e_.Arch, e_.Ui, *e_.Tree, e_.RequestPackages());
  TAbRequestSender sender(workflow, e_.RequestPackages());
  return sender.SendRequest(package);
}

// The leading colons matter: without them the method would call itself without end.
int TCertRevState::GetRevState() { return ::GetRevState(); }

// A window supplied from outside has priority. Otherwise the engine builds its own on first use
// and keeps it, so the returned reference stays good for later calls.
IRequestWindow& TExchangeEngine::RequestPackages() {
  if (RequestPackageWindow) return *RequestPackageWindow;
  if (!own_request_window_) own_request_window_ = std::make_unique<TEngineRequestWindow>(*this);
  return *own_request_window_;
}

// ---- One service request ----

class TExchangeEngine::ServiceRequest {
 public:
  // The members are initialised in the order of their declaration, so no_window_ exists before w_
  // can be bound to it. The object keeps references to the engine and its window and must not
  // outlive them.
  explicit ServiceRequest(TExchangeEngine& e)
      : e_(e), w_(e.RequestWindow ? *e.RequestWindow : no_window_), clock_(e.WaitClock ? *e.WaitClock : SteadyWaitClock()) {}

  void Send(bool queued);
  void StatusRequests(TVectorTreeStruct* folder, const std::vector<int>& rows);
  void Desktop(const std::string& board, const std::string& file);

 private:
  // Tells Send how to go on after Certificate. Done means that the controls are already enabled
  // again and Send returns at once; Common lets it clear the temp folder and run CommonEnd.
  enum class CertEnd { Common, Done };

  void Pane(const std::string& text, TColor color = clBlack, int style = kLogPaneRegular) {
    e_.Ui.WritePane(color, style, text);
  }
  void Red(const std::string& text) { Pane(text, clRed, kLogPaneBold); }
  void Warning(const std::string& text) { e_.Ui.MessageBox(text, kCaption, kWarningBox); }
  void Plain(const std::string& text) { e_.Ui.ShowMessage(text); }
  // Dereferences the gateway and the folder tree, so both must be set before a workflow is asked
  // for.
  TRequestWorkflow Workflow() { return TRequestWorkflow(*e_.Arch, e_.Ui, *e_.Tree, e_.RequestPackages()); }
  bool SettingsRefused(int kind);
  void Addresses(TServiceAddresses& a);
  void MarkStatusRequested(const std::string& reference);
  void ReportFailure();
  void CommonEnd();
  CertEnd Certificate(bool queued, const TServiceAddresses& a);
  void ResendOutstanding(bool queued, const TServiceAddresses& a);
  bool SendCertRequest(int type, const std::vector<uint8_t>& request, const std::vector<uint8_t>& serial,
                       const std::string& id, const TServiceAddresses& a);
  void WaitBetweenRequests();

  TExchangeEngine& e_;
  NoServiceWindow no_window_;
  IServiceRequestWindow& w_;
  IWaitClock& clock_;
};

// Stops at the first missing setting, shows a warning for it and returns true. The revocation list
// is needed only for a certificate request; StatusRequests passes -1 and so skips that check.
bool TExchangeEngine::ServiceRequest::SettingsRefused(int kind) {
  if (PReg->LastClientDN.empty()) {
    Warning("Не задано имя пользователя!");
    return true;
  }
  if (PReg->LastClientCont.empty()) {
    Warning("Не задан ключевой контейнер!");
    return true;
  }
  if (kind == kRequestCertificate && PReg->CRL.empty()) {
    Warning("Не задан список отозванных сертификатов!");
    return true;
  }
  return false;
}

// Fills both addresses or throws. The packages are made out to a.service as recipient and sent to
// a.org.
void TExchangeEngine::ServiceRequest::Addresses(TServiceAddresses& a) {
  if (DeriveServiceAddresses(PReg->LastClientDN, a) != 0)
    throw RaisedText{"Ошибка создания сообщения : [" + PReg->LastClientDN + "]"};
  LogMessage(false, 'I', 512, "DNS %s", a.org.c_str());
  LogMessage(false, 'I', 512, "DN %s", a.service.c_str());
}

void TExchangeEngine::ServiceRequest::ReportFailure() {
  try {
    // Throws the current exception again to sort it by type, so the method may be called only from
    // within a catch block. Outside one, the bare throw would end the program.
    throw;
  } catch (const RaisedText& raised) {
    LogMessage(false, 'E', 1024, "%s", raised.text.c_str());
    Red(raised.text);
  } catch (const std::exception& ex) {
    LogMessage(false, 'E', 1024, "%s 300 ! [%s]", "[ERROR]", ex.what());
    Plain(ex.what());
  } catch (...) {
    LogMessage(false, 'E', 256, "Неопознанная ошибка");
    Red("Неопознанная ошибка");
  }
}

void TExchangeEngine::ServiceRequest::CommonEnd() {
  // The try block covers the repaint and the certificate check, so that a failure there cannot
  // keep the controls below from being enabled.
  try {
    w_.RepaintViews();
    w_.RefreshShownFolder();
    if (e_.Arch) e_.Arch->SetVerify();
    ::ExpireCert(e_);
  } catch (...) {
    LogMessage(false, 'E', 256, "%s 300 : Запрос", "[ERROR]");
  }
  e_.Ui.ShowRunPage(kPageMessageList);
  e_.Ui.EnableMainControls(true);
}

// Kind 6: the message with that reference is marked as asked about.
void TExchangeEngine::ServiceRequest::MarkStatusRequested(const std::string& reference) {
  // This connection is separate from the one in Sqlite and is created on first use.
  if (!e_.Sqlite2) e_.Sqlite2 = std::make_unique<Tsqlite>();
  Tsqlite& db = *e_.Sqlite2;
  // The lock is taken and released by hand. The catch block closes the database and unlocks before
  // it throws again, so ReportFailure runs without the lock.
  e_.LockDB();
  try {
    db.Open(kMainDb);
    sqlite3_stmt* stmt = nullptr;
    db.Prepare(stmt, "select id from msgs_tbl where referens=? limit 1", {reference});
    int64_t id = 0;
    if (stmt && db.Step(stmt) == SQLITE_ROW) id = static_cast<int64_t>(db.sqlite3_column_double(stmt, 0));
    db.Finalize(stmt);
    if (id != 0) {
      if (TVectorTreeStruct* sent = e_.Tree ? e_.Tree->FindByTreeId(kTreeSent) : nullptr)
        for (auto& r : sent->messages)
          if (r && r->referens == reference) r->statusQuery = "send";
      // The status text is emptied together with the new state, so the answer to an earlier
      // question is not shown beside it.
      db.Exec("update msgs_tbl set streq=?, sttxt=? where id=?", {"send", "", id});
    }
    db.Close();
  } catch (...) {
    db.Close();
    e_.UnlockDB();
    throw;
  }
  e_.UnlockDB();
}

void TExchangeEngine::ServiceRequest::Send(bool queued) {
  ForceTempFolder();
  // The kind is needed before the dialog opens, because the settings check depends on it. A queued
  // request has no dialog and is for a certificate.
  const int dialogKind = queued ? kRequestCertificate : w_.RequestDialogKind();
  if (SettingsRefused(dialogKind)) return;
  // Needs Ready; a queued request stays queued for a later tick.
  MainState::RunGuard guard = e_.State.TryBeginRun();
  // Without Ready nothing is sent. A run already in progress stops only a request made by hand:
  // with Ready set and the guard refused, a queued one goes on while the other gets the message
  // that the operation is not available.
  if (!e_.State.Ready || (!guard && !queued)) {
    if (queued) {
      e_.State.CertRequestQueued = true;  // for a later tick
      LogMessage(false, 'I', 256, "Система занята, ожидание отправки запроса");
    } else
      Plain(kNotReady);
    return;
  }
  // Cleared before the work starts, so a request that fails further down is not left queued for
  // the next tick.
  e_.State.CertRequestQueued = false;
  w_.SaveColumnWidths();

  int kind = kRequestCertificate;
  TRequestValues values;
  int result = kRequestDialogSend;
  if (queued)
    w_.SetRequestDialogKind(kRequestCertificate);
  else
    result = w_.RunRequestDialog(kind, values);

  try {
    // With any other dialog result nothing is built, and control goes to the clearing of the temp
    // folder and to CommonEnd.
    if (result == kRequestDialogPrepare || result == kRequestDialogSend) {
      e_.Ui.EnableMainControls(false);
      e_.Ui.ShowRunPage(kPageSessionLog);
      TServiceAddresses a;
      Addresses(a);
      values.user = PReg->LastClientDN;
      if (kind == kRequestCertificate) {
        if (Certificate(queued, a) == CertEnd::Done) return;
      } else if (!RequestValuesClean(kind, values)) {
        Plain(kControlBytes);
        LogMessage(false, 'E', 256, "%s", kControlBytes);
      } else {
        const std::string subject = RequestSubject(kind);
        const std::string body = RequestBody(kind, values);
        // An empty subject marks an unknown kind. The check comes before the message is marked and
        // the body file written, so an unknown kind changes neither.
        if (subject.empty()) throw RaisedText{"Неизвестный вид запроса " + std::to_string(kind)};
        if (kind == kRequestStatus) MarkStatusRequested(values.edit2);
        WriteBody(body);
        LogMessage(false, 'I', 64, "CreateRequestEx");
        TRequestWorkflow workflow = Workflow();
        if (TRecord* record = workflow.CreateRequestEx(subject, a.service, {PReg->workDir + kRequestBodyFile})) {
          LogMessage(false, 'I', 64, "SendRequestEx");
          // With the prepare result the request is created but not sent.
          if (result == kRequestDialogSend) workflow.SendRequestEx(record, a.org, true);
        }
      }
    }
    ClearDir(TempFolder());
  } catch (...) {
    ReportFailure();
  }
  CommonEnd();
}

// ---- Certificate requests ----

TExchangeEngine::ServiceRequest::CertEnd TExchangeEngine::ServiceRequest::Certificate(bool queued,
                                                                                     const TServiceAddresses& a) {
  // A state other than 0 ends the operation before new keys are made.
  if (::GetRevState() != 0) {
    Plain(kRevoked);
    e_.Ui.EnableMainControls(true);
    return CertEnd::Done;
  }
  // SendCertRequest sets CanReq to 1 once a request has gone out. As long as it stays so, no new
  // keys are made and the earlier requests are sent again to ask about their progress.
  if (PReg->CanReq == 1) {
    ResendOutstanding(queued, a);
    e_.Ui.ShowRunPage(kPageMessageList);
    e_.Ui.EnableMainControls(true);
    return CertEnd::Done;
  }

  LogMessage(false, 'I', 256, "%s", kCertSubject);
  LogMessage(false, 'I', 256, "Формирование запроса");
  std::vector<uint8_t> signBuf(kCertRequestMax), exchBuf(kCertRequestMax);
  std::vector<uint8_t> signSerial(kSerialBuffer), exchSerial(kSerialBuffer);
  // Each output is tied to one of the vectors, and the call reports how much it filled. The
  // vectors are cut to size only afterwards: a request of 1300 bytes leaves 1300 of the 4096.
  RequestOutput signReq{signBuf}, exchReq{exchBuf}, signId{signSerial}, exchId{exchSerial};
  if (int r = CreateKeyPairRequests(signReq, exchReq, signId, exchId); r != 0)
    throw RaisedText{"Ошибка формирования запроса [" + std::to_string(r) + "]"};
  signBuf.resize(signReq.length);
  exchBuf.resize(exchReq.length);
  signSerial.resize(kSerialLength);
  exchSerial.resize(kSerialLength);

  std::string ids[2];
  const std::vector<uint8_t>* requests[2] = {&signBuf, &exchBuf};
  // Both identifiers are read before anything is sent, so a request without a usable one stops the
  // pair and not just its second half.
  for (int i = 0; i < 2; ++i) {
    auto id = SignedAttributeText(requests[i]->data(), requests[i]->size(), kOidTransactionId);
    // A request record keeps at most 127 characters of it.
    if (!id || id->empty() || id->size() > kReqIdMax) throw RaisedText{"Ошибка получения идентификатора"};
    ids[i] = *id;
    LogMessage(false, 'I', 512, "ID запроса %d [%s]", i + 1, ids[i].c_str());
  }
  LogMessage(false, 'I', 256, "Запросы на сертификаты сформированы");
  // Both requests carry the same body, so it is written once. The request file itself is written
  // anew for each of them.
  WriteBody(RequestBody(kRequestCertificate, {}));

  SendCertRequest(kReqTypeSign, signBuf, signSerial, ids[0], a);
  Pane("Дождитесь завершения, отправляется второй запрос на новый сертификат", clBlack, kLogPaneBold);
  // An empty line for the countdown. WaitBetweenRequests overwrites the last line of the pane and
  // deletes it at the end, which would otherwise hit the notice above.
  Pane("");
  e_.Ui.Pump();
  WaitBetweenRequests();
  if (SendCertRequest(kReqTypeExch, exchBuf, exchSerial, ids[1], a) && !queued) Warning(kCertSent);
  return CertEnd::Common;
}

void TExchangeEngine::ServiceRequest::ResendOutstanding(bool queued, const TServiceAddresses& a) {
  if (!queued)
    Plain("Запрос на сертификат был отправлен ранее.\nБудет отправлен запрос на проверку статуса обработки запросов на "
          "сертификаты.");
  for (int type : {kReqTypeSign, kReqTypeExch}) {
    ReqRecord rec{};
    // The type is filled in to say which record is wanted. A type of 0 after the call means that
    // none was found.
    rec.ReqType = type;
    PReg->FindRequest(rec);
    if (rec.ReqType == 0) continue;
    // The length is limited to the field, so a reference that fills it without a closing zero is
    // not read past its end.
    const std::string ref(rec.ReqRef, strnlen(rec.ReqRef, sizeof rec.ReqRef));
    if (ref.empty()) continue;
    if (!e_.Sqlite2) e_.Sqlite2 = std::make_unique<Tsqlite>();
    Tsqlite& db = *e_.Sqlite2;
    int64_t id = 0;
    e_.LockDB();
    try {
      db.Open(kMainDb);
      sqlite3_stmt* stmt = nullptr;
      db.Prepare(stmt, "select id from msgs_tbl where referens=? limit 1", {ref});
      if (stmt && db.Step(stmt) == SQLITE_ROW) id = static_cast<int64_t>(db.sqlite3_column_double(stmt, 0));
      db.Finalize(stmt);
      db.Close();
    } catch (...) {
      // The error is not passed on. With the id still 0 this type is skipped and the loop goes on
      // to the next.
      db.Close();
    }
    e_.UnlockDB();
    // The search starts at the root because the request may lie in any folder of the tree.
    TRecord* record =
        id > 0 && e_.Tree ? e_.Tree->FindMessage(e_.Tree->root.get(), static_cast<uint32_t>(id)) : nullptr;
    if (!record) continue;
    if (Workflow().SendRequestEx(record, a.org, false) == 1) {
      Pane("Запрос на проверку статуса обработки запросов на сертификаты успешно отправлен.");
      Pane("Через некоторое время ответ на запрос будет помещён в Ваш домашний каталог.");
    }
  }
}

// Packs one certificate request with the shared body, sends it and records it for later matching
// with the answer. It returns true only when the request was sent and its record saved; a file
// that cannot be written throws instead.
bool TExchangeEngine::ServiceRequest::SendCertRequest(int type, const std::vector<uint8_t>& request,
                                                      const std::vector<uint8_t>& serial, const std::string& id,
                                                      const TServiceAddresses& a) {
  const std::string requestFile = PReg->workDir + kCertRequestFile;
  if (!WriteRaw(requestFile, request.data(), request.size()))
    throw RaisedText{"Ошибка записи файла " + requestFile};
  const std::vector<std::string> files = {PReg->workDir + kRequestBodyFile, requestFile};
  TRequestWorkflow workflow = Workflow();
  TRecord* record = workflow.CreateRequestEx(kCertSubject, a.service, files);
  if (!record) {
    // The new key goes back; the current one stays in use.
    DropPendingKey(PReg->LastClientCont, serial.data());
    Warning("Ошибка формирования запроса");
    return false;
  }
  // A copy, because the reference is needed to clean the lists after the record that holds the
  // original has been freed.
  const std::string referens = record->referens;
  if (workflow.SendRequestEx(record, a.org, true) != 1) {
    TVectorTreeStruct* prepared = e_.Tree->FindByTreeId(kTreePrepared);
    TVectorTreeStruct* sent = e_.Tree->FindByTreeId(kTreeSent);
    TVectorTreeStruct* holder = nullptr;
    // A failed send may leave the record in either folder, so it is looked for by address in both.
    // The holder stays null when neither has it.
    for (TVectorTreeStruct* f : {prepared, sent})
      if (f && std::any_of(f->messages.begin(), f->messages.end(),
                           [&](const std::unique_ptr<TRecord>& r) { return r.get() == record; }))
        holder = f;
    // Comes before the lists are cleaned, since it still needs the record that DropFromList frees.
    e_.RequestPackages().MoveMessage(record, holder, nullptr, 0);
    DropFromList(prepared, referens);
    DropFromList(sent, referens);
    return false;
  }
  // The earlier record of this type goes first, so that the new one takes its place.
  PReg->DeleteRequest(type);
  // Zeroed at the start. The two text fields are filled to at most one byte less than their size
  // and so stay closed by a zero; the serial is plain bytes and has no such end.
  ReqRecord rec{};
  std::memcpy(rec.ReqID, id.data(), std::min(id.size(), kReqIdMax));
  std::memcpy(rec.ReqRef, referens.data(), std::min(referens.size(), sizeof rec.ReqRef - 1));
  std::memcpy(rec.ReqSerial, serial.data(), std::min(serial.size(), kSerialLength));
  rec.ReqState = 1;
  rec.ReqType = type;
  PReg->SaveRequest(rec);
  Pane("Запрос на выпуск сертификатов успешно отправлен. Через некоторое время ответ на запрос будет помещён в Ваш "
       "домашний каталог.",
       clGreen, kLogPaneBold);
  LogMessage(true, 'I', 256, type == kReqTypeSign ? "1. Запрос на сертификат отправлен" : "2. Запрос на сертификат отправлен");
  // Saved at once, so that after a restart the next certificate request also takes the path
  // through ResendOutstanding.
  PReg->CanReq = 1;
  PReg->SaveSettings();
  return true;
}

// Counts the pause down in the last line of the pane while the window stays alive.
void TExchangeEngine::ServiceRequest::WaitBetweenRequests() {
  const int64_t start = clock_.MonotonicMillis();
  // Used only for the log line in the loop. The remainder carries the time over midnight: from
  // second 86390, a pause of 60 would end at 86450, which becomes 50.
  const int endSecond = (SecondOfDay(e_.Clock.NowSeconds()) + kCertRequestPause) % 86400;
  for (int left = kCertRequestPause; left >= 1; --left) {
    w_.ReplaceLastPaneLine(std::to_string(left));
    e_.Ui.Pump();
    LogMessage(false, 'Z', 64, "%i %i %i", left - 1, SecondOfDay(e_.Clock.NowSeconds()), endSecond);
    // Each deadline is reckoned from the start, so time lost in one step is made up in the next.
    // In the first step left equals the pause and the deadline is start + 1000; in the last, left
    // is 1 and it is start plus the whole pause.
    const int64_t until = start + int64_t{kCertRequestPause - left + 1} * 1000;
    for (int64_t now = clock_.MonotonicMillis(); now < until; now = clock_.MonotonicMillis()) {
      // Sleeps for at most 100 ms at a time, so the window's messages are handled about ten times
      // a second.
      clock_.Sleep(static_cast<int>(std::min<int64_t>(until - now, 100)));
      e_.Ui.Pump();
    }
  }
  w_.DeleteLastPaneLine();
}

// ---- Status requests for sent messages ----

void TExchangeEngine::ServiceRequest::StatusRequests(TVectorTreeStruct* folder, const std::vector<int>& rows) {
  if (PReg->NewCertsPending) {
    Plain("Необходимо принять новые сертификаты!");
    return;
  }
  // Notes that the lock is held, because it is taken by hand inside the loop. If a database call
  // throws, the block after the catch clauses uses this flag to release it.
  bool locked = false;
  bool started = false;
  try {
    ForceTempFolder();
    // The refusal has already been shown. Throwing an int leads to the silent catch clause and so
    // to the common end, without a second message.
    if (SettingsRefused(-1)) throw 0;
    MainState::RunGuard guard = e_.State.TryBeginRun();
    // Unlike a queued certificate request, this one needs both Ready and the guard. The guard
    // belongs to the try block and is released before the window is set back.
    if (!e_.State.Ready || !guard) {
      Plain(kNotReady);
      throw 0;
    }
    e_.State.CertRequestQueued = false;
    w_.SaveColumnWidths();
    e_.Ui.EnableMainControls(false);
    e_.Ui.ShowRunPage(kPageSessionLog);
    w_.HandRunStarted(true);
    e_.Ui.SetMessageListOffered(false);
    // Set after the window was told of the start, so that HandRunEnded is called only for a run
    // that was announced.
    started = true;
    TServiceAddresses a;
    Addresses(a);
    if (folder && folder->treeid == kTreeSent && !rows.empty()) {
      // The rows' records, taken before anything is sent: sending may
      // change the list.
      std::vector<uint32_t> ids;
      // Rows outside the list and empty entries are left out: with 3 messages, the rows 0 and 7
      // give only the id of the first.
      for (int row : rows)
        if (row >= 0 && static_cast<size_t>(row) < folder->messages.size() && folder->messages[row])
          ids.push_back(folder->messages[row]->id);
      for (uint32_t id : ids) {
        e_.Ui.Pump();
        // A stop takes effect between two messages; a request already being sent is completed
        // first.
        if (e_.State.StopRequested) break;
        // The record is looked up anew by id for every round, and a message that has left the
        // folder is skipped.
        TRecord* record = e_.Tree->FindMessage(folder, id);
        if (!record) continue;
        // Copied along with the id, so nothing from the record is needed while the request is
        // sent.
        const std::string reference = record->referens;
        const std::string body = StatusRequestBody(PReg->LastClientDN, LocalDayText(record->datesend), reference);
        WriteBody(body);
        LogMessage(false, 'I', 64, "CreateRequestEx");
        TRequestWorkflow workflow = Workflow();
        if (TRecord* request = workflow.CreateRequestEx(kStatusRequestSubject, a.service,
                                                        {PReg->workDir + kRequestBodyFile})) {
          LogMessage(false, 'I', 64, "SendRequestEx");
          workflow.SendRequestEx(request, a.org, true);
        }
        // The send may have moved records between lists: find it again.
        record = e_.Tree->FindMessage(folder, id);
        if (!e_.Sqlite2) e_.Sqlite2 = std::make_unique<Tsqlite>();
        // Locked only after the send, so the database lock taken here is not held while the
        // request goes out.
        e_.LockDB();
        locked = true;
        e_.Sqlite2->Open(kMainDb);
        e_.Sqlite2->Exec("update msgs_tbl set streq=? where id=?", {"send", id});
        e_.Sqlite2->Close();
        e_.UnlockDB();
        locked = false;
        if (record) record->statusQuery = "send";
      }
    }
    ClearDir(TempFolder());
  } catch (int) {
    // refused; the end below still runs
  } catch (...) {
    ReportFailure();
  }
  // True only if something threw between the lock and the unlock. The connection is closed first,
  // while the lock still covers it.
  if (locked) {
    if (e_.Sqlite2) e_.Sqlite2->Close();
    e_.UnlockDB();
  }
  w_.RepaintViews();
  w_.RefreshShownFolder();
  e_.Ui.ShowRunPage(kPageMessageList);
  e_.Ui.EnableMainControls(true);
  if (started) w_.HandRunEnded(false);
  e_.Ui.SetMessageListOffered(true);
  // Cleared at the end, so a stop asked for in this run does not end the next one before its first
  // message.
  e_.State.StopRequested = false;
}

// ---- A file of a bulletin board ----

void TExchangeEngine::ServiceRequest::Desktop(const std::string& board, const std::string& file) {
  // Asks for a file of a bulletin board in two stages. First the package is built and registered
  // in Prepared; then, only if that worked, it is sent and moved to Sent. Text with control bytes
  // is refused before the window or the temp folder changes.
  if (board.empty()) return;
  if (HasControlBytes(board) || HasControlBytes(file)) {
    Plain(kControlBytes);
    LogMessage(false, 'E', 256, "%s", kControlBytes);
    return;
  }
  // Takes Busy when it is clear; otherwise its caller holds it.
  MainState::RunGuard guard = e_.State.TryBeginRun();
  ForceTempFolder();
  e_.Ui.EnableMainControls(false);
  e_.Ui.ShowRunPage(kPageSessionLog);
  TCArch* arch = e_.Arch.get();
  TRecord* record = nullptr;
  TVectorTreeStruct* prepared = e_.Tree ? e_.Tree->FindByTreeId(kTreePrepared) : nullptr;
  TServiceAddresses a;
  std::string package;
  bool built = false;
  try {
    if (!arch || !e_.Tree) throw RaisedText{"Ошибка создания сообщения : нет шлюза"};
    package = FreeRequestPackagePath(TempFolder(), RequestStamp(e_.Clock.NowSeconds()));
    WriteBody(DesktopRequestBody(board, file));
    Addresses(a);
    Pane("Создание запроса");
    LogMemoryState(PReg->workDir.c_str());
    if (int r = arch->Create(package, kDesktopRequestSubject, 1, static_cast<int>(std::strlen(kDesktopRequestSubject)));
        r != 0)
      throw RaisedText{"Ошибка создания сообщения : " + std::to_string(r)};
    arch->SetStore(PReg->SSAdress, PReg->SSPort, PReg->SSTime);
    // The engine passes itself along, so that the static progress function can find it again.
    arch->RegCallbacker(&e_, &TExchangeEngine::MyProgress);
    Pane("Инициализация криптомодуля");
    arch->InitCrypt(PReg->LastClientCont, PReg->LastClientDN);
    Pane("Формирование запроса");
    std::vector<std::string> recipients = {a.service};
    std::string error;
    if (arch->SetRecipients(recipients, error) != 0) {
      Red(error);
      // The package was opened by Create and has to be closed before leaving. The error text is
      // already in the pane, so an int is thrown, which the catch clause below takes silently.
      arch->Close();
      throw 0;
    }
    const std::vector<std::string> sources = {PReg->workDir + kRequestBodyFile};
    arch->AttachFiles(sources);
    char referens[256] = {};
    arch->GetReferens(referens);
    // Closing finishes the package, so it has to succeed before SaveFileToDB takes the file in.
    if (int r = arch->Close(); r != 0) throw RaisedText{"Ошибка создания сообщения : " + std::to_string(r)};
    Pane("Запрос готов к отправке");
    // Registered in Prepared: it moves to Sent once the copy succeeded, so
    // a request that could not be sent is left for the send run.
    std::unique_ptr<TRecord> saved = e_.RequestPackages().SaveFileToDB(package, prepared, 1, sources, true);
    std::error_code ec;
    // The store has the package now, and the send stage fetches its own copy, so the temp file can
    // go.
    fs::remove(platform::store_disk_path(package), ec);
    if (saved && prepared && !saved->errorFlag) {
      // The address is taken before ownership moves to the Prepared list. It stays valid as long
      // as a list holds the record, even when the list itself grows.
      record = saved.get();
      prepared->messages.push_back(std::move(saved));
      built = true;
    } else {
      throw RaisedText{"Ошибка регистрации запроса"};
    }
  } catch (int) {
  } catch (const RaisedText& raised) {
    LogMessage(true, 'E', 1024, "%s", raised.text.c_str());
    Red(raised.text);
  } catch (...) {
    Red("Неопознанная ошибка");
    LogMessage(false, 'E', 256, "%s 300 : Запрос", "[ERROR]");
  }

  if (built) {
    QcHandle local = nullptr, remote = nullptr;
    TTraffic traffic(PReg->workDir + "data\\traffic");
    // Both counters are remembered here, so a failed send can put them back.
    const double usedBefore = PReg->TrafCountOut;
    // Read once, so that counting and rollback use the same month even if the month changes during
    // the send.
    int month = CurrentMonth();
    const double monthBefore = PReg->TrafReal[month];
    bool counted = false, backedUp = false;
    // Closes what is open and clears both handles, so it may run again: after a normal send the
    // call at the end finds nothing to do.
    auto closeAll = [&] {
      if (remote) arch->qcClose(remote);
      if (local) arch->qcClose(local);
      remote = local = nullptr;
    };
    try {
      std::string temp = TempFolder();
      // Removes the closing backslash, as the local side is opened with the bare folder name.
      temp.pop_back();
      if (int r = arch->OpenLocal(local, temp); r != 0) throw RaisedCode{r};
      char banner[QC_BANNER_SIZE] = {};
      if (int r = arch->OpenRemote(remote, a.org, 1, banner); r != 0) throw RaisedCode{r};
      // The counter is in bytes and the limit in megabytes. With 10485760 bytes used, a message of
      // 1048576 and a limit of 11, the sum is exactly 11.0 and the request is refused, so reaching
      // the limit is already too much. The request then stays in Prepared.
      if (PReg->TrafOut && (PReg->TrafReal[month] + record->size) / 1048576.0 >= PReg->TrafLimit[month]) {
        LogMessage(false, 'I', 512,
                   "Отправляемое сообщение превышает лимит трафика : Использовано [%.2fмб], Всего доступно "
                   "[%.2fмб], Размер сообщения [%.2fмБ]",
                   PReg->TrafReal[month] / 1048576.0, PReg->TrafLimit[month], record->size / 1048576.0);
        e_.Ui.MessageBox("Запрос " + record->fileName + " невозможно отправить. Исчерпан лимит.", "Отправка",
                         kLimitBoxFlags);
        closeAll();
      } else {
        // Taken before the traffic file is written, so that Restore can undo the entry.
        traffic.Backup();
        backedUp = true;
        // A failed entry stops the send only when the traffic limit is switched on; otherwise the
        // request goes out all the same.
        if (const int w = traffic.Write(TrafficOutText(record->recipients, record->size, "REQUEST"));
            w != 0 && PReg->TrafOut) {
          Red("Ошибка записи трафика");
          throw RaisedText{"Ошибка записи трафика " + std::to_string(w)};
        }
        PReg->TrafCountOut += record->size;
        PReg->TrafReal[month] = PReg->TrafCountOut;
        // Set after both counters have changed. From here on, a RaisedText must put them back.
        counted = true;
        PReg->SaveSettings();
        if (::Traffic) ::Traffic->ShowMonthTraffic();
        const int64_t now = platform::now_seconds();
        // Puts the package into the temp folder that the local side was opened on; Copy below then
        // needs only its file name.
        e_.RequestPackages().GetMessageFromDB(*record, TempFolder() + record->fileName);
        Pane("Отправляется запрос :" + record->fileName);
        uint32_t detail = 0;
        const int copied = arch->Copy(remote, local, record->fileName, detail, true);
        if (copied != 0) {
          // Any failed copy counts, with or without a detailed code.
          e_.RequestPackages().MoveMessage(record, prepared, nullptr, 0);
          DropFromList(prepared, record->referens);
          record = nullptr;
          throw RaisedText{"Ошибка отправки сообщения " + std::to_string(copied)};
        }
        TVectorTreeStruct* sent = e_.Tree->FindByTreeId(kTreeSent);
        // The time was taken before the copy began, and the same value goes into the record and
        // the database.
        record->datesend = static_cast<int32_t>(now);
        e_.RequestPackages().MoveMessage(record, prepared, sent, now);
        e_.RequestPackages().SetSign(record->id, 0);
        LogMessage(false, 'I', 64, "Запрос отправлен");
        // The request is out and its traffic counts, so the state from before it is given up.
        traffic.RemoveBackup();
        std::error_code ec;
        fs::remove(platform::store_disk_path(TempFolder() + record->fileName), ec);
        if (sent && prepared) {
          // Moves ownership from Prepared to Sent. The erased entry is an empty pointer by then,
          // so the record itself is not freed.
          auto it = std::find_if(prepared->messages.begin(), prepared->messages.end(),
                                 [&](const std::unique_ptr<TRecord>& r) { return r.get() == record; });
          if (it != prepared->messages.end()) {
            sent->messages.push_back(std::move(*it));
            prepared->messages.erase(it);
          }
        }
        closeAll();
        Plain("Запрос отправлен.\nДля получения ответа необходимо перейти в меню \"Документ -> Принять\"");
      }
    } catch (const RaisedCode& raised) {
      // Raised only while the two sides are being opened. That is before the traffic is written or
      // counted, so there is nothing to roll back.
      Plain("Ошибка отправки запроса. Возможно неверно указана доска объявлений.");
      LogMessage(false, 'E', 256, "%s [%d] : Запрос", "[ERROR]", raised.code);
    } catch (const RaisedText& raised) {
      // Undoes only the steps that were reached: the traffic file if it was backed up, the
      // counters if they were changed.
      if (backedUp) traffic.Restore();
      if (counted) {
        PReg->TrafCountOut = usedBefore;
        PReg->TrafReal[month] = monthBefore;
        PReg->SaveSettings();
        if (::Traffic) ::Traffic->ShowMonthTraffic();
      }
      LogMessage(false, 'E', 1024, "%s [%s] : Запрос", "[ERROR]", raised.text.c_str());
      Red(raised.text);
    } catch (...) {
      LogMessage(false, 'E', 64, "ERROR 300 : Запрос");
    }
    // Closes the sides that an exception left open.
    closeAll();
  }
  w_.RefreshShownFolder();
  e_.Ui.ShowRunPage(kPageMessageList);
  e_.Ui.EnableMainControls(true);
  e_.Ui.SetProgress(0);
  e_.Ui.SetStatusText(TStatusBar::List, 2, "");
}

// ---- The engine's entries ----

void TExchangeEngine::SendServiceRequest(bool queued) {
  // The methods of ServiceRequest use the settings without a check, so each of these three entries
  // returns here when there are none.
  if (!PReg) return;
  ServiceRequest(*this).Send(queued);
}

void TExchangeEngine::StatusRequests(TVectorTreeStruct* folder, const std::vector<int>& rows) {
  if (!PReg) return;
  ServiceRequest(*this).StatusRequests(folder, rows);
}

void TExchangeEngine::SendDesktopRequest(const std::string& board, const std::string& file) {
  if (!PReg) return;
  ServiceRequest(*this).Desktop(board, file);
}
