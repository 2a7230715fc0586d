// Test world of the request packages: the centre "C=RU;O=Test Network;"
// and the store server with their certificates in slapd, a settings
// object, a tree with Prepared and Sent, a gateway, and a main window whose
// stored messages are files in one folder. The store server is started by
// each test (build/bin/teststore, "Test Network.RU" through the host alias
// file).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base64.h"
#include "foundation/settings.h"
#include "foundation/traffic.h"
#include "gateway/request_workflow.h"
#include "gateway/testing/recording_ui.h"
#include "ldap/testing/slapd_server.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "provider/testing/test_pki.h"
#include "session/testing/teststore_process.h"

namespace request_testing {


namespace fs = std::filesystem;
namespace ts = testing_support;
using store_testing::kAliceDn;

// Serves both as the recipient passed by Create and as the one SaveFileToDB puts in each record.
constexpr const char* kCentreDn = "C=RU;O=Test Network;";

// Joined with a backslash because the gateway is given a program-style path, not a disk path.
inline std::string LibraryPath() { return (ts::app_dir() / "lib").string() + "\\libquenby.dll"; }

// The main window's part: stored messages are files in one folder.
class FakeWindow : public IRequestWindow {
 public:
  explicit FakeWindow(fs::path store) : store_(std::move(store)) { fs::create_directories(store_); }

  // Stands in for the message store: the package is copied under its own file name and described
  // by a new record, which the caller owns. The arguments are kept for checks. A missing package,
  // or a second one with the same file name, makes the filesystem call throw, as copy_file does
  // not overwrite by default.
  std::unique_ptr<TRecord> SaveFileToDB(const std::string& package, TVectorTreeStruct* folder, int mode,
                                        const std::vector<std::string>& sources, bool noExtraction) override {
    saved_mode = mode;
    saved_attachments = sources;
    // Stored inverted: noExtraction true gives saved_extract false.
    saved_extract = !noExtraction;
    saved_folder = folder;
    const fs::path from = platform::store_disk_path(package);
    auto record = std::make_unique<TRecord>();
    // Ids start at 1, so 0 never denotes a stored record.
    record->id = ++next_id_;
    record->fileName = from.filename().string();
    record->size = static_cast<double>(fs::file_size(from));
    record->recipients = {kCentreDn};
    fs::copy_file(from, store_ / record->fileName);
    return record;
  }
  void MoveMessage(TRecord* record, TVectorTreeStruct* source, TVectorTreeStruct* target, int64_t sendTime) override {
    // A null folder is recorded as -1, so a move without a source or target can still be checked.
    moves.push_back({record->id, source ? source->treeid : -1, target ? target->treeid : -1, sendTime});
  }
  void GetMessageFromDB(const TRecord& record, const std::string& destination) override {
    // Returns without writing the destination and without an error, so the caller can notice the
    // loss only by the absent file.
    if (lose_packages) return;
    fs::copy_file(store_ / record.fileName, platform::store_disk_path(destination),
                  fs::copy_options::overwrite_existing);
  }
  // Keeps the latest sign for each id; earlier values are overwritten.
  void SetSign(uint32_t id, int sign) override { signs[id] = sign; }
  void MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    // One string per box, such as "text|caption|16", lets a test compare all three arguments at
    // once.
    boxes.push_back(text + "|" + caption + "|" + std::to_string(flags));
  }
  void ShowMonthTraffic() override { ++strip_updates; }
  void RefreshShownFolder() override { ++refreshes; }

  struct Move {
    uint32_t id;
    int from, to;
    int64_t time;
  };
  // -1 means that SaveFileToDB has not been called.
  int saved_mode = -1;
  bool saved_extract = true;
  TVectorTreeStruct* saved_folder = nullptr;
  std::vector<std::string> saved_attachments;
  std::vector<Move> moves;
  std::map<uint32_t, int> signs;
  std::vector<std::string> boxes;
  int strip_updates = 0;
  int refreshes = 0;
  bool lose_packages = false;

 private:
  fs::path store_;
  uint32_t next_id_ = 0;
};

