#include "exchange/receive_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <set>
#include <stdexcept>

#include "exchange/errors_filing.h"
#include "exchange/exchange_engine.h"
#include "exchange/receive_intake.h"
#include "exchange/registration.h"
#include "foundation/db_lock.h"
#include "foundation/dn_helpers.h"
#include "foundation/logger.h"
#include "foundation/message_path.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "foundation/traffic.h"
#include "gateway/transfer_progress.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

constexpr const char* kErrorMark = "[ERROR]";
constexpr const char* kMainDb = "data\\db_pelmora.qdb";
constexpr const char* kReceiveCaption = "Прием";
constexpr const char* kNoContainer = "Не задан ключевой контейнер пользователя !";  // resource 10002
constexpr const char* kNoName = "Не задано имя пользователя !";                     // resource 10003
constexpr const char* kNoSpace = "Невозможно принять сообщение. Недостаточно места на диске.";
constexpr const char* kWait = "Дождитесь завершения, это может занять некоторое время!";
constexpr const char* kNotReady = "Операция недоступна в данный момент!";

// Ends the run; the failure was reported where it arose.
struct RunEnded {
  int code;
};
// A setting the run needs is missing: its text goes into the box "Прием".
struct SettingMissing {
  std::string text;
};

unsigned H(const void* handle) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)); }

// Codes of a listing that mean the connection is gone.
bool ListingConnectionLost(int code) {
  return code == 2026 || code == 126 || code == 133 || code == 134 || code == 123;
}

// A copy whose connection is gone, or timed out (135): the partial file is
// not registered and the connections are renewed, as the server, without
// a receipt, offers the package again.
bool CopyConnectionLost(int result, uint32_t detail) {
  return result == 2026 || ListingConnectionLost(static_cast<int>(detail)) || detail == 135;
}

bool Debug() { return PReg && PReg->DBG; }

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(platform::store_disk_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Read-only bits do not keep a file from being unlinked here.
void RemoveCopy(const std::string& path) { ::unlink(platform::store_disk_path(path).c_str()); }

// One entry of the walk: from the inbox listing or a home-directory row.
struct WalkEntry {
  std::string name;
  uint64_t size = 0;
  uint32_t time = 0;
};

}  // namespace

bool ReceiveSpaceAllows(uint64_t size, uint64_t free_bytes) {
  // 64-bit: a listing's size is at most 32 bits, so this cannot overflow.
  return size * 3 + kReceiveSpareBytes < free_bytes;
}

bool SkipsConfirmation(int32_t type_flags, std::string_view subject) {
  return (type_flags & 0x08) != 0 || subject == kUpdateReplySubject;
}

bool ConfirmationSuppressed(int32_t type_flags) { return (type_flags & 0x10) != 0; }

bool ServiceReplyOrigin(const TRecord& record, const std::vector<TSignRow>& signatures,
                        const std::string& service_address) {
  if (record.errorFlag != 0) return false;
  const std::string service = OrderDN(service_address);
  if (service.empty() || OrderDN(record.sender) != service) return false;
  for (const TSignRow& s : signatures)
    if (s.verify == 1 && OrderDN(s.name) == service) return true;
  return false;
}

// The handling of one registered package, shared by the run and the local
// load, and the run's own steps.
class TExchangeEngine::ReceiveRun {
 public:
  explicit ReceiveRun(TExchangeEngine& e)
      : e_(e), arch_(*e.Arch), window_(e.ReceiveWindow ? *e.ReceiveWindow : no_window_) {}

  bool Run(int mode);
  bool Load(const std::string& path);
  // The start of a run without its walk: what an earlier run left half
  // done is finished.
  bool PickUpOnly();

