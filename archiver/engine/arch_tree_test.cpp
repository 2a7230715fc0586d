/*
 * Checks how LoadTreeSQL turns the client's database and files folder into a TVectorTree: which
 * folders and messages reach the tree, what is read out of their columns, and which message
 * folders are moved on disk. The fixture gives each of its tests a client folder and a lock
 * directory of its own. Such a test first fills the database and the disk through w, then calls
 * Load, and then compares the tree, the files and the client's log with what it put in.
 */
#include "archiver/engine/arch_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "archiver/testing/arch_client_db.h"
#include "foundation/db_lock.h"
#include "foundation/message_path.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace archiver {
namespace {

namespace fs = std::filesystem;
using arch_testing::ClientDb;
using arch_testing::Ref;

constexpr uint32_t kInbox = 4;
constexpr int64_t kDay = 1767261600;  // 2026-01-01 10:00 UTC

class ArchTreeTest : public ::testing::Test {
 protected:
  // The tree is given pointers to w.db and lock, so both are declared before it: members are built
  // in declaration order and destroyed in reverse, which keeps the pointers valid for the tree's
  // whole life. In the same way dir stands before w, and lock_dir sets its variable before lock is
  // built.
  ArchTreeTest() : w(dir.path()), tree(nullptr, nullptr, TTreeServices{&w.db, &lock}) {}

  testing_support::TempDir locks;
  testing_support::ScopedEnv lock_dir{"PELMORA_LOCK_DIR", locks.path().string()};

  void Load() { LoadTreeSQL(tree, 1, arch_testing::kWorkingCopy, w.clientFolder); }

  testing_support::TempDir dir;
  ClientDb w;
  TDbLock lock{100};
  TVectorTree tree;
};

// The parent is the same with or without a closing backslash on the program folder; a bare name
// has no parent and gives the empty text.
TEST(ArchTreeFolders, ClientFolderIsTheProgramFoldersParent) {
  EXPECT_EQ(ClientFolderOf("\\a\\client\\PelmoraArchive\\"), "\\a\\client\\");
  EXPECT_EQ(ClientFolderOf("\\a\\client\\PelmoraArchive"), "\\a\\client\\");
  EXPECT_EQ(ClientFolderOf("PelmoraArchive"), "");
}

TEST_F(ArchTreeTest, LoadsFoldersAndOnlyMessagesThatMayBeArchived) {
  const uint32_t zeta = w.AddFolder(kInbox, "Zeta", 8);
  const uint32_t alpha = w.AddFolder(kInbox, "Alpha", 8);
  const std::string long_name(200, 'n');
  const uint32_t longer = w.AddFolder(alpha, long_name, 8);
  w.Exec("update folders_tbl set sortcolumn=?, wcolumn=? where id=?", {"2;0;1", "100;12345;;80", zeta});
  const uint32_t kept = w.AddMessage(zeta, Ref(1), kDay, 1, "kept");
  // The trailing 1 is the mark that keeps a message out of the tree; calls without it add an
  // unmarked message.
  w.AddMessage(zeta, Ref(2), kDay, 1, "marked", 1);
  w.AddRecipient(kept, "c=kz;o=org;cn=Получатель");
  w.AddConfirmation(kept, "C=kz;O=org;CN=x", "1700000000");
  w.AddFile(kept, "PKCS7_MESSAGE_SIGNATURE.SGN", 10);
  const uint32_t all_marked = w.AddMessage(longer, Ref(3), kDay, 1, "", 1);
  (void)all_marked;

  Load();

  ASSERT_EQ(tree.root->id, 1u);
  TVectorTreeStruct* inbox = tree.FindById(kInbox);
  ASSERT_NE(inbox, nullptr);
  EXPECT_EQ(inbox->filesDir, w.clientFolder + "data\\files\\Входящие\\");
  EXPECT_TRUE(fs::is_directory(w.client / "data" / "files" / platform::disk_path("Входящие")));
  // Children in the order the database sorts their names.
  ASSERT_EQ(inbox->children.size(), 2u);
  // Zeta was added first, so this order cannot come from the order of insertion. index is the
  // child's place counted from 0.
  EXPECT_EQ(inbox->children[0]->name, "Alpha");
  EXPECT_EQ(inbox->children[1]->name, "Zeta");
  EXPECT_EQ(inbox->children[1]->index, 1);

  TVectorTreeStruct* z = tree.FindById(zeta);
  ASSERT_EQ(z->messages.size(), 1u);
  const TRecord& r = *z->messages[0];
  EXPECT_EQ(r.id, kept);
  EXPECT_EQ(r.fileName, Ref(1) + ".cms");
  EXPECT_EQ(r.messageDir, w.clientFolder + "data\\files\\Zeta\\" + MessageDay(kDay) + "\\" + Ref(1) + "\\");
  ASSERT_EQ(r.recipients.size(), 1u);
  // Stored in mixed case, expected in capitals, Cyrillic letters included.
  EXPECT_EQ(r.recipients[0], "C=KZ;O=ORG;CN=ПОЛУЧАТЕЛЬ");
  EXPECT_EQ(r.hasSignature, 1);
  EXPECT_EQ(r.confirmations, std::vector<int32_t>{1700000000});
  EXPECT_EQ(z->columnOrder, (std::vector<int32_t>{2, 0, 1}));
  // Four stored entries give three widths: between 100 and 80, the 12345 and the empty entry
  // together leave a single 150.
  EXPECT_EQ(z->columnWidths, (std::vector<int32_t>{100, 150, 80}));
  EXPECT_EQ(z->dbName, arch_testing::kWorkingCopy);

  // A name of 200 characters keeps 127 bytes, also in its files folder; a
  // folder whose messages are all marked holds none.
  TVectorTreeStruct* l = tree.FindById(longer);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->name, long_name.substr(0, 127));
  EXPECT_TRUE(fs::is_directory(w.client / "data" / "files" / long_name.substr(0, 127)));
  EXPECT_TRUE(l->messages.empty());
  EXPECT_NE(w.Log().find("Create dir : " + w.clientFolder + "data\\files\\Zeta\\"), std::string::npos);
}

