// TPReg: the client's one settings object, reached through one global
// pointer. It keeps the values of the settings key (common::kSettingsKey,
// with its subkeys "template\", "MainForm\", "Trafic\") of
// the user's registry hive, the request records ("Request\") and the recent
// lists ("Clients\"), the values the options dialog copies from data\uz.ini,
// and values computed at start. Every part reads and writes the members
// directly and calls SaveSettings after a change.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/logger_settings.h"

// A certificate request record (under "Request\<ordered DN>\<ReqID>\").
struct ReqRecord {
  char ReqID[128];        // request (transaction) id, zero-terminated
  char ReqRef[128];       // reference of the request package
  char ReqSerial[40];     // serial data; the first 32 bytes are stored
  int32_t ReqState;       // 0 answered or none, 1 sent, 2 failed, 3 in processing
  int32_t ReqType;        // kind of certificate asked for; 0 = no record
  int32_t ReqErrCode;
  int32_t ReqErrType;     // 1 refused by the authority, 2 failed in the network
};

class TPReg : public LoggerSettings {
 public:
  // Brings every value to its start state: folders, version line in the log,
  // run-time states, LoadSettings, caption, SaveSettings.
  TPReg();
  // Saves once more; a failure is logged, never thrown.
  ~TPReg() override;
  TPReg(const TPReg&) = delete;
  TPReg& operator=(const TPReg&) = delete;

  // Re-reads every registry-held value and recomputes the monthly traffic
  // limits. Never throws.
  void LoadSettings();
  // Writes back every registry-held value that is missing or differs from
  // what this object last read or wrote, so a value that another process
  // changed meanwhile (and this one did not) stays. Never throws: returns 0,
  // or the error code of the first value that could not be written (logged).
  int SaveSettings();

  // Certificate request records of the current user (LastClientDN).
  void SaveRequest(const ReqRecord& rec);
  void FindRequest(ReqRecord& rec);
  void DeleteRequest(int reqType);
  // Recent-value lists of five under "Clients\": prefix + "1" (newest) to "5".
  void AddRecent(const std::vector<std::string>& items, const std::string& value, const std::string& prefix);
  std::vector<std::string> ReadRecent(const std::string& prefix);

  // The traffic-administration password. Val holds its salted hash; an
  // earlier Base64 "Value" is compared while no hash exists, and the first
  // match replaces it by the hash (saved at once).
  bool SetTrafficPassword(std::string_view password);
  bool CheckTrafficPassword(std::string_view password);
  bool HasTrafficPassword() const { return !Val.empty() || !legacyVal_.empty(); }

  // The "Trafic\" values in the text form and order SaveSettings stores
  // them ("ValueHash" as plain text, the others Base64), with the three
  // twelve-month list texts rebuilt from the monthly values first.
  std::vector<std::pair<std::string, std::string>> TrafficValueTexts();

  // The program file's version as the constructor read it.
  const std::string& FileVersion() const { return fileVersion_; }

  // LoggerSettings
  std::string LogWorkDir() const override { return workDir; }
  bool LogDebugOn() const override { return DBG; }
  bool LogMailSwitch() const override { return MailSwitch; }
  std::string LogMailAccount() const override { return MailAccount; }
  std::string LogMailRecipient() const override { return MailRecipient; }
  std::string LogLastClientDN() const override { return LastClientDN; }
  // Sends the alert by mail (foundation/log_mail.h).
  void LogAlert(char level, const std::string& message) const override;

