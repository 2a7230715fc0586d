/*
 * Carries option values between a TOptionsValues, an account's section of uz.ini and the live
 * settings in PReg. ReadAccountSection fills the values and brings numbers into range; Apply
 * copies them into PReg, arms the exchange timers, checks the certificate, saves, writes the
 * section and rebuilds the gateway. The order matters: the certificate check can switch the
 * automatic exchange off, so it stands after the arming and before the saving. A missing required
 * field lets Apply run on as incomplete, while an exception stops it as failed.
 */
#include "exchange/settings_apply.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "exchange/cert_answer_host.h"
#include "exchange/exchange_engine.h"
#include "exchange/main_state.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "platform/paths.h"

namespace {

const char* OnOff(bool on) { return on ? "вкл." : "выкл."; }

// For fields Apply needs as a number: bad text throws, and the outer catch of Apply turns that
// into result.failed.
int NumberOrThrow(const std::string& text) {
  if (auto n = WholeNumber(text)) return *n;
  throw std::invalid_argument("not a number");
}

// The sets for OptionsFilter. A has the hyphen; B has "=" and ";" in its place, the separators of
// a DN. D is C with point, "=", ";" and space added.
constexpr std::string_view kFilterA =
    "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZzАаБбВвГгДдЕеЁёЖжЗзИиЙйКкЛлМмНнОоПпРрСсТтУуФфХхЦцЧчШшЬьЩщЪъ"
    "ЫыЭэЮюЯя1234567890_.- ";
constexpr std::string_view kFilterB =
    "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZzАаБбВвГгДдЕеЁёЖжЗзИиЙйКкЛлМмНнОоПпРрСсТтУуФфХхЦцЧчШшЬьЩщЪъ"
    "ЫыЭэЮюЯя1234567890_.=; ";
constexpr std::string_view kFilterC = "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZzЯя1234567890_";
constexpr std::string_view kFilterD = "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZzЯя1234567890_.=; ";

}  // namespace

// The bounds are in the unit of the interval itself: 1 to 60 seconds, or 2 to 60 minutes.
TUpDownRange IntervalRange(bool secondsMode) { return {secondsMode ? 1 : 2, 60}; }

// Takes a text only if all of it is one int. from_chars knows no leading plus, so one is cut off
// first. "+15" gives 15; "", "+", "12a", " 7" and a number too large for int give nothing.
std::optional<int> WholeNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first foreign character and still reports success, so the end has to
  // be compared as well.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Returns the text a field may keep. Kinds A to C pick their own set and any other letter falls to
// D: "a.b=1" becomes "ab1" under C and stays whole under D.
std::string OptionsFilter(char kind, std::string_view text) {
  if (kind == 'N') {
    if (text.empty() || WholeNumber(text)) return std::string(text);
    // A number field drops just its last character, which suits a check after each keystroke:
    // "12a" goes back to "12".
    return std::string(text.substr(0, text.size() - 1));
  }
  std::string_view set = kind == 'A' ? kFilterA : kind == 'B' ? kFilterB : kind == 'C' ? kFilterC : kFilterD;
  std::string out;
  for (char c : text)
    if (set.find(c) != std::string_view::npos) out += c;
  return out;
}

platform::IniFile AccountFile(const std::string& workDir) {
  // The name is appended without a separator, so workDir must end with one.
  return platform::IniFile(platform::store_disk_path(workDir + "data\\uz.ini"));
}

std::vector<std::string> AccountNames(const platform::IniFile& file) {
  std::vector<std::string> names = file.sections();
  std::sort(names.begin(), names.end());
  return names;
}

