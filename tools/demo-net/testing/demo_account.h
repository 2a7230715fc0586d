// One demo-net user's account as the client reads it at start, and its
// gateway settings, for peer tests on the demonstration network.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "foundation/dn_helpers.h"
#include "foundation/settings.h"
#include "gateway/carch.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "tools/demo-net/testing/demo_net.h"

namespace demo_net_testing {

// One user's side: the settings object of the user's application folder
// and the gateway settings the start-up apply of the account gives.
class Account {
 public:
  Account(const DemoNetwork& net, const std::string& user)
      : env_(net.as(user)), reg_(std::make_unique<TPReg>()) {
    const platform::IniFile uz(platform::join_path(platform::store_disk_path(reg_->workDir), "data\\uz.ini"));
    const std::string section = reg_->LastClientUZ;
    settings.workDir = reg_->workDir;
    settings.LastClientCont = uz.read_string(section, "cbCont", "");
    settings.LastClientDN = "C=" + uz.read_string(section, "C", "") + ";O=" + uz.read_string(section, "O", "") +
                            ";CN=" + uz.read_string(section, "CN", "") + ";";
    settings.LastSPort = uz.read_integer(section, "CB6", 0);
    settings.LastSWait = uz.read_integer(section, "UD4", 0);
    settings.LastLWait = uz.read_integer(section, "UD5", 0);
    settings.SSAdress = uz.read_string(section, "cbSSAdress", "");
    settings.SSPort = uz.read_integer(section, "cbSSPort", 0);
    settings.SSTime = uz.read_integer(section, "UD3", 0);
    settings.CAServerWait = uz.read_integer(section, "UD6", 0);
    settings.CRL = uz.read_string(section, "cbCRL", "");
  }
  const TPReg& reg() const { return *reg_; }
  TPReg& reg() { return *reg_; }
  std::string library() const { return reg_->appDir + "lib\\libquenby.dll"; }
  fs::path work() const { return platform::store_disk_path(reg_->workDir); }

  TGatewaySettings settings;

 private:
  std::vector<std::unique_ptr<testing_support::ScopedEnv>> env_;
  std::unique_ptr<TPReg> reg_;
};

}  // namespace demo_net_testing
