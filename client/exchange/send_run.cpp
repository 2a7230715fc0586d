/*
 * Sends the messages of the Prepared folder one by one and files each result. Send() builds a
 * SendRun for a single pass; its loop checks the limit, writes the journal, charges the traffic,
 * fetches the package and copies it to the server or a board. The charge and the journal backup
 * stay open until the message is filed as sent or UndoTraffic takes them back, so a failure path
 * has to undo before the next message is charged. RunEnded leaves the pass from a nested step,
 * while the two commands at the end wrap it in window handling.
 */
#include "exchange/send_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "exchange/exchange_engine.h"
#include "foundation/dn_helpers.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "foundation/traffic.h"
#include "foundation/tree_rows.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

constexpr char kErrorMark[] = "[ERROR]";
constexpr char kOkMark[] = "[OK]";
constexpr double kMegabyte = 1048576.0;
const std::string kNotReady = "Операция недоступна в данный момент!";
const std::string kSendCaption = "Отправка";

// The run ended on an error code or an error text: the result is false and
// the views are left as they are. Whatever there was to say was said where
// it arose.
struct RunEnded {};

// The month (0 = January) of a time, local.
int MonthOf(int64_t t) {
  std::tm tm{};
  if (!platform::local_time(t, tm)) return 0;
  return std::clamp(tm.tm_mon, 0, 11);
}

// Keeps the low 32 bits of a handle, which is what the %08X in the log expects; the value is for
// display only.
unsigned H(const void* h) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)); }

}  // namespace

// Consulted only when the copy itself failed; the same detail beside a zero return code does not
// reopen the connection.
bool SendReconnectCode(uint32_t detail) {
  return detail == 2026 || detail == 126 || detail == 133 || detail == 134 || detail == 123;
}

// Reaching the limit exactly counts as reached: with a limit of 10 MB and 9 MB used, a 1 MB
// message gives 10 >= 10 and is refused.
bool SendLimitReached(double used_bytes, double size, double limit_mb) {
  return (used_bytes + size) / kMegabyte >= limit_mb;
}

// For a board named "news" this gives "$DESKTOP$#news#upl".
std::string BoardUploadDir(const std::string& board) { return "$DESKTOP$#" + board + "#upl"; }

// State of a single pass. Arch, Tree and PReg are dereferenced in the constructor, so Send()
// checks them first. The board connection belongs to this object and is closed with it; SendLocal
// and SendRemote live in the gateway and stay open for a later run.
class TExchangeEngine::SendRun {
 public:
  explicit SendRun(TExchangeEngine& engine)
      : e_(engine),
        arch_(*engine.Arch),
        win_(engine.SendWindow ? *engine.SendWindow : no_window_),
        store_(engine.Messages()),
        tree_(*engine.Tree),
        reg_(*PReg) {}
  ~SendRun() { CloseBoard(); }
  SendRun(const SendRun&) = delete;
  SendRun& operator=(const SendRun&) = delete;

  bool Run();
  bool Result() const { return result_; }

 private:
  // What one message added to the month's traffic, so that an undo takes
  // it back from that month even after the month ended.
  struct Charge {
    bool active = false;
    double size = 0;
    int month = 0;
  };
  // Sent leaves the record in Prepared for the loop to file. Next means it was already moved to
  // Errors, so the same index now holds the following message. Again keeps the record in place for
  // another try.
  enum class Copied { Sent, Next, Again };

  bool Debug() const { return reg_.DBG; }
  void OpenConnections();
  void Loop();
  bool LimitRefuses(const TRecord& r);
  bool WriteJournal(const TRecord& r);
  void ChargeTraffic(double size);
  void UndoTraffic();
  Copied SendToBoard(TRecord& r);
  Copied SendOrdinary(TRecord& r);
  void ReopenSendConn();
  void FileInto(TVectorTreeStruct* folder, TRecord& r);
  void FileIntoErrors(TRecord& r);
  void FileIntoSent(TRecord& r);
  void CloseBoard();
  void CloseSendConn();
  std::string TempPath(const TRecord& r) const { return TempFolder(e_.Files) + r.fileName; }

  TExchangeEngine& e_;
  TCArch& arch_;
  ISendWindow no_window_;  // without a window: nothing shown
  ISendWindow& win_;
  TMessageStore& store_;
  TVectorTree& tree_;
  TPReg& reg_;
  TVectorTreeStruct* prepared_ = nullptr;
  TVectorTreeStruct* sent_ = nullptr;
  std::string user_;  // the current user's DN
  std::string host_;  // the organisation address the server is reached under
  // Grows only past messages with a wrong sender, which stay in Prepared; filed messages are
  // erased, so the next one slides into this position.
  size_t index_ = 0;
  // Counts attempts, so a message tried again after a reconnect is counted again.
  int count_ = 0;
  bool result_ = true;
  Charge charge_;
  uint32_t retried_id_ = 0;  // the message the renewals below were made for
  int renewals_ = 0;
  QcHandle board_ = nullptr;
};

