/*
 * Loads folder trees from real SQLite databases in a TreeWorld and checks both the model in memory
 * and the directories that loading creates or moves on disk. A test first stores its rows through
 * WithDb or AddMany, then calls LoadTreeSQL, then looks folders up by id; rows have to be stored
 * before the load, which copies them into the model. The last two tests call the message path
 * functions alone, for names that must be refused and for the day directory in different time
 * zones.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/message_path.h"
#include "foundation/testing/tree_world.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using namespace tree_fakes;

namespace {

std::vector<std::string> Names(const TFolderList& list) {
  std::vector<std::string> out;
  for (auto& n : list) out.push_back(n->name);
  return out;
}

// The model keeps program paths with backslashes; file system calls need the disk form.
fs::path Disk(const std::string& program_path) { return platform::store_disk_path(program_path); }

TEST(TreeLoader, FreshMainDatabaseGivesRootAndFoldersInStoredByteOrder) {
  TreeWorld w;
  w.tree.LoadTreeSQL(1, kMainDb, std::nullopt);
  TVectorTreeStruct& root = *w.tree.root;
  EXPECT_EQ(root.name, "Pelmora 5");
  EXPECT_EQ(root.id, 1u);
  EXPECT_EQ(root.treestate, 3);
  EXPECT_EQ(Names(root.children),
            (std::vector<std::string>{"Документы", "Домашний каталог на сервере", "Доски объявлений"}));
  TVectorTreeStruct& docs = *root.children[0];
  // Byte order of the Windows-1251 names.
  EXPECT_EQ(Names(docs.children),
            (std::vector<std::string>{"Входящие", "Отправленные", "Ошибочные", "Подготовленные", "Удаленные"}));
  for (size_t i = 0; i < docs.children.size(); ++i) {
    EXPECT_EQ(docs.children[i]->index, static_cast<int>(i));
    EXPECT_EQ(docs.children[i]->dbName, kMainDb);
    EXPECT_EQ(docs.children[i]->total, 0);
    // The path holds the folder's own name but not its parent "Документы": files folders lie side
    // by side below the storage root, however deep the folder is in the tree.
    EXPECT_EQ(docs.children[i]->filesDir, w.settings.work + "data\\files\\" + docs.children[i]->name + "\\");
    EXPECT_TRUE(fs::is_directory(Disk(docs.children[i]->filesDir)));
  }
  EXPECT_EQ(w.tree.FindByTreeId(5)->name, "Домашний каталог на сервере");
  EXPECT_EQ(w.tree.FindByTreeId(9)->name, "Доски объявлений");
  EXPECT_EQ(w.tree.FindByTreeId(77), nullptr);
  // LoadTreeSQL must leave the lock released and the database closed.
  EXPECT_EQ(w.lock.Levels(), 0u);
  EXPECT_EQ(w.sqlite.Db, nullptr);
}

TEST(TreeLoader, RecordsDaysConfirmationsRecipientsAndSignatures) {
  // Both rounds store the same rows in a fresh world; only the setting that shows confirmation
  // messages differs.
  for (bool show_c : {false, true}) {
    SCOPED_TRACE(show_c);
    TreeWorld w;
    w.settings.show_c = show_c;
    uint32_t a = 0, c = 0;
    w.WithDb(kMainDb, [&](Tsqlite& db) {
      a = w.Add(db, 4, Ref(1), "Тема", 0, 1, "CN=Иванов;O=x");
      c = w.Add(db, 4, Ref(2), "#confirmation#", 86400 * 400);
      db.Exec("insert into rcp_tbl (parentid, rcpname) values (?, ?)", {a, "c=kz;o=Орг;cn=zed"});
      // A row stored while registration kept the sender among the
      // recipients: the sender in another written form, not shown.
      db.Exec("insert into rcp_tbl (parentid, rcpname) values (?, ?)", {a, "o=x;cn=ИВАНОВ"});
      db.Exec("insert into rcp_tbl (parentid, rcpname) values (?, ?)", {a, "c=kz;o=b;cn=abc"});
      // Belongs to a message id that the folder does not have, so it must not appear among the
      // recipients.
      db.Exec("insert into rcp_tbl (parentid, rcpname) values (?, ?)", {a + 100, "c=kz;o=other"});
      db.Exec("insert into conf_tbl (parentid, confdate) values (?, ?)", {a, "1700000000"});
      db.Exec("insert into conf_tbl (parentid, confdate) values (?, ?)", {a, "17"});
      db.Exec("insert into files_tbl (parentid, fname) values (?, ?)", {a, "PKCS7_MESSAGE_SIGNATURE.SGN"});
      db.Exec("insert into files_tbl (parentid, fname) values (?, ?)", {c, "x.txt"});
      db.Exec("update folders_tbl set sortcolumn=?, wcolumn=?, ftabname=? where id=4", {";2", "150;80;12345", "3 1"});
    });
    w.tree.LoadTreeSQL(1, kMainDb, std::nullopt);
    TVectorTreeStruct* inbox = w.tree.FindById(4);
    ASSERT_NE(inbox, nullptr);
    // The counts come from queries on msgs_tbl, so they include the confirmation even in the round
    // where it is left out of the list.
    EXPECT_EQ(inbox->total, 2);
    EXPECT_EQ(inbox->unread, 1);
    // In ";2" the empty first item reads as 0. In the widths, 12345 is not accepted and comes back
    // as 150.
    EXPECT_EQ(inbox->columnOrder, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(inbox->columnWidths, (std::vector<int32_t>{150, 80, 150}));
    // The sort state comes from ftabname, where "3 1" means column 3, direction 1.
    EXPECT_EQ(inbox->sortColumn, 3);
    EXPECT_EQ(inbox->sortDirection, 1);
    ASSERT_EQ(inbox->messages.size(), show_c ? 2u : 1u);
    const TRecord& r = *inbox->messages[0];
    EXPECT_EQ(r.subject, "Тема");
    EXPECT_EQ(r.sender, "CN=Иванов;O=x");
    EXPECT_EQ(r.fileName, Ref(1) + ".cms");
    EXPECT_EQ(r.messageDir, inbox->filesDir + "00000000\\" + Ref(1) + "\\");
    // Names come back in one upper-case form and in the order stored. The second row is missing
    // because it names the sender, despite its other order and case.
    EXPECT_EQ(r.recipients, (std::vector<std::string>{"C=KZ;O=ОРГ;CN=ZED", "C=KZ;O=B;CN=ABC"}));
    EXPECT_EQ(r.confirmations, (std::vector<int32_t>{1700000000, 17}));
    EXPECT_EQ(r.hasSignature, 1);
    if (show_c) {
      EXPECT_EQ(inbox->messages[1]->hasSignature, 0);
      // listIndex counts the rows read, before hidden ones are dropped.
      EXPECT_EQ(inbox->messages[1]->listIndex, 1u);
    }
  }
}

TEST(TreeLoader, FlatDirectoryMovesOnceAndBadReferencesTouchNothing) {
  TreeWorld w;
  const std::string files = w.settings.work + "data\\files\\";
  fs::create_directories(Disk(files + Ref(7)));
  testing_support::write_file(Disk(files + Ref(7) + "\\" + Ref(7) + ".cms"), "pkg");
  // A stub row whose reference is a file name, and one that names the parent.
  fs::create_directories(Disk(files + "stub.cms"));
  w.WithDb(kMainDb, [&](Tsqlite& db) {
    w.Add(db, 4, Ref(7), "a", 0);
    w.Add(db, 10, "..", "b", 0);
    w.Add(db, 10, "stub.cms", "c", 0);
  });
  w.tree.LoadTreeSQL(1, kMainDb, std::nullopt);
  const std::string moved = w.tree.FindById(4)->messages[0]->messageDir;
  EXPECT_EQ(moved, files + "Входящие\\00000000\\" + Ref(7) + "\\");
  EXPECT_EQ(testing_support::read_file(Disk(moved + Ref(7) + ".cms")), "pkg");
  EXPECT_FALSE(fs::exists(Disk(files + Ref(7))));
  // Both references give an empty messageDir, at which MoveFlatDirectory returns before it touches
  // the disk. Otherwise ".." would name the directory above the files folder.
  for (auto& r : w.tree.FindById(10)->messages) EXPECT_EQ(r->messageDir, "");
  EXPECT_TRUE(fs::is_directory(Disk(files + "stub.cms")));
  EXPECT_TRUE(fs::is_directory(Disk(files + "Входящие")));

  // A second load finds nothing to move, and a directory of the same name
  // in the flat layout never replaces the stored one.
  fs::create_directories(Disk(files + Ref(7)));
  testing_support::write_file(Disk(files + Ref(7) + "\\other"), "x");
  // Loading does not clear the children of a database's root, so without this the second load
  // would append the same folders again.
  w.tree.FreeNode(nullptr);
  w.tree.LoadTreeSQL(1, kMainDb, std::nullopt);
  // The move refuses to replace an existing directory, so the stored package stays and the new
  // flat directory remains where it was.
  EXPECT_EQ(testing_support::read_file(Disk(moved + Ref(7) + ".cms")), "pkg");
  EXPECT_TRUE(fs::exists(Disk(files + Ref(7) + "\\other")));
}

TEST(TreeLoader, AttachedArchiveHangsBelowTheRootAndCanBeDropped) {
  TreeWorld w;
  w.AddMany(4, 3);
  const std::string arch_db = "data\\arch1.qdb";
  // An archive database: the same folder ids, its own messages.
  w.sqlite.CheckTables(arch_db);
  // LoadTreeSQL opens its database only when no handle is open; one left open here would be used
  // for the main database's load.
  w.sqlite.Close();
  // One root and folders 2 to 10 below it, nine in all, with one message in folder 4 and one in
  // folder 5.
  db_testing::sqlite3_cli(w.world.db_path(arch_db),
                          "insert into folders_tbl (id, parentid, name, havefiles, treeid, treestate, imgid, simgid) "
                          "values (1,0,'Архив',0,7,3,0,0);"
                          "insert into folders_tbl (id, parentid, name, havefiles, treeid, treestate, imgid, simgid) "
                          "with recursive n(v) as (select 2 union all select v + 1 from n where v < 10) "
                          "select v, 1, 'f' || v, 1, 7, 0, 0, 0 from n;"
                          "insert into msgs_tbl (parentid, referens, datecreate) values (4, '" +
                              Ref(99) + "', 0), (5, '" + Ref(98) + "', 0);");
  w.tree.LoadTreeSQL(1, kMainDb, std::nullopt);
  auto arch = std::make_unique<TVectorTreeStruct>();
  // The archive is loaded into a node that stands alone and joins the tree only afterwards.
  w.tree.LoadTreeSQL(1, arch_db, std::string("arch1"), arch.get());
  w.tree.root->children.push_back(std::move(arch));
  TVectorTreeStruct& arch_root = *w.tree.root->children.back();
  EXPECT_EQ(arch_root.children.size(), 9u);
  // Three messages of the main database and two of the archive.
  EXPECT_EQ(w.tree.CountMessages(), 5u);
  // Id 4 now exists twice; the search from the root finds the main database's folder, while
  // FindByIdR below starts at the archive.
  EXPECT_EQ(w.tree.FindById(4)->name, "Входящие");
  TVectorTreeStruct* f4 = w.tree.FindByIdR(&arch_root, 4);
  ASSERT_EQ(f4->messages.size(), 1u);
  EXPECT_EQ(f4->messages[0]->messageDir, w.settings.work + "data\\files\\arch1\\f4\\00000000\\" + Ref(99) + "\\");
  EXPECT_TRUE(fs::is_directory(Disk(w.settings.work + "data\\files\\arch1\\f4")));

  w.tree.DeleteChild(w.tree.root->children, w.tree.root->children.size() - 1);
  EXPECT_EQ(w.tree.CountMessages(), 3u);
  EXPECT_EQ(w.tree.root->children.size(), 3u);

  // An archive name that is no folder name touches nothing on disk.
  auto bad = std::make_unique<TVectorTreeStruct>();
  // StorageRoot gives nothing for "..", so the rows still load, but with empty paths and without
  // creating directories.
  w.tree.LoadTreeSQL(1, arch_db, std::string(".."), bad.get());
  EXPECT_EQ(bad->children.size(), 9u);
  EXPECT_EQ(w.tree.FindByIdR(bad.get(), 4)->filesDir, "");
  EXPECT_EQ(w.tree.FindByIdR(bad.get(), 4)->messages[0]->messageDir, "");
}

TEST(TreeLoader, CyclicFoldersLoadOnceAndSplashFollowsTheRecords) {
  TreeWorld w;
  // These messages lie in the root itself, because the splash maximum is taken from the root's
  // count alone.
  w.AddMany(1, 2);
  // The root named as a child of the Inbox.
  w.WithDb(kMainDb, [&](Tsqlite& db) { db.Exec("update folders_tbl set parentid=4 where id=1"); });
  FakeSplash splash;
  SetStartupSplash(&splash);
  w.tree.LoadTreeSQL(1, kMainDb, std::nullopt);
  // The splash is a local object, so the global pointer to it is taken back as soon as the load is
  // done.
  SetStartupSplash(nullptr);
  EXPECT_EQ(splash.maximum, 2);
  EXPECT_EQ(splash.position, 2);
  EXPECT_EQ(splash.labels.back(), "2  2");
  EXPECT_EQ(w.tree.root->messages.size(), 2u);
  // The root's id is already in loading_ when the Inbox lists it as a child, so it is skipped;
  // otherwise the two folders would load each other again and again.
  EXPECT_TRUE(w.tree.FindById(4)->children.empty());
  EXPECT_EQ(w.tree.root->children.size(), 3u);
}

TEST(MessagePath, BuilderRefusesNamesThatLeaveTheStore) {
  const std::string work = "/w/";
  EXPECT_EQ(MessageDirOf(work, "", "Входящие", 0, Ref(1)), work + "data\\files\\Входящие\\00000000\\" + Ref(1) + "\\");
  EXPECT_EQ(MessageDirOf(work, "a1", "f", 0, Ref(1)), work + "data\\files\\a1\\f\\00000000\\" + Ref(1) + "\\");
  // Covers the parent directory, an empty text, a wrong character, a trailing separator and a path
  // that climbs out.
  for (const char* bad_ref : {"..", "", "0000000000000000000000000000000I", "00000000000000000000000000000000\\",
                              "../0000000000000000000000000000000"})
    EXPECT_EQ(MessageDirOf(work, "", "f", 0, bad_ref), "") << bad_ref;
  for (const char* bad_name : {"..", ".", "a\\b", "a/b", "c:", ""}) {
    EXPECT_EQ(MessageDirOf(work, "", bad_name, 0, Ref(1)), "") << bad_name;
    // An empty archive name is valid and means the main store, so ".." takes its place here.
    EXPECT_EQ(MessageDirOf(work, bad_name[0] ? bad_name : "..", "f", 0, Ref(1)), "") << bad_name;
  }
  // MessageDir is given a finished folder path, so it must itself refuse one outside the work
  // folder's files, one with ".." in it, and an empty work folder.
  EXPECT_EQ(MessageDir(work, "/elsewhere\\f\\", 0, Ref(1)), "");
  EXPECT_EQ(MessageDir(work, work + "data\\files\\..\\", 0, Ref(1)), "");
  EXPECT_EQ(MessageDir("", "data\\files\\f\\", 0, Ref(1)), "");
  EXPECT_EQ(MessageDay(0), "00000000");
  EXPECT_EQ(MessageDay(-5), "00000000");
}

TEST(MessagePath, DayFollowsTheLocalZone) {
  const int64_t day = 1700000000 - 1700000000 % 86400;  // 2023-11-14 00:00 UTC
  {
    // The sign in this zone name is reversed: Etc/GMT-5 is five hours ahead of UTC. So 23:00 UTC
    // on the 13th is 04:00 on the 14th, and 19:00 UTC on the 14th is midnight, the start of the
    // 15th.
    testing_support::ScopedEnv tz("TZ", "Etc/GMT-5");
    platform::reload_time_zone();
    EXPECT_EQ(MessageDay(day - 3600), "20231114");
    EXPECT_EQ(MessageDay(day + 86400 - 3600 * 5), "20231115");
  }
  {
    testing_support::ScopedEnv tz("TZ", "UTC");
    platform::reload_time_zone();
    // The same moment as in the block above, but in UTC it is still 19:00 on the 14th.
    EXPECT_EQ(MessageDay(day + 86400 - 3600 * 5), "20231114");
  }
  // Runs after the blocks have ended, so that later tests do not keep using the last zone loaded
  // here.
  platform::reload_time_zone();
}

}  // namespace
