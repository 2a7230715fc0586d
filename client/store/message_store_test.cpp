/*
 * Runs TMessageStore against a StoreWorld, which gives it a database file, message directories on
 * disk, a folder tree and a window that records what it is told. A typical case stores messages,
 * shows a folder with some rows selected and issues a command, either through the window or
 * straight on the store. It then compares the three places a message lives in: its row, its
 * directory and its loaded record. Rows in a selection are positions in the shown folder's
 * records, so they have to be chosen again after anything is removed. A parentid of -1 is what
 * RowOf answers once a message has been deleted for good.
 */
#include "store/message_store.h"

#include <gtest/gtest.h>

#include "foundation/message_path.h"
#include "store/testing/store_world.h"

using namespace tree_fakes;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kDay = 1700000000;  // some day of 2023
// The space, the Cyrillic letters and the number sign make the cases that use it cover attachment
// names outside plain ASCII.
const std::string kAttach = "Договор №1.txt";

// Looks at the entry itself and does not follow a link, so a link whose target is gone still
// counts as existing and cannot pass for a removed one. An error while looking gives false instead
// of throwing.
bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// A round trip: deleting writes the source folder's id into af, and restoring reads it to find the
// way back, then sets it to 0. Files, row and record have to make both trips together.
TEST(MessageStore, DeleteFromInboxAndRestore) {
  StoreWorld w;
  const uint32_t id = w.Store(kInbox, 1, kDay, {kAttach});
  const std::string inbox_dir = w.Dir(kInbox, kDay, Ref(1));
  const std::string deleted_dir = w.Dir(kDeleted, kDay, Ref(1));
  w.Show(kInbox, {0});
  w.Delete();

  EXPECT_EQ(w.RowOf(id).parentid, kDeleted);
  EXPECT_EQ(w.RowOf(id).af, kInbox);
  EXPECT_EQ(StoreWorld::Read(platform::store_disk_path(deleted_dir + kAttach)), "data:" + kAttach);
  EXPECT_FALSE(Exists(platform::store_disk_path(inbox_dir)));
  // The directory path ends in a separator, so the first parent_path only strips that and the
  // second one reaches the day's folder. It goes too, because this was its only message.
  EXPECT_FALSE(Exists(platform::store_disk_path(inbox_dir).parent_path().parent_path()));  // the day's folder
  EXPECT_TRUE(w.Folder(kInbox)->messages.empty());
  ASSERT_EQ(w.Folder(kDeleted)->messages.size(), 1u);
  EXPECT_EQ(w.Folder(kDeleted)->messages[0]->messageDir, deleted_dir);
  EXPECT_EQ(w.store_window.panel0, "Всего [0] - Выбрано [0]");
  // The session log page (1) is shown while the command works, and the message list (0) comes back
  // at the end.
  EXPECT_EQ(w.store_window.pages, (std::vector<int>{1, 0}));
  EXPECT_TRUE(w.Logged("Сообщение " + Ref(1) + " перемещено в папку \"Удаленные\""));

  w.Show(kDeleted, {0});
  w.store.RestoreMessages(w.store_window.Selection());
  EXPECT_EQ(w.RowOf(id).parentid, kInbox);
  EXPECT_EQ(w.RowOf(id).af, 0);
  EXPECT_TRUE(Exists(platform::store_disk_path(inbox_dir + kAttach)));
  // The message's package travels with the attachments, although it was not in the list of names
  // given to Store.
  EXPECT_TRUE(Exists(platform::store_disk_path(inbox_dir + Ref(1) + ".cms")));
  EXPECT_FALSE(Exists(platform::store_disk_path(deleted_dir)));
  EXPECT_EQ(w.Folder(kInbox)->messages.size(), 1u);
  // The delete and the restore each had the shown list rebuilt at its page.
  EXPECT_EQ(w.store_window.list_views, (std::vector<int>{-1, -1}));
}