// An empty or absent Prepared folder opens no connection and counts as success. The views are
// refreshed only on a normal return, since RunEnded skips the last lines.
bool TExchangeEngine::SendRun::Run() {
  if (reg_.LastClientCont.empty() || reg_.LastClientDN.empty()) {
    LogMessage(false, 'E', 256, "%s Не задан контейнер ключей или имя пользователя", kErrorMark);
    throw RunEnded{};
  }
  user_ = reg_.LastClientDN;
  if (!user_.empty() && user_.back() == ';') user_.pop_back();
  prepared_ = tree_.FindByTreeId(kSendPreparedRole);
  if (prepared_ && !prepared_->messages.empty()) {
    sent_ = tree_.FindByTreeId(kSendSentRole);
    if (!sent_) throw std::runtime_error("no Sent folder");
    if (DNToOrgAddress(reg_.LastClientDN, host_) != 0) {
      LogMessage(false, 'E', 256, "%s Неверное имя пользователя [%s]", kErrorMark, reg_.LastClientDN.c_str());
      throw RunEnded{};
    }
    LogMessage(false, 'I', 256, "Отправка сообщений");
    OpenConnections();
    Loop();
  }
  win_.SaveColumnWidths();
  win_.RepaintViews();
  return result_;
}

void TExchangeEngine::SendRun::OpenConnections() {
  // Handles left open by an earlier run are reused; only a null one is opened.
  if (!arch_.SendLocal && arch_.OpenLocal(arch_.SendLocal, TempFolder(e_.Files)) != 0) throw RunEnded{};
  if (!arch_.SendRemote && arch_.OpenRemote(arch_.SendRemote, host_, 1, nullptr) != 0) throw RunEnded{};
}

void TExchangeEngine::SendRun::Loop() {
  MainState& st = e_.State;
  while (index_ < prepared_->messages.size()) {
    LogMessage(false, 'I', 256, "%s", std::string(88, '-').c_str());
    const int64_t started = e_.Clock.NowMillis();
    if (Debug()) LogMessage(false, 'D', 256, "[DEBUG] Отправка сообщения, (------start------)");
    // Lets waiting events run, which may set the stop and receive flags tested below or alter the
    // folder.
    e_.Ui.Pump();
    if (st.StopRequested) {
      st.StopRequested = st.RecvPending = st.SendPending = st.SendYielded = st.RecvYielded = false;
      break;
    }
    // The count is raised after this test, so with the limit of 10 a pending receive takes over
    // when count_ is 11, before the twelfth attempt. SendPending and SendYielded record that
    // sending still has work left.
    if (st.RecvPending && count_ > kSendYieldCount) {
      st.SendYielded = st.SendPending = true;
      break;
    }
    // The list may have changed while messages were pumped.
    if (index_ >= prepared_->messages.size()) break;
    ++count_;
    TRecord& r = *prepared_->messages[index_];
    // A different message starts with a full allowance of reconnects; the same one, coming back
    // after Again, keeps its count.
    if (r.id != retried_id_) {
      retried_id_ = r.id;
      renewals_ = 0;
    }
    // The order matters: the limit is tested before this message is added to the total, and the
    // journal is backed up before the charge that UndoTraffic may reverse. A break here leaves
    // result_ unchanged.
    if (LimitRefuses(r)) break;
    if (!WriteJournal(r)) break;
    ChargeTraffic(r.size);
    store_.GetMessageFromDB(r, TempPath(r));
    e_.Ui.WritePane(clBlack, kLogPaneRegular, "Отправляется пакет : " + r.fileName);
    LogMessage(false, 'I', 1024, "Отправляется пакет : %s [%s] %d", r.fileName.c_str(), r.sender.c_str(), count_);

    // A name that cannot be read is nobody's.
    const std::string from = OrderDN(r.sender);
    if (from.empty() || from != OrderDN(user_)) {
      LogMessage(false, 'I', 1024, "Сообщение [%s]-%d не отправлено. Неверный отправитель MSG FROM[%s] CUR USER[%s]",
                 r.referens.c_str(), count_, r.sender.c_str(), user_.c_str());
      e_.Ui.WritePane(clBlack, kLogPaneRegular, "Неверный отправитель!");
      // The message stays in Prepared, so the index must step over it or the loop would meet it
      // again at once.
      ++index_;
      result_ = false;
      UndoTraffic();
      continue;
    }

    const Copied copied = r.dsk ? SendToBoard(r) : SendOrdinary(r);
    // Neither case advances the index: Again wants the same record, and Next has already removed
    // it from the list.
    if (copied == Copied::Again || copied == Copied::Next) continue;
    FileIntoSent(r);
    if (Debug())
      LogMessage(false, 'D', 256, "[DEBUG] Отправка сообщения, Time(All)=[%s]",
                 FormatElapsed(e_.Clock.NowMillis() - started).c_str());
  }
}

