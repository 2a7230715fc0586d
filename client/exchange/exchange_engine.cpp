#include "exchange/exchange_engine.h"

#include "foundation/settings.h"

IFileSystem& DiskFileSystem() {
  static TDiskFileSystem files;
  return files;
}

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

TExchangeEngine::TExchangeEngine(MainState& state, IExchangeUi& ui, IFileSystem& files, IClock& clock)
    : State(state), Ui(ui), Files(files), Clock(clock) {}

// The tree goes before the bindings it borrows.
TExchangeEngine::~TExchangeEngine() { Tree.reset(); }

bool TExchangeEngine::CreateGateway(const std::string& library_path) {
  Arch.reset();
  if (PReg) GatewayConfig = GatewaySettingsFrom(*PReg);
  auto arch = std::make_unique<TCArch>(library_path, &Ui, &GatewayConfig);
  if (!arch->Bound()) return false;
  Arch = std::move(arch);
  return true;
}

void TExchangeEngine::ShowLastError(const std::string& text) { Ui.SetErrorCaption(WithTimeOfDay(text, Clock)); }