// In af a reply is marked 1 and a forward 2, and a deleted message has its source folder's id
// there, so restoring must tell the two uses apart. The values 0 to 3 and 99, which names no
// folder, lead to the Inbox, and kSent leads back to Sent.
TEST(MessageStore, RestoreTargetsByAf) {
  StoreWorld w;
  struct Case {
    int af;
    uint32_t folder;
  } cases[] = {{0, kInbox}, {1, kInbox}, {2, kInbox}, {3, kInbox}, {99, kInbox}, {kSent, kSent}};
  std::vector<uint32_t> ids;
  // The index doubles as the message number, so each case gets a directory of its own and the loop
  // below can find it again through Ref(i).
  for (unsigned i = 0; i < std::size(cases); ++i) ids.push_back(w.Store(kDeleted, i, kDay, {"a.txt"}, cases[i].af));
  // One row for each entry of cases; a case added above needs its row here, or it stays in Deleted
  // and fails the checks below.
  w.Show(kDeleted, {0, 1, 2, 3, 4, 5});
  w.store.RestoreMessages(w.store_window.Selection());
  for (unsigned i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].af);
    EXPECT_EQ(w.RowOf(ids[i]).parentid, cases[i].folder);
    EXPECT_TRUE(Exists(platform::store_disk_path(w.Dir(cases[i].folder, kDay, Ref(i)) + "a.txt")));
  }
  EXPECT_TRUE(w.Folder(kDeleted)->messages.empty());
  EXPECT_EQ(w.store_window.rows, 0);
}

TEST(MessageStore, DeleteInDeletedRemovesMessageAndDayFolders) {
  StoreWorld w;
  const uint32_t id = w.Store(kDeleted, 1, 0, {kAttach});  // no creation time: "00000000"
  const std::string dir = w.Dir(kDeleted, 0, Ref(1));
  // Makes sure the directory really has the all-zero day part, since the removal checked below
  // would otherwise be about an ordinary date.
  ASSERT_NE(dir.find("\\00000000\\"), std::string::npos);
  ASSERT_TRUE(Exists(platform::store_disk_path(dir + kAttach)));
  w.Show(kDeleted, {0});
  w.Delete();
  EXPECT_EQ(w.RowOf(id).parentid, -1);
  EXPECT_FALSE(Exists(platform::store_disk_path(dir).parent_path().parent_path()));
  // Clearing upwards stops below the folder's own directory: the message's and the day's
  // directories go, this one stays.
  EXPECT_TRUE(Exists(w.Disk("data\\files\\" + w.Folder(kDeleted)->name)));
  EXPECT_TRUE(w.store_window.selected.empty());  // the last row went
}

TEST(MessageStore, DeleteForGoodWithoutFilesKeepsThem) {
  StoreWorld w;
  const uint32_t id = w.Store(kInbox, 1, kDay, {kAttach});
  w.WithDb(kMainDb, [&](Tsqlite& db) {
    // Both tables get a child row by hand, so the count below has something to fall to zero from.
    db.Exec("insert into rcp_tbl (parentid) values (?)", {id});
    db.Exec("insert into conf_tbl (parentid) values (?)", {id});
  });
  // A target below 0 deletes, so neither a record nor a source folder is needed. The false keeps
  // the files while the row and its child rows go.
  w.store.MoveMessage(nullptr, id, -1, nullptr, false, 0);
  EXPECT_EQ(w.RowOf(id).parentid, -1);
  EXPECT_TRUE(Exists(platform::store_disk_path(w.Dir(kInbox, kDay, Ref(1)) + kAttach)));
  // Starts at -1 so that a query that yields no row cannot be taken for a count of zero. The three
  // counts are summed because none can be negative: the sum is 0 only when each of them is.
  int children = -1;
  w.WithDb(kMainDb, [&](Tsqlite& db) {
    sqlite3_stmt* s = nullptr;
    db.Prepare(s,
             "select (select count(*) from files_tbl where parentid=?) + (select count(*) from rcp_tbl where "
             "parentid=?) + (select count(*) from conf_tbl where parentid=?)",
             {id, id, id});
    if (db.Step(s) == SQLITE_ROW) children = db.sqlite3_column_int(s, 0);
    db.Finalize(s);
  });
  EXPECT_EQ(children, 0);
}

TEST(MessageStore, PreparedToSentStoresSendTime) {
  StoreWorld w;
  const uint32_t id = w.Store(kPrepared, 1, kDay, {kAttach}, 2);
  w.Show(kPrepared, {});
  // A plain pointer to a record the folder owns. It is read again after the move, which works only
  // because the move hands the same record on and updates its messageDir instead of making a new
  // one.
  TRecord* record = w.Folder(kPrepared)->messages[0].get();
  w.store.MoveMessage(record, id, kSent, w.Folder(kPrepared), true, 1700000500);
  const auto row = w.RowOf(id);
  EXPECT_EQ(row.parentid, kSent);
  EXPECT_EQ(row.datesend, 1700000500);
  // The forward mark survives this move; only a move into Deleted replaces af with the source
  // folder's id.
  EXPECT_EQ(row.af, 2);
  EXPECT_EQ(record->messageDir, w.Dir(kSent, kDay, Ref(1)));
  EXPECT_TRUE(Exists(platform::store_disk_path(record->messageDir + Ref(1) + ".cms")));
}

