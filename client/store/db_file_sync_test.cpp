/*
 * Runs the synchronization against a temporary work folder with real databases and package files,
 * and checks what is left in both. Each sync test builds a SyncWorld, puts rows, files or both in
 * place, breaks the match between them and starts a run, mostly unattended. The outcome is read
 * from the tables, the disk, the tree, the recorded registrar calls and the lines of the log pane.
 * The last test calls FindAllFiles directly on a small tree of its own.
 */
#include "store/db_file_sync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "store/testing/store_world.h"
#include "foundation/testing/test_registrar.h"
#include "foundation/testing/unprivileged.h"

using namespace tree_fakes;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kDay = 1700000000;
constexpr uint32_t kErrors = 10;

// symlink_status does not follow links, so a dangling link still counts as existing; with the
// error code a failed lookup does not throw.
bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The store fixture plus a recording registrar and the synchronizer under test. The registrar is
// declared before sync, which keeps a reference to it, so it is built first and destroyed last.
// The files root is created up front because a missing one makes the walk incomplete.
class SyncWorld : public StoreWorld {
 public:
  SyncWorld() : registrar(sqlite, lock), sync(store, registrar) {
    fs::create_directories(Disk("data\\files\\"));
  }

  // A package file at a program path below the work folder.
  std::string Put(const std::string& rel, const std::string& text) {
    // The text is written at the disk path, but the program path is returned, the form in which
    // the registrar and the log name the file.
    Write(Disk(rel), text);
    return world.reg().workDir + rel;
  }
  // The number of rows a statement counts.
  long long Count(const std::string& sql, SqlValues values = {}) {
    // Starts at -1, so a query that yields no row cannot pass for a count of 0.
    long long n = -1;
    WithDb(kMainDb, [&](Tsqlite& db) {
      sqlite3_stmt* s = nullptr;
      db.Prepare(s, sql, values);
      if (db.Step(s) == SQLITE_ROW) n = db.sqlite3_column_int(s, 0);
      db.Finalize(s);
    });
    return n;
  }
  // Compares whole lines, not parts of them.
  bool Pane(const std::string& line) const {
    return std::find(store_window.pane.begin(), store_window.pane.end(), line) != store_window.pane.end();
  }
  std::string Day() const { return MessageDay(kDay); }

  TestRegistrar registrar;
  TDbFileSync sync;
};