  // Published properties.
  int ArchIsRunning = 0;
  int SynchIsRunning = 0;
  int SSPort = 0;
  int SSTime = 0;
  int MainFormWidth = 0;
  int MainFormHeight = 0;
  int MainFormLeft = 0;
  int MainFormTop = 0;
  int MainFormState = 0;
  int pnTreeWidth = 0;
  // Whether the last load found pnTreeWidth stored (else it is the default).
  bool pnTreeWidthStored = false;
  int pnInfoHeight = 0;
  int TimeAutoSend = 0;
  int TimeAutoReceive = 0;
  int LastSPort = 0;
  int LastSWait = 0;
  int LastLWait = 0;
  int ProxyPort = 0;
  int UsingProxy = 0;
  double TrafOutmb = 0;
  double TrafOutType = 0;
  double TrafAccumDate = 0;
  double TrafCountOut = 0;
  double TrafConfCountOut = 0;
  int auto_send_req = 0;
  int auto_send_pos = 0;
  int policy_verify = 0;
  int use_cms_sign = 0;
  int SR = 0;
  bool TrafAccum = false;
  bool AutoSend = false;
  bool AutoReceive = false;
  bool UsingProxyLogin = false;
  bool TrafOut = false;
  bool Enum = false;
  bool Status = false;
  std::string Val;  // the stored hash of the traffic-administration password
  std::string LastClientUZ;
  std::string LastClientCont;
  std::string LastClientDN;
  std::string LastAddrC;
  std::string LastAddrO;
  std::string LastAddrCN;
  std::string ProxyServer;
  std::string ProxyUser;
  std::string ProxyPWD;  // kept sealed in the registry
  std::string NotInProxy;
  // Folders in the programs' form: Windows-1251, "\" between levels and at
  // the end; platform::store_disk_path or join_path make disk paths of them.
  std::string appDir;
  std::string workDir;
  std::string virtDir;
  std::string SSAdress;
  std::string CRL;
  std::string NC;
  std::string TrafSiseMass;
  std::string TrafRealMass;
  std::string TrafSMass;
  std::string UpdateDSK;
  bool AutoArch = false;
  int ArchWarning = 0;
  int SizeView = 0;
  int Paginate = 0;
  std::string FindTextA;
  bool FindFull = false;
  bool FindCase = false;
  std::string LSPath;
  bool ShowC = false;
  bool DBG = false;
  bool CheckSGN = false;
  bool UpdCK = false;
  bool ReadHead = false;
  int CanReq = 0;
  std::string STPL;
  std::string ETPL;
  std::string MailAccount;
  std::string MailRecipient;
  bool MailSwitch = false;
  bool Remote = false;

  // Members that are not published.
  int filterOn = 0;
  std::string filterText;
  int filterRef = 0, filterSubj = 0, filterFrom = 0, filterTo = 0;
  int filterDate = 0, filterDate1 = 0, filterDate2 = 0, filterDate3 = 0;
  int filterSize = 0, filterSize1 = 0, filterSize2 = 0, filterSize3 = 0;
  std::string filterDateVal;
  // Monthly limits in megabytes, bytes sent, carried flags of the current
  // year; index 0 is January.
  std::array<double, 12> TrafLimit{};
  std::array<double, 12> TrafReal{};
  std::array<bool, 12> TrafCarried{};
  std::array<double, 12>& MonthTrafficLimit = TrafLimit;
  std::array<double, 12>& MonthTrafficUsed = TrafReal;
  std::array<bool, 12>& MonthTrafficCarried = TrafCarried;
  std::string VersionCaption;
  int EXCHState = 100;
  int SIGNState = 100;
  int CAServerWait = 0;
  int& UCTime = CAServerWait;
  int SAN = 0;
  bool NewCertsPending = false;  // new certificates must be accepted first
  std::string NoteText;

 private:
  struct KeyValues;
  void LoadTraffic(const KeyValues& values);
  int SaveTraffic(KeyValues& present);
  int Put(KeyValues& present, std::string_view name, const std::string& text);
  std::string RequestKey() const;

  // What this object last read or wrote, by "subkey\name" folded to lower
  // case; the change-only save compares against it.
  std::map<std::string, std::string> known_;
  std::string fileVersion_;
  std::string legacyVal_;          // a password from an earlier "Value"
  bool proxyPwdSealed_ = false;    // the stored "ProxyPWD" was in the sealed form
};

// The carry-over of the monthly traffic limits: each month from first_month
// up to the month before current_month (1 to 12; never past the year's
// end) that used less than its limit and was not carried yet hands its
// remainder to the next month and is marked. used_bytes are bytes, the
// limits megabytes.
void CarryTrafficOver(std::array<double, 12>& limit_mb, const std::array<double, 12>& used_bytes,
                      std::array<bool, 12>& carried, int first_month, int current_month);

// The settings object of the run; null before the main window creates it.
extern TPReg* PReg;

// Owns the run's settings object: makes it PReg and the logger's settings,
// and on leaving reverses both before freeing it (which saves once more).
class TPRegScope {
 public:
  TPRegScope();
  ~TPRegScope();
  TPRegScope(const TPRegScope&) = delete;
  TPRegScope& operator=(const TPRegScope&) = delete;
  TPReg& get() { return *reg_; }

 private:
  std::unique_ptr<TPReg> reg_;
};
