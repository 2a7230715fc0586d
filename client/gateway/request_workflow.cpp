/*
 * Builds a request package in the temporary folder, has the main window register it, and later
 * copies it to the user's store server under the monthly traffic limit. CreateRequestEx names the
 * package and hands it to CreatePackage, whose record ends up owned by the Prepared list;
 * SendPackage takes that record, moves it to Sent if asked and copies its file. Inside both
 * routines failures travel as thrown values and leave as a null record or an outcome, after a line
 * in the log or pane. The traffic journal and the counters in PReg change together, so a failed
 * send has to put both back.
 */
#include "gateway/request_workflow.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "foundation/memory_state.h"
#include "foundation/settings.h"
#include "foundation/traffic.h"
#include "gateway/gateway_log.h"
#include "gateway/transfer_progress.h"
#include "platform/clock.h"
#include "platform/paths.h"

// The values are matched to the SendTexts fields by position, so a reordered struct needs the same
// change here. The leading true makes SendPackage leave these requests to the automatic run when
// AutoSend is on.
const SendTexts kRequestSendTexts = {true, "REQUEST", "Отправляется запрос :%s",
                                     "Запрос %s невозможно отправить. Исчерпан лимит.", "Запрос отправлен",
                                     "Отправка запроса"};

namespace {

// A failure that ends an operation: a text, or a store code (a number).
struct RaisedText {
  std::string text;
};
// Thrown just for OpenLocal and OpenRemote, both before the traffic journal is touched, which is
// why its handler has nothing to restore.
struct RaisedNumber {
  int code;
};

// The texts name their one value "%s"; it is put in place without a printf
// format that is not a literal.
std::string Format(std::string_view text, const std::string& value) {
  // The first "%s" alone is replaced, and a text without one comes back unchanged. The value is
  // inserted as it is, so a file name containing "%" cannot act as a format.
  const size_t at = text.find("%s");
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, at)) + value + std::string(text.substr(at + 2));
}

// Joined without a separator, so workDir must already end in a backslash. The result has none at
// its end; callers add one before a file name.
std::string TempFolder() { return PReg->workDir + "data\\files\\temp"; }

void RemoveProgramFile(const std::string& path) {
  std::error_code ec;
  // The error_code form keeps a missing or locked file from throwing, so a failed removal does not
  // turn a registered package into a failed creation.
  std::filesystem::remove(platform::store_disk_path(path), ec);
}

// The index is 0 to 11, as the TrafReal and TrafLimit arrays are used here; local time decides
// which month a send belongs to.
int CurrentMonthIndex() {
  std::tm tm{};
  platform::local_time(platform::now_seconds(), tm);
  return tm.tm_mon;  // 0 = January
}

// The traffic counted for a send, so that a failure can take it back.
class TrafficCount {
 public:
  explicit TrafficCount(IRequestWindow& window) : window_(window) {}
  void Add(double size, int month) {
    // Size and month are kept so that TakeBack reverses exactly this addition, even if the month
    // changes during the transfer. With TrafCountOut at 5000 and a size of 1200, both counters
    // become 6200, and TakeBack returns both to 5000.
    size_ = size;
    month_ = month;
    PReg->TrafCountOut += size;
    PReg->TrafReal[month] = PReg->TrafCountOut;
    counted_ = true;
    PReg->SaveSettings();
    window_.ShowMonthTraffic();
  }
  void TakeBack() {
    if (!counted_) return;
    // Cleared first, so a second call subtracts nothing. A TakeBack without an earlier Add, as
    // when the journal write fails, returns at the test above.
    counted_ = false;
    PReg->TrafCountOut -= size_;
    PReg->TrafReal[month_] = PReg->TrafCountOut;
    PReg->SaveSettings();
    window_.ShowMonthTraffic();
  }

 private:
  IRequestWindow& window_;
  double size_ = 0;
  int month_ = 0;
  bool counted_ = false;
};

