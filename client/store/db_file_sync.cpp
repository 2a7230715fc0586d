/*
 * Compares the message rows of the main and archive databases with the package files on disk, then
 * repairs both sides. Run lists the rows, walks the files root and drops the pairs whose row
 * referens equals a file's folder name. Main-database rows left over are deleted, but only after a
 * complete walk; files left over go through Register, which saves them as messages and tidies the
 * place they lay in. SyncDBWithFiles wraps this in the readiness check, the question and the
 * database lock, and restores the window afterwards; RunMarked adds the saved running flag around
 * it.
 */
#include "store/db_file_sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_set>

#include "foundation/db_lock.h"
#include "foundation/logger.h"
#include "foundation/message_path.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/pump.h"

namespace fs = std::filesystem;

namespace {

constexpr char kMainDb[] = "data\\db_pelmora.qdb";
constexpr int kMaxDepth = 64;  // a deeper tree is not the store's
constexpr int kRoleInbox = 1;
constexpr int kRoleErrors = 10;

// Target folder of an unregistered package by what its path holds; a later
// hit replaces an earlier one.
constexpr struct {
  const char* part;
  int role;
} kFolderByPath[] = {
    {"Входящие", 1}, {"Подготовленные", 2}, {"Отправленные", 3}, {"Удаленные", 4}, {"Ошибочные", 10},
};

std::string NoSlash(const std::string& dir) {
  return !dir.empty() && dir.back() == '\\' ? dir.substr(0, dir.size() - 1) : dir;
}

// The case of the extension does not matter: "UP.CMS" is a package, "att.txt" is not.
bool IsPackageName(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".cms";
}

// One level of the walk over an open directory, which it takes over;
// false when any part of it could not be read.
bool FindAt(int fd, const std::string& dir, std::vector<TSync>& list, int depth) {
  DIR* d = ::fdopendir(fd);
  // On failure the descriptor still belongs to this call and is closed here; on success closedir
  // releases it together with the stream.
  if (!d) {
    LogMessage(false, 'E', 1024, "FindAllFiles error %u [%s]", platform::win_error_from_errno(errno), dir.c_str());
    ::close(fd);
    return false;
  }
  std::vector<std::string> files, folders;
  bool ok = true;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Clearing it before each call is what tells the two apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno) {
        LogMessage(false, 'E', 1024, "FindAllFiles error %u [%s]", platform::win_error_from_errno(errno),
                   dir.c_str());
        ok = false;
      }
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    // Some file systems do not report the type. It is then looked up without following links, and
    // whatever is neither a file nor a folder is treated as a link, which the tests below pass
    // over.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    if (type == DT_REG && IsPackageName(name))
      files.push_back(std::move(name));
    else if (type == DT_DIR && name[0] != '.')
      folders.push_back(std::move(name));
  }
  // readdir gives no fixed order. Sorting makes runs repeatable: the packages of a folder come
  // first by name, then its subfolders, so Register also handles them in that order.
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());

  const std::string own = NoSlash(dir);
  // For "...\REF1\" this gives "REF1", the name later compared with the rows' referens. Without a
  // separator rfind gives npos, and npos + 1 is 0, so the whole string is kept.
  const std::string last = own.substr(own.rfind('\\') + 1);
  for (const std::string& name : files) list.push_back({0, last, dir + platform::program_name(fs::path(name)), 0});
  for (const std::string& name : folders) {
    const std::string sub_dir = dir + platform::program_name(fs::path(name)) + "\\";
    // The root is depth 0, so folders down to depth 64 are read. A deeper one counts as unread,
    // which makes the walk incomplete and keeps Run from deleting rows.
    if (depth >= kMaxDepth) {
      LogMessage(false, 'E', 1024, "FindAllFiles error %u [%s]", platform::kErrorPathNotFound, sub_dir.c_str());
      ok = false;
      continue;
    }
    // Opened without following a link put there since the listing.
    int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      LogMessage(false, 'E', 1024, "FindAllFiles error %u [%s]", platform::win_error_from_errno(errno),
                 sub_dir.c_str());
      ok = false;
      continue;
    }
    // The call stands left of && so that an earlier failure does not keep the remaining folders
    // from being walked.
    ok = FindAt(sub, sub_dir, list, depth + 1) && ok;
  }
  ::closedir(d);
  return ok;
}

