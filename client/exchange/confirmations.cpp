/*
 * Writes, sends, receives and stores confirmations that a message arrived. Sending builds a small
 * text body, packs it with the gateway, registers the package in Prepared, copies it to the store
 * server and then moves it to Sent. Receiving opens a confirmation package, reads each member
 * either as signed receipt or as text, and passes the last result to the database step, which
 * checks who may confirm the message before adding a row. The text writer and the text parser
 * share one line format and have to change together. The database step expects its caller to hold
 * the database lock, while the delivery state update takes the lock itself.
 */
#include "exchange/confirmations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "exchange/exchange_engine.h"
#include "exchange/receive_run.h"
#include "exchange/registration.h"
#include "foundation/code_pages.h"
#include "foundation/db_lock.h"
#include "foundation/dn_helpers.h"
#include "foundation/logger.h"
#include "foundation/memory_state.h"
#include "foundation/message_path.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "foundation/store_dirs.h"
#include "foundation/traffic.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

constexpr const char* kErrorMark = "[ERROR]";
constexpr const char* kMainDb = "data\\db_pelmora.qdb";
// Heading of the text body. The parser does not check it: it is skipped like any line without a
// known key.
constexpr std::string_view kBodyHead = "Orbisk 2 : Pelmora5 confirmation";

// An error text of building (steps up to the registration) or of sending.
struct CreateFailed {
  std::string text;
};
struct SendFailed {
  std::string text;
};
// The confirmation ends without a message of its own.
struct SendEnded {};

// Any stat failure counts as absent, not just a missing file.
bool DiskExists(const std::string& path) {
  struct stat st {};
  return ::stat(platform::store_disk_path(path).c_str(), &st) == 0;
}

// Made writable and deleted; a missing file is no failure.
void RemoveWritable(const std::string& path) {
  const std::string disk = platform::store_disk_path(path);
  ::chmod(disk.c_str(), 0644);
  ::unlink(disk.c_str());
}

// Detail codes of a failed Copy for which SendConfirmation opens a new connection and tries once
// more. Any other code ends the attempt at once.
bool ConnectionLost(uint32_t detail) {
  return detail == 2026 || detail == 126 || detail == 133 || detail == 134 || detail == 123;
}