// Each message stands for one case of the move: a plain one, one without a time, one whose target
// folder exists, and one whose reference holds a path step.
TEST_F(ArchTreeTest, MovesFlatMessageFoldersIntoTheDayLayout) {
  const uint32_t folder = w.AddFolder(kInbox, "Work", 8);
  w.AddMessage(folder, Ref(1), kDay);
  w.AddMessage(folder, Ref(2), 0);
  w.AddMessage(folder, Ref(3), kDay);  // its day folder already holds one
  w.AddMessage(folder, "..\\x", kDay);
  const fs::path flat = w.client / "data" / "files";
  ClientDb::Write(flat / Ref(1) / "a.txt", "one");
  ClientDb::Write(flat / Ref(2) / "b.txt", "two");
  ClientDb::Write(flat / Ref(3) / "c.txt", "flat");
  // The two copies of c.txt differ in content, so replacing either one with the other would show
  // below.
  ClientDb::Write(w.MessageFolder("Work", kDay, Ref(3)) / "c.txt", "placed");
  ClientDb::Write(flat / "x" / "d.txt", "outside");

  Load();

  EXPECT_EQ(testing_support::read_file(w.MessageFolder("Work", kDay, Ref(1)) / "a.txt"), "one");
  EXPECT_FALSE(fs::exists(flat / Ref(1)));
  EXPECT_EQ(testing_support::read_file(flat / "Work" / "00000000" / Ref(2) / "b.txt"), "two");
  // Never replaced: both stay as they were.
  EXPECT_EQ(testing_support::read_file(flat / Ref(3) / "c.txt"), "flat");
  EXPECT_EQ(testing_support::read_file(w.MessageFolder("Work", kDay, Ref(3)) / "c.txt"), "placed");
  // A reference that is no path part is never joined into one.
  EXPECT_TRUE(fs::exists(flat / "x" / "d.txt"));
  const TVectorTreeStruct* node = tree.FindById(folder);
  // The message with the unusable reference still loads; it just has an empty messageDir.
  ASSERT_EQ(node->messages.size(), 4u);
  EXPECT_TRUE(node->messages[3]->messageDir.empty());
  EXPECT_NE(w.Log().find("Create dir : " + w.clientFolder + "data\\files\\Work\\00000000\\"), std::string::npos);
}

TEST_F(ArchTreeTest, FlatFolderMoveWaitsForTheDatabaseLock) {
  const uint32_t folder = w.AddFolder(kInbox, "Work", 8);
  w.AddMessage(folder, Ref(1), kDay);
  const fs::path flat = w.client / "data" / "files" / Ref(1);
  ClientDb::Write(flat / "a.txt", "one");

  // The client holds the lock (another thread stands for its process).
  std::atomic<bool> held{false}, release{false};
  // The thread that takes the mutex also gives it back. held is awaited before the loader starts;
  // otherwise the loader could get the lock first and move the folder at once.
  std::thread client([&] {
    platform::NamedMutex mutex;
    mutex.create(TDbLock::kMutexName);
    mutex.wait(platform::NamedMutex::kInfinite);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    mutex.release();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::thread loader([&] { Load(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // EXPECT and not ASSERT: an early return here would destroy two threads that are still joinable,
  // which ends the whole program.
  EXPECT_TRUE(fs::exists(flat / "a.txt"));
  // Has to precede the joins: the loader waits for the mutex, and the client thread keeps it until
  // it sees release.
  release = true;
  client.join();
  loader.join();
  EXPECT_FALSE(fs::exists(flat));
  EXPECT_TRUE(fs::exists(w.MessageFolder("Work", kDay, Ref(1)) / "a.txt"));
}

}  // namespace
}  // namespace archiver