// The folder a found package lay in, when it has the shape of a message
// directory below the files root: one component per level, the last one
// the referens. Empty otherwise, so nothing but a message's own directory
// is ever cleared.
std::string FoundMessageDir(const std::string& files_root, const std::string& found_dir, const std::string& referens) {
  // files_root ends in its separator, so a sibling such as "files2" does not pass the prefix test.
  // With "<root>Мои бумаги\REF1" the loop sees "Мои бумаги", then "REF1"; the path is returned
  // only if the last part equals the referens. A file lying in "<root>Мои бумаги" gives an empty
  // result, and the folder is left alone.
  if (!IsPathReferens(referens) || found_dir.size() <= files_root.size() ||
      found_dir.compare(0, files_root.size(), files_root) != 0)
    return {};
  std::string_view rest(found_dir);
  rest.remove_prefix(files_root.size());
  std::string_view part;
  while (!rest.empty()) {
    const size_t cut = rest.find('\\');
    part = rest.substr(0, cut);
    if (!platform::is_single_component(part)) return {};
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
  }
  return part == referens ? found_dir : std::string();
}

// lstat looks at the link itself, so a link to a regular file is not taken for one.
bool IsRegularFile(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool FindAllFiles(const std::string& dir, std::vector<TSync>& list) {
  try {
    // The separator is dropped so that the folder itself is the last component, the one O_NOFOLLOW
    // applies to.
    int fd = ::open(ToWidePath(NoSlash(dir)).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      LogMessage(false, 'E', 1024, "FindAllFiles error %u [%s]", platform::win_error_from_errno(errno), dir.c_str());
      return false;
    }
    return FindAt(fd, dir, list, 0);
  } catch (...) {
    LogMessage(false, 'E', 64, "FindAllFiles error 300");
    return false;
  }
}

TDbFileSync::TDbFileSync(TMessageStore& store, IMessageRegistrar& registrar)
    : tree_(store.Tree()), store_(store), registrar_(registrar) {}

// The flag is saved before and after the run, so a process that ends midway leaves 1 in the
// settings. It is cleared as well when the run was postponed or declined, since SyncDBWithFiles
// returns in those cases too.
void TDbFileSync::RunMarked(bool unattended) {
  if (PReg) {
    PReg->SynchIsRunning = 1;
    PReg->SaveSettings();
  }
  SyncDBWithFiles(unattended);
  if (PReg) {
    PReg->SynchIsRunning = 0;
    PReg->SaveSettings();
  }
}

void TDbFileSync::SyncDBWithFiles(bool unattended) {
  if (!store_.Ready()) {
    // Waiting here would never end: the flag is cleared by the very runs
    // that must finish first. The archive link starts it again later.
    if (unattended) {
      LogMessage(false, 'I', 128, "Синхронизация отложена: клиент занят");
      WriteLogPane(&store_.RunView(), clBlack, kLogPaneRegular, "Синхронизация отложена: клиент занят.");
    }
    return;
  }
  // An unattended run stops at the left side of || and never opens the question.
  const bool go = unattended || store_.Prompter().AskYesNo("Процесс может занять продолжительное время. Продолжить?",
                                                  "Синхронизация");
  // Set only after LockDB has returned: if that call throws, UnlockDB is not called for a hold
  // that was not taken.
  bool locked = false;
  if (go) {
    try {
      if (tree_.services.lock) {
        tree_.services.lock->LockDB();
        locked = true;
      }
      Run();
    } catch (...) {
      // An exception out of Run ends here, so the lock is still released and the page and controls
      // are still restored below.
      LogMessage(false, 'E', 128, "Синхронизация: Неопознання ошибка");
    }
  }
  // A hold of the lock is given back only when this run took it.
  if (locked) tree_.services.lock->UnlockDB();
  // Reached after a "no" as well: the message page is shown and the controls are enabled whether
  // or not Run was called.
  store_.RunView().ShowRunPage(TRunPage::Messages);
  EnableMainControls(true);
  platform::pump();
}

// Archive rows get id 0, which later keeps them out of the deletion; they serve to mark their
// files as known. Rows read before a failure stay in the list, so the caller must go by the
// result.
bool TDbFileSync::ReadRows(Tsqlite& db, bool main, std::vector<TSync>& list) {
  sqlite3_stmt* stmt = nullptr;
  db.Prepare(stmt, "select id, referens from msgs_tbl");
  if (!stmt) return false;
  int rc;
  while ((rc = db.Step(stmt)) == SQLITE_ROW)
    list.push_back({main ? db.sqlite3_column_int(stmt, 0) : 0, db.ColumnText(stmt, 1), {}, 0});
  db.Finalize(stmt);
  // The loop also ends on an error; SQLITE_DONE alone means that the last row was reached.
  return rc == SQLITE_DONE;
}

void TDbFileSync::Run() {
  EnableMainControls(false);
  platform::pump();
  store_.RunView().ShowRunPage(TRunPage::Log);
  WriteLogPane(&store_.RunView(), clGreen, kLogPaneBold, "Запуск синхронизации.");
  LogMessage(false, 'I', 64, "Синхронизация");
  WriteLogPane(&store_.RunView(), clBlack, kLogPaneRegular, "Анализ базы данных.");
  LogMessage(false, 'I', 64, "Анализ базы данных");

  const std::string work = PReg ? PReg->workDir : std::string();
  std::vector<TSync> rows, files;
  auto db = std::make_unique<Tsqlite>(kMainDb);
  // Without every row known, every package would look unregistered and be
  // registered a second time: an unreadable database stops the run.
  bool readable = db->Db && ReadRows(*db, true, rows);
  // The archive names are collected and the statement is finalized before the first archive is
  // opened.
  if (readable) {
    std::vector<std::string> archives;
    sqlite3_stmt* stmt = nullptr;
    db->Prepare(stmt, "select treename from arch_tbl");
    while (stmt && db->Step(stmt) == SQLITE_ROW) archives.push_back(db->ColumnText(stmt, 0));
    db->Finalize(stmt);
    for (const std::string& treename : archives) {
      // A missing archive contributes no rows; its files count as
      // unregistered and come into the main database.
      if (work.empty() || treename.empty() || !fs::is_regular_file(platform::join_path(ToWidePath(work), treename)))
        continue;
      Tsqlite archive(treename);
      // An archive that exists but does not read stops the whole run: its packages would look
      // unregistered and be saved again in the main database.
      if (!archive.Db || !ReadRows(archive, false, rows)) {
        LogMessage(false, 'E', 1024, "Синхронизация: невозможно прочитать архив [%s]", treename.c_str());
        readable = false;
        break;
      }
    }
  }
  if (!readable) {
    WriteLogPane(&store_.RunView(), clRed, kLogPaneBold, "Ошибка чтения базы данных. Синхронизация прервана.");
    LogMessage(false, 'E', 128, "Синхронизация прервана: ошибка чтения базы данных");
    return;
  }
  WriteLogPane(&store_.RunView(), clSilver, kLogPaneBold, "Всего в базе %d", static_cast<int>(rows.size()));
  LogMessage(false, 'I', 64, "Всего в базе %d", static_cast<int>(rows.size()));

  WriteLogPane(&store_.RunView(), clBlack, kLogPaneRegular, "Анализ файловой системы.");
  LogMessage(false, 'I', 64, "Анализ файловой системы");
  platform::pump();
  // The work folder ends in its separator, as the message-path builder
  // expects.
  const std::string files_root = work.empty() ? std::string() : work + "data\\files\\";
  // Without a work folder there is nothing to walk, and this counts as an incomplete walk, so no
  // rows are deleted.
  const bool walked = !files_root.empty() && FindAllFiles(files_root, files);
  WriteLogPane(&store_.RunView(), clSilver, kLogPaneBold, "Всего на файловой системе %d", static_cast<int>(files.size()));
  LogMessage(false, 'I', 64, "Всего на файловой системе %d", static_cast<int>(files.size()));
  platform::pump();

  // An entry has a partner when the other list holds its name: rows by
  // the names of the folders files lie in, files by the rows' referens.
  {
    std::unordered_set<std::string> row_names, file_names;
    row_names.reserve(rows.size());
    file_names.reserve(files.size());
    for (const TSync& r : rows) row_names.insert(r.name);
    for (const TSync& f : files) file_names.insert(f.name);
    // Both lists are marked before either is shortened. With rows A, B and files B, C, row A and
    // file C remain. The match is by folder name, so two packages in one folder named after a
    // known referens both count as registered.
    for (TSync& r : rows) r.matched = file_names.count(r.name) ? 1 : 0;
    for (TSync& f : files) f.matched = row_names.count(f.name) ? 1 : 0;
    std::erase_if(rows, [](const TSync& s) { return s.matched; });
    std::erase_if(files, [](const TSync& s) { return s.matched; });
  }
  WriteLogPane(&store_.RunView(), clSilver, kLogPaneBold, "Ошибочных в базе: %d", static_cast<int>(rows.size()));
  LogMessage(false, 'I', 64, "Ошибочных в базе: %d", static_cast<int>(rows.size()));
  WriteLogPane(&store_.RunView(), clSilver, kLogPaneBold, "Ошибочных на файловой системе: %d", static_cast<int>(files.size()));
  LogMessage(false, 'I', 64, "Ошибочных на файловой системе: %d", static_cast<int>(files.size()));
  platform::pump();

  if (!walked) {
    // A part of the tree was not seen: its rows would look fileless.
    WriteLogPane(&store_.RunView(), clRed, kLogPaneBold, "Каталог сообщений прочитан не полностью. Записи базы не удаляются.");
    LogMessage(false, 'E', 128, "Синхронизация: каталог сообщений прочитан не полностью, записи не удаляются");
  } else {
    bool any = false;
    for (const TSync& r : rows) {
      // Archive rows without a file are included in the count shown above but are not deleted.
      if (r.id <= 0) continue;
      // The transaction opens at the first row to delete, so a run with nothing to delete starts
      // none. Each message goes together with its child rows, which refer to it by parentid.
      if (!any) db->Exec("begin transaction");
      any = true;
      db->Exec("delete from msgs_tbl where id=?", {r.id});
      db->Exec("delete from files_tbl where parentid=?", {r.id});
      db->Exec("delete from rcp_tbl where parentid=?", {r.id});
      db->Exec("delete from sign_tbl where parentid=?", {r.id});
      db->Exec("delete from conf_tbl where parentid=?", {r.id});
      WriteLogPane(&store_.RunView(), clRed, kLogPaneBold, "Файл не найден. Удаление записи [%s]", r.name.c_str());
      LogMessage(false, 'I', 256, "Файл не найден. Удаление записи [%s]", r.name.c_str());
      platform::pump();
    }
    if (any) db->Exec("commit transaction");
  }

  // Also done after an incomplete walk: the files that were found are there, and the row lists
  // were read to the end, so they are known to be unregistered.
  for (const TSync& f : files) {
    Register(f, files_root);
    platform::pump();
  }

  WriteLogPane(&store_.RunView(), clGreen, kLogPaneBold, "Синхронизация завершена!");
  LogMessage(false, 'I', 64, "Синхронизация завершена");
  WriteLogPane(&store_.RunView(), clRed, kLogPaneBold, "Требуется перезапуск приложения!");
  platform::pump();
}

void TDbFileSync::Register(const TSync& file, const std::string& files_root) {
  WriteLogPane(&store_.RunView(), clGreen, kLogPaneBold, "Загрузка %s", file.name.c_str());
  LogMessage(false, 'I', 1024, "Загрузка [%s]", file.name.c_str());
  // The window's events are pumped between files, so the file may have gone since the walk.
  if (!IsRegularFile(ToWidePath(file.path))) return;  // vanished meanwhile

  // The folder follows where the file lay below the files root.
  const std::string below = file.path.substr(std::min(files_root.size(), file.path.size()));
  // The Inbox is the default. Names are looked for anywhere below the root, so "A2\Входящие\..."
  // gives 1, and "Входящие\Удаленные\..." gives 4, because the later table entry wins.
  int role = kRoleInbox;
  for (const auto& rule : kFolderByPath)
    if (below.find(rule.part) != std::string::npos) role = rule.role;
  TVectorTreeStruct* target = tree_.FindByTreeId(role);
  // With no folder of that role in the tree nothing is registered, and the file stays where it is.
  if (!target) return;
  std::unique_ptr<TRecord> record = registrar_.SaveFileToDB(file.path, target, 0, nullptr, false, 0, nullptr);
  if (!record) return;

  if (!record->messageDir.empty()) {
    const std::string stored = record->messageDir + MessagePackageName(record->messageDir, record->referens, record->id);
    // The found file goes only once its stored copy is in place.
    if (ToWidePath(file.path) != ToWidePath(stored) && IsRegularFile(ToWidePath(stored))) {
      if (::unlink(ToWidePath(file.path).c_str()) == 0)
        LogMessage(false, 'I', 1024, "OK DeleteFile(%s)", file.path.c_str());
      else
        LogMessage(false, 'E', 1024, "%s %d frm_main::ClearDir()->DeleteFile(%s)", "[ERROR]",
                   static_cast<int>(platform::win_error_from_errno(errno)), file.path.c_str());
      const std::string found_dir = file.path.substr(0, file.path.rfind('\\'));
      // Skipped when the file lay in the message's own directory under another name: clearing it
      // would take the stored copy too.
      if (found_dir != NoSlash(record->messageDir)) {
        const std::string old_dir = FoundMessageDir(files_root, found_dir, record->referens);
        if (!old_dir.empty()) {
          ClearDir(old_dir + "\\");
          // For "<root>Мои бумаги\REF1" this passes "<root>Мои бумаги\", the folder above the
          // cleared one.
          RmIfEmpty(old_dir.substr(0, old_dir.rfind('\\') + 1));
        }
      }
    }
  }

  // Tested first, so a damaged confirmation is kept under errors and not deleted. If the tree has
  // no errors folder, the record is handled by the branches below.
  TVectorTreeStruct* errors = record->errorFlag ? tree_.FindByTreeId(kRoleErrors) : nullptr;
  if (errors) {
    // The move comes before the record is handed to the list, because record is null after
    // std::move.
    store_.MoveMessage(record.get(), record->id, errors->id, target, false, 0);
    errors->messages.push_back(std::move(record));
    tree_.RenumberMessages(errors);
  } else if (record->subject == "#confirmation#" || record->confirmationFlag) {
    // Target -1 deletes the message just registered, with its rows and files. The record joins no
    // folder's list and is freed on return.
    store_.MoveMessage(record.get(), record->id, -1, nullptr, true, 0);
  } else {
    target->messages.push_back(std::move(record));
    tree_.RenumberMessages(target);
  }
}