bool TExchangeEngine::SendRun::LimitRefuses(const TRecord& r) {
  if (!reg_.TrafOut) return false;
  const int month = MonthOf(e_.Clock.NowSeconds());
  // The used amount is in bytes and the limit in megabytes, so only the former is divided for the
  // log.
  const double used = reg_.MonthTrafficUsed[static_cast<size_t>(month)];
  const double limit = reg_.MonthTrafficLimit[static_cast<size_t>(month)];
  LogMessage(false, 'I', 256, "Трафик : Использовано [%.2fмб], Всего доступно [%.2fмб], Размер сообщения [%.2fмБ]",
             used / kMegabyte, limit, r.size / kMegabyte);
  if (!SendLimitReached(used, r.size, limit)) return false;
  e_.Ui.MessageBox("Сообщение " + r.fileName + " невозможно отправить. Исчерпан лимит.", kSendCaption,
                   mb::kIconWarning | mb::kSystemModal);
  return true;
}

bool TExchangeEngine::SendRun::WriteJournal(const TRecord& r) {
  // The backup must precede the first write, because UndoTraffic restores the journal from it.
  if (!Traffic || Traffic->Backup() != 0) {
    e_.Ui.WritePane(clRed, kLogPaneBold, "Ошибка резервного копирования трафика");
    return false;
  }
  if (Traffic->Write(TrafficOutText(tree_rows::RecipientsWithoutSender(r.recipients, r.sender), r.size, r.fileName)) != 0) {
    e_.Ui.WritePane(clRed, kLogPaneBold, "Ошибка записи трафика");
    return false;
  }
  // A failed attachment line is reported and ends the list, but the message still goes out, since
  // its main entry is written.
  for (const std::string& name : store_.AttachmentNames(nullptr, r.id)) {
    if (Traffic->Write(TrafficFileText(name)) != 0) {
      e_.Ui.WritePane(clRed, kLogPaneBold, "Ошибка записи трафика");
      break;
    }
  }
  return true;
}

void TExchangeEngine::SendRun::ChargeTraffic(double size) {
  // The month is fixed now, so that a later undo finds the same slot even if the calendar has
  // moved on.
  charge_ = {true, size, MonthOf(e_.Clock.NowSeconds())};
  reg_.TrafCountOut += size;
  reg_.MonthTrafficUsed[static_cast<size_t>(charge_.month)] = reg_.TrafCountOut;
  reg_.SaveSettings();
  if (Traffic) Traffic->ShowMonthTraffic();
}

void TExchangeEngine::SendRun::UndoTraffic() {
  // The flag makes a second call harmless: the size is subtracted once per charge. If a message
  // charged in January is undone in February, January's slot is reduced, and both totals stop at
  // zero.
  if (!charge_.active) return;
  charge_.active = false;
  if (Traffic) Traffic->Restore();
  // Taken back from the month the message was charged to, which is no
  // longer the current one when the month ended meanwhile.
  double& used = reg_.MonthTrafficUsed[static_cast<size_t>(charge_.month)];
  used = std::max(0.0, used - charge_.size);
  reg_.TrafCountOut = std::max(0.0, reg_.TrafCountOut - charge_.size);
  reg_.SaveSettings();
  if (Traffic) Traffic->ShowMonthTraffic();
}

