/*
 * Sends one message with no dialog on screen by filling a TMessagePreparation and running its
 * Prepare against a window object that shows nothing. The outcome is judged from the database:
 * rows of the Sent folder are counted before and after, and Send returns true only when the count
 * has grown. Each false return first puts its reason in the error string.
 */
#include "tools/exchange-peer/peer_send.h"

#include <cstdio>

#include "exchange/create_message.h"
#include "exchange/send_run.h"
#include "foundation/code_pages.h"
#include "foundation/db_lock.h"
#include "foundation/sqlite.h"

namespace {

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
  // Held until return, so opening, query and closing of the engine's Tsqlite object all happen
  // under the one lock.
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

// The preparation dialog's part: nothing shown. The engine's own store
// files the message; no window takes part in sending.
struct PeerSender::Parts {
  QuietPrepareWindow prepare_window;
};

PeerSender::PeerSender(TExchangeEngine& engine) : engine_(engine) {}
PeerSender::~PeerSender() = default;

bool PeerSender::Send(const std::vector<std::filesystem::path>& files, const std::string& to,
                      const std::string& subject, std::string& error) {
  if (!engine_.Tree) {
    error = "no folder tree";
    return false;
  }
  if (!parts_) parts_ = std::make_unique<Parts>();
  TMessagePreparation prepare(engine_);
  if (const std::string refused = prepare.AddFiles(files); !refused.empty()) {
    error = Cp1251ToUtf8(refused);
    return false;
  }
  // An empty refusal does not prove that each path was taken: 3 paths but 2 attachments stop here,
  // before Prepare runs.
  if (prepare.Attachments.size() != files.size()) {
    error = "a file to send is missing or named twice";
    return false;
  }
  prepare.Recipients.push_back(to);
  prepare.Subject = TMessagePreparation::FilterSubject(subject);
  // Must be read before Prepare, whose true result alone is not taken as proof of sending: with 4
  // rows before, 4 after means not sent and 5 passes.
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