// Moves the record with this id from one folder's list to the end of
// another's (by id: timers may add to the lists while a connection pumps).
void MoveInList(TVectorTreeStruct* from, TVectorTreeStruct* to, uint32_t id) {
  if (from == nullptr || to == nullptr) return;
  auto it = std::find_if(from->messages.begin(), from->messages.end(),
                         [id](const std::unique_ptr<TRecord>& r) { return r && r->id == id; });
  if (it == from->messages.end()) return;
  // Just the owning pointer changes lists; the TRecord stays at its address, so pointers held by
  // SendPackage and its caller remain valid. The pointer must be moved out before erase, which
  // would otherwise destroy the record.
  std::unique_ptr<TRecord> record = std::move(*it);
  from->messages.erase(it);
  to->messages.push_back(std::move(record));
}

}  // namespace

std::string FreeRequestPackagePath(const std::string& tempFolder, const std::string& stamp) {
  std::string folder = tempFolder;
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  std::string path = folder + "request" + stamp + ".cms";
  // Each pass tests the current path and then builds the next candidate: if "request" + stamp is
  // taken, "_1" is tried, then "_2". The bound ends the search at "_9999". An error while testing
  // counts as "does not exist" and ends the loop.
  std::error_code ec;
  for (int n = 1; std::filesystem::exists(platform::store_disk_path(path), ec) && n < 10000; ++n)
    path = folder + "request" + stamp + "_" + std::to_string(n) + ".cms";
  return path;
}

TRequestWorkflow::TRequestWorkflow(TCArch& arch, IGatewayUi& ui, TVectorTree& tree, IRequestWindow& window)
    : arch_(arch), ui_(ui), tree_(tree), window_(window) {}

void TRequestWorkflow::Pane(bool error, const std::string& text) {
  ui_.WritePane(error ? clRed : clBlack, error ? kLogPaneBold : kLogPaneRegular, text);
}

TRecord* TRequestWorkflow::CreateRequestEx(const std::string& subject, const std::string& recipient,
                                           const std::vector<std::string>& files) {
  std::tm tm{};
  platform::local_time(platform::now_seconds(), tm);
  char stamp[32];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions; zero padding makes the stamp
  // 14 digits long and lets names sort by time.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  Pane(false, "Создание запроса");
  LogMemoryState(PReg->workDir.c_str());
  std::error_code ec;
  std::filesystem::create_directories(platform::store_disk_path(TempFolder()), ec);
  bool refused = false;
  TRecord* record = CreatePackage(FreeRequestPackagePath(TempFolder(), stamp), subject, {recipient}, files,
                                  "CreateRequestEx()", &refused);
  if (!refused) ClearTransfer();  // a refused recipient ends the command before
  return record;
}

void TRequestWorkflow::ClearTransfer() {
  ui_.SetProgress(0);
  ui_.SetTransferText("");
}