// Each test gets a fresh folder, registry object, tree and bound gateway, with the workflow built
// last on top of them. The directory is optional: a test that needs certificate lookups calls
// StartDirectory itself, after SetUp.
class RequestWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    pki_ = store_testing::shared_pki(dir_ / "containers", &error);
    ASSERT_FALSE(pki_.empty()) << error;
    // hosts_ has already put this path in the environment; the file itself must exist before
    // anything resolves the store server's name.
    ts::write_file(dir_ / "hosts", "Test Network.RU 127.0.0.1\n");
    fs::create_directories(dir_ / "work" / "data" / "traffic");
    // PReg is a global that other code reads directly, so the old pointer is kept and TearDown
    // puts it back.
    old_reg_ = PReg;
    reg_ = std::make_unique<TPReg>();
    PReg = reg_.get();
    reg_->workDir = platform::program_folder(dir_ / "work");
    reg_->LastClientCont = "alice";
    reg_->LastClientDN = kAliceDn;
    reg_->SSTime = 60;
    // The gateway reads settings_ while other code reads PReg, so the folder, container and DN are
    // set alike in both.
    settings_.workDir = reg_->workDir;
    settings_.LastClientCont = "alice";
    settings_.LastClientDN = kAliceDn;
    settings_.LastLWait = 10;
    settings_.LastSWait = 60;
    settings_.CAServerWait = 60;
    tree_.root = std::make_unique<TVectorTreeStruct>();
    for (int role : {kTreePrepared, kTreeSent}) {
      auto folder = std::make_unique<TVectorTreeStruct>();
      folder->treeid = role;
      tree_.root->children.push_back(std::move(folder));
    }
    // Both pointers are borrowed from the tree, which owns the folders; they are valid as long as
    // its root keeps these children.
    prepared_ = tree_.FindByTreeId(kTreePrepared);
    sent_ = tree_.FindByTreeId(kTreeSent);
    // The gateway gets the addresses of ui_ and settings_, so changes made to settings_ later, as
    // in StartDirectory, are made to the same object.
    gateway_ = MakeGateway(LibraryPath(), &ui_, &settings_);
    ASSERT_TRUE(gateway_->Bound());
    workflow_ = std::make_unique<TRequestWorkflow>(*gateway_, ui_, tree_, window_);
    ts::write_file(dir_ / "body.txt", "certificate request body");
  }
  // Also runs when an assertion in SetUp stopped it early, so the pointers may be null here; reset
  // accepts that.
  void TearDown() override {
    if (HasFailure())
      for (const auto& l : log_.lines) std::cerr << l.level << " " << l.text << "\n";
    // The workflow holds a reference to the gateway and goes first. PReg is restored before reg_
    // is freed, so the global never points to a deleted object.
    workflow_.reset();
    gateway_.reset();
    PReg = old_reg_;
    reg_.reset();
  }

  // slapd holding the centre's certificates below the organisation.
  bool StartDirectory() {
    if (!ldap_testing::SlapdServer::available()) return false;
    slapd_ = std::make_unique<ldap_testing::SlapdServer>();
    slapd_->add_suffix("o=Test Network,c=RU");
    if (!slapd_->start()) return false;
    const auto serials = pki_testing::pki_serials(pki_);
    const std::string org = "o=Test Network,c=RU";
    std::string ldif = "dn: " + org + "\nobjectClass: organization\no: Test Network\n\n";
    // The centre, and the store server whose certificate the login looks up.
    auto entry = [&](const std::string& cn, const std::string& party) {
      std::string e = "dn: cn=" + cn + "," + org + "\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: " + cn + "\n";
      // Each party has two certificates, and the serials are added in the same order as the files.
      // The first letter selects the file: "signature" takes -sig.der, "exchange" takes -exch.der.
      // The double colon marks a base64 value in LDIF.
      for (const char* kind : {"signature", "exchange"}) {
        e += "serialNumber:: " + quenby::base64_encode(pki_testing::from_hex(serials.at(party + "/" + kind))) + "\n";
        e += "userCertificate;binary:: " +
             quenby::base64_encode(pki_testing::file_bytes(pki_ / (party + (kind[0] == 's' ? "-sig.der" : "-exch.der")))) +
             "\n";
      }
      return e + "\n";
    };
    ldif += entry("centre", "centre");
    ldif += entry(reinterpret_cast<const char*>(u8"Хранилище сообщений"), "store");
    if (!slapd_->add(ldif + "\n")) return false;
    // Address and port go to both settings objects, and only once the directory is filled; after a
    // false return they keep their earlier values.
    reg_->SSAdress = settings_.SSAdress = "127.0.0.1";
    reg_->SSPort = settings_.SSPort = slapd_->port();
    return true;
  }
  // Names body.txt by its program-style path; SetUp wrote it, so it exists before the test body
  // starts. The result comes straight from the workflow and is not owned here.
  TRecord* Create() {
    return workflow_->CreateRequestEx("Запрос", kCentreDn, {platform::program_folder(dir_.path()) + "body.txt"});
  }
  std::string Journal() {
    TTraffic traffic(reg_->workDir + "data\\traffic");
    std::error_code ec;
    const fs::path day = platform::store_disk_path(traffic.DayFile());
    // A day without a journal file gives an empty string, so a test can compare without checking
    // for the file first.
    return fs::exists(day, ec) ? ts::read_file(day) : std::string();
  }
  // Looks for the file in the dwn folder of users whose folder name contains "Test" but not "CN",
  // which leaves out folders named after a full personal DN. A missing users folder sets ec and
  // ends the loop at once, giving false.
  bool InboxHolds(const std::string& file) {
    std::error_code ec;
    for (const auto& user : fs::directory_iterator(dir_ / "store-root" / "users", ec))
      if (user.path().filename().string().find("Test") != std::string::npos &&
          user.path().filename().string().find("CN") == std::string::npos && fs::exists(user.path() / "dwn" / file))
        return true;
    return false;
  }

  // Declared first because env_, hosts_ and window_ build their paths from it in their
  // initialisers; members are destroyed in reverse, so the folder also goes last.
  ts::TempDir dir_;
  pki_testing::ProviderEnv env_{dir_.path()};
  ts::ScopedEnv hosts_{"PELMORA_HOSTS", (dir_ / "hosts").string()};
  fs::path pki_;
  std::unique_ptr<TPReg> reg_;
  TPReg* old_reg_ = nullptr;
  TGatewaySettings settings_;
  RecordingUi ui_;
  RecordedLog log_;
  TVectorTree tree_{nullptr, nullptr};
  TVectorTreeStruct* prepared_ = nullptr;
  TVectorTreeStruct* sent_ = nullptr;
  FakeWindow window_{dir_ / "stored"};
  GatewayPtr gateway_;
  std::unique_ptr<TRequestWorkflow> workflow_;
  std::unique_ptr<ldap_testing::SlapdServer> slapd_;
};

}  // namespace request_testing