TExchangeEngine::SendRun::Copied TExchangeEngine::SendRun::SendToBoard(TRecord& r) {
  LogMessage(false, 'I', 1024, "%s Сообщение на доску [%s]", kOkMark, r.boardName.c_str());
  if (arch_.OpenRemote(board_, host_, 2, nullptr) != 0) {
    // Cleared so that the destructor does not close a handle that failed to open. When ChangeDir
    // fails below, the handle is valid and the destructor closes it.
    board_ = nullptr;
    UndoTraffic();
    throw RunEnded{};
  }
  e_.Ui.WritePane(clBlack, kLogPaneRegular, "Сообщение для доски : " + r.boardName);
  if (arch_.ChangeDir(board_, BoardUploadDir(r.boardName)) != 0) {
    UndoTraffic();
    LogMessage(false, 'E', 1024, "%s Ошибка смены каталога : %s", kErrorMark, r.boardName.c_str());
    throw RunEnded{};
  }
  uint32_t detail = 0;
  const int rc = arch_.Copy(board_, arch_.SendLocal, r.fileName, detail, true);
  // The board connection serves one message.
  CloseBoard();
  if (rc != 0) {
    FileIntoErrors(r);
    UndoTraffic();
    return Copied::Next;
  }
  // A board never records the server's verdict on the package.
  if (detail != 0) UndoTraffic();
  return Copied::Sent;
}

// Sorts the outcome from most to least specific: lost connection, access denied, other failure,
// then success with or without a server remark. A plain failure moves the message to Errors and
// the run goes on, while the first two leave it in Prepared.
TExchangeEngine::SendRun::Copied TExchangeEngine::SendRun::SendOrdinary(TRecord& r) {
  uint32_t detail = 0;
  const int rc = arch_.Copy(arch_.SendRemote, arch_.SendLocal, r.fileName, detail, true);
  if (rc != 0 && SendReconnectCode(detail)) {
    // The retry passes through the loop again and is journalled and charged anew, so this attempt
    // must be taken back first or the message would count twice.
    UndoTraffic();
    // With 3 renewals allowed there are four attempts in all: the first three losses reopen the
    // connection, and the fourth ends the run and is logged as 4.
    if (renewals_ >= kSendReconnects) {
      LogMessage(false, 'E', 256, "%s H[%08X] Соединение с сервером потеряно %d раз [%s]", kErrorMark,
                 H(arch_.SendRemote), renewals_ + 1, r.referens.c_str());
      CloseSendConn();
      throw RunEnded{};
    }
    ++renewals_;
    ReopenSendConn();
    return Copied::Again;
  }
  if (rc != 0 && detail == kSendAccessDenied) {
    UndoTraffic();
    CloseSendConn();
    throw RunEnded{};
  }
  if (rc != 0) {
    FileIntoErrors(r);
    UndoTraffic();
    return Copied::Next;
  }
  // The copy succeeded, so the message still goes to Sent, but its traffic is not counted. For
  // kSendCheckError the sign becomes 1, which the zero test in FileIntoSent leaves alone.
  if (detail != 0) {
    UndoTraffic();
    if (detail == kSendCheckError) {
      r.sign = 1;
      store_.SetSign(r.id, 1);
    }
  }
  return Copied::Sent;
}

void TExchangeEngine::SendRun::ReopenSendConn() {
  CloseSendConn();
  // A null handle after a failed open makes OpenConnections try afresh in the next run.
  if (arch_.OpenRemote(arch_.SendRemote, host_, 1, nullptr) != 0) {
    arch_.SendRemote = nullptr;
    throw RunEnded{};
  }
}

void TExchangeEngine::SendRun::CloseSendConn() {
  if (arch_.SendRemote && arch_.qcClose) arch_.qcClose(arch_.SendRemote);
  arch_.SendRemote = nullptr;
}

void TExchangeEngine::SendRun::CloseBoard() {
  if (board_ && arch_.qcClose) arch_.qcClose(board_);
  board_ = nullptr;
}

// Moves the record at the current index from Prepared into a folder, in the
// database and on disk through the store and in the model here.
void TExchangeEngine::SendRun::FileInto(TVectorTreeStruct* folder, TRecord& r) {
  const int64_t now = e_.Clock.NowSeconds();
  r.datesend = static_cast<int32_t>(now);
  store_.MoveMessage(&r, r.id, folder->id, prepared_, false, now);
  auto& from = prepared_->messages;
  // Only the pointer changes lists, so r still refers to the same record afterwards. The emptied
  // slot is erased next, and both folders are renumbered because positions shifted.
  folder->messages.push_back(std::move(from[index_]));
  from.erase(from.begin() + static_cast<std::ptrdiff_t>(index_));
  tree_.RenumberMessages(prepared_);
  tree_.RenumberMessages(folder);
}

