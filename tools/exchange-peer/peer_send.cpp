#include "tools/exchange-peer/peer_send.h"

#include <cstdio>

#include "exchange/create_message.h"
#include "exchange/send_run.h"
#include "foundation/code_pages.h"
#include "foundation/db_lock.h"
#include "foundation/sqlite.h"
#include "foundation/list_commands.h"
#include "foundation/store_ops.h"

namespace {

struct StderrPrompter : IStorePrompter {
  void ShowMessage(const std::string& text) override { Print(text); }
  void ErrorBox(const std::string& text, const std::string&) override { Print(text); }
  bool AskYesNo(const std::string& text, const std::string&) override {
    Print(text + " (no)");
    return false;
  }
  static void Print(const std::string& text) {
    std::fprintf(stderr, "exchange-peer: %s\n", Cp1251ToUtf8(text).c_str());
  }
};

struct QuietList : IListCommandsWindow {
  void RepaintListRow(int) override {}
  void RepaintList() override {}
  void BeginAttachmentUpdate() override {}
  void EndAttachmentUpdate() override {}
  void ShowAttachmentHeaders() override {}
  void AddAttachment(const std::string&, const std::string&, const std::string&, int) override {}
  int GetIconIndex(const std::string&) override { return 0; }
  void StopAutoSendTimer() override {}
};

struct QuietPrepareWindow : IPrepareWindow {
  bool PreparedSelected() const override { return false; }
  void UpdateListView(int) override {}
  void SetDialogVisible(bool) override {}
};

// Messages in the Sent folder (tree id 3).
int64_t SentCount(TExchangeEngine& engine) {
  const TVectorTreeStruct* sent = engine.Tree ? engine.Tree->FindByTreeId(3) : nullptr;
  if (!sent || !engine.Sqlite) return 0;
  int64_t n = 0;
  DbLockGuard lock(engine.DbLock);
  Tsqlite& db = *engine.Sqlite;
  db.Open("data\\db_pelmora.qdb");
  if (!db.Db) return 0;
  sqlite3_stmt* stmt = nullptr;
  db.Prepare(stmt, "select count(*) from msgs_tbl where parentid=?", {sent->id});
  if (stmt && db.Step(stmt) == SQLITE_ROW) n = db.sqlite3_column_int(stmt, 0);
  db.Finalize(stmt);
  db.Close();
  return n;
}

}  // namespace

// The window's part of sending: the store operations and the list
// commands on the engine's tree, showing nothing.
struct PeerSender::Parts : ISendWindow {
  explicit Parts(TVectorTree& tree) : ops(tree, window, prompter), list(tree, window, quiet, prompter) {}
  void MoveMessage(TRecord* record, uint32_t id, int64_t target_id, TVectorTreeStruct* source, bool remove_files,
                   int64_t send_time) override {
    ops.MoveMessage(record, id, target_id, source, remove_files, send_time);
  }
  void GetMessageFromDB(const TRecord& record, const std::string& destination) override {
    ops.GetMessageFromDB(record, destination);
  }
  void SetSign(uint32_t id, uint32_t state) override { list.SetSign(id, state); }
  std::vector<std::string> AttachmentNames(uint32_t id) override {
    std::vector<std::string> names;
    list.GetInfo(id, &names);
    return names;
  }

  TNoListStoreWindow window;
  StderrPrompter prompter;
  QuietList quiet;
  TStoreOps ops;
  TListCommands list;
  QuietPrepareWindow prepare_window;
};

PeerSender::PeerSender(TExchangeEngine& engine) : engine_(engine) {}
PeerSender::~PeerSender() {
  if (parts_ && engine_.SendWindow == parts_.get()) engine_.SendWindow = nullptr;
}

bool PeerSender::Send(const std::vector<std::filesystem::path>& files, const std::string& to,
                      const std::string& subject, std::string& error) {
  if (!engine_.Tree) {
    error = "no folder tree";
    return false;
  }
  if (!parts_) parts_ = std::make_unique<Parts>(*engine_.Tree);
  engine_.SendWindow = parts_.get();
  TMessagePreparation prepare(engine_);
  if (const std::string refused = prepare.AddFiles(files); !refused.empty()) {
    error = Cp1251ToUtf8(refused);
    return false;
  }
  if (prepare.Attachments.size() != files.size()) {
    error = "a file to send is missing or named twice";
    return false;
  }
  prepare.Recipients.push_back(to);
  prepare.Subject = TMessagePreparation::FilterSubject(subject);
  const int64_t before_sent = SentCount(engine_);
  if (!prepare.Prepare(parts_->prepare_window, true)) {
    error = "the message could not be prepared";
    return false;
  }
  if (SentCount(engine_) <= before_sent) {
    error = "the message was prepared but not sent";
    return false;
  }
  return true;
}