 private:
  void CheckSettings();
  // Finishes the packages an earlier run took and did not complete; with a
  // listing, a package the store still offers is left to the walk, which
  // resumes its copy.
  void PickUp(const std::vector<WalkEntry>* listing);
  // True when a message of the package's own reference was received and
  // registered whole already.
  bool RegisteredBefore(const std::string& package);
  // Files a failed message registered by an earlier run into Errors;
  // false when that did not work out (the package is kept then).
  bool FinishFiling(uint32_t id);
  // Registers a package copy in temp, handles it, and removes the copy and
  // its intake record.
  void Take(const std::string& name, uint32_t time);
  void OpenConnections();
  void Open(QcHandle& slot, int directory);
  void ListInbox();
  void Keep(const QcListEntry* list, int32_t count);
  void Renew();
  std::vector<WalkEntry> WalkList(int mode) const;
  bool Wanted(const WalkEntry& entry);
  // Steps after the registration; `package` is the registered file, `run`
  // false for the local load. False when the message could not be filed
  // and was taken back: its package is kept for the next run.
  bool Handle(std::unique_ptr<TRecord> record, const std::string& package, bool run);
  TVectorTreeStruct* Sort(TRecord& record, TVectorTreeStruct* inbox);
  void Journal(const std::string& text);
  void JournalDone();
  void Dispatch(std::unique_ptr<TRecord> record, TVectorTreeStruct* folder);
  std::vector<std::string> Attachments(uint32_t id);
  bool FromService(const TRecord& record);
  void ShowUpdates();
  TVectorTreeStruct* Inbox();

  TExchangeEngine& e_;
  TCArch& arch_;
  IReceiveWindow no_window_;  // without a window: nothing shown, no other replies
  IReceiveWindow& window_;
  std::string user_;  // the server user name: the organisation address
  std::vector<WalkEntry> listing_;
  int renewals_ = 0;
};

TVectorTreeStruct* TExchangeEngine::ReceiveRun::Inbox() {
  TVectorTreeStruct* inbox = e_.Tree ? e_.Tree->FindByTreeId(kTreeInbox) : nullptr;
  if (!inbox) throw std::runtime_error("no Inbox");
  return inbox;
}

void TExchangeEngine::ReceiveRun::CheckSettings() {
  if (e_.GatewayConfig.LastClientCont.empty()) throw SettingMissing{kNoContainer};
  if (e_.GatewayConfig.LastClientDN.empty()) throw SettingMissing{kNoName};
}

void TExchangeEngine::ReceiveRun::Open(QcHandle& slot, int directory) {
  if (const int r = arch_.OpenRemote(slot, user_, directory, nullptr); r != 0) throw RunEnded{r};
}

void TExchangeEngine::ReceiveRun::OpenConnections() {
  DNToOrgAddress(e_.GatewayConfig.LastClientDN, user_);
  std::string temp = TempFolder(e_.Files);
  temp.pop_back();  // the local store takes the folder without its final "\"
  if (!arch_.RecvRemote) Open(arch_.RecvRemote, 0);
  if (!arch_.RecvLocal)
    if (const int r = arch_.OpenLocal(arch_.RecvLocal, temp); r != 0) throw RunEnded{r};
  if (!arch_.RecvUplRemote) Open(arch_.RecvUplRemote, 1);
  if (!arch_.RecvUplLocal)
    if (const int r = arch_.OpenLocal(arch_.RecvUplLocal, temp); r != 0) throw RunEnded{r};
}

void TExchangeEngine::ReceiveRun::ListInbox() {
  const QcListEntry* list = nullptr;
  int32_t count = 0;
  int r = arch_.List(arch_.RecvRemote, list, count);
  if (r != 0 && ListingConnectionLost(r)) {
    arch_.qcClose(arch_.RecvRemote);
    arch_.RecvRemote = nullptr;
    Open(arch_.RecvRemote, 0);
    r = arch_.List(arch_.RecvRemote, list, count);
  }
  if (r != 0) throw RunEnded{r};
  Keep(list, count);
}

// The listing belongs to the connection until its next listing: keep
// copies.
void TExchangeEngine::ReceiveRun::Keep(const QcListEntry* list, int32_t count) {
  listing_.clear();
  for (int32_t i = 0; list && i < count; ++i)
    listing_.push_back({list[i].name ? list[i].name : "", list[i].size, static_cast<uint32_t>(list[i].time)});
}

void TExchangeEngine::ReceiveRun::Renew() {
  if (++renewals_ > kReceiveRenewals) {
    LogMessage(true, 'E', 256, "%s [%08X]Соединение с сервером потеряно %d раз, прием прерван", kErrorMark,
               H(arch_.RecvRemote), renewals_);
    throw RunEnded{2026};
  }
  for (auto [slot, directory] : {std::pair{&arch_.RecvRemote, 0}, std::pair{&arch_.RecvUplRemote, 1}}) {
    if (*slot) arch_.qcClose(*slot);
    *slot = nullptr;
    Open(*slot, directory);
  }
  const QcListEntry* list = nullptr;
  int32_t count = 0;
  if (const int r = arch_.List(arch_.RecvRemote, list, count); r != 0) throw RunEnded{r};
  Keep(list, count);
}