// "yyyy.mm.dd" and "hh:nn:ss" of a time in local time.
std::pair<std::string, std::string> LocalDateTime(int64_t t) {
  std::tm tm{};
  // Both strings are empty when the time cannot be converted. The body then still has its "Time :
  // " line, which is all the parser asks of it.
  if (!platform::local_time(t, tm)) return {};
  char date[32] = {}, time[32] = {};
  // tm_year counts from 1900 and tm_mon from 0, so 124, 2 and 5 print as "2024.03.05".
  std::snprintf(date, sizeof date, "%04d.%02d.%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return {date, time};
}

std::string_view Trimmed(std::string_view line) {
  // Drops a single carriage return, so bodies with CRLF line ends parse like those with plain line
  // feeds.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The reference of a store receipt: the content's first 32 characters, up
// to its first line break.
std::string ReceiptReferens(std::string_view content) {
  // Content "ABC\r\nDELETE" gives "ABC"; content without a line break within the limit is cut at
  // the limit.
  std::string_view head = content.substr(0, std::min<size_t>(content.size(), kConfirmationReferensMax));
  if (const size_t cut = head.find_first_of("\r\n"); cut != head.npos) head = head.substr(0, cut);
  return std::string(head);
}

}  // namespace

// The keys, including the blanks around the colon, must match those in ParseConfirmationText
// exactly. The last line has no line feed, which the parser accepts.
std::string ConfirmationBody(std::string_view party, std::string_view date, std::string_view time,
                             std::string_view referens, uint32_t timestamp) {
  std::string body(kBodyHead);
  body += "\nFor : ";
  body += party;
  body += "\nTime : ";
  body += date;
  body += ' ';
  body += time;
  body += "\nRef : ";
  body += referens;
  body += "\nTimestamp : ";
  body += std::to_string(timestamp);
  return body;
}

// Needs all four keys, in any order, and returns nothing if one is missing or a value breaks its
// limits. The time only has to be present; its text is not kept.
std::optional<TTextConfirmation> ParseConfirmationText(std::string_view body) {
  std::optional<std::string_view> party, time, referens, stamp;
  size_t lines = 0;
  // At most 64 lines are read, so a key further down counts as missing.
  while (!body.empty() && lines++ < 64) {
    const size_t end = body.find('\n');
    const std::string_view line = Trimmed(body.substr(0, end));
    // On the last line find gives npos: the line takes the whole rest and the empty body ends the
    // loop.
    body = end == body.npos ? std::string_view() : body.substr(end + 1);
    const auto take = [&](std::string_view key, std::optional<std::string_view>& slot) {
      // A filled slot refuses a second value, so the first of two equal keys wins.
      if (line.substr(0, key.size()) != key || slot) return false;
      slot = line.substr(key.size());
      return true;
    };
    // Used for its short circuit only: the first key that takes the line stops the chain, and a
    // line no key takes is ignored.
    take("For : ", party) || take("Time : ", time) || take("Ref : ", referens) || take("Timestamp : ", stamp);
  }
  if (!party || !time || !referens || !stamp) return std::nullopt;
  TTextConfirmation out;
  const char* first = stamp->data();
  const char* last = first + stamp->size();
  const auto [end, ec] = std::from_chars(first, last, out.timestamp);
  // The number must fill the rest of its line: "1700 " is refused because parsing stops before the
  // blank, and a value too large for the field sets ec.
  if (ec != std::errc() || end == first || end != last) return std::nullopt;
  out.referens = std::string(*referens);
  out.party = std::string(*party);
  // One closing semicolon is dropped before the length check, so "C=RU;O=Test;" is returned as
  // "C=RU;O=Test".
  if (!out.party.empty() && out.party.back() == ';') out.party.pop_back();
  if (out.referens.empty() || out.referens.size() > kConfirmationReferensMax) return std::nullopt;
  if (out.party.empty() || out.party.size() > kConfirmationPartyMax) return std::nullopt;
  return out;
}

// Returns a marker, not a time: 2 and 1 are stored in place of a date, while 0 tells SaveConfToDB
// to use the package's creation time. DELETE is tested first, so content with both words gives 2.
int32_t ReceiptConfirmationDate(std::string_view content) {
  if (content.find("DELETE") != content.npos) return 2;
  if (content.find("ERROR") != content.npos) return 1;
  return 0;
}

// Tries temp.cms, then temp0.cms, temp1.cms and so on; with the first two present the result is
// temp1.cms. The counter keeps the search finite.
std::string ConfirmationPackagePath(const std::string& temp_folder,
                                    const std::function<bool(const std::string&)>& exists) {
  std::string path = temp_folder + "temp.cms";
  for (unsigned n = 0; exists(path) && n < 100000; ++n) path = temp_folder + "temp" + std::to_string(n) + ".cms";
  return path;
}

// The message must have been sent under our own name, and the confirming party must be one of its
// recipients or the store server. Names are compared after OrderDN on both sides.
bool ConfirmationPartyAllowed(std::string_view party, std::string_view send_from, std::string_view own_name,
                              const std::vector<std::string>& recipients, std::string_view server_name) {
  const std::string own = OrderDN(own_name);
  const std::string who = OrderDN(party);
  // Without the empty tests, two empty names would compare equal and pass.
  if (own.empty() || who.empty() || OrderDN(send_from) != own) return false;
  for (const std::string& r : recipients)
    if (OrderDN(r) == who) return true;
  // An empty server name switches this alternative off; StoreConfirmation relies on that for its
  // first try.
  return !server_name.empty() && OrderDN(server_name) == who;
}

// ---- Sending ----

void TExchangeEngine::SendConfirmation(TRecord& record, QcHandle& remote, QcHandle& local) {
  // Runs in two stages. A CreateFailed before registration is shown, logged and turned into
  // SendEnded, which skips the sending stage. A SendFailed afterwards is only logged. In both
  // cases the pointer in sent decides at the end whether a record goes to the Prepared list. The
  // caller's remote handle is replaced if the connection has to be reopened.
  TCArch* arch = Arch.get();
  const std::string temp = TempFolder(Files);
  const std::string body_path = Files.WorkDir() + std::string(kConfirmationBodyFile);
  std::string package;
  std::unique_ptr<TRecord> sent;  // C, once registered
  TVectorTreeStruct* prepared = nullptr;
  std::string temp_copy;
  try {
    try {
      if (!arch || !Tree) throw std::runtime_error("no gateway");
      package = ConfirmationPackagePath(temp, DiskExists);
      Ui.WritePane(clBlack, kLogPaneRegular, "Создание подтверждения");
      LogMessage(false, 'I', 256, "Создание подтверждения");
      Ui.Pump();
      LogMemoryState(Files.WorkDir().c_str());

      const std::string subject(kConfirmationSubject);
      if (const int r = arch->Create(package, subject, 2, static_cast<int>(subject.size())); r != 0)
        throw CreateFailed{"Ошибка создания сообщения : " + std::to_string(r)};
      arch->SetStore(GatewayConfig.SSAdress, GatewayConfig.SSPort, GatewayConfig.SSTime);
      arch->RegCallbacker(this, &TExchangeEngine::MyProgress);
      Ui.WritePane(clBlack, kLogPaneRegular, "Инициализация криптомодуля");
      Ui.Pump();
      arch->InitCrypt(GatewayConfig.LastClientCont, GatewayConfig.LastClientDN);
      LogMessage(false, 'I', 256, "Инициализация криптомодуля : ok");

      LogMessage(false, 'I', 256, "Получатели :");
      LogMessage(false, 'I', 256, "\t1.%s", record.sender.c_str());
      std::vector<std::string> recipients{record.sender};
      std::string error_text;
      // Nothing is registered yet, so ending here leaves no record in Prepared. The error text is
      // shown here because SendEnded carries none.
      if (arch->SetRecipients(recipients, error_text) != 0) {
        Ui.WritePane(clRed, kLogPaneBold, error_text);
        arch->Close();
        throw SendEnded{};
      }

      // One clock reading feeds both the readable time and the timestamp, so the two lines of the
      // body cannot disagree.
      const int64_t now = Clock.NowSeconds();
      const auto [date, time] = LocalDateTime(now);
      const std::string body =
          ConfirmationBody(GatewayConfig.LastClientDN, date, time, record.referens, static_cast<uint32_t>(now));
      {
        // The enclosing block closes the stream, and so flushes the body to disk, before
        // AttachFiles is given its path.
        std::ofstream out(platform::store_disk_path(body_path), std::ios::binary | std::ios::trunc);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
      }

      arch->AttachFiles({body_path});
      Ui.WritePane(clBlack, kLogPaneRegular, "Сжатие пакета");
      Ui.Pump();
      char referens[256] = {};
      arch->GetReferens(referens);
      // Keeps the text terminated for the pane and the log even if the buffer was filled to its
      // end.
      referens[sizeof referens - 1] = '\0';
      Ui.WritePane(clBlack, kLogPaneRegular, std::string("Референс :") + referens);
      LogMessage(false, 'I', 256, "Референс : %s", referens);
      Ui.Pump();
      arch->Close();
      LogMessage(false, 'I', 256, "Подтверждение готово к отправке");

      prepared = Tree->FindByTreeId(kTreePrepared);
      const std::vector<std::string> sources{record.sender};
      // Without a Prepared folder sent stays null, and the next line reports that as a failed
      // creation.
      if (prepared) sent = SaveFileToDB(package, prepared, 1, &sources, true, 0, nullptr);
      if (!sent) throw CreateFailed{"Ошибка создания подтверждения"};
    } catch (const CreateFailed& failed) {
      Ui.WritePane(clRed, kLogPaneBold, failed.text);
      LogMessage(true, 'E', 512, "Ошибка создания сообщения : %s", failed.text.c_str());
      // Thrown from a handler, this passes the sibling handlers and reaches the outer one, so the
      // sending stage is not entered.
      throw SendEnded{};
    }

    try {
      TVectorTreeStruct* sent_node = Tree->FindByTreeId(kTreeSent);
      if (!sent_node) throw SendFailed{"Ошибка отправки подтверждения"};
      Ui.WritePane(clBlack, kLogPaneRegular, "Отправляется подтверждение :" + sent->fileName);
      std::string user;
      DNToOrgAddress(GatewayConfig.LastClientDN, user);
      // The name is appended to the temp folder, so a path separator in it would make the copy
      // land elsewhere.
      if (!platform::is_single_component(sent->fileName)) throw SendFailed{"Недопустимое имя подтверждения"};
      temp_copy = temp + sent->fileName;
      // A failed copy is logged, not thrown; the line written below records whether the file is
      // there.
      CopyStoredPackage(*sent, temp_copy);
      // The temp folder ends in a separator, since names are appended to it directly. It is cut
      // here because the log format adds its own.
      const std::string folder = temp.substr(0, temp.size() - 1);
      LogMessage(false, 'I', 1024, DiskExists(temp_copy) ? "Found [%s\\%s]" : "Not found [%s\\%s]", folder.c_str(),
                 sent->fileName.c_str());

      uint32_t detail = 0;
      int r = arch->Copy(remote, local, sent->fileName, detail, true);
      if (r != 0 && ConnectionLost(detail)) {
        if (remote) arch->qcClose(remote);
        // Cleared so that the caller is not left with a closed handle if the reopening fails.
        remote = nullptr;
        if (arch->OpenRemote(remote, user, 1, nullptr) != 0) throw SendEnded{};
        // Copied once more on the new connection; a second failure leaves
        // it in Prepared for the send run.
        r = arch->Copy(remote, local, sent->fileName, detail, true);
        if (r != 0 && ConnectionLost(detail)) throw SendEnded{};
      }
      if (r != 0)
        throw SendFailed{"Ошибка отправки подтверждения " + std::to_string(r) + ":" + std::to_string(detail)};

      // The same time goes into the record, the database move and the choice of the traffic month.
      const int64_t send_time = Clock.NowSeconds();
      sent->datesend = static_cast<int32_t>(send_time);
      Messages().MoveMessage(sent.get(), sent->id, sent_node->id, prepared, false, send_time);
      // Copied now because the record is moved away or freed just below, while the traffic entry
      // still needs both values.
      const double size = sent->size;
      const std::vector<std::string> to = sent->recipients;
      // Either branch leaves sent null. That keeps the end of the method from adding an already
      // sent confirmation to Prepared, even if a later step throws.
      if (PReg && PReg->ShowC) {
        sent_node->messages.push_back(std::move(sent));
        Tree->RenumberMessages(sent_node);
      } else {
        sent.reset();
      }

      // With no journal object the nonzero 300 stands for a failed write, so the same warning
      // applies.
      const int journal = ::Traffic ? ::Traffic->Write(TrafficOutText(to, size, "CONFIRMATION")) : 300;
      if (journal != 0 && PReg && PReg->TrafOut) Ui.WritePane(clRed, kLogPaneBold, "Ошибка записи трафика");
      if (PReg) {
        PReg->TrafCountOut += size;
        std::tm tm{};
        // The month's entry is set to the running total, not increased: a total of 1000 and a
        // package of 200 store 1200.
        if (platform::local_time(send_time, tm)) PReg->MonthTrafficUsed[static_cast<size_t>(tm.tm_mon)] = PReg->TrafCountOut;
        PReg->SaveSettings();
      }
      if (::Traffic) ::Traffic->ShowMonthTraffic();

      // This is the confirmed message's record, not the confirmation's own. A failed send does not
      // get here, so its state stays as it was.
      SetDeliveryState(record.id, 0);
      LogMessage(false, 'I', 256, "Подтверждение [%s] отправлено", record.referens.c_str());
      Ui.WritePane(clGreen, kLogPaneBold, "Подтверждение на сообщение успешно отправлено");
      RemoveWritable(temp_copy);
      RemoveWritable(package);
    } catch (const SendFailed& failed) {
      LogMessage(true, 'E', 512, "Ошибка отпраки подтверждения (%s)", failed.text.c_str());
    }
  } catch (const SendEnded&) {
  } catch (...) {
    LogMessage(true, 'E', 256, "%s #300 frm_main::SendConfirmation()", kErrorMark);
  }
  // Not sent: the confirmation waits in Prepared for the send run.
  if (sent && prepared) {
    // Still set only if the confirmation was registered but not moved to Sent.
    prepared->messages.push_back(std::move(sent));
    Tree->RenumberMessages(prepared);
  }
  Ui.SetProgress(0);
  Ui.SetTransferText("");
}

void TExchangeEngine::CopyStoredPackage(const TRecord& record, const std::string& destination) {
  const std::string name = MessagePackageName(record.messageDir, record.referens, record.id);
  // Returns without a log entry; the caller can tell only by the missing destination file.
  if (record.messageDir.empty() || !platform::is_single_component(name)) return;
  if (const unsigned error =
          CopyStoredFile(ToWidePath(record.messageDir + name), ToWidePath(destination), true))
    LogMessage(true, 'E', 1024, "ERROR frm_main::GetMessageFromDB(%s) CopyFile[%u]",
               (record.messageDir + name).c_str(), error);
}

// Database errors are logged and not passed on, so a caller cannot see that the state was not
// written.
void TExchangeEngine::SetDeliveryState(uint32_t id, uint32_t state) {
  if (!Sqlite) return;
  DbLockGuard guard(DbLock);
  Tsqlite& db = *Sqlite;
  try {
    db.Open(kMainDb);
    if (db.Db) db.Exec("update msgs_tbl set sign=? where id=?", {state, id});
  } catch (...) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::SetSign()", kErrorMark);
  }
  // Outside the try block, so it runs after an exception too, and while the guard still holds the
  // lock.
  db.Close();
}

