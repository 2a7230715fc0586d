/*
 * Signs a stored message's files, adds a further signature to the stored one, and builds the page
 * that shows each signer's check. Signing and checking both take their file list from files_tbl
 * and map those files through one routine, so both work on the same content in the same order. A
 * new signature is written to disk first, and its files_tbl row is set once that step reports
 * success. Signer and server settings are read from PReg for each call, so PReg must be set.
 */
#include "exchange/detached_sign.h"

#include <fstream>
#include <iterator>

#include "foundation/logger.h"
#include "foundation/settings.h"
#include "platform/paths.h"

namespace {

constexpr const char* kErrorMark = "[ERROR]";
constexpr int kMissingFile = 300;

// Built afresh for each operation, so a change of PReg between two calls changes the signer of the
// second. PReg is not tested for null here.
TSignParams ParamsFromSettings() {
  return TSignParams(PReg->LastClientCont, PReg->LastClientDN, PReg->SSAdress, static_cast<unsigned>(PReg->SSPort),
                     static_cast<uint32_t>(PReg->SSTime));
}

// The CRL fetched before a signing call and freed after it; a failure is
// ignored.
class CrlHold {
 public:
  explicit CrlHold(TCArch& arch) : arch_(arch) {
    // GetCRL may be unbound in the library; signing then goes on without a fetched CRL.
    if (!arch_.GetCRL || !PReg) return;
    const std::string url = "ldap://" + PReg->SSAdress + ":" + std::to_string(PReg->SSPort) + "/t=R;" + PReg->CRL;
    const uint8_t* data = nullptr;
    int32_t length = 0, ext = 0;
    // A failed fetch resets the handle, so the destructor has nothing to free.
    if (arch_.GetCRL(&crl_, 0, url.c_str(), &data, &length, &ext) != 0) crl_ = nullptr;
  }
  ~CrlHold() {
    if (crl_ && arch_.FreeCRL) arch_.FreeCRL(crl_);
  }
  // Copying is barred because two holders of one handle would free it twice.
  CrlHold(const CrlHold&) = delete;
  CrlHold& operator=(const CrlHold&) = delete;

 private:
  TCArch& arch_;
  CrlHandle crl_ = nullptr;
};

// messageDir ends in "\", so callers append a file name to it directly before the conversion.
std::string DiskPath(const std::string& programPath) { return platform::store_disk_path(programPath).string(); }

}  // namespace

std::vector<std::string> TDetachedSign::ContentNames(const TSignTarget& m) {
  std::vector<std::string> names;
  db_.Open(m.dbName);
  if (db_.Db) {
    sqlite3_stmt* stmt = nullptr;
    db_.Prepare(stmt, "select fname from files_tbl where parentid=? order by id", {m.id});
    while (stmt && db_.Step(stmt) == SQLITE_ROW) {
      std::string name = db_.ColumnText(stmt, 0);
      // Leaving the signature file out keeps the signed content the same before and after a
      // signature is stored.
      if (name != kSignatureFileName) names.push_back(std::move(name));
    }
    db_.Finalize(stmt);
  }
  db_.Close();
  return names;
}

bool TDetachedSign::StoreSignatureFile(const TSignTarget& m, const uint8_t* text, int32_t length) {
  const std::string path = DiskPath(m.messageDir + kSignatureFileName);
  // The text goes to a ".part" file beside the target, and the rename then puts it under its final
  // name in one step. The inner scope closes the stream before that rename.
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(reinterpret_cast<const char*>(text), length)) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) std::filesystem::remove(temp, ec);
  return !ec;
}

// Sign passes insertMissing as true. AddSign passes false, so it changes the size in an existing
// row but adds none.
void TDetachedSign::SetSignatureRow(const TSignTarget& m, int32_t length, bool insertMissing) {
  db_.Open(m.dbName);
  if (!db_.Db) return;
  sqlite3_stmt* stmt = nullptr;
  db_.Prepare(stmt, "select count(*) from files_tbl where parentid=? and fname=?", {m.id, kSignatureFileName});
  const bool present = stmt && db_.Step(stmt) == SQLITE_ROW && db_.sqlite3_column_int(stmt, 0) > 0;
  db_.Finalize(stmt);
  // Signing again keeps one row: its size changes.
  if (present)
    db_.Exec("update files_tbl set fsize=? where parentid=? and fname=?", {length, m.id, kSignatureFileName});
  else if (insertMissing)
    db_.Exec("insert into files_tbl (parentid, fname, fsize) values (?, ?, ?)", {m.id, kSignatureFileName, length});
  db_.Close();
}

