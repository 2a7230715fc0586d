// The store-connection operations against build/bin/teststore, reached under
// the organisation address "Test Network.RU" through the host alias file.
#include <gtest/gtest.h>

#include <filesystem>

#include "gateway/carch.h"
#include "gateway/testing/recording_ui.h"
#include "provider/testing/test_pki.h"
#include "session/testing/teststore_process.h"

namespace {

namespace fs = std::filesystem;
using store_testing::kAliceDn;
using store_testing::kBobDn;

std::string LibraryPath() { return (testing_support::app_dir() / "lib").string() + "\\libquenby.dll"; }

class QClientPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    pki_ = store_testing::shared_pki(dir_ / "containers", &error);
    ASSERT_FALSE(pki_.empty()) << error;
    party_ = store_testing::store_server_party(pki_);
    testing_support::write_file(dir_ / "hosts", "Test Network.RU 127.0.0.1\n");
    for (const char* d : {"alice", "bob", "work"}) fs::create_directories(dir_ / d);
    settings_.workDir = (dir_ / "work").string() + "\\";
    settings_.LastClientCont = "alice";
    settings_.LastClientDN = kAliceDn;
    settings_.LastLWait = 10;
    settings_.LastSWait = 60;
    gateway_ = MakeGateway(LibraryPath(), &ui_, &settings_);
    ASSERT_TRUE(gateway_->Bound());
    int32_t ext = 0;
    ASSERT_EQ(gateway_->SetVerifyExport("alice", nullptr, 0, 0, &ext), 0) << ext;
  }

  // alice's signed package for bob, made with the bob certificate given.
  void Pack(const fs::path& package, const std::string& body) {
    testing_support::write_file(dir_ / "letter.txt", body);
    TCArch& a = *gateway_;
    CArchHandle h = nullptr;
    ASSERT_EQ(a.CArchCreate(&h, 3, package.c_str(), nullptr, 0), 0);
    const auto bob = pki_testing::file_bytes(pki_ / "bob-exch.der");
    ASSERT_EQ(a.CArchSetParam(h, 15, bob.data(), static_cast<uint32_t>(bob.size()), nullptr), 0);
    ASSERT_EQ(a.CArchInitCrypt(h, "alice", kAliceDn), 0);
    const char* names[] = {kBobDn, kAliceDn};
    ASSERT_EQ(a.CArchSetRecipients(h, names, 2), 0);
    const CArchFileEntry* list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(a.CArchListDir(h, (dir_ / "letter.txt").c_str(), 0, &list, &count), 0);
    ASSERT_EQ(a.CArchAddListFile(h, &list[0]), 0);
    ASSERT_EQ(a.CArchClose(h), 0);
  }

  testing_support::TempDir dir_;
  pki_testing::ProviderEnv env_{dir_.path()};
  testing_support::ScopedEnv hosts_{"PELMORA_HOSTS", (dir_ / "hosts").string()};
  fs::path pki_;
  store_testing::Party party_;
  TGatewaySettings settings_;
  RecordingUi ui_;
  RecordedLog log_;
  GatewayPtr gateway_;
};