TEST(MessageStore, MoveToPickedFolder) {
  StoreWorld w;
  const uint32_t a = w.Store(kInbox, 1, 0, {kAttach});
  const uint32_t b = w.Store(kInbox, 2, kDay, {"b.txt"});
  const uint32_t c = w.Store(kInbox, 3, kDay, {"c.txt"});
  w.Show(kInbox, {0, 2});
  FakePicker picker;
  picker.choice = w.Folder(kSent);
  w.store.MoveMessagesTo(w.store_window.Selection(), picker);
  EXPECT_EQ(picker.documents, w.tree.FindByTreeId(6));
  EXPECT_EQ(w.RowOf(a).parentid, kSent);
  EXPECT_EQ(w.RowOf(a).af, 0);
  EXPECT_EQ(w.RowOf(b).parentid, kInbox);
  EXPECT_EQ(w.RowOf(c).parentid, kSent);
  EXPECT_TRUE(Exists(platform::store_disk_path(w.Dir(kSent, 0, Ref(1)) + kAttach)));
  EXPECT_TRUE(Exists(platform::store_disk_path(w.Dir(kSent, kDay, Ref(3)) + "c.txt")));
  EXPECT_TRUE(Exists(platform::store_disk_path(w.Dir(kInbox, kDay, Ref(2)) + "b.txt")));
  // The rows are taken out from the bottom up. With row 2 gone first, row 0 is still row 0; the
  // other way round, row 2 would have become row 1 by the time its turn came.
  EXPECT_EQ(w.store_window.deleted_rows, (std::vector<int>{2, 0}));
  ASSERT_EQ(w.Folder(kInbox)->messages.size(), 1u);
  EXPECT_EQ(w.Folder(kInbox)->messages[0]->id, b);
  EXPECT_EQ(w.Folder(kSent)->messages.size(), 2u);

  picker.choice = nullptr;  // cancelled
  // With its two neighbours gone, the message b has moved up from row 1 to row 0.
  w.store_window.selected = {0};
  w.store.MoveMessagesTo(w.store_window.Selection(), picker);
  EXPECT_EQ(w.RowOf(b).parentid, kInbox);
}

// One file that cannot be moved keeps the whole message in its old folder as far as the row goes:
// parentid and af stay as they were. The file already at the target is not overwritten and the
// blocked one stays at its source, yet other.txt has still gone across.
TEST(MessageStore, FileInTheWayKeepsTheRow) {
  StoreWorld w;
  const uint32_t id = w.Store(kInbox, 1, kDay, {kAttach, "other.txt"});
  const std::string target = w.Dir(kDeleted, kDay, Ref(1));
  StoreWorld::Write(platform::store_disk_path(target + kAttach), "older");
  w.Show(kInbox, {});
  TRecord* record = w.Folder(kInbox)->messages[0].get();
  w.store.MoveMessage(record, id, kDeleted, w.Folder(kInbox), true, 0);
  EXPECT_EQ(w.RowOf(id).parentid, kInbox);
  EXPECT_EQ(w.RowOf(id).af, 0);
  EXPECT_TRUE(w.Logged("MoveFileW() MoveFile Указанный файл уже существует (183)"));
  EXPECT_TRUE(w.Logged("MoveFileW() to [" + target + "]"));
  EXPECT_EQ(StoreWorld::Read(platform::store_disk_path(target + kAttach)), "older");
  EXPECT_TRUE(Exists(platform::store_disk_path(target + "other.txt")));
  EXPECT_TRUE(Exists(platform::store_disk_path(w.Dir(kInbox, kDay, Ref(1)) + kAttach)));
}

