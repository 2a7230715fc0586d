// A receiving client without a window for the registration tests and the
// benchmark: a work folder with a message database, bob's exchange engine
// on the real library and provider, and alice's gateway that builds the
// packages she sends him. A directory (slapd) holds both parties'
// certificates and the CRL.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange/exchange_engine.h"
#include "exchange/headless_ui.h"
#include "foundation/code_pages.h"
#include "foundation/testing/db_testing.h"
#include "gateway/testing/recording_ui.h"
#include "gateway/testing/test_directory.h"
#include "platform/paths.h"
#include "provider/testing/test_pki.h"
#include "session/testing/teststore_process.h"

namespace registration_testing {

namespace fs = std::filesystem;
using store_testing::kAliceDn;
using store_testing::kBobDn;

inline constexpr char kMainDb[] = "data\\db_pelmora.qdb";

// Package flags of the library: bit 0 enveloped, bit 1 signed.
inline constexpr int32_t kEnveloped = 1;
inline constexpr int32_t kSigned = 2;

// Two more parties with certificates in the directory, as recipients.
inline const std::string kStoreRecipientDn =
    "C=RU;O=Test Network;CN=\xD5\xF0\xE0\xED\xE8\xEB\xE8\xF9\xE5 \xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE9";
inline const std::string kDirectoryRecipientDn =
    "C=RU;O=Test Network;CN=\xD1\xEF\xF0\xE0\xE2\xEE\xF7\xED\xE8\xEA \xF1\xE5\xF0\xF2\xE8\xF4\xE8\xEA\xE0\xF2\xEE\xE2";

inline std::string LibraryPath() { return (testing_support::app_dir() / "lib").string() + "\\libquenby.dll"; }

// One member of a package to build: its file name and bytes.
struct PlainFile {
  std::string name;  // Windows-1251
  std::string data;
};

// The disk as the engine sees it, with the free bytes a test may set.
struct FixedSpaceFiles : IFileSystem {
  uint64_t FreeSpace(const std::string& path) const override {
    return free ? *free : DiskFileSystem().FreeSpace(path);
  }
  std::string WorkDir() const override { return DiskFileSystem().WorkDir(); }
  std::optional<uint64_t> free;
};

class RegistrationWorld {
 public:
  // Call from SetUp; false (with a reason) when a peer is missing.
  bool Start(std::string* error) {
    pki_ = store_testing::shared_pki(dir_.path() / "containers", error);
    if (pki_.empty()) return false;
    const gateway_testing::DirectoryPeople people = {
        {reinterpret_cast<const char*>(u8"Алиса Иванова"), "alice"},
        {reinterpret_cast<const char*>(u8"Борис Петров"), "bob"},
        {reinterpret_cast<const char*>(u8"Хранилище сообщений"), "store"},
        {reinterpret_cast<const char*>(u8"Справочник сертификатов"), "directory"}};
    if (!gateway_testing::StartTestDirectory(slapd_, pki_, people)) {
      *error = slapd_ ? slapd_->error() : "slapd missing";
      return false;
    }
    fs::create_directories(FilesDisk());
    engine.Sqlite = std::make_unique<Tsqlite>();
    engine.Sqlite->CheckTables(kMainDb);
    engine.Sqlite->Close();
    TGatewaySettings& bob = engine.GatewayConfig;
    bob.workDir = Work();
    bob.LastClientDN = kBobDn;
    bob.LastClientCont = "bob";
    bob.SSAdress = "127.0.0.1";
    bob.SSPort = slapd_->port();
    bob.SSTime = 60;
    bob.CAServerWait = 60;
    alice_cfg = bob;
    alice_cfg.LastClientDN = kAliceDn;
    alice_cfg.LastClientCont = "alice";
    engine.Arch.reset(MakeGateway(LibraryPath(), &ui, &engine.GatewayConfig).release());
    alice = MakeGateway(LibraryPath(), &alice_ui, &alice_cfg);
    if (!engine.Arch->Bound() || !alice->Bound()) {
      *error = "the library did not bind";
      return false;
    }
    state.Ready = true;
    PReg->CheckSGN = false;
    PReg->DBG = true;
    return true;
  }