bool TDetachedSign::MapContent(const TSignTarget& m, TSignedContent& content, const char* command) {
  std::vector<std::string> paths;
  for (const std::string& name : ContentNames(m)) {
    // The name comes from the database and is joined to the folder path, so one with separators
    // could point outside the message folder.
    if (!platform::is_single_component(name)) return false;
    paths.push_back(DiskPath(m.messageDir + name));
  }
  if (content.Map(paths, partSize)) return true;
  LogMessage(false, 'E', 256, "%s #300 %s", kErrorMark, command);
  return false;
}

int TDetachedSign::Sign(const TSignTarget& m) {
  TSignedContent content;
  if (!MapContent(m, content, "frm_main::SetSign()")) return kMissingFile;
  const TSignParams params = ParamsFromSettings();
  uint8_t* text = nullptr;
  int32_t length = 0;
  int r = 0;
  {
    // The scope ends right after the library call, so the CRL lives through the signing and is
    // freed before the result is handled.
    CrlHold crl(arch_);
    r = arch_.CMSMessageSign(&params.params, content.Count(), content.Parts(), content.Lengths(), &text, &length);
  }
  if (r != 0) {
    const uint32_t detail = arch_.CArchLastError ? arch_.CArchLastError(arch_.Handle) : 0;
    // Zeroed so that the log line prints an empty text when CArchGetErrorString is unbound.
    char message[1024] = {};
    if (arch_.CArchGetErrorString) arch_.CArchGetErrorString(r, detail, message, sizeof message, 0);
    LogMessage(false, 'E', 1024, "%s H[%08X]%d[%d][%s] CArch::CMSMessageSign()", kErrorMark,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(arch_.Handle)), r, detail, message);
    return r;
  }
  // The result is kept in a variable so that the library's buffer is freed whether or not the file
  // was stored.
  const bool stored = StoreSignatureFile(m, text, length);
  arch_.CMSMessageFreeRes(text);
  if (!stored) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::SetSign()", kErrorMark);
    return kMissingFile;
  }
  SetSignatureRow(m, length, true);
  return 0;
}

// The library gets only the existing signature, not the message's files. A missing signature file
// is not caught here: the vector stays empty, length 0 is passed, and a non-zero code comes back
// unchanged.
int TDetachedSign::AddSign(const TSignTarget& m) {
  std::vector<uint8_t> signature;
  {
    std::ifstream in(DiskPath(m.messageDir + kSignatureFileName), std::ios::binary);
    if (in) signature.assign(std::istreambuf_iterator<char>(in), {});
  }
  const TSignParams params = ParamsFromSettings();
  uint8_t* text = nullptr;
  int32_t length = 0;
  int r = 0;
  {
    CrlHold crl(arch_);
    r = arch_.CMSMessageAddSign(&params.params, signature.data(), static_cast<int32_t>(signature.size()), &text,
                                &length);
  }
  if (r != 0) return r;
  const bool stored = StoreSignatureFile(m, text, length);
  arch_.CMSMessageFreeRes(text);
  if (!stored) return kMissingFile;
  SetSignatureRow(m, length, false);
  return 0;
}

// True means that the page was filled, not that the signatures hold: each signer's result goes
// into its own block. The pages stay untouched until the signature file, the content and the
// signer list have all been read.
bool TDetachedSign::Verify(const TSignTarget& m, TSignPages& pages, const DateText& longDate) {
  std::vector<uint8_t> signature;
  {
    std::ifstream in(DiskPath(m.messageDir + kSignatureFileName), std::ios::binary);
    if (!in) return false;
    signature.assign(std::istreambuf_iterator<char>(in), {});
  }
  TSignedContent content;
  if (!MapContent(m, content, "frm_main::SignInfo()")) return false;
  void* handle = nullptr;
  CmsSignInfo* info = nullptr;
  if (arch_.CMSSignedInfo(&handle, signature.data(), static_cast<int32_t>(signature.size()), &info) != 0 || !info)
    return false;
  const TSignParams params = ParamsFromSettings();
  pages.caption = "Информация о подписи PKCS#7";
  pages.signatures.clear();
  for (int32_t k = 0; k < info->signer_count; ++k) {
    const CmsSignerEntry* s = info->signers ? info->signers[k] : nullptr;
    // A skipped entry keeps its number. With three signers and the second null, the page shows
    // blocks 1 and 3.
    if (!s) continue;
    // The library counts signers from 0, while the page counts from 1.
    const int verify = arch_.CMSMessageVerifySign(&params.params, k, signature.data(),
                                                  static_cast<int32_t>(signature.size()), content.Count(),
                                                  content.Parts(), content.Lengths());
    AddSignerBlock(pages, k + 1, *s, verify, longDate);
  }
  // The signer entries are read inside the loop, so the handle is released only after it.
  arch_.FreeCMSSignedInfo(handle);
  return true;
}