std::vector<WalkEntry> TExchangeEngine::ReceiveRun::WalkList(int mode) const {
  if (mode != 1) return listing_;
  // The selected rows by name, also those past the inbox listing's count.
  std::vector<WalkEntry> rows;
  for (const int i : window_.SelectedListRows()) {
    if (i < 0 || static_cast<size_t>(i) >= e_.HomeList.size() || !e_.HomeList[static_cast<size_t>(i)]) continue;
    const THomeTbl& row = *e_.HomeList[static_cast<size_t>(i)];
    const double size = row.size > 0 ? row.size : 0;
    rows.push_back({row.name, static_cast<uint64_t>(size), static_cast<uint32_t>(row.sendDate)});
  }
  return rows;
}

// While new certificates wait, only certificate replies are fetched.
bool TExchangeEngine::ReceiveRun::Wanted(const WalkEntry& entry) {
  if (!PReg || !PReg->NewCertsPending) return true;
  const uint8_t* envelope = nullptr;
  const uint8_t* signature = nullptr;
  int32_t envelope_length = 0, signature_length = 0;
  char comment[QC_COMMENT_SIZE + 1] = {};
  if (arch_.qcGetInfoMessageEx(arch_.RecvRemote, entry.name.c_str(), &envelope, &envelope_length, &signature,
                               &signature_length, comment) != 0)
    return false;
  comment[QC_COMMENT_SIZE] = '\0';
  return std::string_view(comment).find(kCertificateReplyPart) != std::string_view::npos;
}

bool TExchangeEngine::ReceiveRun::Run(int mode) {
  CheckSettings();
  OpenConnections();
  LogMessage(false, 'I', 256, "[%08X]Просмотр каталога сервера: %s", H(arch_.RecvRemote), user_.c_str());
  ListInbox();
  LogMessage(false, 'I', 256, "[%08X]Пакетов в каталоге [%d]", H(arch_.RecvRemote), static_cast<int>(listing_.size()));
  e_.Ui.WritePane(clBlack, kLogPaneRegular, "Пакетов в каталоге : " + std::to_string(listing_.size()));
  e_.Ui.Pump();
  {
    const std::vector<WalkEntry> listed = listing_;
    PickUp(&listed);
  }

  MainState& st = e_.State;
  std::vector<WalkEntry> walk = WalkList(mode);
  std::set<std::string> taken;  // home-directory rows are walked again after a renewal
  int position = 0;
  for (; position < static_cast<int>(walk.size()); ++position) {
    const WalkEntry entry = walk[static_cast<size_t>(position)];
    LogMessage(false, 'I', 256, "%s", std::string(88, '-').c_str());
    if (!Wanted(entry)) continue;
    const int64_t started = platform::tick_millis();
    if (Debug()) LogMessage(false, 'D', 128, "[DEBUG] Прием сообщения, (------start------)");
    e_.Ui.Pump();
    if (st.StopRequested) {
      st.StopRequested = st.RecvPending = st.SendPending = st.SendYielded = st.RecvYielded = false;
      break;
    }
    if (st.SendPending && position >= kReceiveYieldPosition) {
      st.RecvYielded = st.RecvPending = true;
      break;
    }
    if (mode == 1 && taken.count(entry.name)) continue;
    if (!platform::is_single_component(entry.name)) {
      // A listing name that could leave the temporary folder.
      LogMessage(false, 'E', 256, "%s [%08X]Недопустимое имя пакета [%s]", kErrorMark, H(arch_.RecvRemote),
                 entry.name.c_str());
      continue;
    }
    LogMessage(false, 'I', 128, mode == 1 ? "[LIST][%08X] %s" : "[HOME][%08X] %s", H(arch_.RecvRemote),
               entry.name.c_str());
    if (!ReceiveSpaceAllows(entry.size, e_.Files.FreeSpace(e_.Files.WorkDir()))) {
      e_.Ui.ShowMessage(kNoSpace);
      LogMessage(false, 'E', 256, "%s", kNoSpace);
      throw RunEnded{112};
    }
    LogMessage(false, 'I', 256, "[%08X]Принять [%d] : %s", H(arch_.RecvRemote), position, entry.name.c_str());
    e_.Ui.WritePane(clBlack, kLogPaneRegular, "Прием пакета : " + entry.name);
    const std::string work = e_.Files.WorkDir();
    if (!receive_intake::Mark(work, {entry.name, receive_intake::Stage::kCopying, entry.time, 0}))
      LogMessage(true, 'E', 256, "%s Не записан журнал приема [%s]", kErrorMark, entry.name.c_str());
    uint32_t detail = 0;
    const int copied = arch_.Copy(arch_.RecvLocal, arch_.RecvRemote, entry.name, detail, false);
    if (copied != 0) {
      // The copy (whole or in part) stays with its record: the next run
      // resumes it while the store offers the package, or registers it
      // once the store has handed it over.
      if (CopyConnectionLost(copied, detail)) {
        Renew();
        walk = WalkList(mode);
        position = -1;  // the new listing from its first entry
      }
      continue;  // any other failure leaves the package on the server
    }
    taken.insert(entry.name);
    LogMessage(false, 'I', 256, "[%08X]Принято сообщение [%s]", H(arch_.RecvRemote), entry.name.c_str());
    // The store has its receipt and drops the package: from here on this
    // copy is the only one.
    receive_intake::SyncFile(TempFolder(e_.Files) + entry.name);
    receive_intake::Mark(work, {entry.name, receive_intake::Stage::kReceipted, entry.time, 0});
    receive_intake::Reach("received");
    Take(entry.name, entry.time);
    receive_intake::Reach("handled");
    if (Debug())
      LogMessage(false, 'D', 128, "[DEBUG] Прием сообщения, Time(All)=[%s]",
                 FormatElapsed(platform::tick_millis() - started).c_str());
  }
  e_.Ui.Pump();
  LogMessage(false, 'I', 256, "[%08X]Прием завершен [%d][%d]", H(arch_.RecvRemote), static_cast<int>(walk.size()),
             position);
  ShowUpdates();
  return true;
}