TEST(MessageStore, HostileRowsAndLinksStayInsideTheStore) {
  StoreWorld w;
  // Something outside data\files\ that a careless path would reach.
  const fs::path outside = w.world.work() / "outside";
  StoreWorld::Write(outside / "keep.txt", "keep");
  StoreWorld::Write(w.Disk("data\\keep.txt"), "keep");
  struct Case {
    std::string referens, folder;
  } cases[] = {{"..", "Входящие"}, {"../../x", "Входящие"}, {"a/b", "Входящие"}, {"", "Входящие"},
               {Ref(5), "..\\..\\"}, {Ref(5), "a\\b"}};
  for (const Case& c : cases) {
    uint32_t id = 0;
    // Add writes just the database row. No directory is made for these names, so what is tested is
    // how the removal treats a path built from them.
    w.WithDb(kMainDb, [&](Tsqlite& db) { id = w.Add(db, kInbox, c.referens, "s", kDay); });
    w.store.RemoveMessage(id, kInbox, kDay, c.referens, c.folder);
    // The row is deleted even when its referens or folder name cannot serve as a directory name;
    // only the work on files is held back.
    EXPECT_EQ(w.RowOf(id).parentid, -1) << c.referens << " " << c.folder;
  }
  EXPECT_TRUE(w.Logged("RemoveMessage(): "));
  EXPECT_TRUE(Exists(outside / "keep.txt"));
  EXPECT_TRUE(Exists(w.Disk("data\\keep.txt")));

  // A link inside a message folder is removed, not followed.
  const uint32_t id = w.Store(kDeleted, 1, kDay, {kAttach});
  const std::string dir = w.Dir(kDeleted, kDay, Ref(1));
  fs::create_directory_symlink(outside, platform::store_disk_path(dir + "link"));
  w.Show(kDeleted, {0});
  w.Delete();
  EXPECT_EQ(w.RowOf(id).parentid, -1);
  EXPECT_FALSE(Exists(platform::store_disk_path(dir)));
  EXPECT_EQ(StoreWorld::Read(outside / "keep.txt"), "keep");
}

TEST(MessageStore, SharedMessageFolderKeepsWhatTheOtherRowUses) {
  StoreWorld w;
  const uint32_t first = w.Store(kInbox, 1, kDay, {"a.txt", "common.txt"});
  // A message directory is named by day and referens, not by row. Creation times 60 and 120
  // seconds after kDay fall on the same day, so with the same Ref(1) all three messages share one
  // directory.
  const uint32_t second = w.Store(kInbox, 1, kDay + 60, {"b.txt", "common.txt"});
  const uint32_t third = w.Store(kInbox, 1, kDay + 120, {"c.txt"});
  const std::string dir = w.Dir(kInbox, kDay, Ref(1));
  const std::string target = w.Dir(kSent, kDay, Ref(1));

  // Moving one copies what the others use and moves the rest.
  w.Show(kInbox, {});
  // Index 2 is the third message because the records are loaded in the order they were stored;
  // record and id have to name the same message.
  w.store.MoveMessage(w.Folder(kInbox)->messages[2].get(), third, kSent, w.Folder(kInbox), true, 0);
  EXPECT_EQ(w.RowOf(third).parentid, kSent);
  for (const char* f : {"a.txt", "b.txt", "common.txt"})
    EXPECT_TRUE(Exists(platform::store_disk_path(dir + f))) << f;
  // The package is in use by all three rows, so it is copied and exists in both directories
  // afterwards. c.txt belongs to the moved message alone and leaves the old one.
  EXPECT_TRUE(Exists(platform::store_disk_path(dir + Ref(1) + ".cms")));
  EXPECT_TRUE(Exists(platform::store_disk_path(target + Ref(1) + ".cms")));
  EXPECT_TRUE(Exists(platform::store_disk_path(target + "c.txt")));
  EXPECT_FALSE(Exists(platform::store_disk_path(dir + "c.txt")));

  // Deleting one keeps every file of the other (also its package under its
  // own name); deleting the other clears it.
  StoreWorld::Write(platform::store_disk_path(dir + OwnPackageName(Ref(1), second)), "second package");
  w.store.RemoveMessage(first, kInbox, kDay, Ref(1), w.Folder(kInbox)->name);
  EXPECT_FALSE(Exists(platform::store_disk_path(dir + "a.txt")));
  for (const std::string& f :
       std::vector<std::string>{"b.txt", "common.txt", Ref(1) + ".cms", OwnPackageName(Ref(1), second)})
    EXPECT_TRUE(Exists(platform::store_disk_path(dir + f))) << f;
  // No other row uses the directory now, so nothing in it is held back, and the emptied day's
  // folder goes with it.
  w.store.MoveMessage(nullptr, second, -1, nullptr, true, 0);
  EXPECT_FALSE(Exists(platform::store_disk_path(dir).parent_path().parent_path()));
  EXPECT_TRUE(Exists(platform::store_disk_path(target + "c.txt")));
}

