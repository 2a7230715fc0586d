/*
 * Holds the exchange's long-lived parts together and builds them when needed. The message store
 * and the preparation object are made on first use, while the gateway is made on request from a
 * copy of the settings. The store's questions go out through the engine's window interface.
 */
#include "exchange/exchange_engine.h"

#include <stdexcept>

#include "exchange/cert_answer_host.h"
#include "gateway/request_workflow.h"
#include "exchange/create_message.h"
#include "foundation/settings.h"

IFileSystem& DiskFileSystem() {
  static TDiskFileSystem files;
  return files;
}

// A snapshot: later changes in reg reach the gateway only when CreateGateway runs again.
TGatewaySettings GatewaySettingsFrom(const TPReg& reg) {
  TGatewaySettings s;
  s.DBG = reg.DBG;
  s.workDir = reg.workDir;
  s.UsingProxy = reg.UsingProxy;
  s.ProxyServer = reg.ProxyServer;
  s.ProxyPort = reg.ProxyPort;
  s.ProxyUser = reg.ProxyUser;
  s.ProxyPWD = reg.ProxyPWD;
  s.NotInProxy = reg.NotInProxy;
  s.CAServerWait = reg.CAServerWait;
  s.LastClientDN = reg.LastClientDN;
  s.LastClientCont = reg.LastClientCont;
  s.LastSPort = reg.LastSPort;
  s.LastLWait = reg.LastLWait;
  s.LastSWait = reg.LastSWait;
  s.SSAdress = reg.SSAdress;
  s.SSPort = reg.SSPort;
  s.SSTime = reg.SSTime;
  s.CRL = reg.CRL;
  s.AutoSend = reg.AutoSend;
  s.AutoReceive = reg.AutoReceive;
  s.EXCHState = reg.EXCHState;
  s.SIGNState = reg.SIGNState;
  return s;
}

// The store's questions as the engine's window interface shows them.
class TExchangeEngine::StorePrompter : public IStorePrompter {
 public:
  explicit StorePrompter(IExchangeUi& ui) : ui_(ui) {}
  void ShowMessage(const std::string& text) override { ui_.ShowMessage(text); }
  void ErrorBox(const std::string& text, const std::string& caption) override {
    ui_.MessageBox(text, caption, mb::kIconError | mb::kSystemModal);
  }
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    // Any answer other than Yes counts as No.
    return ui_.MessageBox(text, caption, mb::kYesNo | mb::kIconQuestion | mb::kSystemModal) == mb::kIdYes;
  }

 private:
  IExchangeUi& ui_;
};

TExchangeEngine::TExchangeEngine(MainState& state, IExchangeUi& ui, IFileSystem& files, IClock& clock)
    : State(state), Ui(ui), Files(files), Clock(clock), store_prompter_(std::make_unique<StorePrompter>(ui)) {}

// The store and the tree go before the bindings they borrow.
TExchangeEngine::~TExchangeEngine() {
  // The store works on *Tree, so it must be gone before the tree is.
  preparation_.reset();
  store_.reset();
  Tree.reset();
}

TMessageStore& TExchangeEngine::Messages() {
  if (!Tree) throw std::logic_error("no tree model");
  // A replaced tree is noticed by its address, and the store is rebuilt so that it does not keep a
  // reference to the old one.
  if (!store_ || &store_->Tree() != Tree.get()) {
    store_ = std::make_unique<TMessageStore>(*Tree, *store_prompter_);
    // The lambdas read State at each question, so the gate follows its current values.
    store_->SetGate([this] { return State.Ready; }, [this] { return State.ArchRunning; });
  }
  // Set on every call, so a changed view or observer also reaches a store that already exists.
  store_->SetRunView(StoreView);
  store_->SetObserver(StoreObserver);
  return *store_;
}

void TExchangeEngine::CertificateAnswer(TRecord& record) { WorkResp(*this, record); }

bool TExchangeEngine::CreateGateway(const std::string& library_path) {
  // The old gateway was given a pointer to GatewayConfig, so it goes before that is rewritten. If
  // binding fails, Arch stays null.
  Arch.reset();
  if (PReg) GatewayConfig = GatewaySettingsFrom(*PReg);
  auto arch = std::make_unique<TCArch>(library_path, &Ui, &GatewayConfig);
  if (!arch->Bound()) return false;
  Arch = std::move(arch);
  return true;
}

void TExchangeEngine::ShowLastError(const std::string& text) { Ui.SetErrorCaption(WithTimeOfDay(text, Clock)); }

TMessagePreparation& TExchangeEngine::Preparation() {
  if (!preparation_) preparation_ = std::make_unique<TMessagePreparation>(*this);
  return *preparation_;
}
