// Copies of what the store keeps: a message's package and one attachment,
// found through the directory layouts earlier versions used.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "foundation/code_pages.h"
#include "foundation/logger.h"
#include "foundation/message_path.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/pump.h"
#include "store/message_store.h"

namespace fs = std::filesystem;

namespace {

// These are compared with a node's treeid or passed to FindByTreeId. The folders of 1 and 2 only
// lend their names to the fallback probes, while 7 switches GetFileFromDB to the archive layout.
constexpr int kRoleInbox = 1;
constexpr int kRolePrepared = 2;
constexpr int kRoleArchive = 7;
// Thrown as an unsigned so that the catch (unsigned) handler takes it and logs the number.
constexpr unsigned kNothingFound = 301;

// lstat does not follow links, so a symbolic link is refused even when it leads to a regular file.
// A failing lstat counts as no file.
bool IsFile(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file-name part of a program path.
std::string NamePart(const std::string& path) {
  // Either separator ends the folder part: "a\b/c.cms" gives "c.cms", and a path ending in a
  // separator gives an empty name.
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The depth-1 folder above node: an archive's own root folder.
TVectorTreeStruct* TopFolder(TVectorTreeStruct* root, TVectorTreeStruct* node) {
  // Searches each depth-1 subtree with its own stack and compares addresses, not names. A depth-1
  // node yields itself; the root, or a node outside the tree, yields null.
  if (!root) return nullptr;
  for (auto& top : root->children) {
    std::vector<TVectorTreeStruct*> stack{top.get()};
    while (!stack.empty()) {
      TVectorTreeStruct* n = stack.back();
      stack.pop_back();
      if (n == node) return top.get();
      for (auto& child : n->children) stack.push_back(child.get());
    }
  }
  return nullptr;
}

std::string NameOf(TVectorTreeStruct* node) { return node ? node->name : std::string(); }

}  // namespace

// The file name of the destination also says which package to look for in the record's directory.
// The caller gets no result: a missing source or a copy error shows only in the log.
void TMessageStore::GetMessageFromDB(const TRecord& record, const std::string& destination) {
  std::string name = NamePart(destination);
  // The row's own package when its directory is shared with other rows.
  if (!record.referens.empty() && name == record.referens + ".cms")
    name = MessagePackageName(record.messageDir, record.referens, record.id);
  // An empty source means there is nothing to look up. Directory and name are joined as they
  // stand, so messageDir has to end with its separator, and the component check keeps the name
  // inside that directory.
  const std::string source = record.messageDir.empty() || !platform::is_single_component(name)
                                 ? std::string()
                                 : record.messageDir + name;
  try {
    if (!source.empty() && IsFile(ToWidePath(source))) {
      if (unsigned error = CopyStoredFile(ToWidePath(source), ToWidePath(destination), true))
        LogMessage(true, 'E', 1024, "ERROR frm_main::GetMessageFromDB(%s) CopyFile[%u]", source.c_str(), error);
    } else {
      LogMessage(true, 'E', 1024, "ERROR frm_main::GetMessageFromDB(%s) FileDoesNotExists",
                 (record.messageDir + name).c_str());
    }
  } catch (...) {
    LogMessage(true, 'E', 256, "%s #300 frm_main::GetMessageFromDB()", "[ERROR]");
  }
}

// Gives 1 after a copy and the error code after a failed one. It gives 0 when the fetch is
// refused, nothing is found, the file already is the destination, or no regular file stands there
// at the end.
int TMessageStore::GetFileFromDB(TVectorTreeStruct* folder, uint32_t id, const std::string& destination,
                                 const std::string& attachment) {
  // The try block declares a string named folder that hides this parameter; node keeps the tree
  // folder reachable there.
  TVectorTreeStruct* node = folder;
  EnableMainControls(false);
  view_->SetStoppable(true);
  WriteLogPane(view_, clBlack, kLogPaneRegular, "Сохранение вложения: %s", attachment.c_str());
  int result = 0;
  // Ready is clear only while a job runs from the event loop: waiting here
  // would never end, so the fetch is refused.
  if (!Ready()) {
    LogMessage(false, 'I', 128, "GetFileFromDB(): операция недоступна в данный момент");
    EnableMainControls(true);
    WriteLogPane(view_, clBlack, kLogPaneRegular, "Сохранение вложения: Завершено");
    return 0;
  }
  // Cleared only after the refusal above, so a refused call leaves the flag as it was.
  SetDbIdle(false);
  const bool debug = PReg && PReg->DBG;
  const int64_t started = platform::now_millis();
  LogMessage(false, 'I', 64, "GetFileFromDB()");
  Tsqlite* db = tree_.services.sqlite;
  try {
    std::string referens, folder;
    int64_t datecreate = 0;
    if (node && db) {
      db->Open(node->dbName);
      if (db->Db) {
        sqlite3_stmt* stmt = nullptr;
        // The folder name comes from the row's parentid, which need not be the folder shown.
        // Without a row the strings stay empty and the date 0, and the probes go on with those.
        db->Prepare(stmt,
                    "select msgs_tbl.referens, msgs_tbl.datecreate, folders_tbl.name from msgs_tbl, folders_tbl "
                    "where folders_tbl.id=msgs_tbl.parentid and msgs_tbl.id=?",
                    {id});
        if (db->Step(stmt) == SQLITE_ROW) {
          referens = db->ColumnText(stmt, 0);
          datecreate = static_cast<int64_t>(db->sqlite3_column_double(stmt, 1));
          folder = Utf8ToCodePage(db->ColumnText(stmt, 2), kCodePageClient);
        }
        db->Finalize(stmt);
      }
      db->Close();
    }
    const std::string work = PReg ? PReg->workDir : std::string();
    // The second root is virtDir when it differs from workDir, otherwise appDir, so the same root
    // is not probed twice merely because both settings agree.
    const std::string alt = !PReg ? std::string() : PReg->workDir != PReg->virtDir ? PReg->virtDir : PReg->appDir;
    const std::string inbox = NameOf(tree_.FindByTreeId(kRoleInbox));
    const std::string prepared = NameOf(tree_.FindByTreeId(kRolePrepared));
    // An attachment name from outside is one path component or nothing.
    const bool usable = platform::is_single_component(attachment);
    std::string found;
    // Does nothing once found is set, so the order of the calls below is the priority. An
    // attachment name that is not a single component turns all probes off, and the search too,
    // which ends in code 301.
    auto probe = [&](const std::string& root, std::string_view archive, const std::string& name) {
      if (!found.empty() || !usable) return;
      const std::string dir = MessageDirOf(root, archive, name, datecreate, referens);
      if (dir.empty()) return;
      if (IsFile(ToWidePath(dir + attachment)))
        found = dir + attachment;
      else
        LogMessage(false, 'I', 1024, "Файл не найден: %s", (dir + attachment).c_str());
    };
    // Archive directories carry the name of the depth-1 folder: for "Папка" below "Архив2023" the
    // probes use "Архив2023". The last one drops the archive name, and the second root is not
    // tried.
    if (node && node->treeid == kRoleArchive) {
      LogMessage(false, 'I', 64, "Каталог с сортировкой");
      const std::string top = NameOf(TopFolder(tree_.root.get(), node));
      probe(work, top, folder);
      probe(work, top, inbox);
      probe(work, "", inbox);
    } else {
      // The row's own folder and the prepared one are tried under both roots before the inbox is
      // tried under either.
      probe(work, "", folder);
      probe(work, "", prepared);
      probe(alt, "", folder);
      probe(alt, "", prepared);
      probe(work, "", inbox);
      probe(alt, "", inbox);
    }
    // The search gets only a root and a file name, neither reference nor date, so it runs after
    // the probes tied to this message.
    if (found.empty() && usable && !work.empty()) found = DoSearchTotal(work + "data\\files\\", attachment);
    if (found.empty()) throw kNothingFound;
    LogMessage(false, 'I', 1024, "Файл найден: %s", found.c_str());

    const fs::path from = ToWidePath(found);
    const fs::path to = ToWidePath(destination);
    unsigned error = 0;
    // Compares the path text. When both are equal the copy is skipped and the result stays 0,
    // though the checks below still run.
    if (from != to) {
      std::error_code ec;
      // A failure here is only logged; the copy is still tried and reports its own error.
      fs::create_directories(to.parent_path(), ec);
      if (ec)
        LogMessage(false, 'E', 1024, "Ошибка создания: %s [%s]", platform::program_name(to.parent_path()).c_str(),
                   ec.message().c_str());
      // Pumping lets events be handled during a long copy, while the controls are disabled and
      // DbIdle is clear.
      error = CopyStoredFile(from, to, true, [this](uint64_t total, uint64_t done) {
        view_->SetProgressMax(static_cast<int>(static_cast<uint32_t>(total)));
        view_->SetProgress(static_cast<int>(static_cast<uint32_t>(done)));
        platform::pump();
      });
      // The copy's 0 for success becomes 1. After error 5 an older destination may still pass both
      // checks below, and the result stays 5.
      result = error ? static_cast<int>(error) : 1;
      if (error) {
        WriteLogPane(view_, clRed, kLogPaneBold, "Ошибка сохранения вложения: %u", error);
        LogMessage(false, 'E', 1024, "GetFileFromDB:%s", found.c_str());
        LogMessage(false, 'E', 1024, "GetFileFromDB:%s", destination.c_str());
        LogMessage(false, 'E', 128, "%s GetFileFromDB::CopyFileExW(%u)", "[ERROR]", error);
      }
    }
    if (FILE* check = std::fopen(to.c_str(), "r")) {
      std::fclose(check);
    } else {
      // errno is taken before any other call can change it.
      error = platform::win_error_from_errno(errno);
      result = static_cast<int>(error);
      WriteLogPane(view_, clRed, kLogPaneBold, "Ошибка сохранения вложения: %u", error);
      LogMessage(false, 'E', 1024, "GetFileFromDB:%s", found.c_str());
      LogMessage(false, 'E', 1024, "GetFileFromDB:%s", destination.c_str());
      LogMessage(false, 'E', 128, "%s GetFileFromDB::fopen(%u)", "[ERROR]", error);
    }
    // Opening for reading can succeed on a directory or through a link, so the type is checked as
    // well. A failure here sets the result to 0, even over an error code from above.
    if (!IsFile(to)) {
      result = 0;
      WriteLogPane(view_, clRed, kLogPaneBold, "Ошибка сохранения вложения: %u", error);
      LogMessage(false, 'E', 128, "%s Файл не найден после сохранения.", "[ERROR]");
    }
    if (debug)
      LogMessage(false, 'D', 128, "[DEBUG] GetFileFromDB, Time=[%s]",
                 FormatElapsed(platform::now_millis() - started).c_str());
    view_->SetProgressMax(100);
  } catch (unsigned code) {
    LogMessage(false, 'E', 128, "%s frm_main::GetFileFromDB(%u)", "[ERROR]", code);
  } catch (...) {
    LogMessage(false, 'E', 128, "%s #300 frm_main::GetFileFromDB(%u)", "[ERROR]", platform::last_error());
  }
  // Reached from the try block and from both handlers, so a database left open by an exception is
  // closed and the controls and idle flag come back.
  if (db) db->Close();
  EnableMainControls(true);
  view_->SetProgress(0);
  view_->SetStatusText(2, "");
  WriteLogPane(view_, clBlack, kLogPaneRegular, "Сохранение вложения: Завершено");
  SetDbIdle(true);
  return result;
}