TEST_F(QClientPeer, SendAndReceiveUnderTheOrganisationAddress) {
  store_testing::TestStore server(dir_.path(), pki_, {}, "127.0.0.1", 30, party_.container);
  ASSERT_NE(server.port(), 0);
  settings_.LastSPort = server.port();
  TCArch& arch = *gateway_;
  const std::string body(10000, 'b');
  Pack(dir_ / "alice" / "letter.cms", body);
  const std::string message = testing_support::read_file(dir_ / "alice" / "letter.cms");

  char banner[QC_BANNER_SIZE] = {};
  ASSERT_EQ(arch.OpenRemote(arch.SendRemote, "Test Network.RU", 0, banner), 0) << server.transcript();
  EXPECT_EQ(std::string(banner), party_.dn);
  EXPECT_EQ(ui_.pane_texts().front(), "Соединение с сервером : Test Network.RU");
  EXPECT_TRUE(log_.has_part("[OK] H["));
  EXPECT_TRUE(log_.has_part(std::string("] QClient::OpenRemote(Test Network.RU, alice, ") + kAliceDn + ", , 389)"));
  ASSERT_EQ(arch.OpenLocal(arch.SendLocal, (dir_ / "alice").string()), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "work" / "data" / "files" / "temp") ||
              !fs::exists(dir_ / "work" / "data" / "files"));
  uint32_t detail = 7;
  ui_.gauge.clear();
  ASSERT_EQ(arch.Copy(arch.SendRemote, arch.SendLocal, "letter.cms", detail, true), 0) << server.transcript();
  EXPECT_EQ(detail, 0u);
  EXPECT_EQ(ui_.gauge_max, 100);
  ASSERT_FALSE(ui_.gauge.empty());
  EXPECT_EQ(ui_.gauge.back(), 100);
  EXPECT_TRUE(log_.has_part("] QClient::Copy(letter.cms)"));

  // bob receives it.
  settings_.LastClientCont = "bob";
  settings_.LastClientDN = kBobDn;
  ASSERT_EQ(arch.OpenRemote(arch.RecvRemote, "Test Network.RU", 0, nullptr), 0) << server.transcript();
  ASSERT_EQ(arch.OpenLocal(arch.RecvLocal, (dir_ / "bob").string()), 0);
  const QcListEntry* list = nullptr;
  int32_t count = 0;
  ASSERT_EQ(arch.List(arch.RecvRemote, list, count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(list[0].name, "letter.cms");
  EXPECT_TRUE(log_.has("Чтение списка файлов [1]"));
  ui_.gauge.clear();
  ASSERT_EQ(arch.Copy(arch.RecvLocal, arch.RecvRemote, "letter.cms", detail, false), 0) << server.transcript();
  EXPECT_EQ(detail, 0u);
  EXPECT_EQ(testing_support::read_file(dir_ / "bob" / "letter.cms"), message);
  EXPECT_FALSE(ui_.gauge.empty());

  // A refused directory change writes no "[OK]".
  log_.lines.clear();
  EXPECT_NE(arch.ChangeDir(arch.RecvRemote, "elsewhere"), 0);
  EXPECT_FALSE(log_.has_part("[OK]"));
  EXPECT_TRUE(log_.has_part("] ошибка смены каталога [elsewhere]"));
  EXPECT_EQ(ui_.pane_texts().back(), "Ошибка смены каталога :elsewhere");

  // A connection the library no longer knows: the detailed code 2026.
  QcHandle closed = arch.RecvRemote;
  EXPECT_EQ(arch.qcClose(closed), 0);
  arch.RecvRemote = nullptr;
  EXPECT_EQ(arch.List(closed, list, count), 2026);
}

TEST_F(QClientPeer, RefusedLoginIsOneAttemptAndThousand) {
  store_testing::TestStore server(dir_.path(), pki_, {}, "127.0.0.1", 30, party_.container);
  ASSERT_NE(server.port(), 0);
  settings_.LastSPort = server.port();
  settings_.LastClientDN = "C=RU;O=Test Network;CN=Nobody";
  QcHandle place = nullptr;
  EXPECT_EQ(gateway_->OpenRemote(place, "Test Network.RU", 0, nullptr), 1000);
  EXPECT_EQ(place, nullptr);
  int starts = 0;
  for (const auto& l : log_.lines) starts += l.text.starts_with("START H[");
  EXPECT_EQ(starts, 1);
  const auto pane = ui_.pane_texts();
  ASSERT_EQ(pane.size(), 3u);
  EXPECT_EQ(pane[1], "Ошибка соединения с сервером");
  EXPECT_EQ(ui_.pane[1].color, clRed);
  EXPECT_EQ(ui_.pane[2].color, clRed);
  const LogLine* error = log_.find("] ошибка соединения с сервером : Test Network.RU : alice : ");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->text.starts_with("[ERROR][1000]["));
}

TEST_F(QClientPeer, AnUnlistedNameUsesTheSystemResolver) {
  settings_.LastSPort = testing_support::free_port();
  QcHandle place = nullptr;
  EXPECT_EQ(gateway_->OpenRemote(place, "no-such-host.invalid", 0, nullptr), 1000);
  EXPECT_EQ(place, nullptr);
}

}  // namespace