// ---- Receiving ----

namespace {

// What one member of a received confirmation says, and who stands for it.
struct TReceived {
  std::string referens;
  std::string party;
  // Seconds since 1970, or the markers 1 and 2 from ReceiptConfirmationDate.
  int32_t date = 0;
  // True only if a signature was verified for the party named above; StoreConfirmation refuses a
  // match without it.
  bool authentic = false;
};

// Reads a member file by its real size, at most the member maximum.
std::optional<std::string> ReadMember(const std::string& path) {
  std::ifstream in(platform::store_disk_path(path), std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than allowed is requested, which tells a file of exactly the maximum, accepted,
  // from a longer one, refused. A short read is normal here, so gcount decides and not the stream
  // state.
  std::string bytes(kConfirmationMemberMax + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const auto n = static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0));
  if (n > kConfirmationMemberMax) return std::nullopt;
  bytes.resize(n);
  return bytes;
}

// The database part, under the lock: the row of the confirmed message,
// the checks of who may confirm it, the conf_tbl row and the Sent list.
void StoreConfirmation(TExchangeEngine& e, const TReceived& got, int64_t processed) {
  if (!e.Sqlite) return;
  Tsqlite& db = *e.Sqlite;
  // Closes the database on every way out, including the early returns and exceptions below. It is
  // declared before Open, so a throwing Open is covered as well.
  struct CloseOnExit {
    Tsqlite& db;
    ~CloseOnExit() { db.Close(); }
  } close_on_exit{db};
  db.Open(kMainDb);
  if (!db.Db) throw std::runtime_error("database");
  int64_t id = 0;
  std::string send_from;
  sqlite3_stmt* stmt = nullptr;
  // Only the first row is read, so if several messages share a reference the lowest id gets the
  // confirmation.
  db.Prepare(stmt, "select id, send_from from msgs_tbl where referens=? order by id", {got.referens});
  if (stmt && db.Step(stmt) == SQLITE_ROW) {
    id = static_cast<int64_t>(db.sqlite3_column_double(stmt, 0));
    send_from = Utf8ToCodePage(db.ColumnText(stmt, 1), kCodePageClient);
  }
  db.Finalize(stmt);
  if (id > 0) {
    std::vector<std::string> recipients;
    db.Prepare(stmt, "select rcpname from rcp_tbl where parentid=?", {id});
    while (stmt && db.Step(stmt) == SQLITE_ROW) recipients.push_back(db.ColumnText(stmt, 0));
    db.Finalize(stmt);
    const std::string own = e.GatewayConfig.LastClientDN;
    // The first try leaves out the server name, because finding it may need a connection. It is
    // asked for only when the signature holds, the message is our own and the party is not a
    // recipient.
    bool allowed = got.authentic && ConfirmationPartyAllowed(got.party, send_from, own, recipients, {});
    if (got.authentic && !allowed && OrderDN(send_from) == OrderDN(own))
      allowed = ConfirmationPartyAllowed(got.party, send_from, own, recipients, e.StoreServerName());
    if (!allowed) {
      LogMessage(true, 'E', 512, "%s Подтверждение не принято [%s][%s]", kErrorMark, got.referens.c_str(),
                 got.party.c_str());
      return;
    }
    // Stored in OrderDN's form, so the repeat check below compares like with like.
    const std::string party = Cp1251ToUtf8(OrderDN(got.party));
    // A confirmation delivered again (the sender's retry, or the store's)
    // is stored once.
    bool stored_before = false;
    // Message, party and date together identify a repeat. The same party with another date, such
    // as a marker after a time, gets a second row.
    db.Prepare(stmt, "select id from conf_tbl where parentid=? and confname=? and confdate=?",
               {id, party, std::to_string(got.date)});
    stored_before = stmt && db.Step(stmt) == SQLITE_ROW;
    db.Finalize(stmt);
    if (stored_before) {
      LogMessage(false, 'I', 256, "Подтверждение [%s][%s] уже принято, повтор пропущен", got.referens.c_str(),
                 got.party.c_str());
      return;
    }
    db.Exec("insert into conf_tbl (parentid, confname, confdate, recvdate) values (?,?,?,?)",
            {id, party, got.date, processed});
    // Brings the list in memory in line with the new row; a missing tree or Sent folder leaves
    // just the database updated.
    if (TVectorTreeStruct* sent = e.Tree ? e.Tree->FindByTreeId(kTreeSent) : nullptr)
      for (const auto& r : sent->messages)
        if (r && r->referens == got.referens) r->confirmations.push_back(got.date);
    LogMessage(false, 'I', 256, "Принято подтверждение [%s]", got.referens.c_str());
    return;
  }
  LogMessage(false, 'I', 256, "Принято подтверждение [%s]: сообщение с таким референсом не найдено, не сохранено",
             got.referens.c_str());
}

}  // namespace

