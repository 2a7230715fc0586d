// The certification centre's answers to a certificate request (WorkResp)
// and the user's certificate state (ExpireCert): request records, pending
// keys, the two certificate status lines and the expiry warning. GUI thread
// only; the provider must be bound.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/receive_run.h"
#include "foundation/settings.h"
#include "gateway/cert_state.h"

// Request kinds as the service request stores them.
inline constexpr int32_t kReqTypeSign = 1;
inline constexpr int32_t kReqTypeExch = 2;

// Attachment names of a certificate answer.
inline constexpr char kAnswerFileName[] = "Ответ на запрос сертификата.txt";
inline constexpr char kAnswerBodyName[] = "$$QuenbyBody$$.txt";

// What ExpireCert shows and switches.
class ICertStateUi {
 public:
  virtual ~ICertStateUi() = default;
  // Label9 (exchange) or Label10 (signature): text and font colour.
  virtual void SetCertLine(int label, const std::string& text, bool red) = 0;
  // errLabel1: caption, hint and whether it shows the hint.
  virtual void SetErrorLabel(const std::string& caption, const std::string& hint, bool showHint) = 0;
  // AutoSend off with ToolButton7 up, Timer1 off and the settings dialog's
  // CheckBox2 unchecked; the same for receiving (ToolButton8, Timer2, CheckBox1).
  virtual void StopAutoSend() = 0;
  virtual void StopAutoReceive() = 0;
};

// What WorkResp needs besides: the message's database and files, the
// library's installation and verification set-up and the message boxes.
class ICertAnswerHost : public ICertStateUi {
 public:
  // Tfrm_main::GetInfo: the message's attachment names in order.
  virtual std::vector<std::string> AttachmentNames(uint32_t id) = 0;
  // The sign_tbl rows of the message.
  virtual std::vector<TSignRow> SignatureRows(uint32_t id) = 0;
  // Tfrm_main::GetFileFromDB under the database lock; 1 when saved.
  virtual int FetchAttachment(uint32_t id, const std::string& destination, const std::string& name) = 0;
  // CArch::SetCrtToCont with one DER certificate; 0 on success.
  virtual int InstallCertificate(const std::string& container, const std::vector<uint8_t>& certificate) = 0;
  // CArch::SetVerify.
  virtual void SetVerify() = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  // A system-modal warning box captioned "Pelmora5".
  virtual void ShowWarning(const std::string& text) = 0;
  virtual void SetDbIdle(bool idle) = 0;
  virtual void ClearCertRequestQueued() = 0;
};

// Inputs of the status lines, gathered by ExpireCert.
struct TCertStateInput {
  bool checked = false;  // CheckCertificatesInCrl returned 1
  bool exchRevoked = false;
  bool signRevoked = false;
  int exchState = 100;  // EXCHState, SIGNState
  int signState = 100;
  CertRemaining exch, sign;
  int32_t exchReqState = 0, exchReqErrType = 0, exchReqErrCode = 0;
  int32_t signReqState = 0, signReqErrType = 0, signReqErrCode = 0;
  int autoSendPos = 0;
};

struct TCertStateView {
  std::string exchText, signText;
  bool exchRed = false, signRed = false;
  bool warn = false;
  std::string warnHint;
  int canReq = 0;
};

// Steps 2 to 8 of ExpireCert on gathered inputs.
TCertStateView EvaluateCertState(const TCertStateInput& in);

// -1 without a container, else the smaller remaining whole days of the two
// certificates. Sets PReg->CanReq.
int ExpireCert(ICertStateUi& ui);

// Handles a registered certificate answer; acts only on one from the
// service address with that sender's verified signature.
void WorkResp(const TRecord& record, ICertAnswerHost& host);
