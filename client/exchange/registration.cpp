/*
 * Registers one package: it writes the message row, recipients, signatures and members to the
 * database and keeps copies of the package and members on disk. SaveFileToDB waits until the
 * program is ready, takes the database lock, opens the database and lets a Registration object run
 * the steps in a fixed order. The message row starts under kRegisteringParentId and moves to its
 * folder in the last step, so a run that stops midway leaves a row that
 * UndoUnfinishedRegistrations can find and delete. The set of running row ids keeps that clean-up
 * away from rows still being worked on. Many failures do not end a run; they are shown, logged and
 * often marked in errorFlag, and the record is still returned.
 */
#include "exchange/registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

#include "foundation/code_pages.h"
#include "foundation/db_lock.h"
#include "foundation/dn_helpers.h"
#include "foundation/file_copy.h"
#include "foundation/logger.h"
#include "foundation/message_path.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "foundation/tree_rows.h"
#include "exchange/exchange_engine.h"
#include "exchange/receive_intake.h"
#include "gateway/carch.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "rules/filter_editor.h"

namespace {

constexpr const char* kMainDb = "data\\db_pelmora.qdb";
constexpr const char* kErrorMark = "[ERROR]";
// Serves both as the treeid to search for and as the folder id to fall back on when the search
// finds nothing.
constexpr uint32_t kTreeErrors = 10;
constexpr int kNotExtractable = 2;  // the gateway's code for a member it refuses

// Paths are built and logged with backslashes and converted only at the file system call, so pass
// unconverted paths to the helpers below.
std::filesystem::path ToWidePath(const std::string& path) { return platform::store_disk_path(path); }

// Accepts both separators, so "in\day/a.cms" gives "a.cms"; a path that ends in a separator gives
// an empty name.
std::string NamePart(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Drops the last character whatever it is, so the directory must be passed with its closing
// separator.
std::string NoSlash(const std::string& dir) { return dir.substr(0, dir.size() - 1); }

// Uses lstat, so a link is described itself and not its target. When the call fails for whatever
// reason, found is false and the result is all zero.
struct stat StatOf(const std::string& path, bool& found) {
  struct stat st {};
  found = ::lstat(ToWidePath(path).c_str(), &st) == 0;
  return st;
}

// A symbolic link is not a regular file here, even when it points to one.
bool IsRegularFile(const std::string& path) {
  bool found = false;
  const struct stat st = StatOf(path, found);
  return found && S_ISREG(st.st_mode);
}

// Follows links, unlike IsRegularFile, so a link to a directory is accepted as a directory.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(ToWidePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b) {
  // Device and inode are compared instead of the text, so two spellings or hard links of one file
  // are equal. If either file is missing the answer is false.
  struct stat sa {}, sb {};
  return ::stat(ToWidePath(a).c_str(), &sa) == 0 && ::stat(ToWidePath(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Removes a file (never what a link points to); true when none is left.
bool DeleteIfPresent(const std::string& path, unsigned& error) {
  // A file that was never there counts as success; error is set only when false is returned.
  if (::unlink(ToWidePath(path).c_str()) == 0 || errno == ENOENT) return true;
  error = WinErrorOr300(errno);
  return false;
}

// The byte size of a file opened for reading; 0 when it cannot be opened.
double PackageSize(const std::string& path) {
  const int fd = ::open(ToWidePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  const double size = ::fstat(fd, &st) == 0 ? static_cast<double>(st.st_size) : 0;
  ::close(fd);
  return size;
}

std::string Cut(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

// The arguments of one call.
struct TRegistrationArgs {
  // The references and pointers are not copies: what the caller passed must outlive the
  // Registration that uses it.
  const std::string& package;
  TVectorTreeStruct& folder;
  // Stored as the read state of the message; filters run only when it is 0.
  uint8_t mode;
  // When set, holds a ready file for each member by position; nothing is extracted then and the
  // receive time is stored as 0.
  const std::vector<std::string>* sources;
  bool noExtraction;
  uint32_t sendTime;
  const std::string* boardName;
};

// Rows of registrations running in this process. A registration lets the
// event loop run inside library calls, and what runs there (a receive run
// that clears up after a crash) must not take such a row for a left-over.
std::set<int64_t>& RunningRegistrations() {
  // Both the registration and the clean-up use this set only while they hold the database lock.
  static std::set<int64_t> ids;
  return ids;
}

// Good for one package and one call of Run, which hands the record over to the caller and leaves
// r_ empty.
class Registration {
 public:
  // Dereferences Arch and Sqlite at once, so the caller must have checked both for null.
  Registration(TExchangeEngine& e, const TRegistrationArgs& a)
      : e_(e), a_(a), arch_(*e.Arch), db_(*e.Sqlite), ui_(e.Ui), cfg_(e.GatewayConfig), work_(e.Files.WorkDir()) {}
  // Runs on exceptions too, so an abandoned row becomes open to the clean-up again. If no row was
  // written the id is 0 and nothing is erased.
  ~Registration() { RunningRegistrations().erase(running_id_); }

  std::unique_ptr<TRecord> Run();

 private:
  // The two failure displays.
  void SaveFailure() {
    // Marks the record as failed itself, unlike WriteFailure, whose callers set errorFlag where
    // they want it.
    ui_.SetErrorCaption(WithTimeOfDay("Ошибка сохранения сообщения", e_.Clock));
    LogMessage(true, 'E', 256, "Ошибка сохранения сообщения : [%s]", file_name_.c_str());
    r_->errorFlag = 1;
  }
  void WriteFailure() {
    ui_.SetErrorCaption(WithTimeOfDay("Ошибка при записи в БД", e_.Clock));
    LogMessage(true, 'E', 256, "Ошибка при записи в БД : [%s]", file_name_.c_str());
  }
  void Pane(TColor color, const std::string& text) { ui_.WritePane(color, kLogPaneBold, text); }

  // One statement on its own; true when it was carried out.
  bool Write(const std::string& sql, SqlValues values) {
    // A null stmt after Prepare means the statement could not be prepared.
    sqlite3_stmt* stmt = nullptr;
    db_.Prepare(stmt, sql, values);
    if (!stmt) return false;
    const int rc = db_.Step(stmt);
    db_.Finalize(stmt);
    // Only SQLITE_DONE counts, so this is for statements that return no rows. The statement is
    // finalized first so that both outcomes release it.
    if (rc == SQLITE_DONE) return true;
    LogMessage(false, 'E', 256, "SQLITE : Ошибка выполнения запроса [%d][%s]", rc, sql.c_str());
    return false;
  }

  uint32_t ErrorsFolderId();
  std::unique_ptr<TRecord> Stub();
  void ReadPackage();
  void WriteMessageRow();
  void CheckSignatures();
  // False when the message has no directory (no stored copy made).
  bool StorePackage();
  bool MakeDir(const std::string& dir);
  // Another row of the same folder, day and reference keeps its package in
  // this message's directory as "<referens>.cms".
  bool PackageNameTaken();
  bool DirectoryShared();
  void Members();
  // Files the row into its folder once everything else is in place.
  void Finish();
  void Member(const CArchFileEntry& entry, size_t position);
  void NotExtracted(int code);
  void Filters(const std::string& member, const std::string& source);
  void FilterCopy(const Tfiltr& list, const Tfiltr_item& item, const std::string& member,
                  const std::string& source);

  TExchangeEngine& e_;
  const TRegistrationArgs a_;
  TCArch& arch_;
  Tsqlite& db_;
  IExchangeUi& ui_;
  const TGatewaySettings& cfg_;
  const std::string work_;
  std::unique_ptr<TRecord> r_;
  // Starts as the requested folder; NotExtracted switches it to the errors folder, and Finish
  // applies it.
  int64_t final_parent_ = 0;             // the folder the row goes into at the end
  int64_t running_id_ = 0;               // the row while it is out of sight
  std::vector<std::string> used_names_;  // stored member names so far, upper case
  std::string file_name_;
  // Kept at full length for the signature and filter comparisons, because the sender in the record
  // is cut to kSenderMax.
  std::string envelope_sender_;
  std::vector<std::string> envelope_recipients_;
  // -1 means not asked yet, 0 not shared, 1 shared.
  int shared_ = -1;  // DirectoryShared, asked once
};

// Takes the lowest id among the folders with this treeid. If there is none, or the query fails,
// the result is kTreeErrors itself.
uint32_t Registration::ErrorsFolderId() {
  uint32_t id = kTreeErrors;
  sqlite3_stmt* stmt = nullptr;
  db_.Prepare(stmt, "select id from folders_tbl where treeid=? order by id", {kTreeErrors});
  if (stmt && db_.Step(stmt) == SQLITE_ROW) id = static_cast<uint32_t>(db_.sqlite3_column_int(stmt, 0));
  db_.Finalize(stmt);
  return id;
}

// Used when the package cannot be opened: the file name stands in for the reference. The row goes
// straight into the errors folder, so it needs no Finish and the clean-up does not select it.
std::unique_ptr<TRecord> Registration::Stub() {
  r_->referens = Cut(file_name_, kReferensLength);
  if (!Write("insert into msgs_tbl (parentid, referens) values (?,?)", {ErrorsFolderId(), r_->referens})) {
    WriteFailure();
    return nullptr;
  }
  r_->id = db_.LastInsertRowId();
  r_->errorFlag = 1;
  return std::move(r_);
}

// A failing step is reported and the next one still runs, so a damaged package ends up as a row
// with errorFlag 1 and whatever could be read.
void Registration::ReadPackage() {
  if (arch_.SetStore(cfg_.SSAdress, cfg_.SSPort, cfg_.SSTime) != 0) SaveFailure();
  if (arch_.InitCrypt(cfg_.LastClientCont, cfg_.LastClientDN) != 0) SaveFailure();
  r_->subject = arch_.GetComment();
  char reference[CARCH_REFERENCE_SIZE] = {};
  arch_.GetReferens(reference);
  // Ends the text at kReferensLength even if the call filled the buffer further; the buffer must
  // therefore be longer than that limit.
  reference[kReferensLength] = '\0';
  r_->referens = reference;
  if (arch_.GetEnvelopInfo(envelope_sender_, envelope_recipients_) != 0) {
    SaveFailure();
    // Drops whatever a failed call left behind, so later steps do not work with half an envelope.
    envelope_sender_.clear();
    envelope_recipients_.clear();
  } else {
    r_->sender = Cut(envelope_sender_, TRecord::kSenderMax);
  }
  CArchMainInfo info{};
  if (arch_.GetMainInfo(info) != 0) {
    SaveFailure();
    // The day part of the message directory is then derived from time 0.
    r_->datecreate = 0;
    r_->prior = 3;
  } else {
    r_->datecreate = static_cast<int32_t>(info.created);
    r_->prior = static_cast<uint32_t>(info.priority);
  }
}

void Registration::WriteMessageRow() {
  std::string subject, sender;
  // A failed conversion must not cost the message its row. What was set before the exception
  // stays: if the subject cannot be converted, both subject and sender are written empty.
  try {
    r_->packageName = Cut(file_name_, TRecord::kPathMax);
    r_->daterecv = a_.sources ? 0 : static_cast<int32_t>(e_.Clock.NowSeconds());
    r_->datesend = static_cast<int32_t>(a_.sendTime);
    // This name stays in the record; the filename column below gets packageName, the name the
    // package arrived under.
    r_->fileName = r_->referens + ".cms";
    r_->read = a_.mode;
    subject = Cp1251ToUtf8(r_->subject);
    sender = Cp1251ToUtf8(OrderDN(envelope_sender_));
  } catch (...) {
    LogMessage(true, 'E', 256, "Ошибка получения параметров сообщения");
  }
  if (Write("insert into msgs_tbl (parentid, referens, send_from, size, daterecv, datesend, datecreate, comment, "
            "read, af, prior, dsk, dsk_name, filename) values (?,?,?,?,?,?,?,?,?,0,?,?,?,?)",
            {kRegisteringParentId, r_->referens, sender, r_->size, r_->daterecv, r_->datesend, r_->datecreate, subject,
             r_->read, r_->prior, r_->dsk, r_->boardName, r_->packageName})) {
    r_->id = db_.LastInsertRowId();
    // Entered right after the insert, before further gateway calls can run the event loop and
    // start a clean-up that would delete the row.
    running_id_ = r_->id;
    RunningRegistrations().insert(running_id_);
  } else {
    WriteFailure();
    r_->errorFlag = 1;
    // Id 0 means "no row": Finish then does nothing, a filter copy updates no row, and no package
    // name can be built from the id.
    r_->id = 0;
  }
}

void Registration::CheckSignatures() {
  const CArchSignerInfo* signers = nullptr;
  uint32_t count = 0;
  std::string diagnostic;
  if (arch_.GetSignInfo(signers, count, diagnostic) != 0) {
    // This also stops the filters, because Member runs them only while errorFlag is 0.
    r_->errorFlag = 1;
    Pane(clRed, "Ошибка проверки подписи!");
  }
  // A count without a list must not be walked.
  if (!signers) count = 0;
  bool sender_signed = false;
  const std::string sender = OrderDN(envelope_sender_);
  for (uint32_t i = 0; i < count; ++i) {
    const CArchSignerInfo& signer = signers[i];
    const std::string name = signer.name ? signer.name : "";
    // The gateway may hand over null texts, and a std::string must not be built from null.
    const auto text = [](const char* t) { return std::string(t ? t : ""); };
    if (!Write("insert into sign_tbl (parentid, sgnname, sgndate, sgnzdate, hash, sign, verify) values "
               "(?,?,?,?,?,?,?)",
               {r_->id, name, std::to_string(signer.signing_time), text(signer.signing_time_text),
                text(signer.digest_algorithm), text(signer.signature_algorithm), signer.valid}))
      WriteFailure();
    // Only a signature that checked out stands for the sender.
    if (signer.valid == 1 && !sender.empty() && OrderDN(name) == sender) sender_signed = true;
  }
  // A message without signers still gets one sign_tbl row: the envelope sender with verify 0 and
  // the gateway's diagnostic in the sign column.
  if (count == 0 &&
      !Write("insert into sign_tbl (parentid, sgnname, sign, verify) values (?,?,?,0)",
             {r_->id, envelope_sender_, diagnostic}))
    WriteFailure();
  // Applies only when CheckSGN is on. With sender A, an invalid signature by A and a valid one by
  // B, sender_signed stays false and the message is marked failed.
  if (!sender_signed && PReg && PReg->CheckSGN) {
    r_->errorFlag = 1;
    Pane(clRed, "Ошибка. Отсутствует подпись от имени отправителя!");
    LogMessage(true, 'E', 256, "Отсутствует подпись от имени отправителя!");
  }
}

// Makes one level only, so the parent must exist. The directory must end in a separator, which is
// cut off for mkdir.
bool Registration::MakeDir(const std::string& dir) {
  if (IsDirectory(dir)) return true;
  // EEXIST is accepted because the directory may have appeared since the check above.
  if (::mkdir(ToWidePath(NoSlash(dir)).c_str(), 0755) != 0 && errno != EEXIST) return false;
  LogMessage(false, 'I', 512, "Создан каталог : %s", dir.c_str());
  return true;
}

// The answer is kept for the whole message, so the first call must come after the reference, date
// and row id are set. Rows still under kRegisteringParentId are not counted, since the query looks
// in the target folder.
bool Registration::DirectoryShared() {
  if (shared_ >= 0) return shared_ == 1;
  shared_ = 0;
  sqlite3_stmt* stmt = nullptr;
  db_.Prepare(stmt, "select datecreate from msgs_tbl where parentid=? and referens=? and id<>?",
              {a_.folder.id, r_->referens, r_->id});
  // The day is part of the directory path, so the same reference on another day lives elsewhere
  // and does not count as sharing.
  const std::string day = MessageDay(r_->datecreate);
  while (stmt && db_.Step(stmt) == SQLITE_ROW)
    if (MessageDay(static_cast<int64_t>(db_.sqlite3_column_double(stmt, 0))) == day) shared_ = 1;
  db_.Finalize(stmt);
  return shared_ == 1;
}

// The plain name belongs to another message as long as one row of that day has no package under
// its own name. Say rows 5 and 9 share the reference: if only 9 has its own file, the plain file
// is taken by 5; if both have one, it may be replaced.
bool Registration::PackageNameTaken() {
  if (!IsRegularFile(r_->messageDir + r_->referens + ".cms") || !DirectoryShared()) return false;
  // The file is another row's unless every other row keeps its own name.
  bool taken = false;
  sqlite3_stmt* stmt = nullptr;
  db_.Prepare(stmt, "select id, datecreate from msgs_tbl where parentid=? and referens=? and id<>?",
              {a_.folder.id, r_->referens, r_->id});
  const std::string day = MessageDay(r_->datecreate);
  while (stmt && db_.Step(stmt) == SQLITE_ROW) {
    if (MessageDay(static_cast<int64_t>(db_.sqlite3_column_double(stmt, 1))) != day) continue;
    const auto other = static_cast<uint32_t>(db_.sqlite3_column_double(stmt, 0));
    if (!IsRegularFile(r_->messageDir + OwnPackageName(r_->referens, other))) taken = true;
  }
  db_.Finalize(stmt);
  return taken;
}

// Returns true even when the copy fails, because the directory exists and Run can still store the
// members there.
bool Registration::StorePackage() {
  const std::string files_root = work_ + "data\\files\\";
  const std::string folder_dir = FolderFilesDir(files_root, a_.folder.name);
  const std::string dir = MessageDir(work_, folder_dir, r_->datecreate, r_->referens);
  if (dir.empty()) {
    // A reference or folder name that cannot be a path part.
    SaveFailure();
    return false;
  }
  const std::string day_dir = folder_dir + MessageDay(r_->datecreate) + "\\";
  // The order matters, as MakeDir creates one level at a time. The files root is not created here;
  // without it the message counts as not saved.
  if (!IsDirectory(files_root) || !MakeDir(folder_dir) || !MakeDir(day_dir) || !MakeDir(dir)) {
    SaveFailure();
    return false;
  }
  // Set only once the directory exists, because Member builds its target paths from it.
  r_->messageDir = dir;
  std::string target = dir + r_->referens + ".cms";
  if (PackageNameTaken()) {
    // Without a row id there is no distinct name to give, so the package is left uncopied instead
    // of replacing the other message's file.
    if (r_->id == 0) {
      SaveFailure();
      return true;
    }
    target = dir + OwnPackageName(r_->referens, r_->id);
  }
  // A package found in its own place (the reconciliation) is stored already.
  if (SameFile(a_.package, target)) {
    LogMessage(false, 'I', 512, "Сообщение сохранено : %s", target.c_str());
    return true;
  }
  // Source and target are different files from here on, so deleting the target cannot destroy the
  // package. A link in its place is removed itself, not written through.
  unsigned error = 0;
  if (!DeleteIfPresent(target, error) ||
      CopyFileNew(ToWidePath(a_.package), ToWidePath(target)) != 0) {
    SaveFailure();
    return true;
  }
  LogMessage(false, 'I', 512, "Сообщение сохранено : %s", target.c_str());
  return true;
}

// The message as a whole goes to the errors folder, but the remaining members are still processed.
// The code appears only in the hint.
void Registration::NotExtracted(int code) {
  Pane(clRed, "Ошибка, невозможно извлечь вложение!");
  LogMessage(true, 'E', 256, "%s SaveFileToDB() Невозможно извлечь вложение", kErrorMark);
  ui_.SetErrorCaption(WithTimeOfDay("Невозможно извлечь вложение", e_.Clock));
  ui_.SetErrorHint("Невозможно извлечь вложение [" + std::to_string(code) + "]");
  final_parent_ = ErrorsFolderId();
  r_->errorFlag = 1;
}

void Registration::Members() {
  const CArchFileEntry* list = nullptr;
  uint32_t count = 0;
  if (arch_.ListArchFile(list, count) != 0 || !list) {
    SaveFailure();
    // The message then simply has no members; nothing is read through the list pointer.
    count = 0;
  }
  // The listing belongs to the package handle: keep copies, as extraction
  // may list again.
  std::vector<CArchFileEntry> entries(list, list + count);
  std::vector<std::string> names;
  names.reserve(count);
  for (const CArchFileEntry& e : entries) names.emplace_back(e.name ? e.name : "");
  for (size_t i = 0; i < entries.size(); ++i) {
    // The copied entries still point at the gateway's names, so they are redirected to the copies.
    // The names vector must not change after this, or the pointers dangle.
    entries[i].name = names[i].c_str();
    // Members of one name are told apart by their order.
    entries[i].reserved = static_cast<uint32_t>(std::count(names.begin(), names.begin() + static_cast<long>(i), names[i]));
    Member(entries[i], i);
  }
}

// Gets the member's file, settles its stored name, runs the filters, writes the files_tbl row and
// then copies the bytes. A refused member returns early and gets no row.
void Registration::Member(const CArchFileEntry& entry, size_t position) {
  const std::string name = entry.name;
  // Checked before the name is joined to the temp path.
  const bool valid_name = IsMemberFileName(name);
  std::string source;
  // Only files extracted here are deleted afterwards; those named in sources belong to the caller.
  const bool extracted = !a_.sources;
  if (a_.sources) {
    // The member's position selects its source file, so a list shorter than the package makes the
    // surplus members refused.
    if (!valid_name || position >= a_.sources->size()) {
      NotExtracted(kNotExtractable);
      return;
    }
    source = (*a_.sources)[position];
  } else {
    if (!valid_name) {
      NotExtracted(kNotExtractable);
      return;
    }
    const std::string temp = work_ + "data\\files\\temp\\";
    MakeDir(temp);
    source = temp + name;
    unsigned error = 0;
    // Clears a left-over of the same name before extraction; if that fails it is only logged and
    // extraction is still tried.
    if (!DeleteIfPresent(source, error))
      LogMessage(true, 'E', 256, "%s DeleteFile() Невозможно удалить файл: %u", kErrorMark, error);
    if (const int code = arch_.ExtrListFile(entry, temp); code != 0) {
      NotExtracted(code);
      return;
    }
  }
  const std::string own_name = NamePart(source);
  // A second member of the same name keeps its bytes under a name of its own.
  const std::string stored_name = DistinctMemberName(own_name, [this](const std::string& n) {
    // Compared in upper case, so A.TXT and a.txt count as the same name.
    const std::string upper = UpperCp1251(n);
    return std::find(used_names_.begin(), used_names_.end(), upper) != used_names_.end();
  });
  const std::string target = r_->messageDir + stored_name;
  // A shared message directory keeps the files of the first message: one
  // already there is not written again, one with other bytes is refused.
  const bool in_place = platform::is_single_component(stored_name) && IsRegularFile(target) &&
                        SameFileBytes(ToWidePath(source), ToWidePath(target));
  // The component test comes first, so a name that could leave the directory never reaches a file
  // check. If the directory is not shared, an existing file with other bytes passes here and is
  // replaced further down.
  if (!platform::is_single_component(stored_name) ||
      (!in_place && IsRegularFile(target) && DirectoryShared())) {
    if (extracted) {
      unsigned error = 0;
      DeleteIfPresent(source, error);
    }
    NotExtracted(kNotExtractable);
    return;
  }

  // An error from the signatures, the package copy or an earlier member switches the filters off
  // for this and the following members. They read from source, so they must run before the temp
  // file is deleted.
  if (name != kSignatureMember && r_->subject != "#confirmation#" && r_->confirmationFlag == 0 && a_.mode == 0 &&
      r_->errorFlag == 0)
    Filters(name, source);
  if (name == kSignatureMember) r_->hasSignature = 1;

  // A renamed member is listed under its stored name, so that the row leads to its own file: the
  // second a.txt becomes "a (2).txt".
  const std::string row_name = stored_name == own_name ? name : stored_name;
  if (stored_name != own_name)
    LogMessage(false, 'I', 512, "Вложение [%s] сохранено под именем [%s]: имя уже занято в сообщении", name.c_str(),
               stored_name.c_str());
  // Recorded only after the refusals above, so a refused member does not use up a name.
  used_names_.push_back(UpperCp1251(stored_name));
  if (!Write("insert into files_tbl (parentid, fname, fsize) values (?,?,?)", {r_->id, row_name, entry.size})) {
    WriteFailure();
    r_->errorFlag = 1;
  }
  receive_intake::Reach("registering");

  if (in_place) {
    LogMessage(false, 'I', 512, "Вложение сохранено : %s", target.c_str());
  } else {
    unsigned error = 0;
    if (!DeleteIfPresent(target, error))
      LogMessage(true, 'E', 256, "%s DeleteFile 2 () Невозможно удалить файл: %u", kErrorMark, error);
    if (CopyFileNew(ToWidePath(source), ToWidePath(target)) == 0) {
      LogMessage(false, 'I', 512, "Вложение сохранено : %s", target.c_str());
    } else {
      LogMessage(false, 'E', 512, "Вложение не сохранено : %s", target.c_str());
      // The files_tbl row stays although the bytes are missing; errorFlag is what tells the
      // caller.
      r_->errorFlag = 1;
    }
  }

  if (extracted) {
    unsigned error = 0;
    if (!DeleteIfPresent(source, error))
      LogMessage(true, 'E', 256, "%s DeleteFileA 3 () Невозможно удалить файл: %u", kErrorMark, error);
  }
}

// A list needs at least one matching sender, so an enabled list without senders does nothing.
// Several lists and items may fire for one member, and each makes its own copy.
void Registration::Filters(const std::string& member, const std::string& source) {
  if (!e_.Filters) return;
  for (const Tfiltr& list : *e_.Filters) {
    if (list.enabled == 0) continue;
    bool matched = false;
    for (const std::string& dn : list.senders) {
      if (FilterSenderMatches(envelope_sender_, dn)) {
        LogMessage(false, 'I', 256, "Отправитель задействован в фильтре");
        matched = true;
      }
    }
    if (!matched) continue;
    LogMessage(false, 'I', 256, "Обработка маски фильтра");
    for (const Tfiltr_item& item : list.filters)
      if (FilterItemFires(item, member, r_->subject)) FilterCopy(list, item, member, source);
  }
}

void Registration::FilterCopy(const Tfiltr& list, const Tfiltr_item& item, const std::string& member,
                              const std::string& source) {
  LogMessage(false, 'I', 256, "Для вложения [%s] включен фильтр [%s]", member.c_str(), item.fileMask.c_str());
  std::string directory = item.directory;
  // FilterTargetPath joins by plain concatenation and needs the closing separator.
  if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') directory += "\\";
  // A bad filter directory is shown and logged but leaves errorFlag alone, so the message itself
  // is still stored normally.
  if (directory.empty() || !IsDirectory(directory)) {
    Pane(clRed, "Неверный путь сохранения в фильтре [" + list.name + "][" + item.directory + "]!");
    LogMessage(true, 'E', 512, "Неверный путь сохранения в фильтре [%s][%s]", list.name.c_str(),
               item.directory.c_str());
    LogMessage(false, 'E', 512, "Вложение [%s] не сохранено по фильтру [%s] в каталоге [%s]", member.c_str(),
               list.name.c_str(), item.directory.c_str());
    ui_.SetErrorCaption(WithTimeOfDay("Ошибка фильтрации", e_.Clock));
    ui_.SetErrorHint("Неверный путь сохранения в фильтре [" + list.name + "][" + item.directory + "]!");
    return;
  }
  const std::string target =
      FilterTargetPath(directory, member, r_->referens, [](const std::string& p) { return IsRegularFile(p); });
  // FilterTargetPath does not test its second choice of name, so a file may already be there;
  // hence the replacing copy.
  if (CopyFileReplacing(ToWidePath(source), ToWidePath(target)) == 0) {
    LogMessage(false, 'I', 512, "Вложение сохранено по фильтру [%s] : %s", list.name.c_str(), target.c_str());
    // A member delivered by a filter counts as reading the message. With id 0 there is no row to
    // update and only the record changes.
    if (r_->id != 0 && !Write("update msgs_tbl set read=1 where id=?", {r_->id})) WriteFailure();
    r_->read = 1;
  } else {
    LogMessage(false, 'E', 512, "Вложение [%s] не сохранено по фильтру [%s] в каталоге [%s]", member.c_str(),
               list.name.c_str(), item.directory.c_str());
  }
}

std::unique_ptr<TRecord> Registration::Run() {
  file_name_ = NamePart(a_.package);
  r_ = std::make_unique<TRecord>();
  r_->size = PackageSize(a_.package);
  r_->hasSignature = 0;
  if (a_.boardName) {
    r_->dsk = 1;
    r_->boardName = Cut(*a_.boardName, TRecord::kPathMax);
    LogMessage(false, 'I', 256, "Сохранение сообщения для доски : [%s]", r_->boardName.c_str());
  }
  r_->referens.clear();
  r_->sign = 0;
  uint32_t flags = 0;
  if (arch_.Open(a_.package, flags) != 0) {
    // A failed Open can leave a handle behind, which must not stay open for the next package.
    if (arch_.Handle) arch_.Close();
    return Stub();
  }
  r_->typeFlags = static_cast<int32_t>(flags);
  // Flags 0x23 give 1, flags 0x03 give 0; a 1 keeps the filters from running.
  r_->confirmationFlag = (flags & 0x20) ? 1 : 0;
  // Set before the members are handled, because a refused member overwrites it with the errors
  // folder.
  final_parent_ = a_.folder.id;
  ReadPackage();
  // Comes before all other inserts, which need the new row's id as their parentid.
  WriteMessageRow();
  // The envelope lists the sender for her own copy; she is no recipient.
  for (const std::string& rcp : tree_rows::RecipientsWithoutSender(envelope_recipients_, envelope_sender_)) {
    if (!Write("insert into rcp_tbl (parentid, rcpname) values (?,?)", {r_->id, rcp})) WriteFailure();
    r_->recipients.push_back(rcp);
  }
  // Must precede Members, as a signature error has to be known before filters copy anything out.
  CheckSignatures();
  const bool stored = StorePackage();
  if (stored && !a_.noExtraction) Members();
  arch_.Close();
  // Last on purpose: the message appears in its folder only when its rows and files are in place.
  Finish();
  return std::move(r_);
}

void Registration::Finish() {
  if (r_->id == 0) return;
  if (!Write("update msgs_tbl set parentid=? where id=?", {final_parent_, r_->id})) {
    // The row stays out of sight; the next run's clean-up removes it.
    WriteFailure();
    r_->errorFlag = 1;
  }
}

}  // namespace

// A free name is returned unchanged; otherwise a.txt becomes "a (2).txt", then "a (3).txt". A
// leading dot starts no extension, so ".cfg" becomes ".cfg (2)". The loop ends only when used
// returns false for some candidate.
std::string DistinctMemberName(const std::string& name, const std::function<bool(const std::string&)>& used) {
  if (!used(name)) return name;
  const size_t dot = name.find_last_of('.');
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : std::string();
  for (unsigned n = 2;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (!used(candidate)) return candidate;
  }
}

// Removes database rows only; files already copied stay on disk. Returns the number of unfinished
// rows it handled, or 0 when the database cannot be opened.
int UndoUnfinishedRegistrations(TExchangeEngine& engine) {
  if (!engine.Sqlite) return 0;
  DbLockGuard guard(engine.DbLock);
  Tsqlite& db = *engine.Sqlite;
  // Declared after the lock guard and so destroyed before it: the database is closed while the
  // lock is still held.
  struct CloseOnExit {
    Tsqlite& db;
    ~CloseOnExit() { db.Close(); }
  } close_on_exit{db};
  db.Open(kMainDb);
  if (!db.Db) return 0;
  // The rows are collected and the select is finalized first, so that nothing is deleted from
  // msgs_tbl while it is being read.
  std::vector<std::pair<int64_t, std::string>> rows;
  sqlite3_stmt* stmt = nullptr;
  db.Prepare(stmt, "select id, referens from msgs_tbl where parentid=? order by id", {kRegisteringParentId});
  while (stmt && db.Step(stmt) == SQLITE_ROW) {
    const auto id = static_cast<int64_t>(db.sqlite3_column_double(stmt, 0));
    if (!RunningRegistrations().count(id)) rows.emplace_back(id, db.ColumnText(stmt, 1));
  }
  db.Finalize(stmt);
  for (const auto& [id, referens] : rows) {
    // The message row goes last, so a stop in between leaves it to be
    // found again.
    for (const char* sql : {"delete from files_tbl where parentid=?", "delete from rcp_tbl where parentid=?",
                            "delete from sign_tbl where parentid=?", "delete from conf_tbl where parentid=?",
                            "delete from msgs_tbl where id=?"})
      db.Exec(sql, {id});
    LogMessage(false, 'I', 256, "Незавершенная регистрация сообщения отменена [%s]", referens.c_str());
  }
  return static_cast<int>(rows.size());
}

// Both names lose one trailing semicolon, go through OrderDN and are put in upper case, so
// "c=ru;o=x;" equals "C=RU;O=X". An empty sender matches nothing, not even an empty list entry.
bool FilterSenderMatches(const std::string& sender, const std::string& list_dn) {
  const auto canonical = [](std::string dn) {
    if (!dn.empty() && dn.back() == ';') dn.pop_back();
    return UpperCp1251(OrderDN(dn));
  };
  const std::string a = canonical(sender);
  return !a.empty() && a == canonical(list_dn);
}

// A non-zero combination means either mask is enough; zero needs both. An empty mask is never a
// hit, so with combination 0 an item that has only a file mask does not fire.
bool FilterItemFires(const Tfiltr_item& item, const std::string& member, const std::string& subject) {
  const bool file_hit =
      !item.fileMask.empty() && TFiltrRules::MatchMask(UpperCp1251(member), UpperCp1251(item.fileMask));
  const bool subject_hit =
      !item.subjectMask.empty() && TFiltrRules::MatchMask(UpperCp1251(subject), UpperCp1251(item.subjectMask));
  return item.combination != 0 ? (file_hit || subject_hit) : (file_hit && subject_hit);
}

// With directory "D:\in\", member "a.txt" and reference "R1" the result is "D:\in\a.txt", or
// "D:\in\a(R1).txt" if the first is taken. The second name is returned without being tested.
std::string FilterTargetPath(const std::string& directory, const std::string& member, const std::string& referens,
                             const std::function<bool(const std::string&)>& taken) {
  const size_t dot = member.find_last_of('.');
  const std::string stem = dot == std::string::npos ? member : member.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : member.substr(dot);
  const std::string plain = directory + stem + ext;
  if (!taken(plain)) return plain;
  return directory + stem + "(" + referens + ")" + ext;
}

// Null means that no record could be produced; a record with errorFlag set means the message was
// registered with errors.
std::unique_ptr<TRecord> TExchangeEngine::SaveFileToDB(const std::string& package, TVectorTreeStruct* folder,
                                                       int mode, const std::vector<std::string>* sources,
                                                       bool no_extraction, uint32_t send_time,
                                                       const std::string* board_name) {
  // Ready is cleared while a clear job runs from the event loop: pump it.
  const int64_t waited_from = platform::tick_millis();
  // Gives up after kRegistrationReadyWaitMs. The lock is taken only after this loop, so this call
  // does not hold it while the event loop is pumped here.
  while (!State.Ready) {
    if (platform::tick_millis() - waited_from > kRegistrationReadyWaitMs) {
      LogMessage(true, 'E', 256, "%s #300 frm_main::SaveFileToDB()", kErrorMark);
      return nullptr;
    }
    Ui.Pump();
    if (!State.Ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  LogMessage(false, 'I', 256, "Сохранение сообщения");
  const bool debug = PReg && PReg->DBG;
  const int64_t started = platform::tick_millis();
  if (debug) LogMessage(false, 'D', 128, "[DEBUG] SaveFileToDB, (------start------)");

  DbLockGuard guard(DbLock);
  Tsqlite* db = Sqlite.get();
  // Closes the database on every way out, before the guard above releases the lock.
  struct CloseOnExit {
    Tsqlite* db;
    ~CloseOnExit() {
      if (db) db->Close();
    }
  } close_on_exit{db};
  try {
    if (db) db->Open(kMainDb);
    if (!db || !db->Db) {
      ShowLastError("Ошибка открытия БД");
      LogMessage(true, 'E', 256, "Ошибка открытия БД : [%s]", NamePart(package).c_str());
      return nullptr;
    }
    // Thrown inside the try, so a missing gateway or folder is logged below and ends in a null
    // result.
    if (!Arch || !folder) throw std::runtime_error(!Arch ? "no gateway" : "no folder");
    Registration registration(*this, TRegistrationArgs{package, *folder, static_cast<uint8_t>(mode), sources,
                                                       no_extraction, send_time, board_name});
    std::unique_ptr<TRecord> record = registration.Run();
    if (debug)
      LogMessage(false, 'D', 128, "[DEBUG] SaveFileToDB, Time=[%s]",
                 FormatElapsed(platform::tick_millis() - started).c_str());
    return record;
  } catch (const std::exception& e) {
    LogMessage(true, 'E', 256, "%s frm_main::SaveFileToDB() %s", kErrorMark, e.what());
  } catch (int code) {
    LogMessage(true, 'E', 256, "%s %u frm_main::SaveFileToDB()", kErrorMark, static_cast<unsigned>(code));
  } catch (...) {
    LogMessage(true, 'E', 256, "%s #300 frm_main::SaveFileToDB()", kErrorMark);
  }
  // Reached only after an exception, which skipped the Close in Run. A row already inserted stays
  // under kRegisteringParentId and is no longer listed as running, so the next clean-up removes
  // it.
  if (Arch && Arch->Handle) Arch->Close();
  return nullptr;
}