  ~RegistrationWorld() {
    // The library stays loaded, as in the gateway's tests.
    if (engine.Arch) GatewayDeleter{}(engine.Arch.release());
  }

  std::string Work() const { return PReg->workDir; }
  fs::path WorkDisk() const { return db.work(); }
  fs::path FilesDisk() const { return db.work() / "data" / "files"; }

  // A folder node of the database's folder of that tree id.
  TVectorTreeStruct& Folder(int treeid) {
    for (auto& node : folders_)
      if (node->treeid == treeid) return *node;
    auto node = std::make_unique<TVectorTreeStruct>();
    const auto rows = Query("select id, name from folders_tbl where treeid=" + std::to_string(treeid));
    EXPECT_FALSE(rows.empty()) << treeid;
    node->treeid = treeid;
    if (!rows.empty()) {
      node->id = static_cast<uint32_t>(std::stoul(rows[0][0]));
      node->name = Utf8ToCodePage(rows[0][1], kCodePageClient);
    }
    folders_.push_back(std::move(node));
    return *folders_.back();
  }

  // Every row of a query on the message database, each column as text.
  std::vector<std::vector<std::string>> Query(const std::string& sql, int columns = 2) {
    Tsqlite& s = *engine.Sqlite;
    s.Open(kMainDb);
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    s.Prepare(stmt, sql);
    while (stmt && s.Step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < columns; ++i) row.push_back(s.ColumnText(stmt, i));
      rows.push_back(row);
    }
    s.Finalize(stmt);
    s.Close();
    return rows;
  }

  // Builds a package from alice (or the given signer) to bob with the
  // given library flags; the program path of the package, empty on a
  // failure.
  std::string Build(const std::string& name, int32_t flags, const std::string& subject,
                    const std::vector<PlainFile>& files, const std::string& container = "alice",
                    const std::string& own_dn = kAliceDn, std::vector<std::string> recipients = {kBobDn}) {
    const fs::path plain = dir_.path() / ("plain-" + name);
    fs::create_directories(plain);
    std::vector<std::string> paths;
    for (const PlainFile& f : files) {
      testing_support::write_file(platform::join_path(plain, f.name), f.data);
      paths.push_back(platform::program_name(plain) + "\\" + f.name);
    }
    fs::create_directories(dir_.path() / "out");
    const std::string package = platform::program_name(dir_.path() / "out") + "\\" + name;
    TCArch& a = *alice;
    if (a.CArchCreate(&a.Handle, flags, package.c_str(), reinterpret_cast<const uint8_t*>(subject.data()),
                      static_cast<uint32_t>(subject.size())) != 0)
      return {};
    if (flags) a.SetStore(alice_cfg.SSAdress, alice_cfg.SSPort, 60);
    bool ok = flags == 0 || a.InitCrypt(container, own_dn) == 0;
    std::string error_text;
    if (ok && (flags & kEnveloped)) ok = a.SetRecipients(recipients, error_text) == 0;
    if (ok) ok = a.AttachFiles(paths) == 0;
    return a.Close() == 0 && ok ? package : std::string();
  }

  std::unique_ptr<TRecord> Save(const std::string& package, int treeid = 1, uint8_t mode = 0,
                                const std::vector<std::string>* sources = nullptr, bool no_extraction = false,
                                uint32_t send_time = 0, const std::string* board = nullptr) {
    return engine.SaveFileToDB(package, &Folder(treeid), mode, sources, no_extraction, send_time, board);
  }

  // The disk path of a program path.
  static fs::path Disk(const std::string& program_path) { return platform::store_disk_path(program_path); }

  testing_support::TempDir dir_;
  db_testing::DbWorld db;
  pki_testing::ProviderEnv env{dir_.path()};  // after db: the build's provider
  MainState state;
  THeadlessUi ui{state};
  FixedSpaceFiles files;
  TExchangeEngine engine{state, ui, files};
  TGatewaySettings alice_cfg;
  RecordingUi alice_ui;
  GatewayPtr alice{nullptr, GatewayDeleter{}};
  fs::path pki_;
  std::unique_ptr<ldap_testing::SlapdServer> slapd_;
  std::vector<std::unique_ptr<TVectorTreeStruct>> folders_;
};

}  // namespace registration_testing
