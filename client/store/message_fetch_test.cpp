/*
 * Runs the store's fetch functions against real files and database rows in temporary folders. A
 * typical test adds a message row, writes a file where MessageDirOf places it, calls GetFileFromDB
 * or GetMessageFromDB, and compares the destination's content, the return value or the log. Row
 * and directory must be built from the same reference and date, or the probes look elsewhere. The
 * last test calls DoSearchTotal directly, without a store.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/message_path.h"
#include "store/message_store.h"
#include "store/testing/store_world.h"

using namespace tree_fakes;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kDay = 1700000000;
// A non-ASCII name takes the tests through the conversion between program paths and disk paths as
// well.
const std::string kAttach = "Справка.txt";

// Each probe in order: the folder the file lies under (its files folder
// relative to the root taken) and whether the alternative root holds it.
TEST(MessageFetch, ProbesInOrder) {
  StoreWorld w;
  testing_support::TempDir virt;
  // Differs from workDir, so the fetch takes this folder and not appDir as its second root.
  w.world.reg().virtDir = platform::program_folder(virt.path());
  const std::string inbox = w.Folder(kInbox)->name, prepared = w.Folder(kPrepared)->name;
  // The row's own folder is Sent in all cases; only the place of the file changes. No probe knows
  // "Elsewhere", so that file is left to the search.
  struct Case {
    std::string folder;
    bool alternative;
  } cases[] = {{w.Folder(kSent)->name, false}, {prepared, false}, {w.Folder(kSent)->name, true},
               {prepared, true},               {inbox, false},    {inbox, true},
               {"Elsewhere", false}};
  unsigned ref = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + (c.alternative ? " alt" : ""));
    // A new reference gives each case its own row and directory, and the content "v1", "v2" and so
    // on shows which file was copied.
    ++ref;
    uint32_t id = 0;
    w.WithDb(kMainDb, [&](Tsqlite& db) { id = w.Add(db, kSent, Ref(ref), "s", kDay); });
    const std::string root = c.alternative ? w.world.reg().virtDir : w.world.reg().workDir;
    const std::string dir = MessageDirOf(root, "", c.folder, kDay, Ref(ref));
    StoreWorld::Write(platform::store_disk_path(dir + kAttach), "v" + std::to_string(ref));
    w.store_window.shown = w.Folder(kSent);
    const fs::path dest = w.world.work() / "out" / "saved.txt";
    EXPECT_EQ(w.store.GetFileFromDB(w.store_window.shown, id, platform::program_name(dest), kAttach), 1);
    EXPECT_EQ(StoreWorld::Read(dest), "v" + std::to_string(ref));
    // The search goes by name alone, so a file left from an earlier case could answer for
    // "Elsewhere".
    fs::remove_all(platform::store_disk_path(dir));
  }
  EXPECT_TRUE(w.Logged("Файл найден: "));
  EXPECT_EQ(w.store_window.pane.back(), "Сохранение вложения: Завершено");
  EXPECT_TRUE(w.store.DbIdle());
  EXPECT_EQ(w.store_window.panel2, "");
}

TEST(MessageFetch, ArchiveFoldersAndNothingFound) {
  StoreWorld w;
  // An archive's root below the model's root, with a folder of its own.
  auto top = std::make_unique<TVectorTreeStruct>();
  top->name = "Архив2023";
  // The value 7 on the node shown selects the archive probes; the top folder supplies only its
  // name.
  top->treeid = 7;
  top->dbName = kMainDb;  // the message is read from this database
  auto inner = std::make_unique<TVectorTreeStruct>();
  inner->name = "Папка";
  inner->treeid = 7;
  inner->dbName = kMainDb;
  // Taken before the move. Moving the unique_ptr leaves the node at its address, so the pointer
  // stays valid while the tree owns it.
  TVectorTreeStruct* folder = inner.get();
  top->children.push_back(std::move(inner));
  w.tree.root->children.push_back(std::move(top));
  w.store_window.shown = folder;
  const std::string work = w.world.reg().workDir;
  const std::string inbox = w.Folder(kInbox)->name;
  const std::string sent = w.Folder(kSent)->name;
  uint32_t id = 0;
  w.WithDb(kMainDb, [&](Tsqlite& db) { id = w.Add(db, kSent, Ref(1), "s", kDay); });
  // The first three follow the archive probes in order. They use the name of Sent, the row's
  // parent, and not "Папка", the folder shown.
  const std::string dirs[] = {MessageDirOf(work, "Архив2023", sent, kDay, Ref(1)),
                              MessageDirOf(work, "Архив2023", inbox, kDay, Ref(1)),
                              MessageDirOf(work, "", inbox, kDay, Ref(1)),
                              work + "data\\files\\Другое\\x\\"};  // only the search finds it
  const fs::path dest = w.world.work() / "saved.txt";
  for (const std::string& dir : dirs) {
    SCOPED_TRACE(dir);
    // The content is the directory itself, so reading the copy tells where it came from. Each file
    // is removed after its round, or it would win over the next place.
    StoreWorld::Write(platform::store_disk_path(dir + kAttach), dir);
    EXPECT_EQ(w.store.GetFileFromDB(w.store_window.shown, id, platform::program_name(dest), kAttach), 1);
    EXPECT_EQ(StoreWorld::Read(dest), dir);
    fs::remove(platform::store_disk_path(dir + kAttach));
  }
  EXPECT_TRUE(w.Logged("Каталог с сортировкой"));
  // Removed so that the final check proves that neither failing fetch wrote a destination.
  fs::remove(dest);
  EXPECT_EQ(w.store.GetFileFromDB(w.store_window.shown, id, platform::program_name(dest), kAttach), 0);
  EXPECT_TRUE(w.Logged("frm_main::GetFileFromDB(301)"));
  // The separator makes this more than one path component, so neither the probes nor the search
  // run.
  EXPECT_EQ(w.store.GetFileFromDB(w.store_window.shown, id, platform::program_name(dest), "..\\secret"), 0);
  EXPECT_FALSE(fs::exists(dest));
}

TEST(MessageFetch, DestinationIsTheFoundFileAndNotReady) {
  StoreWorld w;
  const uint32_t id = w.Store(kInbox, 1, kDay, {kAttach});
  w.store_window.shown = w.Folder(kInbox);
  const std::string found = w.Dir(kInbox, kDay, Ref(1)) + kAttach;
  // Source and destination are the same path: the copy is skipped, 0 comes back and the content
  // must survive.
  EXPECT_EQ(w.store.GetFileFromDB(w.store_window.shown, id, found, kAttach), 0);
  EXPECT_EQ(StoreWorld::Read(platform::store_disk_path(found)), "data:" + kAttach);

  // The fetch is now refused before any lookup, although the attachment is still in place.
  w.store_window.ready = false;
  const fs::path dest = w.world.work() / "saved.txt";
  EXPECT_EQ(w.store.GetFileFromDB(w.store_window.shown, id, platform::program_name(dest), kAttach), 0);
  EXPECT_FALSE(fs::exists(dest));
}

// A destination the user may not replace keeps its older content and gives
// 5; the fetch runs in a child without privileges, as the tests run as root.
TEST(MessageFetch, AccessDeniedKeepsTheOlderDestination) {
  StoreWorld w;
  const uint32_t id = w.Store(kInbox, 1, kDay, {kAttach});
  w.store_window.shown = w.Folder(kInbox);
  const fs::path locked = w.world.work() / "locked";
  StoreWorld::Write(locked / "saved.txt", "older");
  // Lets the unprivileged child read the store. The iterator does not visit its starting folder,
  // hence the separate call after the loop; the locked folder comes last because the loop would
  // open it again.
  for (const auto& entry : fs::recursive_directory_iterator(w.world.work()))
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
  fs::permissions(w.world.work(), fs::perms(0755));
  fs::permissions(locked, fs::perms(0555));
  const std::string dest = platform::program_name(locked / "saved.txt");
  // Only the child gives up its privileges, so the parent can still read the result and restore
  // the permissions.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since after setuid the right to change it is gone. 100 marks a failed
    // drop and cannot be mistaken for the expected 5. _exit skips destructors, which would
    // otherwise clean up the parent's files.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(w.store.GetFileFromDB(w.store_window.shown, id, dest, kAttach));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_EQ(StoreWorld::Read(locked / "saved.txt"), "older");
  // Gives back write permission so that the folder's content can be deleted.
  fs::permissions(locked, fs::perms(0755));
}

TEST(MessageFetch, MessagePackage) {
  StoreWorld w;
  w.Store(kInbox, 1, kDay, {kAttach});
  w.Show(kInbox, {});
  const TRecord& record = *w.Folder(kInbox)->messages[0];
  // The name equals the reference plus ".cms", which makes GetMessageFromDB ask MessagePackageName
  // for the row's package. The stale content shows that an existing destination is replaced.
  const fs::path dest = w.world.work() / "tmp" / (Ref(1) + ".cms");
  fs::create_directories(dest.parent_path());
  StoreWorld::Write(dest, "stale");
  w.store.GetMessageFromDB(record, platform::program_name(dest));
  EXPECT_EQ(StoreWorld::Read(dest), "package");
  // Not the reference's name, so it is looked up unchanged in the message directory.
  w.store.GetMessageFromDB(record, platform::program_name(w.world.work() / "tmp" / "missing.cms"));
  EXPECT_TRUE(w.Logged("FileDoesNotExists"));
}

TEST(MessageFetch, RowOfASharedFolderFetchesItsOwnPackage) {
  StoreWorld w;
  w.Store(kInbox, 1, kDay, {kAttach});
  w.Show(kInbox, {});
  // A copy, so changing the id below leaves the store's own record alone.
  TRecord record = *w.Folder(kInbox)->messages[0];
  // A second row of the same reference keeps its package as "<ref>.<id>.cms".
  record.id += 1;
  StoreWorld::Write(platform::store_disk_path(record.messageDir + OwnPackageName(record.referens, record.id)),
                    "second package");
  const fs::path dest = w.world.work() / "tmp" / (Ref(1) + ".cms");
  fs::create_directories(dest.parent_path());
  // Both calls pass the same destination; only the record's id decides which package arrives.
  w.store.GetMessageFromDB(record, platform::program_name(dest));
  EXPECT_EQ(StoreWorld::Read(dest), "second package");
  record.id -= 1;
  w.store.GetMessageFromDB(record, platform::program_name(dest));
  EXPECT_EQ(StoreWorld::Read(dest), "package");
}

TEST(StoreDirs, SearchTakesRegularFilesOnly) {
  testing_support::TempDir tmp;
  const std::string base = platform::program_folder(tmp.path());
  StoreWorld::Write(tmp.path() / "outside" / "name.txt", "x");
  fs::create_directories(tmp.path() / "files" / "a");
  // The wanted name can be reached through a linked folder and as a linked file, and the search
  // must return neither.
  fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "files" / "a" / "link");
  fs::create_symlink(tmp.path() / "outside" / "name.txt", tmp.path() / "files" / "a" / "name.txt");
  EXPECT_EQ(DoSearchTotal(base + "files\\", "name.txt"), "");
  StoreWorld::Write(platform::store_disk_path(base + "files\\b\\Имя.txt"), "y");
  EXPECT_EQ(DoSearchTotal(base + "files\\", "Имя.txt"), base + "files\\b\\Имя.txt");
  // Letter case counts: "имя.txt" does not match the stored "Имя.txt".
  EXPECT_EQ(DoSearchTotal(base + "files\\", "имя.txt"), "");
}

}  // namespace
