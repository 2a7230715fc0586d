// Test helpers of the logger: fixed settings, an in-process "LOGGER" that
// keeps every record, a fixed clock and time zone.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/log_mail.h"
#include "foundation/logger_settings.h"
#include "foundation/servs.h"
#include "platform/testing/test_support.h"
#include "services/wlogger/log_record_reader.h"

namespace logger_testing {

struct FixedSettings : LoggerSettings {
  std::string work_dir = "W\\";
  bool debug = false;
  bool mail_switch = false;
  std::string mail_account;
  std::string mail_recipient;
  std::string client_dn = "C=KZ;O=Org;CN=User";
  std::string LogWorkDir() const override { return work_dir; }
  bool LogDebugOn() const override { return debug; }
  bool LogMailSwitch() const override { return mail_switch; }
  std::string LogMailAccount() const override { return mail_account; }
  std::string LogMailRecipient() const override { return mail_recipient; }
  std::string LogLastClientDN() const override { return client_dn; }
  void LogAlert(char level, const std::string& message) const override { SendLogAlert(*this, level, message); }
};

// 2026-12-16 12:00:00 UTC.
inline constexpr int64_t kFixedTime = 1797422400;

// TZ=UTC and the fixed clock for the life of the object; the settings are
// set for the logger and cleared again.
class FixedLogWorld {
 public:
  FixedLogWorld();
  ~FixedLogWorld();
  FixedSettings settings;

 private:
  std::optional<testing_support::ScopedEnv> tz_;
};

// A host whose "LOGGER" keeps a copy of every record handed to it.
class CapturingLogger {
 public:
  CapturingLogger();
  ~CapturingLogger();
  const std::vector<std::vector<unsigned char>>& records() const;
  std::vector<wlogger::LogRecordView> views() const;  // valid while records are unchanged
  void clear();

 private:
  std::unique_ptr<TServs> host_;
};

}  // namespace logger_testing
