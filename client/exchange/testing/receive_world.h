// bob's receiving client without a window, on the test store server under
// the organisation address "Test Network.RU": the registration world's
// engine, database, directory and alice's gateway, plus the tree model, the
// engine's store by hand and a recording window part of the receive run.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "exchange/receive_run.h"
#include "exchange/testing/registration_world.h"
#include "exchange/testing/store_move.h"
#include "foundation/testing/tree_fakes.h"

namespace receive_testing {

using namespace registration_testing;

// The window's part and the engine's replies: rules and rows as set, every
// hook call recorded; replies are only recorded (a test that wants them
// done forwards them to the engine).
struct RecordingReceiveWindow : IReceiveWindow, IReceiveReplies {
  std::vector<TSortRuleView> SortRules() const override { return sorts; }
  void UpdateListView(int page) override { list_views.push_back(page); }
  std::vector<int> SelectedListRows() const override { return selected; }
  void SendConfirmation(TRecord& record, QcHandle& remote, QcHandle&) override {
    confirmed.push_back(record.subject);
    confirm_remote_set = confirm_remote_set && remote != nullptr;
  }
  void SaveConfToDB(const std::string& package) override {
    conf_packages.push_back(package);
    conf_package_present.push_back(std::filesystem::exists(platform::store_disk_path(package)));
  }
  void CertificateAnswer(TRecord& r) override { handled.push_back("WorkResp " + r.subject); }
  void ImportBook(std::unique_ptr<TRecord> r) override { handled.push_back("ImportBook " + r->subject); }
  void workStateResp(const std::vector<std::string>&, TRecord& r) override {
    handled.push_back("workStateResp " + r.subject);
  }
  void ApplyUpdate(const std::vector<std::string>&, TRecord& r) override {
    handled.push_back("ApplyUpdate " + r.subject);
  }
  void ShowUpdateDialog() override { ++update_dialogs; }
  std::vector<std::string> ChoosePackageFiles() override { return files; }

  std::vector<TSortRuleView> sorts;
  std::vector<int> selected;
  std::vector<std::string> files;
  std::vector<int> list_views;
  std::vector<std::string> confirmed, conf_packages, handled;
  std::vector<bool> conf_package_present;
  bool confirm_remote_set = true;
  int update_dialogs = 0;
};

class ReceiveWorld {
 public:
  // Starts the registration world and the store server with a fault script
  // ("handover" is always on: a store hands a message over once).
  bool Start(std::string* error, const std::string& script = {}) {
    if (!reg.Start(error)) return false;
    testing_support::write_file(reg.dir_.path() / "hosts", "Test Network.RU 127.0.0.1\n");
    server_.emplace(reg.dir_.path(), reg.pki_, "handover\n" + script, "127.0.0.1", 30,
                    store_testing::store_server_party(reg.pki_).container);
    if (server_->port() == 0) {
      *error = "teststore did not start";
      return false;
    }
    TGatewaySettings& bob = reg.engine.GatewayConfig;
    bob.LastSPort = server_->port();
    bob.LastLWait = 10;
    bob.LastSWait = 60;
    bob.CAServerWait = 5;
    TExchangeEngine& e = reg.engine;
    settings.work = reg.Work();
    e.Tree = std::make_unique<TVectorTree>(&view, &columns,
                                           TTreeServices{e.Sqlite.get(), &e.DbLock, &list_window, &settings});
    e.Tree->LoadTreeSQL(1, kMainDb, std::nullopt);
    mover = MakeStoreMover(e);
    e.ReceiveWindow = &window;
    e.Replies = &window;
    return true;
  }

  ~ReceiveWorld() {
    if (reg.engine.Arch) reg.engine.Arch->CloseConnections();
  }

  TExchangeEngine& engine() { return reg.engine; }
  store_testing::TestStore& server() { return *server_; }
  std::filesystem::path Inbox() const { return server_->user_folder(kBobDn, "dwn"); }

  // Puts a package into bob's inbox on the server, as the store's routing
  // of an upload would.
  void Serve(const std::string& package, const std::string& name) {
    std::filesystem::create_directories(Inbox());
    testing_support::write_file(Inbox() / name, testing_support::read_file(RegistrationWorld::Disk(package)));
  }
  // Builds a package from alice and serves it; its bytes.
  std::string Send(const std::string& name, int32_t flags = kEnveloped | kSigned, const std::string& subject = "s",
                   const std::vector<PlainFile>& files = {{"a.txt", "text"}}) {
    const std::string pkg = reg.Build(name, flags, subject, files);
    EXPECT_FALSE(pkg.empty()) << name;
    Serve(pkg, name);
    return testing_support::read_file(RegistrationWorld::Disk(pkg));
  }

  std::vector<std::string> ServerNames() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Inbox(), ec)) names.push_back(e.path().filename());
    return names;
  }
  // (parentid, referens, comment) of every message row.
  std::vector<std::vector<std::string>> Rows() {
    return reg.Query("select parentid, referens, comment from msgs_tbl order by id", 3);
  }
  uint32_t FolderId(int treeid) { return reg.engine.Tree->FindByTreeId(treeid)->id; }

  RegistrationWorld reg;
  testing_support::ScopedEnv hosts{"PELMORA_HOSTS", (reg.dir_.path() / "hosts").string()};
  std::optional<store_testing::TestStore> server_;
  tree_fakes::FakeTreeView view;
  tree_fakes::FakeColumns columns;
  tree_fakes::FakeWindow list_window;
  tree_fakes::FakeSettings settings;
  std::unique_ptr<StoreMover> mover;
  RecordingReceiveWindow window;
};

}  // namespace receive_testing