// Fills v from one section and returns false at the first bad number. The fields read up to then
// stay changed, so after false v is a mixture and should not be applied. The account name and the
// proxy fields are not touched.
bool ReadAccountSection(const platform::IniFile& file, const std::string& section, TOptionsValues& v, int& san,
                        bool secondsMode) {
  auto text = [&](const char* key, const char* def) { return file.read_string(section, key, def); };
  // A flag or number key that is not a whole number ends the reading.
  auto number = [&](const char* key, const char* def, int& out) {
    // A missing key passes through its default text and is parsed like a stored one, so it does
    // not end the reading.
    auto n = WholeNumber(text(key, def));
    if (!n) {
      LogMessage(false, 'E', 256, "uz.ini [%s] %s", section.c_str(), key);
      return false;
    }
    out = *n;
    return true;
  };
  auto flag = [&](const char* key, const char* def, bool& out) {
    int n = 0;
    if (!number(key, def, n)) return false;
    out = n != 0;
    return true;
  };
  v.country = text("C", "");
  v.organisation = text("O", "");
  v.name = text("CN", "");
  v.updateBoard = text("DSK", "");
  v.serverPort = text("CB6", "");
  if (!flag("CH1", "0", v.autoReceive) || !flag("CH2", "0", v.autoSend) || !flag("ShowC", "0", v.showC) ||
      !flag("UpdCK", "0", v.updCK) || !flag("ReadHead", "0", v.readHead) || !flag("PV", "0", v.policyVerify) ||
      !flag("UCS", "0", v.useCmsSign) || !flag("DBG", "0", v.dbg) || !flag("auto_send_req", "1", v.autoSendReq) ||
      !flag("CheckSGN", "1", v.checkSgn))
    return false;
  int pos = 0;
  if (!number("auto_send_pos", "5", pos)) return false;
  // A position outside 0 to 5 is moved to the nearer end: 9 becomes 5.
  v.autoSendPos = std::clamp(pos, 0, 5);
  const TUpDownRange interval = IntervalRange(secondsMode);
  struct Ud {
    const char* key;
    const char* def;
    int& out;
    TUpDownRange range;
  };
  // Each row binds a key to its field by reference, so the loop parses, clamps and stores in one
  // place. An interval UD1 of 90 becomes 60, and 0 becomes 2 when minutes are in use.
  for (const Ud& u : {Ud{"UD1", "2", v.UD1, interval}, Ud{"UD2", "2", v.UD2, interval},
                      Ud{"UD3", "60", v.UD3, kStoreCacheRange}, Ud{"UD4", "0", v.UD4, kServerWaitRange},
                      Ud{"UD5", "0", v.UD5, kClientWaitRange}, Ud{"UD6", "0", v.UD6, kCaWaitRange}}) {
    int n = 0;
    if (!number(u.key, u.def, n)) return false;
    u.out = u.range.Clamp(n);
  }
  // Parsed only as a check. The field itself stays text, and Apply parses it again with
  // NumberOrThrow.
  int warning = 0;
  if (!number("ArchWarning", "10000", warning)) return false;
  v.sizeView = std::clamp(file.read_integer(section, "SizeView", 0), 0, 2);
  v.paginate = file.read_integer(section, "Paginate", 1) != 0;
  san = file.read_integer(section, "SAN", 0);
  // Applied after the clamp, so the wait is at least 60 whatever kCaWaitRange allows.
  v.UD6 = std::max(v.UD6, 60);
  // Apply checks the text forms of the two waits and derives UD4 and UD5 from them again, so text
  // and number must agree here.
  v.serverWait = std::to_string(v.UD4);
  v.clientWait = std::to_string(v.UD5);
  v.archWarning = text("ArchWarning", "10000");
  v.storeAddress = text("cbSSAdress", "");
  v.storePort = text("cbSSPort", "");
  v.crl = text("cbCRL", "");
  v.nc = text("cbNC", "");
  v.mail = file.read_bool(section, "MailSwitch", false);
  v.mailAccount = text("MailAccount", "");
  v.mailRecipient = text("MailRecipient", "");
  v.container = text("cbCont", "");
  return true;
}

