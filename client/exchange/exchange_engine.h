// TExchangeEngine: the client's exchange operations and the state they
// share. It reaches the window only through IExchangeUi, the library only
// through the gateway, and the clock and the disk through their seams, so
// the same engine runs under the main window and without one. The main
// window owns one engine and forwards its commands and timers to it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exchange/exchange_clock.h"
#include "exchange/exchange_ui.h"
#include "exchange/file_system.h"
#include "exchange/home_tbl.h"
#include "exchange/main_state.h"
#include "foundation/db_lock.h"
#include "foundation/message_registrar.h"
#include "foundation/sqlite.h"
#include "foundation/vector_tree.h"
#include "gateway/carch.h"
#include "gateway/gateway_settings.h"
#include "rules/distribution_rules.h"
#include "store/message_store.h"

class TPReg;
class Tfiltr;
class ISendWindow;
class IReceiveWindow;
class TMessagePreparation;
class IServiceRequestWindow;
class IRequestWindow;
class IWaitClock;

// What the receive run hands a registered message to besides the store:
// the delivery confirmation that answers it, a received confirmation to
// store, and a certificate answer that passed the origin check. The engine
// does each itself; a test puts a recorder in its place.
class IReceiveReplies {
 public:
  virtual ~IReceiveReplies() = default;
  virtual void SendConfirmation(TRecord& record, QcHandle& remote, QcHandle& local) = 0;
  virtual void SaveConfToDB(const std::string& package) = 0;
  virtual void CertificateAnswer(TRecord& record) = 0;
};

// The disk as the process's work folder sees it.
IFileSystem& DiskFileSystem();

// The gateway's settings as the settings object holds them.
TGatewaySettings GatewaySettingsFrom(const TPReg& reg);

class TExchangeEngine : public IMessageRegistrar, public IReceiveReplies {
 public:
  TExchangeEngine(MainState& state, IExchangeUi& ui, IFileSystem& files = DiskFileSystem(),
                  IClock& clock = PlatformClock());
  ~TExchangeEngine() override;
  TExchangeEngine(const TExchangeEngine&) = delete;
  TExchangeEngine& operator=(const TExchangeEngine&) = delete;

  // (Re)creates the one gateway on the library file (a program path below
  // the application folder), with the settings object's values. Arch stays
  // null when the library or one of its exports is missing; returns
  // whether the gateway was made.
  bool CreateGateway(const std::string& library_path);

  // The database lock, held around every use of the message database.
  void LockDB() { DbLock.LockDB(); }
  void UnlockDB() { DbLock.UnlockDB(); }

  // errLabel1 shows the last failure as text + " (hh:nn:ss)".
  void ShowLastError(const std::string& text);

  // The owner of the stored messages on the engine's tree model (made again
  // for a new model), showing its runs through StoreView and telling
  // StoreObserver what changed; its questions go to the engine's window
  // interface. Needs the tree model.
  TMessageStore& Messages();

  // Registers a package file as a stored message in a folder (mode 0
  // received, 1 own); the record is the caller's. See
  // exchange/registration.h.
  std::unique_ptr<TRecord> SaveFileToDB(const std::string& package, TVectorTreeStruct* folder, int mode,
                                        const std::vector<std::string>* sources, bool no_extraction,
                                        uint32_t send_time, const std::string* board_name) override;

  // ---- Sending (exchange/send_run.h) ----
  // The send run over the Prepared folder. False when the engine is not
  // ready, a message had another sender, or the run ended on an error.
  // Takes Busy when it is clear; otherwise its caller holds it.
  bool Send();
  // "Отправить" and "Подготовить" by hand: the refusals, the window
  // prepared, the run or the preparation dialog, the remembered row
  // selected again.
  void SendByHand();
  void PrepareByHand();

  // ---- Automatic distribution (exchange/auto_distribution.h) ----
  // One pass over the enabled distribution rules (DistributionRules, else
  // data\as.dat): each file of a rule's folder built into a package,
  // registered in Prepared and deleted. The caller holds Busy.
  void RunAutoDistribution();
  // The engine's own preparation (its package names go on over runs).
  TMessagePreparation& Preparation();