TRecord* TRequestWorkflow::CreatePackage(const std::string& package, const std::string& subject,
                                         const std::vector<std::string>& recipients,
                                         const std::vector<std::string>& files, const char* logPrefix, bool* refused) {
  // Reset at the start so that a failure further down is not mistaken for a refusal; a caller's
  // old value does not survive.
  if (refused) *refused = false;
  try {
    if (int r = arch_.Create(package, subject, 1, static_cast<int>(subject.size())); r != 0)
      throw RaisedText{"Ошибка создания сообщения : " + std::to_string(r)};
    arch_.SetStore(PReg->SSAdress, PReg->SSPort, PReg->SSTime);
    // The interface object is handed over as the callback's context, so it must outlive the
    // transfers that report progress through MyProgress.
    arch_.RegCallbacker(&ui_, MyProgress);
    Pane(false, "Инициализация криптомодуля");
    arch_.InitCrypt(PReg->LastClientCont, PReg->LastClientDN);
    Pane(false, "Формирование запроса");
    std::vector<std::string> names = recipients;
    std::string message;
    // A refusal is reported with the text SetRecipients filled in, without the log line that
    // thrown failures get. It returns directly instead of throwing, so the caller can tell it from
    // them by the flag.
    if (arch_.SetRecipients(names, message) != 0) {
      Pane(true, message);
      arch_.Close();
      if (refused) *refused = true;
      return nullptr;
    }
    arch_.AttachFiles(files);
    char referens[256] = {};
    arch_.GetReferens(referens);
    // The package is registered after a successful Close, so SaveFileToDB does not read a file
    // that is still being written.
    if (int r = arch_.Close(); r != 0) throw RaisedText{"Ошибка создания сообщения : " + std::to_string(r)};
    Pane(false, "Запрос готов к отправке");

    TVectorTreeStruct* prepared = tree_.FindByTreeId(kTreePrepared);
    std::unique_ptr<TRecord> record = window_.SaveFileToDB(package, prepared, 1, files, true);
    TRecord* result = nullptr;
    if (record != nullptr && prepared != nullptr) {
      // The raw pointer is taken before the move, since record is null afterwards. The Prepared
      // list owns the object from then on, and the caller must not delete it.
      result = record.get();
      prepared->messages.push_back(std::move(record));
    }
    // Runs whether or not a record came back. Sending does not need this file, because SendPackage
    // fetches the stored package again.
    RemoveProgramFile(package);
    return result;
  } catch (const RaisedText& raised) {
    if (logPrefix) GwLog(false, 'E', 512, "%s %s", logPrefix, raised.text.c_str());
    Pane(true, raised.text);
  } catch (...) {
    if (logPrefix) GwLog(false, 'E', 256, "%s Неопознанная ошибка", logPrefix);
    Pane(true, "Неопознанная ошибка");
  }
  return nullptr;
}

int TRequestWorkflow::SendRequestEx(TRecord* record, const std::string& serverUser, bool move) {
  return SendPackage(record, serverUser, move, kRequestSendTexts) == SendOutcome::kFailed ? 0 : 1;
}