bool TExchangeEngine::ReceiveRun::Load(const std::string& path) {
  CheckSettings();
  if (Debug()) LogMessage(false, 'D', 128, "[DEBUG] Чтение сообщения, (------start------)");
  e_.Ui.WritePane(clBlack, kLogPaneRegular, kWait);
  std::unique_ptr<TRecord> record = e_.SaveFileToDB(path, Inbox(), 0, nullptr, false, 0, nullptr);
  if (!record) {
    LogMessage(true, 'E', 256, "%s Ошибка сохранения [%s]", kErrorMark, path.c_str());
    throw RunEnded{300};
  }
  Handle(std::move(record), path, false);
  e_.Ui.Pump();
  LogMessage(false, 'I', 256, "[%08X]Прием завершен [%d][%d]", H(arch_.RecvRemote), 0, 0);
  ShowUpdates();
  return true;
}

void TExchangeEngine::ReceiveRun::Take(const std::string& name, uint32_t time) {
  e_.Ui.WritePane(clBlack, kLogPaneRegular, kWait);
  const std::string package = TempFolder(e_.Files) + name;
  std::unique_ptr<TRecord> record = e_.SaveFileToDB(package, Inbox(), 0, nullptr, false, time, nullptr);
  if (!record) {
    // The copy and its record stay for the next run.
    LogMessage(true, 'E', 256, "%s Ошибка сохранения [%s]", kErrorMark, name.c_str());
    throw RunEnded{300};
  }
  const std::string work = e_.Files.WorkDir();
  receive_intake::Mark(work, {name, receive_intake::Stage::kRegistered, time, record->id, record->errorFlag != 0});
  receive_intake::Reach("registered");
  if (!Handle(std::move(record), package, true)) {
    receive_intake::Mark(work, {name, receive_intake::Stage::kReceipted, time, 0});
    return;
  }
  RemoveCopy(package);
  receive_intake::Clear(work, name);
}

