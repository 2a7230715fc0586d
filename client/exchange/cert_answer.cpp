/*
 * Handles the replies to certificate requests and works out the certificate state shown to the
 * user. WorkResp checks where a reply comes from, copies its known attachments to the temporary
 * folder and reads them; a signed answer or a text body then changes the state of the matching
 * request record, and a signed answer may also install a certificate or drop the pending key. It
 * ends with ExpireCert, which reads revocation, remaining time and the request records, lets
 * EvaluateCertState turn them into texts and flags, and passes these to the window and to PReg.
 * The request records kept through PReg link the two halves: 1 is sent, 3 in processing, 2 failed,
 * 0 nothing open.
 */
#include "exchange/cert_answer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>

#include "exchange/cert_answer_reader.h"
#include "foundation/dn_helpers.h"
#include "foundation/logger.h"
#include "gateway/cert_reader.h"
#include "gateway/csp_binding.h"
#include "gateway/gateway_log.h"
#include "gateway/signed_attribute.h"
#include "platform/paths.h"

namespace {

constexpr size_t kAnswerFileMax = 16u << 20;  // a certificate answer is small
constexpr int kFreeNameTries = 10000;
// The warning limit in days is the auto send position times 5 plus 10: position 0 warns from 10
// days, position 2 from 20.
constexpr int kWarningDays = 5;
constexpr int kWarningBase = 10;

// Cuts the text to size - 1 bytes, so the field ends in a zero byte, and clears the rest so that
// nothing of an older value stays. The size must be at least 1; a field of 8 keeps 7 characters.
void CopyField(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Stops at the end of the field even when it has no zero byte.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Request ids name registry keys: letters and digits only, at most 127.
bool UsableTransactionId(const std::string& id) {
  return !id.empty() && id.size() <= 127 &&
         std::all_of(id.begin(), id.end(), [](char c) {
           // Plain ranges instead of isalnum, which depends on the locale and is undefined for
           // negative char values.
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
         });
}

// The leading decimal number of a text; 0 without one.
int LeadingNumber(const std::string& text) {
  long long v = 0;
  size_t i = 0;
  // Ten digits at most, so the sum cannot overflow a long long; the result is then capped. "12
  // text" gives 12, "9999999999" gives 2147483647, and text that starts with a blank gives 0.
  for (; i < text.size() && i < 10 && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
  return i == 0 ? 0 : static_cast<int>(std::min<long long>(v, INT32_MAX));
}

// No value means that the file could not be opened or is over the limit; an empty file gives an
// empty vector.
std::optional<std::vector<uint8_t>> ReadAll(const std::string& programPath) {
  std::ifstream in(platform::store_disk_path(programPath), std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes;
  char buffer[8192];
  // The last block is usually short, which makes read() fail although bytes arrived, hence the
  // look at gcount(). A file of 10000 bytes comes as 8192 and then 1808.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    if (bytes.size() > kAnswerFileMax) return std::nullopt;
  }
  return bytes;
}

// The first free name in the temporary folder: the name itself, then
// "[1]name", "[2]name", ...
std::string FreeTempName(const std::string& name) {
  const std::string folder = PReg->workDir + "data\\files\\temp\\";
  std::error_code ec;
  std::filesystem::create_directories(platform::store_disk_path(folder), ec);
  for (int i = 0; i < kFreeNameTries; ++i) {
    const std::string candidate = folder + (i == 0 ? name : "[" + std::to_string(i) + "]" + name);
    // symlink_status looks at the link itself, so a link whose target is missing still counts as a
    // taken name. After the last try the caller gets an empty string.
    if (!std::filesystem::exists(std::filesystem::symlink_status(platform::store_disk_path(candidate), ec))) return candidate;
  }
  return {};
}

std::optional<std::vector<uint8_t>> FetchAnswerFile(const TRecord& record, const std::string& name,
                                                    ICertAnswerHost& host) {
  const std::string target = FreeTempName(name);
  // The host reports a completed copy with 1; any other result is treated as no answer.
  if (target.empty() || host.FetchAttachment(record.id, target, name) != 1) return std::nullopt;
  return ReadAll(target);
}

// ReqID := the answer's transactionID, then the look-up. False (after the
// user's message) when the id is unusable or names no record.
bool FindAnsweredRecord(const std::vector<uint8_t>& answer, ReqRecord& rec, ICertAnswerHost& host) {
  const std::string id = SignedAttributeText(answer.data(), answer.size(), kOidTransactionId).value_or("");
  LogMessage(false, 'I', 256, "ID запроса [%s]", id.c_str());
  if (UsableTransactionId(id)) {
    CopyField(rec.ReqID, sizeof rec.ReqID, id);
    // A type that is not zero after the look-up is the sign of a hit, so it has to start at zero.
    // On a hit the record carries the stored request, including the serial that the callers use
    // next.
    rec.ReqType = 0;
    PReg->FindRequest(rec);
    if (rec.ReqType != 0) return true;
  }
  host.ShowMessage("Запрос не найден");
  return false;
}

std::string SerialHexOf(const ReqRecord& rec) {
  // The whole 32 byte field goes into the container address; the comparison of serials in
  // InstallAnswer uses CrlSerialToHex on both sides instead.
  return HexText(std::span(reinterpret_cast<const uint8_t*>(rec.ReqSerial), 32));
}

void InstallAnswer(const std::vector<uint8_t>& answer, ReqRecord& rec, const std::string& container,
                   ICertAnswerHost& host) {
  LogMessage(false, 'I', 256, "Принят новый сертификат");
  if (!FindAnsweredRecord(answer, rec, host)) return;
  // Only a request that is sent or in processing takes a certificate. An answer that arrives a
  // second time finds state 0 and changes nothing.
  if (rec.ReqState != 1 && rec.ReqState != 3) {
    LogMessage(false, 'E', 256, "%s Запрос [%s] не ожидает сертификата", kErrorWord, rec.ReqID);
    return;
  }
  const std::string wanted = CrlSerialToHex(std::span(reinterpret_cast<const uint8_t*>(rec.ReqSerial), 32));
  for (const std::vector<uint8_t>& cert : AnswerCertificates(answer)) {
    // The answer may hold other certificates too; the one whose serial equals that of the request
    // is installed.
    if (CrlSerialToHex(CertificateSerial(cert)) != wanted) continue;
    // The session holds exactly the pending key the request was made for.
    if (host.InstallCertificate(container + "?sn=" + SerialHexOf(rec), cert) != 0) return;
    LogMessage(true, 'I', 256, "Новый сертификат установлен");
    // Removes an expiry warning set earlier; ExpireCert puts it back at the end of WorkResp if it
    // still applies.
    host.SetErrorLabel("", "", false);
    rec.ReqState = 0;
    PReg->SaveRequest(rec);
    return;
  }
  LogMessage(false, 'E', 256, "%s В ответе нет сертификата на ключ запроса [%s]", kErrorWord, rec.ReqID);
}

void HandleSignedAnswer(const std::vector<uint8_t>& answer, ReqRecord& rec, const std::string& container,
                        ICertAnswerHost& host) {
  const std::optional<std::string> status = SignedAttributeText(answer.data(), answer.size(), kOidPkiStatus);
  // Without a status attribute the answer is dropped, and a status other than 2, 3 or 0 falls
  // through all branches below.
  if (!status) return;
  if (*status == "2") {
    const std::string failText = SignedAttributeText(answer.data(), answer.size(), kOidFailInfo).value_or("");
    // A reason without a leading number counts as 0 and takes the general error text.
    const int failInfo = LeadingNumber(failText);
    if (failInfo == 2) {
      LogMessage(true, 'E', 256, "Запрос отклонен администратором [%s]", failText.c_str());
      host.ShowMessage("Запрос отклонен администратором : Ошибка " + std::to_string(failInfo));
    } else {
      LogMessage(true, 'E', 256, "Ошибка обработки запроса на выпуск сертификата [%s]", failText.c_str());
      host.ShowMessage("Ответ на запрос сертификата : Ошибка " + std::to_string(failInfo));
    }
    // The user has already been told about the refusal, so that happens even when no request
    // matches. The look-up must come before the key is dropped, because it fills in the serial.
    if (!FindAnsweredRecord(answer, rec, host)) return;
    rec.ReqErrCode = failInfo;
    rec.ReqState = 2;
    // KindLine picks its text by this type: 1 for an error of the certification centre, set here,
    // while HandleBody sets 2.
    rec.ReqErrType = 1;
    PReg->SaveRequest(rec);
    DropPendingKey(container, reinterpret_cast<const uint8_t*>(rec.ReqSerial));
  } else if (*status == "3") {
    LogMessage(true, 'I', 256, "Запрос принят в обработку");
    if (!FindAnsweredRecord(answer, rec, host)) return;
    rec.ReqState = 3;
    PReg->SaveRequest(rec);
  } else if (*status == "0") {
    InstallAnswer(answer, rec, container, host);
  }
}

void HandleBody(const std::vector<uint8_t>& file, ReqRecord& rec, ICertAnswerHost& host) {
  // The text ends at the first zero byte, or at the end of the file without one.
  const std::string text(file.begin(), std::find(file.begin(), file.end(), uint8_t{0}));
  LogMessage(false, 'I', 4096, "Принят ответ на запрос сертификата\n%s", text.c_str());
  host.ShowWarning("Ответ на запрос сертификата :" + text);
  const TAnswerBody body = ParseAnswerBody(text);
  const int code = body.errorCode.value_or(0);
  LogMessage(true, 'E', 256, "Ошибка обработки запроса на сертификат : %d", code);
  if (body.reference.empty()) return;
  // A fresh record holding just the reference, so that nothing left in the caller's record by an
  // earlier attachment affects the search. The caller's record is replaced only after a hit, which
  // shows here as a request id that is not empty.
  ReqRecord found{};
  CopyField(found.ReqRef, sizeof found.ReqRef, body.reference);
  PReg->FindRequest(found);
  if (FieldText(found.ReqID, sizeof found.ReqID).empty()) return;
  found.ReqErrCode = code;
  found.ReqState = 2;
  found.ReqErrType = 2;
  PReg->SaveRequest(found);
  rec = found;
}

// The rule number tells which branch of KindLine was taken; 5, a certificate still in its term, is
// the one that can lead to an expiry warning. An open line lets EvaluateCertState offer a request.
struct Line {
  std::string text;
  bool red = true;
  bool open = false;
  int rule = 0;
};

// The first rule that applies to one kind ("ключевой обмен" or "подпись");
// may change canReq.
Line KindLine(const std::string& kind, bool revoked, int revState, int32_t reqState, int32_t errType,
              int32_t errCode, const CertRemaining& left, int& canReq) {
  const std::string status = "Статус сертификата на " + kind + " : ";
  Line l;
  // The order decides: a revocation hides any request state unless the state is 8, and a request
  // state of 1 to 3 hides the remaining time.
  if (revoked && revState != 8) {
    l = {"Сертификат на " + kind + " отозван", true, true, 1};
    canReq = 3;
  } else if (reqState == 1) {
    l = {status + "Запрос отправлен", true, true, 2};
  } else if (reqState == 3) {
    l = {status + "Запрос в обработке", true, true, 3};
  } else if (reqState == 2) {
    l = {status + (errType == 1 ? "Ошибка УЦ" : "Ошибка Орбиск2") +
             " при обработке запроса на смену сертификата (" + std::to_string(errCode) + ")",
         true, true, 4};
    // A sum is enough to tell whether time is left: 0 days, 0 hours and 5 minutes is still valid.
    canReq = 4;
  } else if (left.days + left.hours + left.minutes > 0) {
    l = {"Срок действия сертификата на " + kind + " : " + std::to_string(left.days) + " д., " +
             std::to_string(left.hours) + " ч., " + std::to_string(left.minutes) + " м.",
         false, false, 5};
  } else {
    l = {"Сертификат на " + kind + " просрочен", true, true, 6};
    canReq = 2;
  }
  // Catches a request state above 3, which ends up in one of the last two branches.
  if (reqState > 0) l.open = true;
  return l;
}

}  // namespace

// Works from its input alone, without PReg or the window, so the same input gives the same view.
TCertStateView EvaluateCertState(const TCertStateInput& in) {
  TCertStateView v;
  int canReq = in.checked ? 0 : 4;
  const Line exch = KindLine("ключевой обмен", in.exchRevoked, in.exchState, in.exchReqState, in.exchReqErrType,
                             in.exchReqErrCode, in.exch, canReq);
  // Both calls write to the same canReq, so the signing certificate has the last word: a failed
  // exchange request (4) with an expired signing certificate gives 2.
  const Line sign = KindLine("подпись", in.signRevoked, in.signState, in.signReqState, in.signReqErrType,
                             in.signReqErrCode, in.sign, canReq);
  v.exchText = exch.text;
  v.exchRed = exch.red;
  v.signText = sign.text;
  v.signRed = sign.red;
  const int limit = in.autoSendPos * kWarningDays + kWarningBase;
  const struct {
    const Line& line;
    const CertRemaining& left;
    bool& red;
  } warnings[] = {{sign, in.sign, v.signRed}, {exch, in.exch, v.exchRed}};
  for (const auto& w : warnings) {
    // The limit itself still warns: with position 1 it is 15, so 15 days warn and 16 do not. If
    // both certificates warn, the hint shows the days of the exchange one, as it comes second.
    if (w.line.rule != 5 || limit < w.left.days) continue;
    w.red = true;
    v.warn = true;
    v.warnHint = "Срок действия сертификатов истекает. Осталось " + std::to_string(w.left.days) + "д.";
  }
  // 2 and 4 stay; everything else becomes 1 or 0. A 3 from a revoked certificate turns into 1
  // here, since that line is open.
  if (canReq != 2 && canReq != 4) canReq = (exch.open || sign.open) ? 1 : 0;
  v.canReq = canReq;
  return v;
}

int ExpireCert(ICertStateUi& ui) {
  if (PReg == nullptr) return -1;
  if (PReg->LastClientCont.empty()) {
    PReg->NewCertsPending = false;
    return -1;
  }
  // Reset first, so that an exception below does not leave the permission of an earlier call in
  // place.
  PReg->CanReq = 0;
  int result = 0;
  try {
    TCertStateInput in;
    in.autoSendPos = PReg->auto_send_pos;
    // Mind the order of the arguments: the revocation flags go exchange first, the remaining times
    // signing first.
    in.checked = CheckCertificatesInCrl(CurrentCrlPath(), "profile://" + PReg->LastClientCont, in.exchRevoked,
                                        in.signRevoked, in.sign, in.exch) != 0;
    if (!in.checked) {
      LogMessage(false, 'I', 256, "Статус сертификата не определен, возможно нет доступа к ключевому контейнеру");
      PReg->CanReq = 4;
    }
    in.exchState = PReg->EXCHState;
    in.signState = PReg->SIGNState;
    // The certificate that ends first counts: 30 and 12 days give 12.
    result = std::min(in.exch.days, in.sign.days);
    const struct {
      int32_t type;
      int32_t *state, *errType, *errCode;
    } kinds[] = {{kReqTypeExch, &in.exchReqState, &in.exchReqErrType, &in.exchReqErrCode},
                 {kReqTypeSign, &in.signReqState, &in.signReqErrType, &in.signReqErrCode}};
    // A change request that is sent (1) or in processing (3): the new
    // certificates must be taken first.
    bool pending = false;
    for (const auto& k : kinds) {
      ReqRecord rec{};
      rec.ReqType = k.type;
      PReg->FindRequest(rec);
      // A request that is not found or is at state 0 is passed on as zeros, so KindLine goes by
      // the remaining time.
      const bool open = rec.ReqType != 0 && rec.ReqState > 0;
      *k.state = open ? rec.ReqState : 0;
      *k.errType = open ? rec.ReqErrType : 0;
      *k.errCode = open ? rec.ReqErrCode : 0;
      // A failed request (2) is open but not pending, since no certificate is to be expected from
      // it.
      pending = pending || (open && (rec.ReqState == 1 || rec.ReqState == 3));
    }
    PReg->NewCertsPending = pending;
    const TCertStateView v = EvaluateCertState(in);
    LogMessage(false, 'I', 512, "%s\n", v.exchText.c_str());
    LogMessage(false, 'I', 512, "%s\n", v.signText.c_str());
    ui.SetCertLine(9, v.exchText, v.exchRed);
    ui.SetCertLine(10, v.signText, v.signRed);
    if (v.warn) ui.SetErrorLabel("Срок действия сертификатов истекает.", v.warnHint, true);
    PReg->CanReq = v.canReq;
  } catch (const std::exception& e) {
    const std::string text =
        "Срок действия текущего сертификата не определен. Обратитесь к администратору системы.";
    ui.SetCertLine(9, text, true);
    ui.SetCertLine(10, text, true);
    LogMessage(false, 'E', 256, "%s [%s] ExpireCert()", kErrorWord, e.what());
  } catch (...) {
    const std::string text =
        "Срок действия текущего сертификата не определен. Обратитесь к администратору системы.";
    ui.SetCertLine(9, text, true);
    ui.SetCertLine(10, text, true);
    LogMessage(false, 'E', 256, "%s #300 ExpireCert()", kErrorWord);
  }
  // Placed after the handlers, so automatic sending and receiving stop in revocation state 1 even
  // when the evaluation above has thrown.
  if (GetRevState() == 1) {
    PReg->AutoSend = false;
    ui.StopAutoSend();
    LogMessage(false, 'D', 128, "GetRev Остановка таймера 1");
    PReg->AutoReceive = false;
    ui.StopAutoReceive();
    LogMessage(false, 'D', 128, "GetRev Остановка таймера 2");
    LogMessage(false, 'D', 128, "GetRevState() auto state %i:%i", PReg->AutoSend ? 1 : 0, PReg->AutoReceive ? 1 : 0);
  }
  LogMessage(false, 'I', 64, "ExpireCert(%d)", result);
  return result;
}

void WorkResp(const TRecord& record, ICertAnswerHost& host) {
  if (PReg == nullptr) return;
  host.ClearCertRequestQueued();
  // Each way out below has to set the idle mark again: the refused origin, the normal end and,
  // after the handlers, an exception.
  host.SetDbIdle(false);
  try {
    std::string org;
    DNToOrgAddress(PReg->LastClientDN, org);
    const std::string service = org.empty() ? std::string() : DottedToDN(org);
    // The expected service name comes from the user's own name. The test stands before the
    // attachments are read, so a reply from elsewhere changes no request and installs nothing.
    if (!ServiceReplyOrigin(record, host.SignatureRows(record.id), service)) {
      LogMessage(true, 'E', 256, "%s Ответ на запрос сертификата не от службы сети, пропущен [%s][%s]", kErrorWord,
                 record.referens.c_str(), record.sender.c_str());
      host.SetDbIdle(true);
      return;
    }
    ReqRecord rec{};
    CopyField(rec.ReqRef, sizeof rec.ReqRef, record.referens);
    const std::string container = PReg->LastClientCont;
    // One record is shared by all attachments of the message; attachments with other names are
    // passed over.
    for (const std::string& name : host.AttachmentNames(record.id)) {
      if (name == kAnswerFileName) {
        LogMessage(false, 'I', 256, "Принят ответ на запрос сертификата");
        if (const std::optional<std::vector<uint8_t>> answer = FetchAnswerFile(record, name, host))
          HandleSignedAnswer(*answer, rec, container, host);
      } else if (name == kAnswerBodyName) {
        if (const std::optional<std::vector<uint8_t>> body = FetchAnswerFile(record, name, host))
          HandleBody(*body, rec, host);
      }
    }
    host.SetVerify();
    // Runs after every accepted message, so the lines, the warning and CanReq follow the request
    // states just saved.
    ExpireCert(host);
  } catch (const std::exception& e) {
    LogMessage(false, 'E', 256, "WorkResp(%s)", e.what());
  } catch (...) {
    LogMessage(false, 'E', 256, "%s #300 WorkResp()", kErrorWord);
  }
  host.SetDbIdle(true);
}