// Two messages are stored with one attachment and one row in each child table; the directory of
// the first is then removed. Its rows must go from all the tables, and those of the second must
// stay.
TEST(DbFileSync, RowWithoutFilesGoesWithItsChildRows) {
  SyncWorld w;
  const uint32_t gone = w.Store(kInbox, 1, kDay, {"a.txt"});
  const uint32_t kept = w.Store(kInbox, 2, kDay, {"b.txt"});
  w.WithDb(kMainDb, [&](Tsqlite& db) {
    for (uint32_t id : {gone, kept}) {
      db.Exec("insert into rcp_tbl (parentid, rcpname) values (?, 'C=KZ;O=o;CN=r')", {id});
      db.Exec("insert into sign_tbl (parentid, sgnname) values (?, 'C=KZ;O=o;CN=s')", {id});
      db.Exec("insert into conf_tbl (parentid, confname) values (?, 'C=KZ;O=o;CN=c')", {id});
    }
  });
  fs::remove_all(platform::store_disk_path(w.Dir(kInbox, kDay, Ref(1))));  // deleted by hand
  w.sync.SyncDBWithFiles(true);

  // RowOf reports parentid -1 for a row that no longer exists.
  EXPECT_EQ(w.RowOf(gone).parentid, -1);
  for (const char* table : {"files_tbl", "rcp_tbl", "sign_tbl", "conf_tbl"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(w.Count(std::string("select count(*) from ") + table + " where parentid=?", {gone}), 0);
    EXPECT_EQ(w.Count(std::string("select count(*) from ") + table + " where parentid=?", {kept}), 1);
  }
  EXPECT_EQ(w.RowOf(kept).parentid, kInbox);
  EXPECT_TRUE(w.registrar.calls.empty());
  // The whole pane is compared, so the order of the steps is fixed as well: two rows, one file,
  // hence one row without a file.
  EXPECT_EQ(w.store_window.pane,
            (std::vector<std::string>{"Запуск синхронизации.", "Анализ базы данных.", "Всего в базе 2",
                                      "Анализ файловой системы.", "Всего на файловой системе 1",
                                      "Ошибочных в базе: 1", "Ошибочных на файловой системе: 0",
                                      "Файл не найден. Удаление записи [" + Ref(1) + "]",
                                      "Синхронизация завершена!", "Требуется перезапуск приложения!"}));
  EXPECT_TRUE(w.Logged("Файл не найден. Удаление записи [" + Ref(1) + "]"));
  EXPECT_TRUE(w.prompter.questions.empty());
  // Page 1 is the log shown during the run, page 0 the messages shown after it.
  EXPECT_EQ(w.store_window.pages, (std::vector<int>{1, 0}));
  EXPECT_EQ(w.lock.Levels(), 0u);
}

TEST(DbFileSync, UnregisteredPackagesLandByWhereTheyLay) {
  SyncWorld w;
  const std::string day = w.Day();
  // In its own message directory below Sent: registered in place.
  const std::string sent = w.Put("data\\files\\Отправленные\\" + day + "\\" + Ref(10) + "\\" + Ref(10) + ".cms",
                                 PackageText(Ref(10), kDay));
  // Below a user folder, outside any day folder: registered in the Inbox,
  // then the old place is cleared and removed.
  const std::string moved = w.Put("data\\files\\Мои бумаги\\" + Ref(11) + "\\" + Ref(11) + ".cms",
                                  PackageText(Ref(11), kDay));
  w.Put("data\\files\\Мои бумаги\\" + Ref(11) + "\\old.txt", "old");
  w.sync.RunMarked(true);

  ASSERT_EQ(w.registrar.calls.size(), 2u);
  // The package put second is registered first: folders are walked in byte order, and "Мои бумаги"
  // sorts before "Отправленные".
  EXPECT_EQ(w.registrar.calls[0].package, moved);
  // The user folder's path holds none of the known folder names, so the Inbox default applies.
  EXPECT_EQ(w.registrar.calls[0].folder, kInbox);
  EXPECT_EQ(w.registrar.calls[1].package, sent);
  EXPECT_EQ(w.registrar.calls[1].folder, kSent);
  // Recorded by the registrar during the call, so it shows the flag while the run lasts; the next
  // check shows it cleared.
  EXPECT_EQ(w.registrar.calls[0].synch_is_running, 1);
  EXPECT_EQ(PReg->SynchIsRunning, 0);

  EXPECT_TRUE(Exists(platform::store_disk_path(sent)));
  EXPECT_FALSE(Exists(platform::store_disk_path(moved)));
  // old.txt was cleared along with the old message directory, which left the user folder empty, so
  // it was removed too.
  EXPECT_FALSE(Exists(w.Disk("data\\files\\Мои бумаги")));
  EXPECT_TRUE(Exists(platform::store_disk_path(w.Dir(kInbox, kDay, Ref(11)) + Ref(11) + ".cms")));
  EXPECT_TRUE(w.Logged("OK DeleteFile(" + moved + ")"));
  ASSERT_EQ(w.Folder(kSent)->messages.size(), 1u);
  EXPECT_EQ(w.Folder(kSent)->messages[0]->referens, Ref(10));
  ASSERT_EQ(w.Folder(kInbox)->messages.size(), 1u);
  EXPECT_EQ(w.Folder(kInbox)->messages[0]->referens, Ref(11));
  EXPECT_TRUE(w.Pane("Ошибочных на файловой системе: 2"));
  EXPECT_TRUE(w.Pane("Загрузка " + Ref(10)));

  // A second run finds everything registered.
  w.registrar.calls.clear();
  w.store_window.pane.clear();
  w.sync.SyncDBWithFiles(true);
  // The first run stored both packages in directories named after their referens, so rows and
  // files now pair up.
  EXPECT_TRUE(w.registrar.calls.empty());
  EXPECT_TRUE(w.Pane("Ошибочных в базе: 0"));
  EXPECT_TRUE(w.Pane("Ошибочных на файловой системе: 0"));
  EXPECT_EQ(w.Count("select count(*) from msgs_tbl"), 2);
}

// A confirmation is recognized by its flag or by its subject; one case covers each. Both must
// reach the registrar and then vanish from the tables, the disk and the Inbox list.
TEST(DbFileSync, ConfirmationsAreRegisteredAndDeletedWithTheirFiles) {
  SyncWorld w;
  const std::string day = w.Day();
  struct Case {
    unsigned ref;
    const char* subject;
    const char* flags;
  } cases[] = {{20, "s", "confirm"}, {21, "#confirmation#", ""}};
  for (const Case& c : cases)
    w.Put("data\\files\\Входящие\\" + day + "\\" + Ref(c.ref) + "\\" + Ref(c.ref) + ".cms",
          PackageText(Ref(c.ref), kDay, c.subject, c.flags));
  w.sync.SyncDBWithFiles(true);
  EXPECT_EQ(w.registrar.calls.size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(w.Count("select count(*) from msgs_tbl where referens=?", {Ref(c.ref)}), 0);
    EXPECT_FALSE(Exists(platform::store_disk_path(w.Dir(kInbox, kDay, Ref(c.ref)))));
  }
  EXPECT_EQ(w.Count("select count(*) from files_tbl"), 0);
  EXPECT_TRUE(w.Folder(kInbox)->messages.empty());
}

// One archive exists and knows two messages, one of them without a file; the other is listed in
// arch_tbl but has no database file. The package of the first must be left alone and that of the
// second registered in the main database.
TEST(DbFileSync, PackagesOfConnectedArchives) {
  SyncWorld w;
  const std::string day = w.Day();
  {
    Tsqlite archive("data\\a1.qdb");
    archive.Exec("insert into msgs_tbl (parentid, referens) values (4, ?)", {Ref(30)});
    archive.Exec("insert into msgs_tbl (parentid, referens) values (4, ?)", {Ref(31)});  // its file is gone
  }
  w.WithDb(kMainDb, [&](Tsqlite& db) {
    db.Exec("insert into arch_tbl (archname, treename, use) values ('A1', 'data\\a1.qdb', 1)");
    db.Exec("insert into arch_tbl (archname, treename, use) values ('A2', 'data\\a2.qdb', 1)");  // missing
  });
  w.Put("data\\files\\A1\\Входящие\\" + day + "\\" + Ref(30) + "\\" + Ref(30) + ".cms", PackageText(Ref(30), kDay));
  const std::string orphan = w.Put("data\\files\\A2\\Входящие\\" + day + "\\" + Ref(32) + "\\" + Ref(32) + ".cms",
                                   PackageText(Ref(32), kDay));
  w.sync.SyncDBWithFiles(true);

  // Both rows come from a1: the main database has no messages, and the missing a2 adds none.
  EXPECT_TRUE(w.Pane("Всего в базе 2"));
  ASSERT_EQ(w.registrar.calls.size(), 1u);  // only the file of the missing archive
  EXPECT_EQ(w.registrar.calls[0].package, orphan);
  EXPECT_EQ(w.registrar.calls[0].folder, kInbox);
  Tsqlite archive("data\\a1.qdb");
  sqlite3_stmt* s = nullptr;
  archive.Prepare(s, "select count(*) from msgs_tbl");
  ASSERT_EQ(archive.Step(s), SQLITE_ROW);
  // The row of Ref(31) has no file, yet it stays: archive rows enter the comparison with id 0 and
  // are not deleted.
  EXPECT_EQ(archive.sqlite3_column_int(s, 0), 2);
  archive.Finalize(s);
  EXPECT_TRUE(Exists(w.Disk("data\\files\\A1\\Входящие\\" + day + "\\" + Ref(30) + "\\" + Ref(30) + ".cms")));
}

// One package reads in part, the other not at all. Both lie under the Inbox and must end up in the
// errors folder, in the database and in the tree.
TEST(DbFileSync, PackagesThatDoNotReadCompletelyGoToErrors) {
  SyncWorld w;
  const std::string day = w.Day();
  w.Put("data\\files\\Входящие\\" + day + "\\" + Ref(40) + "\\" + Ref(40) + ".cms",
        PackageText(Ref(40), kDay, "s", "partial"));
  const std::string broken = w.Put("data\\files\\Входящие\\" + day + "\\X\\broken.cms", "not a package");
  w.sync.SyncDBWithFiles(true);

  ASSERT_EQ(w.registrar.calls.size(), 2u);
  EXPECT_EQ(w.Count("select count(*) from msgs_tbl where parentid=10"), 2);
  // The partly read package has a directory of its own and moves with its message from the Inbox
  // to the errors folder.
  EXPECT_TRUE(Exists(platform::store_disk_path(w.Dir(kErrors, kDay, Ref(40)) + Ref(40) + ".cms")));
  EXPECT_FALSE(Exists(platform::store_disk_path(w.Dir(kInbox, kDay, Ref(40)))));
  EXPECT_TRUE(Exists(platform::store_disk_path(broken)));  // a stub keeps the file where it lay
  EXPECT_EQ(w.Folder(kErrors)->messages.size(), 2u);
  EXPECT_TRUE(w.Folder(kInbox)->messages.empty());
}

// Sorted because directory iteration has no fixed order; two listings can then be compared
// directly.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DbFileSync, EmptyDatabaseAndTreeChangeNothing) {
  SyncWorld w;
  const std::vector<std::string> before = Listing(w.world.work());
  w.sync.SyncDBWithFiles(true);
  for (const char* line : {"Всего в базе 0", "Всего на файловой системе 0", "Ошибочных в базе: 0",
                           "Ошибочных на файловой системе: 0", "Синхронизация завершена!"})
    EXPECT_TRUE(w.Pane(line)) << line;
  EXPECT_TRUE(w.registrar.calls.empty());
  EXPECT_EQ(w.Count("select count(*) from msgs_tbl"), 0);
  // Compares names over the whole work folder, so a file left behind or removed by the run would
  // show.
  EXPECT_EQ(Listing(w.world.work()), before);
}