// Counterpart of ReadAccountSection: a key added to one belongs in the other. The old keys of the
// section are removed first, so a key missing from this list is lost on the next write.
bool WriteAccountSection(platform::IniFile& file, const std::string& section, const TOptionsValues& v, int san) {
  auto b = [](bool on) { return std::string(on ? "1" : "0"); };
  const std::vector<std::pair<const char*, std::string>> keys = {
      {"C", v.country},
      {"O", v.organisation},
      {"CN", v.name},
      {"cbCont", v.container},
      {"CB6", v.serverPort},
      {"DSK", v.updateBoard},
      {"CH1", b(v.autoReceive)},
      {"CH2", b(v.autoSend)},
      {"ShowC", b(v.showC)},
      {"UpdCK", b(v.updCK)},
      {"PV", b(v.policyVerify)},
      {"UCS", b(v.useCmsSign)},
      {"DBG", b(v.dbg)},
      {"CheckSGN", b(v.checkSgn)},
      {"ReadHead", b(v.readHead)},
      {"auto_send_req", b(v.autoSendReq)},
      {"auto_send_pos", std::to_string(v.autoSendPos)},
      {"UD1", std::to_string(v.UD1)},
      {"UD2", std::to_string(v.UD2)},
      {"UD3", std::to_string(v.UD3)},
      {"UD4", std::to_string(v.UD4)},
      {"UD5", std::to_string(v.UD5)},
      {"UD6", std::to_string(v.UD6)},
      {"cbSSAdress", v.storeAddress},
      {"cbSSPort", v.storePort},
      {"cbCRL", v.crl},
      {"cbNC", v.nc},
      {"ArchWarning", v.archWarning},
      {"SizeView", std::to_string(v.sizeView)},
      {"Paginate", b(v.paginate)},
      {"SAN", std::to_string(san)},
      {"MailSwitch", b(v.mail)},
      {"MailAccount", v.mailAccount},
      {"MailRecipient", v.mailRecipient},
  };
  // The section keeps its place in the file; its keys are written anew in
  // their order.
  return file.edit([&](platform::IniDocument& doc) {
    for (const std::string& key : doc.keys(section)) doc.remove_key(section, key);
    // A key that cannot be set makes the callback return false.
    for (const auto& [key, value] : keys)
      if (!doc.set(section, key, value)) return false;
    return true;
  });
}

// expireCert is a callable member with ExpireCert as its default, so the certificate check in
// Apply can be replaced without changing Apply.
TSettingsApply::TSettingsApply(TExchangeEngine& engine, ISettingsApplyWindow& window)
    : expireCert([](TExchangeEngine& e) { return ExpireCert(e); }), engine_(engine), window_(window) {}

// Takes the DN from PReg, so it must run after Apply has composed that. The note then reads like
// "Pelmora v.1.0 [C=RU;O=Bank;CN=Ivanov;]".
void TSettingsApply::ComposeNote() {
  if (!PReg) return;
  PReg->NoteText = "Pelmora v." + window_.ProgramVersion() + " [" + PReg->LastClientDN + "]";
  window_.SetNote(PReg->NoteText);
}

// The old gateway is closed and released before the new one is created, so the two never coexist.
// If creation fails, the old one is already gone.
bool TSettingsApply::RebuildGateway() {
  LogMessage(false, 'I', 256, "Сброс соединений");
  if (engine_.Arch) engine_.Arch->CloseConnections();
  engine_.Arch.reset();
  const std::string app = PReg ? PReg->appDir : std::string();
  LogMessage(false, 'I', 512, "Инициализация %slib\\libquenby.dll", app.c_str());
  return engine_.CreateGateway(app + "lib\\libquenby.dll");
}

