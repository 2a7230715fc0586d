/*
 * Forwards what the certificate-answer code asks of its host to an exchange engine: texts and
 * message boxes to its Ui, the automatic-exchange switches to its GatewayConfig, attachments to
 * its message store and certificates to its Arch. The two free functions at the end build a
 * short-lived host around the engine and pass it to the overloads that know only the interface.
 * Tree, Sqlite and Arch may be null, so the methods test them before use and fall back to an empty
 * or failing result.
 */
#include "exchange/cert_answer_host.h"

#include "foundation/db_lock.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"

namespace {
constexpr const char* kMainDb = "data\\db_pelmora.qdb";
}  // namespace

void TEngineCertAnswerHost::SetCertLine(int label, const std::string& text, bool red) {
  e_.Ui.SetCertLine(label, text, red);
}

void TEngineCertAnswerHost::SetErrorLabel(const std::string& caption, const std::string& hint, bool showHint) {
  e_.Ui.SetErrorCaption(caption);
  e_.Ui.SetErrorHint(showHint ? hint : std::string());
}

void TEngineCertAnswerHost::StopAutoSend() {
  e_.GatewayConfig.AutoSend = false;
  e_.Ui.StopAutoSend();
}

void TEngineCertAnswerHost::StopAutoReceive() {
  e_.GatewayConfig.AutoReceive = false;
  e_.Ui.StopAutoReceive();
}

namespace {

constexpr int kInboxRole = 1;

}  // namespace

std::vector<std::string> TEngineCertAnswerHost::AttachmentNames(uint32_t id) {
  if (!e_.Tree) return {};
  return e_.Messages().AttachmentNames(nullptr, id);
}

std::vector<TSignRow> TEngineCertAnswerHost::SignatureRows(uint32_t id) {
  std::vector<TSignRow> rows;
  if (!e_.Sqlite) return rows;
  // Held until the function returns, so opening, reading and closing form one step under the
  // database lock.
  DbLockGuard guard(e_.DbLock);
  Tsqlite& db = *e_.Sqlite;
  db.Open(kMainDb);
  if (db.Db) {
    sqlite3_stmt* stmt = nullptr;
    // If the database does not open or the statement is not prepared, the list stays empty, which
    // callers cannot tell from a message without signatures.
    db.Prepare(stmt, "select sgnname, verify from sign_tbl where parentid=?", {id});
    while (stmt && db.Step(stmt) == SQLITE_ROW) rows.push_back({db.ColumnText(stmt, 0), db.sqlite3_column_int(stmt, 1)});
    db.Finalize(stmt);
  }
  db.Close();
  return rows;
}

int TEngineCertAnswerHost::FetchAttachment(uint32_t id, const std::string& destination, const std::string& name) {
  if (!e_.Tree) return 0;
  // The answer was registered into the Inbox: its database and folders.
  return e_.Messages().GetFileFromDB(e_.Tree->FindByTreeId(kInboxRole), id, destination, name);
}

int TEngineCertAnswerHost::InstallCertificate(const std::string& container, const std::vector<uint8_t>& certificate) {
  // Zero is the only success value, so a missing Arch has to give something else.
  if (!e_.Arch) return 300;
  return e_.Arch->SetCrtToCont(container, certificate.data(), static_cast<int>(certificate.size()));
}

void TEngineCertAnswerHost::SetVerify() {
  if (!e_.Arch) return;
  e_.Arch->SetVerify();
  // ExpireCert reads the revocation states from the settings object.
  if (PReg) {
    // Copied after SetVerify, so ExpireCert works with what GatewayConfig holds once that call is
    // over.
    PReg->EXCHState = e_.GatewayConfig.EXCHState;
    PReg->SIGNState = e_.GatewayConfig.SIGNState;
  }
}

void TEngineCertAnswerHost::ShowMessage(const std::string& text) { e_.Ui.MessageBox(text, "", mb::kOk); }

void TEngineCertAnswerHost::ShowWarning(const std::string& text) {
  e_.Ui.MessageBox(text, "Pelmora5", mb::kOk | mb::kIconWarning | mb::kSystemModal);
}

void TEngineCertAnswerHost::SetDbIdle(bool idle) {
  if (e_.Tree) e_.Messages().SetDbIdle(idle);
}

void TEngineCertAnswerHost::ClearCertRequestQueued() { e_.State.CertRequestQueued = false; }

int ExpireCert(TExchangeEngine& engine) {
  TEngineCertAnswerHost host(engine);
  // The cast names the overload for the interface, so this call does not come back here.
  return ExpireCert(static_cast<ICertStateUi&>(host));
}

void WorkResp(TExchangeEngine& engine, const TRecord& record) {
  TEngineCertAnswerHost host(engine);
  WorkResp(record, static_cast<ICertAnswerHost&>(host));
}