bool TExchangeEngine::ReceiveRun::FinishFiling(uint32_t id) {
  TVectorTreeStruct* errors = e_.Tree ? e_.Tree->FindByTreeId(kTreeErrors) : nullptr;
  if (!errors || !e_.Sqlite) return false;
  int64_t parentid = -2;
  std::string referens;
  {
    DbLockGuard guard(e_.DbLock);
    Tsqlite& db = *e_.Sqlite;
    db.Open(kMainDb);
    if (db.Db) {
      sqlite3_stmt* stmt = nullptr;
      db.Prepare(stmt, "select parentid, referens from msgs_tbl where id=?", {id});
      if (stmt && db.Step(stmt) == SQLITE_ROW) {
        parentid = static_cast<int64_t>(db.sqlite3_column_double(stmt, 0));
        referens = db.ColumnText(stmt, 1);
      }
      db.Finalize(stmt);
    }
    db.Close();
  }
  // Gone (deleted by the user meanwhile) or in Errors already.
  if (parentid == -2 || parentid == static_cast<int64_t>(errors->id)) return true;
  TVectorTreeStruct* source = parentid > 0 ? e_.Tree->FindById(static_cast<uint32_t>(parentid)) : nullptr;
  if (!source) return true;
  TRecord record;
  record.id = id;
  record.referens = referens;
  e_.Messages().MoveMessage(&record, id, errors->id, source, false, 0);
  std::string why;
  if (FileIntoErrors(e_, record, *source, *errors, why)) {
    LogMessage(false, 'I', 256, "Сообщение помещено в ошибочные [%s]", referens.c_str());
    return true;
  }
  LogMessage(true, 'E', 256, "%s Сообщение не помещено в ошибочные [%s]: %s", kErrorMark, referens.c_str(),
             why.c_str());
  return false;
}

bool TExchangeEngine::ReceiveRun::RegisteredBefore(const std::string& package) {
  uint32_t flags = 0;
  if (arch_.Open(package, flags) != 0) {
    if (arch_.Handle) arch_.Close();
    return false;
  }
  char reference[CARCH_REFERENCE_SIZE] = {};
  arch_.GetReferens(reference);
  arch_.Close();
  reference[kReferensLength] = '\0';
  if (!reference[0] || !e_.Sqlite) return false;
  bool found = false;
  DbLockGuard guard(e_.DbLock);
  Tsqlite& db = *e_.Sqlite;
  db.Open(kMainDb);
  if (db.Db) {
    // A received message (daterecv set) whose registration ended.
    sqlite3_stmt* stmt = nullptr;
    db.Prepare(stmt, "select id from msgs_tbl where referens=? and parentid<>? and daterecv>0",
               {std::string(reference), kRegisteringParentId});
    found = stmt && db.Step(stmt) == SQLITE_ROW;
    db.Finalize(stmt);
  }
  db.Close();
  return found;
}

void TExchangeEngine::ReceiveRun::PickUp(const std::vector<WalkEntry>* listing) {
  UndoUnfinishedRegistrations(e_);
  const std::string work = e_.Files.WorkDir();
  for (const receive_intake::Entry& left : receive_intake::List(work)) {
    const std::string package = TempFolder(e_.Files) + left.name;
    if (!IsRegularFile(package)) {
      receive_intake::Clear(work, left.name);
      continue;
    }
    if (left.stage == receive_intake::Stage::kRegistered) {
      // The run stopped after the registration: a failed message still
      // goes into Errors.
      if (left.failed && !FinishFiling(left.id)) continue;
      LogMessage(false, 'I', 256, "Пакет [%s] уже зарегистрирован, копия удалена", left.name.c_str());
      RemoveCopy(package);
      receive_intake::Clear(work, left.name);
      continue;
    }
    const bool listed = listing && std::any_of(listing->begin(), listing->end(),
                                               [&](const WalkEntry& e) { return e.name == left.name; });
    // Still offered by the store: the walk resumes the copy and sends the
    // receipt. Without a listing a started copy waits for the next run.
    if (listed || (!listing && left.stage == receive_intake::Stage::kCopying)) continue;
    if (RegisteredBefore(package)) {
      LogMessage(false, 'I', 256, "Пакет [%s] уже зарегистрирован, копия удалена", left.name.c_str());
      RemoveCopy(package);
      receive_intake::Clear(work, left.name);
      continue;
    }
    LogMessage(false, 'I', 256, "Регистрация пакета, принятого ранее [%s]", left.name.c_str());
    Take(left.name, left.time);
  }
}

