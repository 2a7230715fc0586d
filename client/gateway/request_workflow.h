// Service requests to the network's centre travel as ordinary packages:
// CreateRequestEx builds one and registers it in the Prepared folder,
// SendRequestEx sends such a message at once with the traffic limit, the
// traffic journal and the folder move. The sending steps are one routine
// (SendPackage) that the address-book request uses with its own texts.
// GUI thread only; the settings object (PReg) must exist.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vector_tree.h"
#include "gateway/carch.h"
#include "gateway/gateway_ui.h"

// What the workflow needs of the main window besides the gateway. The
// registration is the main window's `SaveFileToDB` (the stored-message
// registration, built with the exchange engine); the workflow takes it
// through this interface so that it does not depend on that engine.
class IRequestWindow {
 public:
  virtual ~IRequestWindow() = default;
  // Registers the package (a program path) as a message of the folder;
  // mode 1: an own message; sources: its attachment list. The record, or
  // null. (The exchange engine's SaveFileToDB, without send time and board.)
  virtual std::unique_ptr<TRecord> SaveFileToDB(const std::string& package, TVectorTreeStruct* folder, int mode,
                                                const std::vector<std::string>& sources, bool noExtraction) = 0;
  // Tfrm_main::MoveMessage: the stored message from source to target with
  // its send time.
  virtual void MoveMessage(TRecord* record, TVectorTreeStruct* source, TVectorTreeStruct* target,
                           int64_t sendTime) = 0;
  // Tfrm_main::GetMessageFromDB: copies the stored package to destination.
  virtual void GetMessageFromDB(const TRecord& record, const std::string& destination) = 0;
  // Tfrm_main::SetSign: the message's delivery state (msgs_tbl.sign).
  virtual void SetSign(uint32_t id, int sign) = 0;
  // A message box over the main window.
  virtual void MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
  // The main window's traffic strip for the current month.
  virtual void ShowMonthTraffic() = 0;
  // Tfrm_main::TreeView1Change: the view of the selected folder again.
  virtual void RefreshShownFolder() = 0;
};

// The texts and rules of one kind of sent package.
struct SendTexts {
  bool leaveToAutoSend;       // with AutoSend on, the automatic send run sends it
  const char* journalName;    // last field of the journal line
  const char* sendingLine;    // pane line before the copy, "%s": the package
  const char* limitBox;       // "%s": the package
  const char* sentLine;       // log line after the copy; null: none
  const char* failurePrefix;  // "%s : %d" / "%s : %s" log, "%s :%d" pane; null: none
};

extern const SendTexts kRequestSendTexts;

enum class SendOutcome { kSent, kLeftForAutoSend, kLimitReached, kFailed };

inline constexpr unsigned kLimitBoxFlags = 0x1030;  // system modal, exclamation
// The detail code of a delivery that the server took with an error.
inline constexpr uint32_t kDeliveredWithError = 101;

// A new request package in the temporary folder (a program path with or
// without its final "\"): "request" + stamp + ".cms", or, when that name is
// taken (two requests of one second), "request" + stamp + "_N.cms" with the
// first free N.
std::string FreeRequestPackagePath(const std::string& tempFolder, const std::string& stamp);

class TRequestWorkflow {
 public:
  TRequestWorkflow(TCArch& arch, IGatewayUi& ui, TVectorTree& tree, IRequestWindow& window);

  // The new message record, registered in Prepared and appended to its
  // list; null on failure.
  TRecord* CreateRequestEx(const std::string& subject, const std::string& recipient,
                           const std::vector<std::string>& files);
  // 1 sent, left to the automatic send run, or stopped by the monthly
  // limit; 0 failed. serverUser: the organisation address of the user.
  int SendRequestEx(TRecord* record, const std::string& serverUser, bool move);
  // The creating steps: the package at `package` for the recipients,
  // registered in Prepared. logPrefix: the failure log's prefix ("%s %s"),
  // null for none. *refused is set when the recipients were refused (the
  // package closed unfinished, before anything else happened).
  TRecord* CreatePackage(const std::string& package, const std::string& subject,
                         const std::vector<std::string>& recipients, const std::vector<std::string>& files,
                         const char* logPrefix, bool* refused = nullptr);
  // The sending steps with the texts of a kind of package.
  SendOutcome SendPackage(TRecord* record, const std::string& serverUser, bool move, const SendTexts& texts);
  // The transfer gauge at 0 and its text empty.
  void ClearTransfer();

 private:
  void Pane(bool error, const std::string& text);

  TCArch& arch_;
  IGatewayUi& ui_;
  TVectorTree& tree_;
  IRequestWindow& window_;
};