std::string TExchangeEngine::StoreServerName() {
  // A found name is kept for later calls. After a failure or an empty banner the name is still
  // empty, so the next call asks again.
  if (!server_name_.empty() || !Arch) return server_name_;
  std::string user;
  DNToOrgAddress(GatewayConfig.LastClientDN, user);
  QcHandle probe = nullptr;
  // Zero filled and one byte longer than the banner size, so the text ends even when the banner
  // fills it.
  std::vector<char> banner(QC_BANNER_SIZE + 1, '\0');
  if (Arch->OpenRemote(probe, user, 1, banner.data()) == 0) server_name_ = banner.data();
  // The handle is tested by itself, so one set by a failed opening is closed too.
  if (probe) Arch->qcClose(probe);
  return server_name_;
}

// Errors end in the log and do not reach the caller. The lock flag and the list of extracted files
// live outside the try block so that the cleanup at the end works after an exception.
void TExchangeEngine::SaveConfToDB(const std::string& package) {
  TCArch* arch = Arch.get();
  bool locked = false;
  std::vector<std::string> extracted;
  try {
    if (!arch) throw std::runtime_error("no gateway");
    uint32_t flags = 0;
    // Thrown as an int so that its own handler can log the code; other exceptions are logged as
    // #300.
    if (const int r = arch->Open(package, flags); r != 0) throw r;
    arch->SetStore(GatewayConfig.SSAdress, GatewayConfig.SSPort, GatewayConfig.SSTime);
    arch->InitCrypt(GatewayConfig.LastClientCont, GatewayConfig.LastClientDN);
    LogMessage(false, 'I', 256, "Тип сообщения [%u]", flags);
    const int64_t processed = Clock.NowSeconds();

    // A text confirmation stands for its package's sender, and only when
    // that sender's own signature checked out.
    std::string sender;
    bool sender_signed = false;
    // Bit 0x20 marks a package of signed receipts, which are verified one by one further down:
    // 0x23 has it, 0x03 does not. Only text confirmations need the sender looked up here.
    if (!(flags & 0x20)) {
      std::vector<std::string> recipients;
      std::string diagnostic;
      const CArchSignerInfo* signers = nullptr;
      uint32_t count = 0;
      if (arch->GetEnvelopInfo(sender, recipients) == 0 && arch->GetSignInfo(signers, count, diagnostic) == 0 &&
          signers)
        for (uint32_t i = 0; i < count; ++i)
          if (signers[i].valid == 1 && signers[i].name && !OrderDN(sender).empty() &&
              OrderDN(signers[i].name) == OrderDN(sender))
            sender_signed = true;
    }

    const CArchFileEntry* list = nullptr;
    uint32_t count = 0;
    std::optional<TReceived> last;
    if (arch->ListArchFile(list, count) != 0 || !list) {
      LogMessage(true, 'E', 256, "Ошибка приема подтверждения");
    } else {
      const std::string temp = TempFolder(Files);
      // Every usable member is read, but each overwrites the previous result, so one confirmation
      // per package is stored, the last.
      for (uint32_t i = 0; i < count; ++i) {
        const CArchFileEntry& entry = list[i];
        const std::string name = entry.name ? entry.name : "";
        if (entry.is_file != 1 || !platform::is_single_component(name)) continue;
        const std::string member = temp + name;
        // Clears a leftover of the same name, so that what is read below comes from this package.
        RemoveWritable(member);
        if (arch->ExtrListFile(entry, temp) != 0) {
          Ui.WritePane(clRed, kLogPaneBold, "Ошибка, невозможно извлечь вложение");
          continue;
        }
        // Noted before the file is read, so the cleanup also removes a member that turns out too
        // large or malformed.
        extracted.push_back(member);
        const std::optional<std::string> bytes = ReadMember(member);
        if (!bytes) throw std::runtime_error("member");
        TReceived got;
        if (flags & 0x20) {
          LogMessage(false, 'I', 256, "Обработка TYPE_ARCH_IS_CONFIRMED");
          void* handle = nullptr;
          CmsSignInfo* info = nullptr;
          if (arch->CMSSignedInfo(&handle, reinterpret_cast<const uint8_t*>(bytes->data()),
                                  static_cast<int32_t>(bytes->size()), &info) != 0 ||
              !info) {
            if (handle) arch->FreeCMSSignedInfo(handle);
            throw std::runtime_error("receipt");
          }
          // Copied out because the structure is freed before the content is last used; the party
          // is a copy for the same reason.
          const std::string content = info->content && info->content_length > 0
                                          ? std::string(reinterpret_cast<const char*>(info->content),
                                                        static_cast<size_t>(info->content_length))
                                          : std::string();
          LogMessage(false, 'I', 512, "Подтверждение для %s", content.c_str());
          if (info->signers && info->signer_count > 0 && info->signers[0] && info->signers[0]->signer_name)
            got.party = info->signers[0]->signer_name;
          got.date = ReceiptConfirmationDate(content);
          got.referens = ReceiptReferens(content);
          arch->FreeCMSSignedInfo(handle);
          LogMessage(false, 'I', 512, "Отправитель %s", got.party.c_str());
          // The receipt counts only when it verifies for its first signer.
          const CmsSignInfo* checked = nullptr;
          // Any nonzero value would do for 7: with no signer name or no check function the receipt
          // counts as not verified.
          const int check = got.party.empty() || !arch->qcCheckConfirm
                                ? 7
                                : arch->qcCheckConfirm(got.party.c_str(),
                                                       reinterpret_cast<const uint8_t*>(bytes->data()),
                                                       static_cast<int32_t>(bytes->size()), &checked);
          got.authentic = check == 0;
          if (check != 0) LogMessage(false, 'E', 256, "%s %d qcCheckConfirm(%s)", kErrorMark, check, got.party.c_str());
          CArchMainInfo main{};
          arch->GetMainInfo(main);
          // Only a receipt without a state word takes the creation time; the markers 1 and 2 stay.
          if (got.date == 0) got.date = static_cast<int32_t>(main.created);
          LogMessage(false, 'I', 256, "Метка времени %u", static_cast<unsigned>(got.date));
        } else {
          const std::optional<TTextConfirmation> text = ParseConfirmationText(*bytes);
          if (!text) throw std::runtime_error("body");
          got.party = text->party;
          got.referens = text->referens;
          got.date = static_cast<int32_t>(text->timestamp);
          // The party in the text is only a claim, so it must equal the sender whose signature was
          // found valid above.
          got.authentic = sender_signed && OrderDN(got.party) == OrderDN(sender);
        }
        last = std::move(got);
      }

      if (last) {
        // Waits for the registration to become ready, pumping the window meanwhile. The timeout
        // throws before the lock is taken, so nothing has to be released.
        const int64_t waited_from = platform::tick_millis();
        while (!State.Ready) {
          if (platform::tick_millis() - waited_from > kRegistrationReadyWaitMs) throw std::runtime_error("ready");
          Ui.Pump();
          if (!State.Ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        LockDB();
        // Set right after locking, so the last line of the method releases exactly a lock that was
        // taken, also when storing throws.
        locked = true;
        StoreConfirmation(*this, *last, processed);
      }
    }
    for (const std::string& member : extracted) RemoveWritable(member);
    // Emptied so that the shared cleanup below finds nothing left to delete after a normal run.
    extracted.clear();
    arch->Close();
  } catch (int code) {
    LogMessage(true, 'E', 256, "%s %u frm_main::SaveConfToDB()", kErrorMark, static_cast<unsigned>(code));
  } catch (...) {
    LogMessage(true, 'E', 256, "%s #300 frm_main::SaveConfToDB()", kErrorMark);
  }
  for (const std::string& member : extracted) RemoveWritable(member);
  // Serves the exception paths, where the package may still be open.
  if (arch && arch->Handle) arch->Close();
  if (locked) UnlockDB();
}