// The row does look fileless and is counted as such, but an unread tree proves nothing about its
// file, so it must stay.
TEST(DbFileSync, MissingFilesFolderDeletesNothing) {
  SyncWorld w;
  const uint32_t id = w.Store(kInbox, 1, kDay, {});
  fs::remove_all(w.Disk("data\\files\\"));
  w.sync.SyncDBWithFiles(true);
  EXPECT_EQ(w.RowOf(id).parentid, kInbox);
  EXPECT_TRUE(w.Pane("Ошибочных в базе: 1"));
  EXPECT_TRUE(w.Pane("Каталог сообщений прочитан не полностью. Записи базы не удаляются."));
  EXPECT_TRUE(w.Pane("Синхронизация завершена!"));
}


// Root reads every folder: the unreadable one needs an unprivileged child.
TEST(DbFileSync, UnreadableFolderDeletesNothing) {
  // Three messages: one whose folder will be closed, one whose files are really gone and one
  // intact. The first two look fileless, which gives the count of 2 expected below. Even the
  // second must be kept, because deletion is held back for the whole run and not per folder.
  SyncWorld w;
  const uint32_t hidden = w.Store(kInbox, 1, kDay, {});
  const uint32_t gone = w.Store(kSent, 2, kDay, {});
  w.Store(kSent, 3, kDay, {});
  fs::remove_all(platform::store_disk_path(w.Dir(kSent, kDay, Ref(2))));
  // The child may use everything but the Inbox's folders.
  const fs::path work = w.world.work();
  ::chmod(work.c_str(), 0777);
  for (auto it = fs::recursive_directory_iterator(work); it != fs::recursive_directory_iterator(); ++it)
    ::chmod(it->path().c_str(), it->is_directory() ? 0777 : 0666);
  const fs::path closed = w.Disk("data\\files\\Входящие");
  ::chmod(closed.c_str(), 0);
  const int rc = RunUnprivileged([&]() {
    w.tree.services.lock = nullptr;  // the lock folder belongs to root
    w.sync.SyncDBWithFiles(true);
    // The pane is checked inside the child, and the result comes back as its return code: 1 for
    // the missing warning, 2 for a wrong count or an unfinished run.
    if (!w.Pane("Каталог сообщений прочитан не полностью. Записи базы не удаляются.")) return 1;
    if (!w.Pane("Ошибочных в базе: 2") || !w.Pane("Синхронизация завершена!")) return 2;
    return 0;
  });
  ::chmod(closed.c_str(), 0755);
  EXPECT_EQ(rc, 0);
  // Read again by the parent from the database on disk, with the folder open once more.
  EXPECT_EQ(w.RowOf(hidden).parentid, kInbox);
  EXPECT_EQ(w.RowOf(gone).parentid, kSent);
}