bool TExchangeEngine::ReceiveRun::PickUpOnly() {
  CheckSettings();
  OpenConnections();
  ListInbox();
  const std::vector<WalkEntry> listed = listing_;
  PickUp(&listed);
  return true;
}

void TExchangeEngine::ReceiveRun::ShowUpdates() {
  if (!e_.State.UpdatesArrived) return;
  window_.ShowUpdateDialog();
  e_.State.UpdatesArrived = false;
}

bool TExchangeEngine::ReceiveRun::Handle(std::unique_ptr<TRecord> record, const std::string& package, bool run) {
  if (record->errorFlag) e_.Ui.SetErrorCaption(WithTimeOfDay("Ошибка приема", e_.Clock));
  TVectorTreeStruct* inbox = Inbox();
  TVectorTreeStruct* folder = Sort(*record, inbox);

  if (run && record->errorFlag) {
    TVectorTreeStruct* errors = e_.Tree->FindByTreeId(kTreeErrors);
    if (errors) {
      e_.Messages().MoveMessage(record.get(), record->id, errors->id, folder, false, 0);
      // The move gives up on files of an earlier copy of the same
      // reference; what it left is filed beside them.
      std::string why;
      if (FileIntoErrors(e_, *record, *folder, *errors, why)) {
        LogMessage(false, 'I', 256, "Сообщение помещено в ошибочные [%s]", record->referens.c_str());
        errors->messages.push_back(std::move(record));
        return true;
      }
      LogMessage(true, 'E', 256, "%s Сообщение не помещено в ошибочные [%s]: %s", kErrorMark,
                 record->referens.c_str(), why.c_str());
      // Not left among received messages: taken back whole, its package
      // waits in temp for the next run.
      e_.Messages().MoveMessage(record.get(), record->id, -1, folder, true, 0);
      return false;
    }
    folder->messages.push_back(std::move(record));
    return true;
  }
  if (record->errorFlag) {
    // A loaded file that failed stays where it was filed, unanswered.
    folder->messages.push_back(std::move(record));
    return true;
  }

  if (record->subject == kConfirmationSubject || record->confirmationFlag != 0) {
    if (run) {
      Journal(TrafficInText(record->sender, record->size, "CONFIRMATION"));
      JournalDone();
    }
    const int64_t started = platform::tick_millis();
    if (Debug()) LogMessage(false, 'D', 128, "[DEBUG] SaveConfToDB, (------start------)");
    e_.Replies->SaveConfToDB(package);
    if (Debug())
      LogMessage(false, 'D', 128, "[DEBUG] SaveConfToDB, Time(All)=[%s]",
                 FormatElapsed(platform::tick_millis() - started).c_str());
    e_.Messages().MoveMessage(record.get(), record->id, -1, folder, true, 0);
    return true;
  }

  if (run) {
    Journal(TrafficInText(record->sender, record->size, record->referens + ".cms"));
    for (const std::string& name : Attachments(record->id)) Journal(TrafficFileText(name));
    JournalDone();
  }
  if (!SkipsConfirmation(record->typeFlags, record->subject)) {
    const int64_t started = platform::tick_millis();
    if (Debug()) LogMessage(false, 'D', 128, "[DEBUG] SendConfirmation, (------start------)");
    if (!ConfirmationSuppressed(record->typeFlags))
      e_.Replies->SendConfirmation(*record, arch_.RecvUplRemote, arch_.RecvUplLocal);
    if (Debug())
      LogMessage(false, 'D', 128, "[DEBUG] SendConfirmation, Time(All)=[%s]",
                 FormatElapsed(platform::tick_millis() - started).c_str());
  }
  Dispatch(std::move(record), folder);
  return true;
}

