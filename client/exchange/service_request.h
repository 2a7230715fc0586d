// Service requests to the network's centre on the exchange engine: the
// request dialog's seven kinds (TExchangeEngine::SendServiceRequest, also
// the queued certificate request of the automatic schedule), the status
// requests for sent messages (StatusRequests) and the request for a file of
// a bulletin board or the update list (SendDesktopRequest). Dialog and
// status requests are built and sent by the gateway's request workflow
// (CreateRequestEx, SendRequestEx); the board-file request builds, registers
// and copies its own package.
//
// The certificate request (kind 5) makes two new key pairs and sends their
// requests 60 seconds apart, recording each as a request record; while a
// request is outstanding (CanReq 1) it sends the earlier packages again.
//
// What the commands need of the main window beyond IExchangeUi comes
// through IServiceRequestWindow; without a window the dialog closes at once
// and nothing else is shown.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/exchange_ui.h"
#include "exchange/service_request_text.h"
#include "foundation/vector_tree.h"
#include "gateway/request_workflow.h"
#include "rules/ab_request.h"

class TExchangeEngine;

// Modal results of the request dialog.
inline constexpr int kRequestDialogPrepare = 1;
inline constexpr int kRequestDialogSend = 6;
inline constexpr int kRequestDialogClose = 7;

// The wait between the two certificate requests, in seconds.
inline constexpr int kCertRequestPause = 60;

class IServiceRequestWindow : public IHandRunWindow {
 public:
  // The dialog's current kind (its radio item); -1 without a dialog.
  virtual int RequestDialogKind() { return -1; }
  // The queued certificate request sets the dialog's item without showing it.
  virtual void SetRequestDialogKind(int kind) { (void)kind; }
  // Every item enabled, the current kind's controls built, the dialog shown
  // modally: its result (1, 6, 7), the kind and its values.
  virtual int RunRequestDialog(int& kind, TRequestValues& values) {
    (void)kind, (void)values;
    return kRequestDialogClose;
  }
  virtual void SaveColumnWidths() {}
  // The folder tree and the message list repainted; the selected folder's
  // list rebuilt (TreeView1Change).
  virtual void RepaintViews() {}
  virtual void RefreshShownFolder() {}
  // The countdown of the certificate requests on the last line of the
  // session log: replaced by a text, and removed.
  virtual void ReplaceLastPaneLine(const std::string& text) { (void)text; }
  virtual void DeleteLastPaneLine() {}
};

// The clock of the wait between the certificate requests: elapsed time, not
// the time of day, so the wait lasts its minute across midnight.
class IWaitClock {
 public:
  virtual ~IWaitClock() = default;
  virtual int64_t MonotonicMillis() = 0;
  // Lets the time pass (at most ms milliseconds).
  virtual void Sleep(int ms) = 0;
};

// std::chrono::steady_clock and a real sleep.
IWaitClock& SteadyWaitClock();

// The request packages' registration, moves, fetches and delivery state on
// the engine's own store (what the main window's IRequestWindow forwards
// to); the shown folder is refreshed through the engine's RequestWindow.
class TEngineRequestWindow : public IRequestWindow {
 public:
  explicit TEngineRequestWindow(TExchangeEngine& engine) : e_(engine) {}
  std::unique_ptr<TRecord> SaveFileToDB(const std::string& package, TVectorTreeStruct* folder, int mode,
                                        const std::vector<std::string>& sources, bool noExtraction) override;
  // target null: deleted for good.
  void MoveMessage(TRecord* record, TVectorTreeStruct* source, TVectorTreeStruct* target, int64_t sendTime) override;
  void GetMessageFromDB(const TRecord& record, const std::string& destination) override;
  void SetSign(uint32_t id, int sign) override;
  void MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  void ShowMonthTraffic() override;
  void RefreshShownFolder() override;

 private:
  TExchangeEngine& e_;
};

// The address book's request from the server on the engine: built and sent
// on the gateway and tree in force at the time (TAbRequestSender), holding
// Busy when it is clear.
class TEngineAbRequestSender : public IRequestSender {
 public:
  explicit TEngineAbRequestSender(TExchangeEngine& engine) : e_(engine) {}
  TAbSendResult SendRequest(const TAbRequestPackage& package) override;

 private:
  TExchangeEngine& e_;
};

// The user's certificate state (GetRevState) for the address book.
class TCertRevState : public IRevState {
 public:
  int GetRevState() override;
};