// Takes one fileless row through four runs: interactive while busy, unattended while busy,
// declined, and accepted. The row must survive the first three and go in the fourth.
TEST(DbFileSync, InteractiveAsksAndBusyWindowWaits) {
  SyncWorld w;
  const uint32_t id = w.Store(kInbox, 1, kDay, {});
  fs::remove_all(platform::store_disk_path(w.Dir(kInbox, kDay, Ref(1))));

  w.store_window.ready = false;
  w.sync.SyncDBWithFiles(false);
  // While busy, the interactive run returns before the question and before a page is switched.
  EXPECT_TRUE(w.prompter.questions.empty());
  EXPECT_TRUE(w.store_window.pages.empty());
  w.sync.SyncDBWithFiles(true);  // unattended: not started, said so
  EXPECT_EQ(w.store_window.pane, (std::vector<std::string>{"Синхронизация отложена: клиент занят."}));
  EXPECT_EQ(w.RowOf(id).parentid, kInbox);

  w.store_window.ready = true;
  w.prompter.answer = false;
  w.lock.LockDB();  // a caller's hold survives the declined run
  w.sync.SyncDBWithFiles(false);
  EXPECT_EQ(w.prompter.questions, (std::vector<std::string>{"Процесс может занять продолжительное время. Продолжить?"}));
  EXPECT_EQ(w.RowOf(id).parentid, kInbox);
  // Page 0 alone: a declined run goes straight to the messages and never shows the log page.
  EXPECT_EQ(w.store_window.pages, (std::vector<int>{0}));
  // The count is still 1, so the declined run did not give back a hold it had not taken.
  EXPECT_EQ(w.lock.Levels(), 1u);
  w.lock.UnlockDB();

  w.prompter.answer = true;
  w.sync.SyncDBWithFiles(false);
  EXPECT_EQ(w.RowOf(id).parentid, -1);
  EXPECT_EQ(w.lock.Levels(), 0u);
}