void TExchangeEngine::SendRun::FileIntoErrors(TRecord& r) {
  TVectorTreeStruct* errors = tree_.FindByTreeId(kSendErrorsRole);
  if (!errors) throw std::runtime_error("no Errors folder");
  // The Errors folder is looked up only when needed; if it is missing, the exception reaches
  // Send(), which logs it and ends the run.
  const std::string referens = r.referens;
  FileInto(errors, r);
  LogMessage(false, 'I', 256, "Сообщение помещено в ошибочные [%s]", referens.c_str());
  e_.Ui.SetErrorCaption(WithTimeOfDay("Ошибка отправки", e_.Clock));
}

void TExchangeEngine::SendRun::FileIntoSent(TRecord& r) {
  // Dropping the backup and the flag makes the charge final; from here UndoTraffic does nothing
  // for this message.
  if (Traffic) Traffic->RemoveBackup();
  charge_.active = false;
  const std::string temp = TempPath(r);
  FileInto(sent_, r);
  const std::filesystem::path disk = platform::store_disk_path(temp);
  struct stat st {};
  // lstat examines the entry itself, so a symbolic link is not taken for a regular file and chmod,
  // which follows links, does not touch its target. The temporary copy is then removed.
  if (::lstat(disk.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(disk.c_str(), 0600);
  ::unlink(disk.c_str());
  if (r.sign == 0) store_.SetSign(r.id, 0);
  LogMessage(false, 'I', 1024, "Сообщение %s [%s] %d отправлено", r.referens.c_str(), r.sender.c_str(), count_);
  e_.Ui.WritePane(clBlack, kLogPaneRegular, "Пакет отправлен.");
}

bool TExchangeEngine::Send() {
  if (!State.Ready) return false;
  // Manual runs from the preparation dialog hold Busy here; the command and
  // the schedule hold it already.
  MainState::RunGuard guard = State.TryBeginRun();
  bool result = false;
  // Declared outside the try block so that the last handler can read what the pass had reached. An
  // unexpected exception returns that result, or false if no pass was built; RunEnded returns
  // false.
  std::unique_ptr<SendRun> run;
  try {
    if (!Arch || !Tree || !PReg) throw std::runtime_error("no gateway or model");
    run = std::make_unique<SendRun>(*this);
    result = run->Run();
  } catch (const RunEnded&) {
    result = false;
  } catch (...) {
    LogMessage(true, 'E', 256, "%s #300 frm_main::Send()", kErrorMark);
    result = run && run->Result();
  }
  return result;
}

namespace {

// The three refusals of the two commands, in their order; true when one
// was shown.
bool SendRefused(const MainState& state, IExchangeUi& ui, ISendWindow* window) {
  if (!state.Ready) {
    ui.ShowMessage(kNotReady);
    return true;
  }
  if (window && window->CertificateUnusable()) {
    ui.ShowMessage("Операция недоступна. Сертификат отозван либо просрочен.");
    return true;
  }
  if (PReg && PReg->NewCertsPending) {
    ui.ShowMessage("Необходимо принять новые сертификаты!");
    return true;
  }
  return false;
}

}  // namespace

void TExchangeEngine::SendByHand() {
  if (SendRefused(State, Ui, SendWindow)) return;
  // A command given from the event loop of another run waits for it.
  MainState::RunGuard guard = State.TryBeginRun();
  if (!guard) {
    Ui.ShowMessage(kNotReady);
    return;
  }
  LogMessage(false, 'D', 256, "---Отправка---");
  Ui.EnableMainControls(false);
  Ui.ShowRunPage(kPageSessionLog);
  Ui.SetMessageListOffered(false);
  if (SendWindow) SendWindow->HandRunStarted(true);
  // The message list comes back only on success; after a failure the session log stays in view so
  // that its messages can be read.
  if (Send()) Ui.ShowRunPage(kPageMessageList);
  Ui.EnableMainControls(true);
  LogMessage(false, 'D', 256, "---Отправка завершена---");
  if (SendWindow) SendWindow->HandRunEnded(true);
  Ui.SetProgress(0);
  Ui.SetTransferText("");
  Ui.SetMessageListOffered(true);
}

// Takes no run guard itself, as the sending started from the modal dialog takes it in Send(). The
// list is offered again once the dialog closes, whatever happened in it.
void TExchangeEngine::PrepareByHand() {
  if (SendRefused(State, Ui, SendWindow)) return;
  if (SendWindow) SendWindow->HandRunStarted(false);
  Ui.ShowRunPage(kPageSessionLog);
  Ui.SetMessageListOffered(false);
  if (SendWindow) SendWindow->ShowPrepareDialog();
  Ui.SetMessageListOffered(true);
  Ui.ShowRunPage(kPageMessageList);
  if (SendWindow) SendWindow->HandRunEnded(false);
}