// Copies v into PReg and puts the result into effect. It also writes to v: waits are corrected,
// UD4 and UD5 derived, the automatic flags perhaps cleared, the account list refreshed. Missing
// fields are reported in interactive mode only, yet in both modes they keep the section from being
// written.
TApplyResult TSettingsApply::Apply(TOptionsValues& v, TApplyMode mode, bool dialogVisible) {
  TApplyResult result;
  if (!PReg) return result;
  TPReg& r = *PReg;
  const bool interactive = mode == TApplyMode::Interactive;
  // The archive timer stands still while settings are half changed. Its former state is put back
  // on the early return and at the end, also after an exception.
  const bool archTimer = window_.ArchTimerEnabled();
  window_.SetArchTimerEnabled(false);
  bool complete = true;
  // Notes a missing field and goes on, so one run reports all gaps instead of the first.
  auto fail = [&](const char* message) {
    complete = false;
    if (interactive) window_.ShowMessage(message);
  };
  try {
    // 1. and 2.: the account and connection fields.
    const std::string keptContainer = r.LastClientCont;
    r.LastClientDN.clear();
    LogMessage(false, 'I', 256, "Начало: LastClientUZ(%s)", r.LastClientUZ.c_str());
    LogMessage(false, 'I', 256, "Начало: ComboBox+(%s)", v.account.c_str());
    LogMessage(false, 'I', 256, "Начало: ComboBox-(%s)", v.account.c_str());
    const char* verdict = v.account.empty() ? "Отрицательно" : "Положительно";
    if (!v.account.empty()) r.LastClientUZ = v.account;
    LogMessage(false, 'I', 256, "%s: LastClientUZ(%s)", verdict, r.LastClientUZ.c_str());
    LogMessage(false, 'I', 256, "%s: ComboBox+(%s)", verdict, v.account.c_str());
    LogMessage(false, 'I', 256, "%s: ComboBox-(%s)", verdict, v.account.c_str());
    if (v.account.empty()) fail("Введите имя учетной записи!");
    if (v.container.empty())
      fail("Выберите ключевой контейнер!");
    else
      r.LastClientCont = v.container;
    struct Part {
      const std::string& value;
      const char* prefix;
      const char* recent;
      const char* message;
    };
    // Builds the DN in the fixed order C, O, CN, such as "C=RU;O=Bank;CN=Ivanov;". An empty part
    // is left out and makes the apply incomplete; a filled one also joins its list of recent
    // values.
    for (const Part& p : {Part{v.country, "C=", "HC", "Введите страну!"},
                          Part{v.organisation, "O=", "HO", "Введите организацию!"},
                          Part{v.name, "CN=", "HCN", "Введите имя!"}}) {
      if (p.value.empty()) {
        fail(p.message);
        continue;
      }
      r.LastClientDN += p.prefix + p.value + ";";
      r.AddRecent(r.ReadRecent(p.recent), p.value, p.recent);
    }
    if (v.container != keptContainer) window_.ClearErrLabel1();
    LogMessage(false, 'I', 256, "ComboBox1(%s)", v.container.c_str());
    LogMessage(false, 'I', 256, "ComboBox2(%s)", v.country.c_str());
    LogMessage(false, 'I', 256, "ComboBox3(%s)", v.organisation.c_str());
    LogMessage(false, 'I', 256, "ComboBox4(%s)", v.name.c_str());

    // 2h, 2i: the waits out of range end the apply here.
    auto waitChecked = [&](std::string& field, TUpDownRange range, const char* message) {
      const std::optional<int> n = WholeNumber(field);
      if (n && *n >= range.min && *n <= range.max) return true;
      window_.ShowMessage(message);
      field = std::to_string(n && *n > range.max ? range.max : range.min);
      return false;
    };
    // The second wait is tested only if the first passed, so one message is shown at a time.
    // Stopping here comes before SaveSettings, but the account, container and DN in PReg are
    // already changed.
    if (!waitChecked(v.serverWait, kServerWaitRange,
                     "Время ожидания сервера. Допустимое значение в пределах 60-3600!") ||
        !waitChecked(v.clientWait, kClientWaitRange, "Время ожидания клиента. Допустимое значение в пределах 10-600!")) {
      window_.SetArchTimerEnabled(archTimer);
      result.stoppedEarly = true;
      return result;
    }
    // Both texts have just passed waitChecked, so the optional results hold a value.
    v.UD4 = *WholeNumber(v.serverWait);
    v.UD5 = *WholeNumber(v.clientWait);
    if (v.serverPort.empty()) {
      fail("Введите порт сервера!");
    } else {
      r.LastSPort = NumberOrThrow(v.serverPort);
      r.AddRecent(r.ReadRecent("HPort"), v.serverPort, "HPort");
    }
    r.LastLWait = v.UD5;
    r.LastSWait = v.UD4;
    if (!v.updateBoard.empty()) r.UpdateDSK = v.updateBoard;
    r.UpdCK = v.updCK;
    r.ReadHead = v.readHead;
    if (v.storeAddress.empty()) {
      fail("Введите адрес хранилища сертификатов!");
    } else {
      r.SSAdress = v.storeAddress;
      r.AddRecent(r.ReadRecent("HSSAdress"), v.storeAddress, "HSSAdress");
    }
    if (v.storePort.empty()) {
      fail("Введите порт хранилища сертификатов!");
    } else {
      r.SSPort = NumberOrThrow(v.storePort);
      r.AddRecent(r.ReadRecent("HSSPort"), v.storePort, "HSSPort");
    }
    if (v.crl.empty()) {
      fail("Введите имя СОС!");
    } else {
      r.CRL = v.crl;
      r.AddRecent(r.ReadRecent("CRL"), v.crl, "CRL");
    }
    r.SSTime = v.UD3;
    r.UCTime = v.UD6;
    r.policy_verify = v.policyVerify ? 1 : 0;
    r.use_cms_sign = v.useCmsSign ? 1 : 0;
    r.auto_send_req = v.autoSendReq ? 1 : 0;
    r.auto_send_pos = v.autoSendPos;

    // 3., 4.: the automatic exchange.
    const int unit = r.SR != 0 ? 1000 : 60000;
    // Sets the interval before the countdown, which is read back from the window in seconds, and
    // switches the timer last so that it starts with the new interval.
    auto arm = [&](bool send, int setting, bool on) {
      // A zero interval would fire without pause; the timer waits a second.
      window_.SetExchangeInterval(send, std::max(setting * unit, 1000));
      if (interactive) window_.SetCountdown(send, window_.ExchangeInterval(send) / 1000);
      window_.SetAutoExchange(send, on);
    };
    r.TimeAutoSend = v.UD2;
    r.AutoSend = v.autoSend;
    arm(true, r.TimeAutoSend, r.AutoSend);
    LogMessage(false, 'D', 256, "OPT Button Запуск таймера 1 (%i)", r.AutoSend ? 1 : 0);
    r.TimeAutoReceive = v.UD1;
    r.AutoReceive = v.autoReceive;
    // Set ahead of arm because the server wait below reads this interval back from the window.
    window_.SetExchangeInterval(false, std::max(r.TimeAutoReceive * unit, 1000));
    // Raises the server wait to the longer of the two intervals in seconds, then caps it at the
    // range maximum. With a wait of 60, receiving every 5 minutes and sending every 2, it becomes
    // 300. v.UD4 stays 60, and that is what the account section gets.
    r.LastSWait = std::max(r.LastSWait, window_.ExchangeInterval(false) / 1000);
    r.LastSWait = std::min(std::max(r.LastSWait, window_.ExchangeInterval(true) / 1000), kServerWaitRange.max);
    arm(false, r.TimeAutoReceive, r.AutoReceive);

    // 5. to 9.
    r.ShowC = v.showC;
    r.DBG = v.dbg;
    r.CheckSGN = v.checkSgn;
    r.UsingProxy = v.proxyType;
    r.ProxyServer = v.proxyHost;
    if (!v.proxyHost.empty()) r.AddRecent(r.ReadRecent("HProxyServer"), v.proxyHost, "HProxyServer");
    if (!v.proxyPort.empty()) {
      r.ProxyPort = NumberOrThrow(v.proxyPort);
      r.AddRecent(r.ReadRecent("HProxyPort"), v.proxyPort, "HProxyPort");
    }
    r.NotInProxy = v.notInProxy;
    r.UsingProxyLogin = v.proxyAuth;
    r.ProxyUser = v.proxyUser;
    r.ProxyPWD = v.proxyPass;
    // There is no test for empty text here: an empty or non-numeric warning size throws and ends
    // the apply as failed.
    r.ArchWarning = NumberOrThrow(v.archWarning);
    r.SizeView = v.sizeView;
    r.Paginate = v.paginate ? 1 : 0;
    r.MailSwitch = v.mail;
    r.MailAccount = v.mailAccount;
    r.MailRecipient = v.mailRecipient;
    if (interactive && v.mail) {
      if (v.mailAccount.empty()) fail("Введите учетную запись почтового клиента!");
      if (v.mailRecipient.empty()) fail("Введите электронный адрес получателя уведомлений!");
    }
    // Cleared after the copying, so that switched-off proxy values are not saved from PReg. v
    // keeps what was typed.
    if (!r.UsingProxyLogin) {
      r.ProxyUser.clear();
      r.ProxyPWD.clear();
    }
    if (r.UsingProxy == 0) {
      r.ProxyServer.clear();
      r.NotInProxy.clear();
      r.ProxyUser.clear();
      r.ProxyPWD.clear();
      r.ProxyPort = 0;
    }

    // 10. The certificate state; without a gateway there is nothing to ask.
    if (!r.LastClientCont.empty() && engine_.Arch) {
      // An inner try of its own: a failed certificate check is logged, and the settings are still
      // saved.
      try {
        engine_.Arch->SetVerify();
        expireCert(engine_);
        // With a certificate pending, both directions are switched off in three places: PReg for
        // the running program, v for the CH1 and CH2 keys written below, and the window for the
        // timers armed above.
        if (r.NewCertsPending) {
          LogMessage(false, 'I', 256, "Отключение авторассылки, сертификат первичный либо ожидается ответ сервера");
          v.autoReceive = false;
          r.AutoReceive = false;
          window_.SetAutoExchange(false, false);
          LogMessage(false, 'D', 256, "OPT Button Остановка таймера 2");
          v.autoSend = false;
          r.AutoSend = false;
          window_.SetAutoExchange(true, false);
          LogMessage(false, 'D', 256, "OPT Button Остановка таймера 1");
        }
      } catch (const std::exception&) {
        LogMessage(false, 'E', 256, "300 ExpireCert");
      }
    }

    // 11., 12.
    r.SaveSettings();
    Report(r);
    if (r.AutoArch && SendToArchiver) {
      char command[32];
      std::snprintf(command, sizeof command, "state:%u", window_.WindowHandle());
      SendToArchiver(command);
    }
    LogMessage(false, 'I', 256, "Автоотправка : %s", OnOff(r.AutoSend));
    LogMessage(false, 'I', 256, "Автоприем : %s", OnOff(r.AutoReceive));
    LogMessage(false, 'I', 256, "SAN : %s", OnOff(r.SAN != 0));

    // 13., 14.
    if (complete) {
      // v.account cannot be empty here, since that would have made the apply incomplete, so the
      // section has a name.
      LogMessage(false, 'I', 256, "Настройки корректны, попытка записи uz.ini");
      // Still the earlier note; ComposeNote builds the one with the new DN at the end.
      window_.SetNote(r.NoteText);
      LogMessage(false, 'I', 512, "%sdata\\uz.ini", r.workDir.c_str());
      platform::IniFile file = AccountFile(r.workDir);
      LogMessage(false, 'I', 256, "uz.ini открыт для записи");
      LogMessage(false, 'I', 256, "Запись: LastClientUZ(%s)", r.LastClientUZ.c_str());
      LogMessage(false, 'I', 256, "Запись: ComboBox+(%s)", v.account.c_str());
      LogMessage(false, 'I', 256, "Запись: ComboBox-(%s)", v.account.c_str());
      // A failed write goes to the outer catch, before closeDialog and complete are set, so the
      // dialog is not told to close.
      if (!WriteAccountSection(file, v.account, v, r.SAN)) throw std::runtime_error("uz.ini");
      // Read after the write so that a newly added account is in the list.
      v.accounts = AccountNames(file);
      if (interactive) window_.EnableExchangeCommands(true);
      if (dialogVisible) {
        LogMessage(false, 'I', 256, "Закрыть окно");
        result.closeDialog = true;
      }
    } else {
      LogMessage(false, 'I', 256, "Заполнены не все настройки!");
      window_.SetNote(r.NoteText);
      // Commands are disabled in both modes, but the complete branch enables them only in an
      // interactive run.
      window_.EnableExchangeCommands(false);
      if (dialogVisible) window_.ShowMessage("Заполнены не все настройки!");
    }
    result.complete = complete;

    // 15.
    if (interactive) {
      LogMessage(false, 'I', 256, "Инициализация дерева");
      window_.ResetBoardFolders();
    }

    // 16., 17. A run that holds the gateway keeps it until it ends.
    if (engine_.State.Busy)
      result.gatewayDeferred = true;
    else if (!RebuildGateway())
      throw std::runtime_error("gateway");
    ComposeNote();
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "Загрузка параметров, ошибка [300]");
    // complete may already be true here, for example when only the gateway could not be created,
    // so a caller has to look at both flags.
    result.failed = true;
  }
  window_.SetArchTimerEnabled(archTimer);
  LogMessage(false, 'I', 256, "Завершено");
  return result;
}