TEST(DbFileSync, UnreadableDatabaseStopsTheRun) {
  SyncWorld w;
  w.Put("data\\files\\Входящие\\" + w.Day() + "\\" + Ref(1) + "\\" + Ref(1) + ".cms", PackageText(Ref(1), kDay));
  fs::remove(w.world.db_path(kMainDb));
  // A directory in place of the database file cannot be opened as a database.
  fs::create_directory(w.world.db_path(kMainDb));
  w.sync.SyncDBWithFiles(true);
  // The package on disk has no known row, but it must not be registered, because the rows could
  // not be read.
  EXPECT_TRUE(w.registrar.calls.empty());
  EXPECT_TRUE(w.Pane("Ошибка чтения базы данных. Синхронизация прервана."));
  // Stopping early still leads back to the message page and releases the lock.
  EXPECT_EQ(w.store_window.pages, (std::vector<int>{1, 0}));
  EXPECT_EQ(w.lock.Levels(), 0u);
}

// Builds a tree with two packages that count and several things that do not: another file type, a
// hidden folder, a linked folder and a linked file.
TEST(FindAllFiles, PackagesBelowWithoutLinksOrHiddenFolders) {
  testing_support::TempDir tmp;
  const std::string base = platform::program_folder(tmp.path());
  auto put = [&](const std::string& rel) { StoreWorld::Write(platform::store_disk_path(base + rel), "x"); };
  put("files\\Входящие\\20240101\\REF1\\REF1.cms");
  put("files\\Входящие\\20240101\\REF1\\att.txt");
  put("files\\Папка\\UP.CMS");
  put("files\\.hidden\\REF2\\REF2.cms");
  put("outside\\REF3\\REF3.cms");
  // Both links lead to a real package outside the walked folder, so following either would add an
  // entry to the list.
  fs::create_directory_symlink(tmp.path() / "outside", platform::store_disk_path(base + "files\\link"));
  fs::create_symlink(tmp.path() / "outside" / "REF3" / "REF3.cms", platform::store_disk_path(base + "files\\l.cms"));

  std::vector<TSync> list;
  EXPECT_TRUE(FindAllFiles(base + "files\\", list));
  ASSERT_EQ(list.size(), 2u);
  // "Входящие" sorts before "Папка", which fixes the order of the two entries.
  EXPECT_EQ(list[0].name, "REF1");
  EXPECT_EQ(list[0].path, base + "files\\Входящие\\20240101\\REF1\\REF1.cms");
  EXPECT_EQ(list[0].id, 0);
  EXPECT_EQ(list[0].matched, 0);
  // The name is that of the folder holding the file, even when it is not a message directory.
  EXPECT_EQ(list[1].name, "Папка");
  EXPECT_EQ(list[1].path, base + "files\\Папка\\UP.CMS");

  list.clear();
  // A missing folder gives false, unlike an existing tree without packages.
  EXPECT_FALSE(FindAllFiles(base + "missing\\", list));
  EXPECT_TRUE(list.empty());
}

}  // namespace