  // ---- Receiving (exchange/receive_run.h) ----
  // The receive run: mode 0 every package of the server inbox, 1 the
  // home-directory rows the user selected. True when the run went through
  // its listing (to the end, a stop or a yield).
  bool ReceiveMessages(int mode);
  // "Принять" by hand: the guards, the window prepared, the run in mode 0.
  void ReceiveByHand();
  // "Загрузить": package files from disk, each through Receive.
  void LoadPackageFiles();
  // Loads one package file as a received message; the file stays.
  bool Receive(const std::string& path);
  // At program start, before the first run: finishes what a run that was
  // cut short left (an unfinished registration undone, packages the store
  // has handed over registered). True when the store was reached.
  bool PickUpReceived();
  // The package-progress handler that package operations register with
  // RegCallbacker, the engine as user data: TransferGauge and panel 2 of
  // StatusBar2.
  static void MyProgress(void* user_data, const char* name, uint32_t size, uint32_t done);

  // ---- Delivery confirmations (exchange/confirmations.h) ----
  // Answers a received message: the confirmation package is built,
  // registered in Prepared and copied to the store through the two
  // connections (the remote one may be replaced); sent, it moves to Sent.
  void SendConfirmation(TRecord& record, QcHandle& remote, QcHandle& local) override;
  // Stores a received confirmation package against the sent message it
  // confirms, when its party may confirm it.
  void SaveConfToDB(const std::string& package) override;
  // A certificate answer: its certificates installed (exchange/cert_answer_host.h).
  void CertificateAnswer(TRecord& record) override;
  // The store server's name as its login reports it; asked once.
  std::string StoreServerName();

  // ---- Service requests (exchange/service_request.h) ----
  // The request dialog's request; queued: the certificate request that the
  // schedule sends, without the dialog (it stays queued while not Ready).
  void SendServiceRequest(bool queued);
  // "Запрос состояния доставки": a status request for each of the rows of
  // the Sent folder (nothing in another folder).
  void StatusRequests(TVectorTreeStruct* folder, const std::vector<int>& rows);
  // The request for a file of a bulletin board (also the update list);
  // nothing for an empty board name. Takes Busy when it is clear.
  void SendDesktopRequest(const std::string& board, const std::string& file);
  // The request packages' registration and moves: RequestPackageWindow,
  // else the engine's own store.
  IRequestWindow& RequestPackages();

  MainState& State;
  IExchangeUi& Ui;
  IFileSystem& Files;
  IClock& Clock;

  // What the runs share for the whole session; the main window refers to
  // them under its own names.
  TGatewaySettings GatewayConfig;     // what the gateway reads and writes
  TDbLock DbLock;
  std::unique_ptr<Tsqlite> Sqlite;    // the long-lived binding on the message database
  std::unique_ptr<Tsqlite> Sqlite2;   // the second binding (archive table, request builder)
  std::unique_ptr<TVectorTree> Tree;  // folder and message tree model
  std::unique_ptr<TCArch> Arch;       // the library gateway; null without the library
  std::vector<std::unique_ptr<THomeTbl>> HomeList;  // the last home-directory or board listing
  std::vector<TUpdList> UpdateList;   // components the server's update list offers
  std::vector<TUpdList> VersionList;  // versions of the installed components
  const std::vector<Tfiltr>* Filters = nullptr;  // the incoming filters in force (the filter form's)
  ISendWindow* SendWindow = nullptr;              // the window's part of sending; null: none
  IReceiveWindow* ReceiveWindow = nullptr;        // the window's part of receiving; null: none
  IReceiveReplies* Replies = this;                // where the receive run hands replies
  IRunView* StoreView = nullptr;                  // the store's run view; null: nothing shown
  IStoreObserver* StoreObserver = nullptr;        // told what the store changed; null: nobody
  const TasList* DistributionRules = nullptr;     // the distribution form's rules; null: read from the file
  IServiceRequestWindow* RequestWindow = nullptr;  // the window's part of service requests; null: none
  IRequestWindow* RequestPackageWindow = nullptr;  // the window's request packages; null: the engine's own
  IWaitClock* WaitClock = nullptr;                 // the pause between certificate requests; null: steady clock

 private:
  class SendRun;
  class ReceiveRun;
  class ServiceRequest;
  std::unique_ptr<IRequestWindow> own_request_window_;
  // The store's GetMessageFromDB and SetSign as confirmations use them.
  void CopyStoredPackage(const TRecord& record, const std::string& destination);
  void SetDeliveryState(uint32_t id, uint32_t state);
  std::string server_name_;
  class StorePrompter;
  std::unique_ptr<StorePrompter> store_prompter_;
  std::unique_ptr<TMessageStore> store_;
  std::unique_ptr<TMessagePreparation> preparation_;
};