TEST(MessageStore, RemoveMessageDropsTheLoadedRecord) {
  StoreWorld w;
  const uint32_t id = w.Store(kInbox, 1, kDay, {kAttach});
  w.Store(kInbox, 2, kDay, {kAttach});
  w.Show(kInbox, {});
  w.store.RemoveMessage(id, kInbox, kDay, Ref(1), w.Folder(kInbox)->name);
  ASSERT_EQ(w.Folder(kInbox)->messages.size(), 1u);
  EXPECT_EQ(w.Folder(kInbox)->messages[0]->referens, Ref(2));
  // listIndex follows the position in the folder, so the record that is left has to be numbered
  // from 0 again.
  EXPECT_EQ(w.Folder(kInbox)->messages[0]->listIndex, 0u);
  EXPECT_FALSE(Exists(platform::store_disk_path(w.Dir(kInbox, kDay, Ref(1)))));
  EXPECT_TRUE(Exists(platform::store_disk_path(w.Dir(kInbox, kDay, Ref(2)) + kAttach)));
  EXPECT_TRUE(w.Logged("Удаление(" + Ref(1) + ")"));
}

TEST(MessageStore, EmptyDeleted) {
  StoreWorld w;
  const uint32_t a = w.Store(kDeleted, 1, kDay, {kAttach}, kInbox);
  const uint32_t b = w.Store(kDeleted, 2, 0, {kAttach}, kInbox);
  w.prompter.answer = false;
  w.store.EmptyDeleted();
  EXPECT_EQ(w.RowOf(a).parentid, kDeleted);
  w.prompter.answer = true;
  w.store_window.shown = w.Folder(kDeleted);
  w.store.EmptyDeleted();
  EXPECT_EQ(w.RowOf(a).parentid, -1);
  EXPECT_EQ(w.RowOf(b).parentid, -1);
  EXPECT_TRUE(w.Folder(kDeleted)->messages.empty());
  EXPECT_FALSE(Exists(platform::store_disk_path(w.Dir(kDeleted, kDay, Ref(1)))));
  EXPECT_EQ(w.store_window.list_views, (std::vector<int>{-1}));
  // The question is asked on each call, also on the one answered No, which leaves the messages
  // where they are.
  EXPECT_EQ(w.prompter.questions.size(), 2u);
}

TEST(MessageStore, RefusalsAndNoOps) {
  StoreWorld w;
  const uint32_t id = w.Store(kInbox, 1, kDay, {kAttach});
  w.Show(kInbox, {0});
  w.store_window.arch_running = true;
  w.Delete();
  EXPECT_EQ(w.prompter.messages, (std::vector<std::string>{"Запущен процесс архивации, операция невозможна."}));
  w.store_window.arch_running = false;

  w.world.reg().NewCertsPending = true;
  FakePicker picker;
  picker.choice = w.Folder(kSent);
  w.Delete();
  w.store.EmptyDeleted();
  w.store.RestoreMessages(w.store_window.Selection());
  w.store.MoveMessagesTo(w.store_window.Selection(), picker);
  // One refusal from the archiving case above plus one from each of the four commands here makes
  // five.
  EXPECT_EQ(w.prompter.messages.size(), 5u);
  EXPECT_EQ(w.prompter.messages.back(), "Необходимо принять новые сертификаты!");
  // EmptyDeleted checks for waiting certificates before it asks, so the user is never asked about
  // something that is then refused.
  EXPECT_TRUE(w.prompter.questions.empty());
  EXPECT_EQ(w.RowOf(id).parentid, kInbox);
  // Has to be cleared here: the deletions below would otherwise be refused for this reason and
  // their checks would pass without testing anything.
  w.world.reg().NewCertsPending = false;

  // Nothing selected: nothing changes and nothing gets selected.
  w.store_window.selected.clear();
  w.Delete();
  EXPECT_EQ(w.RowOf(id).parentid, kInbox);
  EXPECT_TRUE(w.store_window.selected.empty());

  // A folder of a connected archive: deleting does nothing.
  TVectorTreeStruct archive;
  archive.treeid = 7;
  // The archive folder bears the Inbox's name and its record the id of a real message. A deletion
  // that went on to the main database and its directories would therefore hit that message, and
  // the checks below would show it.
  archive.name = w.Folder(kInbox)->name;
  auto record = std::make_unique<TRecord>();
  record->id = id;
  archive.messages.push_back(std::move(record));
  w.store_window.shown = &archive;
  w.store_window.selected = {0};
  w.Delete();
  EXPECT_EQ(w.RowOf(id).parentid, kInbox);
  EXPECT_EQ(archive.messages.size(), 1u);
  EXPECT_TRUE(Exists(platform::store_disk_path(w.Dir(kInbox, kDay, Ref(1)) + kAttach)));

  // Server folders hand the selection to the server deletion.
  w.store_window.shown = w.tree.FindByTreeId(5);
  w.store_window.selected = {0, 1};
  w.Delete();
  // The server deletion gets the selection as a whole: two rows are selected, but it is called
  // once.
  EXPECT_EQ(w.store_window.server_deletes, 1);
}

