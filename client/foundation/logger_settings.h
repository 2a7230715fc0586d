// What the logger reads of the settings. The settings object implements it;
// tests give a fixed one. While none is set, records are dropped.
#pragma once
#include <string>

class LoggerSettings {
 public:
  virtual ~LoggerSettings() = default;
  virtual std::string LogWorkDir() const = 0;  // the work folder, ending with "\"
  virtual bool LogDebugOn() const = 0;         // DBG
  virtual bool LogMailSwitch() const = 0;      // MailSwitch
  virtual std::string LogMailAccount() const = 0;
  virtual std::string LogMailRecipient() const = 0;
  virtual std::string LogLastClientDN() const = 0;
  // The e-mail alert of one message (without its date prefix), handed over
  // once the logger has checked MailSwitch, MailAccount and MailRecipient.
  // The settings object sends it by mail; without an override nothing goes.
  virtual void LogAlert(char level, const std::string& message) const { (void)level, (void)message; }
};

// Sets (or clears, with null) the settings the logger reads.
void SetLoggerSettings(LoggerSettings* settings);