TVectorTreeStruct* TExchangeEngine::ReceiveRun::Sort(TRecord& record, TVectorTreeStruct* inbox) {
  TVectorTreeStruct* target = nullptr;
  bool matched = false;
  try {
    for (const TSortRuleView& rule : window_.SortRules()) {
      if (!rule.enabled) continue;
      for (const std::string& dn : rule.senders) {
        if (!FilterSenderMatches(record.sender, dn)) continue;
        LogMessage(false, 'I', 256, "Для данного сообщения включена сортировка [%s]", rule.name.c_str());
        matched = true;
        target = rule.folderId >= 0 ? e_.Tree->FindById(static_cast<uint32_t>(rule.folderId)) : nullptr;
        if (!target) {
          const std::string text = "Сортировка не найдена, сообщение будет помещено в папку \"Входящие\"";
          LogMessage(false, 'E', 256, "%s", text.c_str());
          e_.Ui.WritePane(clRed, kLogPaneBold, text);
        }
      }
    }
  } catch (...) {
    LogMessage(true, 'E', 256, "ERRROR 300 Сортировка");
    return inbox;
  }
  if (!matched || !target || target == inbox) return inbox;
  e_.Messages().MoveMessage(&record, record.id, target->id, inbox, false, 0);
  return target;
}

void TExchangeEngine::ReceiveRun::Journal(const std::string& text) {
  const int r = ::Traffic ? ::Traffic->Write(text) : 300;
  if (r != 0 && PReg && PReg->TrafOut) e_.Ui.WritePane(clRed, kLogPaneBold, "Ошибка записи трафика");
}

void TExchangeEngine::ReceiveRun::JournalDone() {
  if (PReg) PReg->SaveSettings();
  if (::Traffic) ::Traffic->ShowMonthTraffic();
}

std::vector<std::string> TExchangeEngine::ReceiveRun::Attachments(uint32_t id) {
  std::vector<std::string> names;
  if (!e_.Sqlite) return names;
  DbLockGuard guard(e_.DbLock);
  Tsqlite& db = *e_.Sqlite;
  db.Open(kMainDb);
  if (db.Db) {
    sqlite3_stmt* stmt = nullptr;
    db.Prepare(stmt, "select fname from files_tbl where parentid=? order by id", {id});
    while (stmt && db.Step(stmt) == SQLITE_ROW) names.push_back(db.ColumnText(stmt, 0));
    db.Finalize(stmt);
  }
  db.Close();
  return names;
}

bool TExchangeEngine::ReceiveRun::FromService(const TRecord& record) {
  std::string org;
  DNToOrgAddress(e_.GatewayConfig.LastClientDN, org);
  const std::string service = org.empty() ? std::string() : DottedToDN(org);
  std::vector<TSignRow> signatures;
  if (e_.Sqlite) {
    DbLockGuard guard(e_.DbLock);
    Tsqlite& db = *e_.Sqlite;
    db.Open(kMainDb);
    if (db.Db) {
      sqlite3_stmt* stmt = nullptr;
      db.Prepare(stmt, "select sgnname, verify from sign_tbl where parentid=?", {record.id});
      while (stmt && db.Step(stmt) == SQLITE_ROW)
        signatures.push_back({db.ColumnText(stmt, 0), db.sqlite3_column_int(stmt, 1)});
      db.Finalize(stmt);
    }
    db.Close();
  }
  if (ServiceReplyOrigin(record, signatures, service)) return true;
  LogMessage(true, 'E', 256, "%s Ответ на запрос не от службы сети, обработка пропущена [%s][%s]", kErrorMark,
             record.referens.c_str(), record.sender.c_str());
  return false;
}

void TExchangeEngine::ReceiveRun::Dispatch(std::unique_ptr<TRecord> record, TVectorTreeStruct* folder) {
  const std::string subject = record->subject;
  const bool service_reply = subject == kCertificateReplySubject || subject == kBookReplySubject ||
                             subject == kStatusReplySubject || subject == kUpdateReplySubject;
  const bool trusted = service_reply && FromService(*record);
  TRecord* kept = record.get();
  if (trusted && subject == kCertificateReplySubject) {
    e_.Replies->CertificateAnswer(*record);
  } else if (trusted && subject == kBookReplySubject) {
    kept = nullptr;
    window_.ImportBook(std::move(record));
  } else if (trusted && subject == kStatusReplySubject) {
    window_.workStateResp(Attachments(record->id), *record);
  }
  if (record) folder->messages.push_back(std::move(record));
  if (subject == kUpdateReplySubject && kept) {
    LogMessage(false, 'I', 128, "Принято обновление");
    const std::vector<std::string> names = Attachments(kept->id);
    LogMessage(false, 'I', 256, "Обработка обновления");
    if (trusted) window_.ApplyUpdate(names, *kept);
    LogMessage(false, 'I', 256, "Обработка обновления завершена");
  }
}