TEST(MessageStore, DatabaseThatDoesNotOpen) {
  StoreWorld w;
  const uint32_t id = w.Store(kInbox, 1, kDay, {kAttach});
  fs::remove(w.world.db_path(kMainDb));
  // SQLite can create a missing file when it opens a database, so removing the file alone need not
  // make the opening fail. A directory under that name does.
  fs::create_directory(w.world.db_path(kMainDb));  // a folder where the file was
  w.store.MoveMessage(nullptr, id, -1, nullptr, true, 0);
  ASSERT_EQ(w.store_window.err_labels.size(), 1u);
  // rfind from position 0 tests only the beginning of the text, as the part after the bracket
  // depends on the error.
  EXPECT_EQ(w.store_window.err_labels[0].rfind("Ошибка открытия БД (", 0), 0u);
  EXPECT_TRUE(Exists(platform::store_disk_path(w.Dir(kInbox, kDay, Ref(1)) + kAttach)));
  // The failed opening must also give the lock back, or the next command would work under a level
  // nobody releases.
  EXPECT_EQ(w.lock.Levels(), 0u);
}

TEST(MessageStore, UserFoldersAreMadeRenamedAndRemovedWithTheirRows) {
  StoreWorld w;
  TVectorTreeStruct* documents = w.tree.FindByTreeId(6);
  ASSERT_TRUE(documents);
  const size_t before = documents->children.size();
  // Reads the folder's row as text; an empty result means there is no such row, which is how the
  // removal is checked below.
  auto row = [&](uint32_t id) {
    std::vector<std::string> r;
    w.WithDb(kMainDb, [&](Tsqlite& db) {
      sqlite3_stmt* s = nullptr;
      db.Prepare(s, "select name, parentid, treeid, havefiles from folders_tbl where id=?", {id});
      if (db.Step(s) == SQLITE_ROW)
        r = {db.ColumnText(s, 0), db.ColumnText(s, 1), db.ColumnText(s, 2), db.ColumnText(s, 3)};
      db.Finalize(s);
    });
    return r;
  };

  TVectorTreeStruct* made = w.store.AddFolder(documents, "Проекты");
  ASSERT_TRUE(made);
  ASSERT_GT(made->id, 0u);
  EXPECT_EQ(documents->children.size(), before + 1);
  EXPECT_EQ(made->treeid, 8);
  EXPECT_EQ(made->dbName, documents->dbName);
  EXPECT_EQ(row(made->id), (std::vector<std::string>{"Проекты", std::to_string(documents->id), "8", "1"}));

  w.store.RenameFolder(made, "Архив проектов");
  EXPECT_EQ(made->name, "Архив проектов");
  EXPECT_EQ(row(made->id)[0], "Архив проектов");

  // Kept aside because the row is looked up once more after the folder has left the tree, when
  // made must no longer be read.
  const uint32_t id = made->id;
  EXPECT_FALSE(w.store.RemoveFolder(w.tree.FindByTreeId(1), made));  // not the Inbox's child
  EXPECT_TRUE(w.store.RemoveFolder(documents, made));
  EXPECT_EQ(documents->children.size(), before);
  EXPECT_TRUE(row(id).empty());
  // The refused removal left no news, so "removed" appears once. It carries the new name because
  // the observer is told while the folder still exists.
  EXPECT_EQ(w.store_window.folder_news,
            (std::vector<std::string>{"added Проекты", "renamed Архив проектов", "removed Архив проектов"}));
  EXPECT_EQ(w.store.AddFolder(nullptr, "x"), nullptr);
  EXPECT_EQ(w.lock.Levels(), 0u);
}

