// The apply of the settings dialog without the dialog: the dialog hands over
// what its controls hold (TOptionsValues), the apply takes it into the
// settings object, checks that the account is complete, writes the account
// section of data\uz.ini, re-arms the automatic exchange through the
// window's narrow interface, refreshes the certificate state and rebuilds
// the gateway. The values it changes (a wait field put back in range, the
// automatic modes switched off, the account list) go back to the dialog.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"

class TExchangeEngine;
class MainState;
class TPReg;

// What the dialog's controls hold.
struct TOptionsValues {
  // Пользователь
  std::string account;                // ComboBox1's text
  std::vector<std::string> accounts;  // ComboBox1's list (sections of uz.ini)
  std::string container;              // cbCont's text; empty: none selected
  std::string country, organisation, name;  // ComboBox2..4
  // Соединения
  std::string serverPort;               // ComboBox6
  std::string serverWait = "600";       // edSWait (UpDown4)
  std::string clientWait = "100";       // edLWait (UpDown5)
  std::string updateBoard;              // Edit3
  bool updCK = false, readHead = false;  // CheckBox4, CheckBox8
  // Хранилище сертификатов
  std::string storeAddress, storePort, crl, nc;  // cbSSAdress, cbSSPort, cbCRL, cbNC
  bool policyVerify = false, useCmsSign = false;  // CheckBox5, CheckBox6
  bool autoSendReq = true;                        // CheckBox9
  int autoSendPos = 5;                            // ComboBox5's index
  // Up-down positions UpDown1..UpDown6.
  int UD1 = 2, UD2 = 2, UD3 = 1800, UD4 = 600, UD5 = 100, UD6 = 60;
  // Прием/Рассылка
  bool autoReceive = false, autoSend = false;      // CheckBox1, CheckBox2
  bool showC = false, dbg = false, checkSgn = true;  // CheckBox3, CheckBox7, CheckBox10
  std::string archWarning = "10000";               // Edit4
  // Прокси
  int proxyType = 0;  // "Не использовать прокси", "HTTP", "SOCKS4", "SOCKS5"
  std::string proxyHost, proxyPort, notInProxy;
  bool proxyAuth = false;
  std::string proxyUser, proxyPass;
  // Почтовые уведомления
  bool mail = false;
  std::string mailAccount, mailRecipient;
  // Дополнительно
  int sizeView = 0;
  bool paginate = true;
};

// The up-down ranges of the dialog.
struct TUpDownRange {
  int min, max;
  int Clamp(int v) const { return v < min ? min : v > max ? max : v; }
};
TUpDownRange IntervalRange(bool secondsMode);  // UpDown1, UpDown2
inline constexpr TUpDownRange kStoreCacheRange{0, 3600};   // UpDown3
inline constexpr TUpDownRange kServerWaitRange{60, 3600};  // UpDown4
inline constexpr TUpDownRange kClientWaitRange{10, 600};   // UpDown5
inline constexpr TUpDownRange kCaWaitRange{60, 3600};      // UpDown6
inline constexpr TUpDownRange kArchWarningRange{1000, 32767};  // UpDown7

// A whole decimal number (an optional sign, then digits), as the dialog
// takes its number texts; none for anything else.
std::optional<int> WholeNumber(std::string_view text);

// The account file under the work folder ("data\uz.ini").
platform::IniFile AccountFile(const std::string& workDir);
// The account's sections, sorted.
std::vector<std::string> AccountNames(const platform::IniFile& file);
// Reads the section into the values key by key in the dialog's order, up-
// down positions kept in their ranges and the CA wait raised to 60. A flag
// or number key that is not a whole number stops the reading there
// (false; the values read so far stay). SAN goes to san.
bool ReadAccountSection(const platform::IniFile& file, const std::string& section, TOptionsValues& v, int& san,
                        bool secondsMode);
// Writes the section whole, keys in their fixed order.
bool WriteAccountSection(platform::IniFile& file, const std::string& section, const TOptionsValues& v, int san);

// The dialog's input filters on 8-bit text: A to D drop every character
// outside their set; N keeps a whole number, else drops the last character.
std::string OptionsFilter(char kind, std::string_view text);

// The main window as the apply sees it.
class ISettingsApplyWindow {
 public:
  virtual ~ISettingsApplyWindow() = default;
  virtual bool ArchTimerEnabled() const = 0;
  virtual void SetArchTimerEnabled(bool on) = 0;
  virtual void ClearErrLabel1() = 0;
  // A plain message box.
  virtual void ShowMessage(const std::string& text) = 0;
  // Timer1 (send) or Timer2 (receive).
  virtual void SetExchangeInterval(bool send, int milliseconds) = 0;
  virtual int ExchangeInterval(bool send) const = 0;
  virtual void SetCountdown(bool send, int seconds) = 0;
  // The toggle button down and the timer running exactly when on; off
  // also shows "Рассылка : Выкл." or "Прием : Выкл." in its panel.
  virtual void SetAutoExchange(bool send, bool on) = 0;
  // The exchange buttons, the "Документ" menu and the two pop-ups.
  virtual void EnableExchangeCommands(bool on) = 0;
  virtual void SetNote(const std::string& text) = 0;
  // Drops the sub-folders of the board folder and shows the selected
  // folder again.
  virtual void ResetBoardFolders() = 0;
  virtual std::string ProgramVersion() const = 0;
  virtual uint32_t WindowHandle() const = 0;
};

enum class TApplyMode { Interactive, StartUp };

struct TApplyResult {
  bool complete = false;
  bool stoppedEarly = false;   // a wait field out of range
  bool failed = false;         // the error of the apply's last guard
  bool closeDialog = false;    // complete with the dialog visible
  bool gatewayDeferred = false;  // a run holds the gateway: rebuilt after it
};

class TSettingsApply {
 public:
  TSettingsApply(TExchangeEngine& engine, ISettingsApplyWindow& window);

  // Finds or starts the archive manager and sends it the command; unset,
  // nothing is sent.
  std::function<void(const std::string& command)> SendToArchiver;
  // ExpireCert on the engine; tests replace it.
  std::function<int(TExchangeEngine&)> expireCert;

  TApplyResult Apply(TOptionsValues& v, TApplyMode mode, bool dialogVisible);
  // Closes the gateway's connections and creates it anew; false (logged)
  // when it cannot be bound.
  bool RebuildGateway();
  // The note line: "Pelmora v.<version> [<DN>]".
  void ComposeNote();

 private:
  void Report(TPReg& r);
  TExchangeEngine& engine_;
  ISettingsApplyWindow& window_;
};