// Logs the settings as they stand in PReg, after the proxy values were cleared and the server wait
// raised, so they can differ from the form. ProxyUser and ProxyPWD are left out.
void TSettingsApply::Report(TPReg& r) {
// A macro local to this function, for the shared level and size; it is undefined again at the end.
#define line(...) LogMessage(false, 'I', 512, __VA_ARGS__)
  line("Лог: LastClientUZ(%s)", r.LastClientUZ.c_str());
  line("Лог: ComboBox+(%s)", r.LastClientUZ.c_str());
  line("Лог: ComboBox-(%s)", r.LastClientUZ.c_str());
  line("--- Настройки программы:");
  line("--- Пользователь");
  line("Имя учетной записи пользователя: %s", r.LastClientUZ.c_str());
  line("Имя пользователя в формате DN: %s", r.LastClientDN.c_str());
  line("Имя профайла пользователя: %s", r.LastClientCont.c_str());
  line("--- Соединения");
  line("Порт сервера Орбиск2: %d", r.LastSPort);
  line("Время ожидания сервера: %d", r.LastSWait);
  line("Время ожидания клиента: %d", r.LastLWait);
  line("Доска объявлений для загрузки обновлений: %s", r.UpdateDSK.c_str());
  line("Проверять обновления при запуске: %s", OnOff(r.UpdCK));
  line("Читать заголовки: %s", OnOff(r.ReadHead));
  line("--- Хранилище сертификатов");
  line("Адрес сервера хранилища: %s", r.SSAdress.c_str());
  line("Порт сервера хранилища: %d", r.SSPort);
  line("Время хранения сертификатов в кэш, сек: %d", r.SSTime);
  line("Имя СОС в формате DN: %s", r.CRL.c_str());
  line("Время ожидания УЦ(сек.): %d", r.UCTime);
  line("--- Автоматический приём и рассылка");
  // The format carries the unit, seconds with SR set and minutes otherwise, because the number is
  // logged as entered.
  if (r.AutoSend) line(r.SR != 0 ? "Автоотправка : %d сек." : "Автоотправка : %d мин.", r.TimeAutoSend);
  if (r.AutoReceive) line(r.SR != 0 ? "Автоприем : %d сек." : "Автоприем : %d мин.", r.TimeAutoReceive);
  line("Отображать подтверждения: %s", OnOff(r.ShowC));
  line("Режим отладки: %s", OnOff(r.DBG));
  line("--- Прокси");
  line("Использование прокси: %s", OnOff(r.UsingProxy != 0));
  if (r.UsingProxy != 0) {
    line("Адрес сервера прокси: %s", r.ProxyServer.c_str());
    line("Порт сервера прокси: %u", static_cast<unsigned>(r.ProxyPort));
    line("Не использовать прокси для: %s", r.NotInProxy.c_str());
    line("Использовать аутентификацию: %s", OnOff(r.UsingProxyLogin));
  }
  line("--- Дополнительно");
  line("Автоархивирование : %s", OnOff(r.AutoArch));
#undef line
}