TEST(MessageStore, FolderLayoutAndOpenedMarkGoToTheFoldersDatabase) {
  StoreWorld w;
  const uint32_t id = w.Store(kInbox, 1, kDay, {kAttach});
  w.Show(kInbox, {});
  TVectorTreeStruct* inbox = w.Folder(kInbox);
  using L = TMessageStore::TFolderLayout;
  w.store.StoreFolderLayout(inbox, L::Sort, "2 1");
  w.store.StoreFolderLayout(inbox, L::Order, "1;0;2;");
  w.store.StoreFolderLayout(inbox, L::Widths, "80;90;100;");
  // If this call reached the row, "9 9" would replace the "2 1" stored above and the comparison
  // below would fail.
  w.store.StoreFolderLayout(nullptr, L::Sort, "9 9");  // no folder: nothing
  std::vector<std::string> layout;
  long long read = -1;
  w.WithDb(kMainDb, [&](Tsqlite& db) {
    sqlite3_stmt* s = nullptr;
    // The column names do not match what they hold: ftabname has the sort, sortcolumn the column
    // order and wcolumn the widths. The query lists them in the order Sort, Order, Widths.
    db.Prepare(s, "select ftabname, sortcolumn, wcolumn from folders_tbl where id=?", {kInbox});
    if (db.Step(s) == SQLITE_ROW) layout = {db.ColumnText(s, 0), db.ColumnText(s, 1), db.ColumnText(s, 2)};
    db.Finalize(s);
    db.Prepare(s, "select read from msgs_tbl where id=?", {id});
    if (db.Step(s) == SQLITE_ROW) read = db.sqlite3_column_int(s, 0);
    db.Finalize(s);
  });
  EXPECT_EQ(layout, (std::vector<std::string>{"2 1", "1;0;2;", "80;90;100;"}));
  EXPECT_EQ(read, 0);

  TRecord& record = *inbox->messages.at(0);
  w.store.MarkOpened(inbox, record);
  EXPECT_EQ(record.read, 1u);
  w.WithDb(kMainDb, [&](Tsqlite& db) {
    sqlite3_stmt* s = nullptr;
    db.Prepare(s, "select read from msgs_tbl where id=?", {id});
    if (db.Step(s) == SQLITE_ROW) read = db.sqlite3_column_int(s, 0);
    db.Finalize(s);
  });
  EXPECT_EQ(read, 1);
  EXPECT_EQ(w.lock.Levels(), 0u);
}

TEST(StoreDirs, ClearDirAndRmIfEmpty) {
  testing_support::TempDir tmp;
  const std::string base = platform::program_folder(tmp.path());
  const std::string dir = base + "Папка\\";
  StoreWorld::Write(platform::store_disk_path(dir + "a\\b\\файл.txt"), "x");
  StoreWorld::Write(tmp.path() / "outside" / "keep.txt", "keep");
  fs::create_directory_symlink(tmp.path() / "outside", platform::store_disk_path(dir + "a\\link"));
  fs::create_directories(platform::store_disk_path(dir + "empty\\inner"));

  // Works from the inside out: inner is empty and goes, which leaves empty without content, so
  // that goes as well. The branch that holds a file stays, and so does the folder itself.
  RmIfEmpty(dir);  // files below: only the empty branch goes
  EXPECT_FALSE(Exists(platform::store_disk_path(dir + "empty")));
  EXPECT_TRUE(Exists(platform::store_disk_path(dir + "a\\b\\файл.txt")));

  // Empties the folder but keeps it. The link inside goes as an entry, without its target being
  // cleared, and the folder itself disappears only with the RmIfEmpty below.
  ClearDir(dir);
  EXPECT_TRUE(fs::is_directory(platform::store_disk_path(dir)));
  EXPECT_TRUE(fs::is_empty(platform::store_disk_path(dir)));
  EXPECT_TRUE(Exists(tmp.path() / "outside" / "keep.txt"));
  RmIfEmpty(dir);
  EXPECT_FALSE(Exists(platform::store_disk_path(dir)));
  EXPECT_TRUE(ToWidePath("").empty());
}

}  // namespace