namespace {

// The frame of the run and of the local load: the ways a run ends, and the
// message list rebuilt on each of them.
template <class Body>
bool Framed(TExchangeEngine& e, Body body) {
  if (!e.State.Ready) return false;
  bool result = false;
  try {
    if (!e.Arch) throw std::runtime_error("no gateway");
    result = body();
  } catch (const SettingMissing& missing) {
    e.Ui.MessageBox(missing.text, kReceiveCaption, mb::kIconError | mb::kSystemModal);
  } catch (const RunEnded&) {
    // reported where it arose
  } catch (...) {
    LogMessage(true, 'E', 256, "%s #300 frm_main::Receive()", kErrorMark);
  }
  if (e.ReceiveWindow) e.ReceiveWindow->UpdateListView(e.State.CurrentPage);
  return result;
}

}  // namespace

bool TExchangeEngine::ReceiveMessages(int mode) {
  return Framed(*this, [&] { return ReceiveRun(*this).Run(mode); });
}

bool TExchangeEngine::PickUpReceived() {
  if (!State.Ready || !Arch || !ReceiveWindow) return false;
  // Without the store the leftovers wait for the first run; an unfinished
  // registration is undone in any case.
  UndoUnfinishedRegistrations(*this);
  // Nothing was cut short: no connection is opened (a start without the
  // network does not wait for it).
  if (receive_intake::List(Files.WorkDir()).empty()) return true;
  try {
    return ReceiveRun(*this).PickUpOnly();
  } catch (...) {
    return false;
  }
}

bool TExchangeEngine::Receive(const std::string& path) {
  return Framed(*this, [&] { return ReceiveRun(*this).Load(path); });
}

void TExchangeEngine::ReceiveByHand() {
  if (!State.Ready) {
    Ui.ShowMessage(kNotReady);
    return;
  }
  if (ReceiveWindow && ReceiveWindow->CertificateUnusable()) {
    Ui.ShowMessage("Операция недоступна. Сертификат отозван либо просрочен.");
    return;
  }
  // A run started from the event loop of another one is kept out.
  MainState::RunGuard guard = State.TryBeginRun();
  if (!guard) {
    Ui.ShowMessage(kNotReady);
    return;
  }
  State.UpdatesArrived = false;
  LogMessage(false, 'D', 256, "---Прием---");
  Ui.EnableMainControls(false);
  if (ReceiveWindow) ReceiveWindow->HandRunStarted(true);
  Ui.ShowRunPage(kPageSessionLog);
  Ui.SetMessageListOffered(false);
  if (ReceiveMessages(0)) Ui.ShowRunPage(kPageMessageList);
  Ui.EnableMainControls(true);
  LogMessage(false, 'D', 256, "---Прием завершен---");
  if (ReceiveWindow) ReceiveWindow->HandRunEnded(true);
  Ui.SetProgress(0);
  Ui.SetTransferText("");
  Ui.SetMessageListOffered(true);
}

void TExchangeEngine::LoadPackageFiles() {
  if (State.ArchRunning) {
    Ui.ShowMessage("Запущен процесс архивации, операция невозможна.");
    return;
  }
  if (PReg && PReg->NewCertsPending) {
    Ui.ShowMessage("Необходимо принять новые сертификаты!");
    return;
  }
  if (!ReceiveWindow) return;
  MainState::RunGuard guard = State.TryBeginRun();
  if (!guard) {
    Ui.ShowMessage(kNotReady);
    return;
  }
  for (const std::string& file : ReceiveWindow->ChoosePackageFiles()) Receive(file);
  ReceiveWindow->UpdateListView(State.CurrentPage);
}

double PackagePercent(uint32_t done, uint32_t size) { return done == size ? 100 : TransferPercent(done, size); }

void TExchangeEngine::MyProgress(void* user_data, const char*, uint32_t size, uint32_t done) {
  try {
    if (!user_data) return;
    IExchangeUi& ui = static_cast<TExchangeEngine*>(user_data)->Ui;
    const double percent = PackagePercent(done, size);
    ui.SetProgress(static_cast<int>(percent));
    ui.SetTransferText(TransferText(percent, ui.ProgressMax(), done, size));
    ui.Pump();
  } catch (...) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::MyProgress()", kErrorMark);
  }
}