SendOutcome TRequestWorkflow::SendPackage(TRecord* record, const std::string& serverUser, bool move,
                                          const SendTexts& texts) {
  // The automatic send run takes it from Prepared.
  if (texts.leaveToAutoSend && PReg->AutoSend) return SendOutcome::kLeftForAutoSend;
  if (record == nullptr) return SendOutcome::kFailed;  // its creation already failed and said so
  QcHandle local = nullptr, remote = nullptr;
  const std::string journal = PReg->workDir + "data\\traffic";
  TTraffic traffic(journal);
  TrafficCount count(window_);
  bool journalWritten = false;
  // Setting both handles to null makes a repeated call harmless and lets it run after OpenLocal or
  // OpenRemote has failed.
  auto closeAll = [&] {
    if (remote) arch_.qcClose(remote);
    if (local) arch_.qcClose(local);
    remote = local = nullptr;
  };
  try {
    TVectorTreeStruct* sent = tree_.FindByTreeId(kTreeSent);
    TVectorTreeStruct* prepared = tree_.FindByTreeId(kTreePrepared);
    if (int r = arch_.OpenLocal(local, TempFolder()); r != 0) throw RaisedNumber{r};
    char banner[QC_BANNER_SIZE] = {};
    if (int r = arch_.OpenRemote(remote, serverUser, 1, banner); r != 0) throw RaisedNumber{r};

    // Read once, so the limit test, the count and a possible take-back all use the same month.
    const int month = CurrentMonthIndex();
    // The limit is in units of 1048576 bytes, the counters and the record size in bytes. Reaching
    // it is already too much: 1000000 used plus a size of 48576 gives 1.0, which a limit of 1.0
    // refuses. The return below comes before the journal, counters and folders are touched, so the
    // message stays in Prepared.
    if (PReg->TrafOut && (PReg->TrafReal[month] + record->size) / 1048576.0 >= PReg->TrafLimit[month]) {
      GwLog(false, 'I', 512,
            "Отправляемое сообщение превышает лимит трафика : Использовано [%.2fмб], Всего доступно [%.2fмб], "
            "Размер сообщения [%.2fмБ]",
            PReg->TrafReal[month] / 1048576.0, PReg->TrafLimit[month], record->size / 1048576.0);
      window_.MessageBox(Format(texts.limitBox, record->fileName), "Отправка", kLimitBoxFlags);
      closeAll();
      return SendOutcome::kLimitReached;
    }

    // The copy must exist before Write, because the handlers restore the journal from it;
    // journalWritten tells them that this point was passed.
    traffic.Backup();
    journalWritten = true;
    // A journal that cannot be written stops the send just when TrafOut enforces the limit;
    // without it the send goes on.
    const int written = traffic.Write(TrafficOutText(record->recipients, record->size, texts.journalName));
    if (written != 0 && PReg->TrafOut) {
      Pane(true, "Ошибка записи трафика");
      throw RaisedText{"Ошибка записи трафика " + std::to_string(written)};
    }
    count.Add(record->size, month);

    const int64_t now = platform::now_seconds();
    record->datesend = static_cast<int32_t>(now);
    // This move is not undone when a later step fails: the handlers put back the traffic alone,
    // and the message stays in Sent.
    if (move) window_.MoveMessage(record, prepared, sent, now);
    // The file goes into the folder that the local handle was opened on, under the name that Copy
    // is given, so Copy can find it there.
    window_.GetMessageFromDB(*record, TempFolder() + "\\" + record->fileName);
    if (move) MoveInList(prepared, sent, record->id);

    Pane(false, Format(texts.sendingLine, record->fileName));
    uint32_t detail = 0;
    // Two results come back: the return value says whether the copy itself worked, and detail
    // carries what the server answered. A nonzero return ends the send as failed; a nonzero detail
    // does not.
    const int copied = arch_.Copy(remote, local, record->fileName, detail, true);
    if (copied != 0) throw RaisedText{"Ошибка отправки сообщения " + std::to_string(copied)};
    if (detail != 0) {
      // The server took the package with an error: it counts as not sent.
      traffic.Restore();
      count.TakeBack();
    }
    // Detail 101 alone sets the sign to 1; 0 and other details set 0. The outcome is kSent in each
    // case, so callers learn of a delivery error from the sign, not from the return value.
    window_.SetSign(record->id, detail == kDeliveredWithError ? 1 : 0);
    if (texts.sentLine) GwLog(false, 'I', 256, "%s", texts.sentLine);
    closeAll();
    traffic.RemoveBackup();
    return SendOutcome::kSent;
  } catch (const RaisedNumber& raised) {
    if (texts.failurePrefix) {
      GwLog(false, 'I', 256, "%s : %d", texts.failurePrefix, raised.code);
      Pane(true, std::string(texts.failurePrefix) + " :" + std::to_string(raised.code));
    }
  } catch (const RaisedText& raised) {
    // False when the failure came before Backup; restoring then would have no copy from this send
    // to work with.
    if (journalWritten) {
      traffic.Restore();
      count.TakeBack();
    }
    if (texts.failurePrefix) {
      GwLog(false, 'I', 512, "%s : %s", texts.failurePrefix, raised.text.c_str());
      Pane(true, std::string(texts.failurePrefix) + " :" + raised.text);
    }
  } catch (...) {
    if (journalWritten) {
      traffic.Restore();
      count.TakeBack();
    }
    // Logged even when failurePrefix is null, unlike the two handlers above, so an unknown
    // exception is not lost for silent kinds of package.
    GwLog(false, 'I', 256, "Неопознанная ошибка");
    Pane(true, "Неопознанная ошибка");
  }
  closeAll();
  return SendOutcome::kFailed;
}
