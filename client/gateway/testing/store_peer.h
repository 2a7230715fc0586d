// alice's gateway to build/bin/teststore, reached under the organisation
// address "Test Network.RU" through the host alias file, on the test PKI's
// containers and provider, for the life of the object. Fixtures derive
// from it and call StartStorePeer() in their SetUp.
#pragma once
#include <filesystem>
#include <string>

#include "gateway/carch.h"
#include "gateway/testing/recording_ui.h"
#include "provider/testing/test_pki.h"
#include "session/testing/teststore_process.h"

namespace gateway_testing {

class StorePeer {
 protected:
  static std::string LibraryPath() { return (testing_support::app_dir() / "lib").string() + "\\libquenby.dll"; }

  // The PKI, the alias file and alice's bound gateway (settings_ with a
  // work folder <dir>/work).
  void StartStorePeer() {
    std::string error;
    pki_ = store_testing::shared_pki(dir_ / "containers", &error);
    ASSERT_FALSE(pki_.empty()) << error;
    party_ = store_testing::store_server_party(pki_);
    testing_support::write_file(dir_ / "hosts", "Test Network.RU 127.0.0.1\n");
    std::filesystem::create_directories(dir_ / "work");
    settings_.workDir = (dir_ / "work").string() + "\\";
    settings_.LastClientCont = "alice";
    settings_.LastClientDN = store_testing::kAliceDn;
    settings_.LastLWait = 10;
    settings_.LastSWait = 60;
    gateway_ = MakeGateway(LibraryPath(), &ui_, &settings_);
    ASSERT_TRUE(gateway_->Bound());
    int32_t ext = 0;
    ASSERT_EQ(gateway_->SetVerifyExport("alice", nullptr, 0, 0, &ext), 0) << ext;
  }

  // The helper programs and the provider come from the build's application
  // folder, also where a test moved the programs' own one elsewhere.
  testing_support::ScopedEnv app_{"PELMORA_APP_DIR", (testing_support::binary_dir() / "app").string()};
  testing_support::TempDir dir_;
  pki_testing::ProviderEnv env_{dir_.path()};
  testing_support::ScopedEnv hosts_{"PELMORA_HOSTS", (dir_ / "hosts").string()};
  std::filesystem::path pki_;
  store_testing::Party party_;
  TGatewaySettings settings_;
  RecordingUi ui_;
  GatewayPtr gateway_;
};

}  // namespace gateway_testing
