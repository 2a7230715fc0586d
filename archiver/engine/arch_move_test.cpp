/*
 * Runs MoveAllToArch on databases and message files in temporary folders and checks what arrives.
 * A test fills the working copy through ClientDb, calls Move, then looks at the clear list, the
 * archive's rows, the container's records, the counters or the window's texts. Stored writes a
 * message to the database and to disk in step, so each one that is packed gives two file records.
 * The clear list belongs to the process, so the fixture empties it before each test.
 */
#include "archiver/engine/arch_move.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "archiver/engine/arch_tree.h"
#include "archiver/engine/arch_ui.h"
#include "archiver/engine/arch_ui_text.h"
#include "archiver/testing/arch_client_db.h"
#include "common/dat_container.h"
#include "foundation/db_lock.h"
#include "foundation/message_path.h"
#include "foundation/sqlite.h"
#include "foundation/vector_tree.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace archiver {
namespace {

namespace fs = std::filesystem;
using arch_testing::ClientDb;
using arch_testing::Ref;

// Row ids in the client's database, not roles: the Inbox is row 4 here, while its role is 1.
constexpr uint32_t kDocuments = 2, kInbox = 4, kPrepared = 5, kSent = 6, kErrors = 10;
constexpr int64_t kDay = 1767261600;  // 2026-01-01 10:00 UTC
constexpr char kArchiveDb[] = "data\\archive.qdb";
constexpr char kSender[] = "C=kz;O=org;CN=from";  // the fixture's send_from

// Stands in for the archiver's window and keeps the texts in order, so a test can read back the
// last value a label was given. Returning true reports each text as delivered.
class RecordingWindow : public ArchWindow {
 public:
  bool SendText(std::string_view text) override {
    texts.emplace_back(text);
    return true;
  }
  std::vector<std::string> texts;
};

// Rows of a statement as "a|b|c" texts.
std::vector<std::string> Rows(Tsqlite& db, const std::string& db_name, const std::string& sql, int columns,
                              SqlValues values = {}) {
  std::vector<std::string> out;
  // Opened and closed around each query, because the same object is pointed at the archive in one
  // call and at the working copy in the next.
  db.Open(db_name);
  sqlite3_stmt* stmt = nullptr;
  db.First(stmt, sql, values);
  while (stmt && db.Step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < columns; ++c) row += (c ? "|" : "") + db.ColumnText(stmt, c);
    out.push_back(row);
  }
  db.Finalize(stmt);
  db.Close();
  return out;
}

class ArchMoveTest : public ::testing::Test {
 protected:
  ArchMoveTest() : w(dir.path()) {
    // Without this, entries from the test before would still be in the list and show up in
    // Cleared.
    SdelList().clear();
    // The archive database: the schema and its root row.
    w.db.CheckTables(kArchiveDb);
    w.db.Close();
    w.Exec("insert into folders_tbl (id, parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
           "(1, 0, 'Архив', 0, 7, 3, 19, 18)",
           {}, kArchiveDb);
    container = w.programFolder + "run.dat";
  }

  // A message with its package and one attachment on disk.
  uint32_t Stored(uint32_t folder, const std::string& folder_name, unsigned n, int read = 1,
                  const std::string& comment = "", int64_t day = kDay) {
    const uint32_t id = w.AddMessage(folder, Ref(n), day, read, comment);
    // The size 3 matches the text "att" written below. The number in the name keeps attachments of
    // different messages apart: message 2 has a2.txt.
    w.AddFile(id, "a" + std::to_string(n) + ".txt", 3);
    const fs::path dir = w.MessageFolder(folder_name, day, Ref(n));
    ClientDb::Write(dir / (Ref(n) + ".cms"), "package " + std::to_string(n));
    ClientDb::Write(dir / ("a" + std::to_string(n) + ".txt"), "att");
    return id;
  }

  bool Move(bool arch_err = false, bool arch_unread = false) {
    TDbLock lock{100};
    TVectorTree tree(nullptr, nullptr, TTreeServices{&w.db, &lock});
    // The tree comes from the same working copy that the walk reads, so Message can look up each
    // folder's name by its id.
    LoadTreeSQL(tree, 1, arch_testing::kWorkingCopy, w.clientFolder);
    Tsqlite backup(TSqliteFolders{platform::program_folder(testing_support::app_dir()), w.programFolder});
    Tsqlite archive(TSqliteFolders{platform::program_folder(testing_support::app_dir()), w.programFolder});
    backup.Open(arch_testing::kWorkingCopy);
    archive.Open(kArchiveDb);
    run.backup = &backup;
    run.archive = &archive;
    run.tree = &tree;
    run.window = &window;
    run.clientFolder = w.clientFolder;
    run.stagingFolder = w.programFolder + "data\\temp\\";
    run.shareFolder = w.programFolder + "data\\share\\";
    run.archErr = arch_err;
    run.archUnread = arch_unread;
    // The children of Documents go below root row 1, so the Inbox is expected with parent 1;
    // Documents itself is not copied.
    bool result = MoveAllToArch(run, 1, kDocuments, container);
    // run outlives this call because the tests read its counters afterwards, while the databases
    // and the tree are locals, so the pointers to them are cleared. The counters are not reset: a
    // second Move adds to them.
    run.backup = run.archive = nullptr;
    run.tree = nullptr;
    return result;
  }

  std::vector<uint32_t> Cleared() const {
    std::vector<uint32_t> ids;
    for (const Tsdel& e : SdelList()) ids.push_back(e.messageId);
    return ids;
  }
  std::set<std::string> ArchivedIds() {
    auto rows = Rows(w.db, kArchiveDb, "select id from msgs_tbl", 1);
    return {rows.begin(), rows.end()};
  }
  // File records of the container.
  std::multiset<std::string> Packed() {
    // A multiset keeps repeats, so a file packed twice would make the comparison fail; a set would
    // hide it.
    std::multiset<std::string> names;
    std::string reason;
    common::ListDatRecords(
        container,
        [&](const common::DatRecordInfo& r) {
          if (r.kind == common::kDatFile) names.insert(r.name);
        },
        &reason);
    return names;
  }
  // Builds the same path as Walker::Pack, with the day part from the same MessageDay.
  std::string Prefix(const std::string& folder, unsigned n, int64_t day = kDay) {
    return "data\\files\\" + folder + "\\" + MessageDay(day) + "\\" + Ref(n) + "\\";
  }

  testing_support::TempDir dir;
  // Declared before the variable that takes its path; members are destroyed in reverse order, so
  // the variable goes before the folder does.
  testing_support::TempDir locks;
  testing_support::ScopedEnv lock_dir{"PELMORA_LOCK_DIR", locks.path().string()};
  testing_support::TempDir runtime;  // no client window is found
  testing_support::ScopedEnv runtime_dir{"PELMORA_RUNTIME_DIR", runtime.path().string()};
  ClientDb w;
  RecordingWindow window;
  TArchRun run;
  std::string container;
};

// Puts one message of nearly each kind into a single walk with both switches off, so the order of
// the clear list and the sums of the counters cover the rules together.
TEST_F(ArchMoveTest, SelectionRulesCopiedRowsClearListAndContainer) {
  const uint32_t sub = w.AddFolder(kInbox, "Sub", 8);
  const uint32_t sent_sub = w.AddFolder(kSent, "SentSub", 8);
  const uint32_t err_sub = w.AddFolder(kErrors, "ErrSub", 8);
  const uint32_t day = w.AddFolder(kDocuments, "Day", 8);

  const uint32_t inbox_read = Stored(kInbox, "Входящие", 1);
  Stored(kInbox, "Входящие", 2, 0);  // unread
  w.AddMessage(kInbox, Ref(3), kDay, 1, "", 1);  // narch = 1
  // With no reference there is nothing to pack, yet the rows are copied: this message is in the
  // clear list but adds no file records.
  const uint32_t empty_ref = w.AddMessage(kInbox, "", kDay, 1);
  // Refused as a path part before any path is built from it, so it counts as skipped and the walk
  // still succeeds.
  w.AddMessage(kInbox, "..\\x", kDay, 1);
  ClientDb::Write(w.client / "data" / "files" / "x" / "secret", "outside");
  Stored(kPrepared, "Подготовленные", 4);

  // Sent: recipients against confirmations; the sender's own entry is no
  // recipient.
  const uint32_t s22 = Stored(kSent, "Отправленные", 10);
  w.AddRecipient(s22, "C=kz;O=org;CN=a");
  w.AddRecipient(s22, "C=kz;O=org;CN=b");
  w.AddConfirmation(s22, "CN=a, O=org, C=kz");
  w.AddConfirmation(s22, "C=kz;O=org;CN=b");
  // Two recipients, one confirmation: stays behind.
  const uint32_t s21 = Stored(kSent, "Отправленные", 11);
  w.AddRecipient(s21, "C=kz;O=org;CN=a");
  w.AddRecipient(s21, "C=kz;O=org;CN=b");
  w.AddConfirmation(s21, "C=kz;O=org;CN=a");
  // No recipients, one confirmation: archived, since one is more than none and not fewer than the
  // recipients.
  const uint32_t s01 = Stored(kSent, "Отправленные", 12);
  w.AddConfirmation(s01, "C=kz;O=org;CN=a");
  const uint32_t conf = Stored(kSent, "Отправленные", 13, 1, "#confirmation#");
  const uint32_t plain = Stored(kSent, "Отправленные", 14);
  w.AddRecipient(plain, "C=kz;O=org;CN=a");
  // Two names, one of them the sender in other case and part order. That leaves one recipient
  // against one confirmation, so it is archived.
  const uint32_t own = Stored(kSent, "Отправленные", 15);
  w.AddRecipient(own, "CN=FROM;O=ORG;C=KZ");
  w.AddRecipient(own, "C=kz;O=org;CN=a");
  w.AddConfirmation(own, "C=kz;O=org;CN=a");
  // A user folder below Sent inherits its role, so one recipient without a confirmation keeps this
  // message back.
  const uint32_t sent_sub_plain = Stored(sent_sub, "SentSub", 16);
  w.AddRecipient(sent_sub_plain, "C=kz;O=org;CN=a");

  Stored(kErrors, "Ошибочные", 20);
  Stored(err_sub, "ErrSub", 21);

  const uint32_t sub_read = Stored(sub, "Sub", 30);
  const uint32_t sub_unread = Stored(sub, "Sub", 31, 0);
  const uint32_t day1 = Stored(day, "Day", 40);
  const uint32_t day2 = Stored(day, "Day", 41);

  ASSERT_TRUE(Move());

  // The walk's order: Documents' folders by row, each folder's messages,
  // then its sub-folders.
  EXPECT_EQ(Cleared(),
            (std::vector<uint32_t>{inbox_read, empty_ref, sub_read, s22, s01, conf, own, day1, day2}));
  const std::vector<uint32_t> cleared = Cleared();
  std::set<std::string> expected_ids;
  for (uint32_t id : cleared) expected_ids.insert(std::to_string(id));
  EXPECT_EQ(ArchivedIds(), expected_ids);
  (void)sub_unread;

  // Every folder row is copied with its id and tree id 7, the Errors row too
  // but none below it.
  auto folders = Rows(w.db, kArchiveDb, "select id, parentid, treeid from folders_tbl where id<>1 order by id", 3);
  std::map<std::string, std::string> by_id;
  // Keyed by the text before the first "|", which is the id: "4|1|7" is stored under "4".
  for (const auto& f : folders) by_id[f.substr(0, f.find('|'))] = f;
  EXPECT_EQ(by_id[std::to_string(kInbox)], std::to_string(kInbox) + "|1|7");
  EXPECT_EQ(by_id[std::to_string(kErrors)], std::to_string(kErrors) + "|1|7");
  EXPECT_EQ(by_id[std::to_string(sub)], std::to_string(sub) + "|" + std::to_string(kInbox) + "|7");
  EXPECT_EQ(by_id.count(std::to_string(err_sub)), 0u);

  // Message rows equal the source rows, under the folder's id.
  const std::string cols = "id, parentid, referens, send_from, size, daterecv, datesend, datecreate, comment, read, "
                           "af, prior, sign";
  for (uint32_t id : cleared)
    EXPECT_EQ(Rows(w.db, kArchiveDb, "select " + cols + " from msgs_tbl where id=?", 13, {id}),
              Rows(w.db, arch_testing::kWorkingCopy, "select " + cols + " from msgs_tbl where id=?", 13, {id}));
  EXPECT_EQ(Rows(w.db, kArchiveDb, "select confname from conf_tbl where parentid=? order by id", 1, {s22}),
            (std::vector<std::string>{"C=kz;O=org;CN=a", "C=kz;O=org;CN=b"}));
  // Unlike the confirmation names above, recipients keep their spelling, including the sender's
  // own entry that the count leaves out.
  EXPECT_EQ(Rows(w.db, kArchiveDb, "select rcpname from rcp_tbl where parentid=? order by id", 1, {own}),
            (std::vector<std::string>{"CN=FROM;O=ORG;C=KZ", "C=kz;O=org;CN=a"}));
  EXPECT_EQ(Rows(w.db, kArchiveDb, "select fname, fsize from files_tbl where parentid=?", 2, {day2}),
            (std::vector<std::string>{"a41.txt|3"}));

  // The container holds the archived messages' files under their prefixes;
  // two messages of one day share the day folder.
  std::multiset<std::string> expected;
  auto add = [&](const std::string& folder, unsigned n) {
    expected.insert(Prefix(folder, n) + Ref(n) + ".cms");
    expected.insert(Prefix(folder, n) + "a" + std::to_string(n) + ".txt");
  };
  add("Входящие", 1);
  add("Sub", 30);
  for (unsigned n : {10u, 12u, 13u, 15u}) add("Отправленные", n);
  add("Day", 40);
  add("Day", 41);
  EXPECT_EQ(Packed(), expected);

  // The empty reference is not counted processed; the bad one is skipped.
  EXPECT_EQ(run.counters.packed, 8);
  // The 7 skipped ones are the unread one in the Inbox and in Sub, the bad reference, the prepared
  // one and the three Sent ones short of confirmations. The narch=1 row and the messages below
  // Errors are not even read, so no counter includes them.
  EXPECT_EQ(run.counters.processed, 8 + 7);
  EXPECT_EQ(run.counters.skipped, 7);
  EXPECT_EQ(run.counters.failed, 0);
  // The window's labels and progress follow the counters.
  auto last = [&](const std::string& head) {
    std::string found;
    for (const auto& t : window.texts)
      if (t.rfind(head, 0) == 0) found = t;
    return found;
  };
  // Plain "15" without a total, because run.counters.total stays at -1.
  EXPECT_EQ(last(LabelText(31, "")), LabelText(31, "15"));
  EXPECT_EQ(last(LabelText(27, "")), LabelText(27, "8"));
  EXPECT_EQ(last(LabelText(36, "")), LabelText(36, "7"));
  // Cutting the last character off the text for position 0 leaves the head to search for.
  EXPECT_EQ(last(ProgressPosText(0).substr(0, ProgressPosText(0).size() - 1)), ProgressPosText(15));
  // A clear-list entry carries the message's folder, creation date and
  // reference.
  ASSERT_FALSE(SdelList().empty());
  EXPECT_EQ(SdelList()[0].folderId, kInbox);
  EXPECT_EQ(SdelList()[0].dateCreate, static_cast<uint32_t>(kDay));
  EXPECT_EQ(std::string(SdelList()[0].referens), Ref(1));
  EXPECT_TRUE(fs::exists(w.client / "data" / "files" / "x" / "secret"));
}

TEST_F(ArchMoveTest, ArchiveSwitchesTakeUnreadAndErrors) {
  const uint32_t sub = w.AddFolder(kInbox, "Sub", 8);
  const uint32_t err_sub = w.AddFolder(kErrors, "ErrSub", 8);
  const uint32_t unread = Stored(kInbox, "Входящие", 1, 0);
  const uint32_t sub_unread = Stored(sub, "Sub", 2, 0);
  // Unread, but the read flag counts only under the Inbox role, so the Errors switch alone decides
  // here.
  const uint32_t err = Stored(kErrors, "Ошибочные", 3, 0);
  const uint32_t err_below = Stored(err_sub, "ErrSub", 4);

  ASSERT_TRUE(Move(/*arch_err=*/true, /*arch_unread=*/true));
  EXPECT_EQ(Cleared(), (std::vector<uint32_t>{unread, sub_unread, err, err_below}));
  // Four messages with a package and an attachment each.
  EXPECT_EQ(Packed().size(), 8u);
}

TEST_F(ArchMoveTest, OnePackingFailureKeepsTheFolderGoingAndFailsTheWalk) {
  const uint32_t folder = w.AddFolder(kDocuments, "Work", 8);
  const uint32_t below = w.AddFolder(folder, "Below", 8);
  const uint32_t after = w.AddFolder(kDocuments, "After", 8);
  const uint32_t a = Stored(folder, "Work", 1);
  const uint32_t b = Stored(folder, "Work", 2);
  const uint32_t c = Stored(folder, "Work", 3);
  Stored(below, "Below", 4);
  Stored(after, "After", 5);
  // The staging copy of b's attachment cannot be made.
  fs::create_directories(w.program / "data" / "temp" / "a2.txt" / "x");

  // The third message is still archived after the second fails, but the failure ends the walk
  // before the sub-folder and the next folder, whose rows are therefore missing.
  EXPECT_FALSE(Move());
  EXPECT_EQ(ArchivedIds(), (std::set<std::string>{std::to_string(a), std::to_string(c)}));
  (void)b;
  auto folders = Rows(w.db, kArchiveDb, "select id from folders_tbl", 1);
  const std::set<std::string> ids(folders.begin(), folders.end());
  EXPECT_EQ(ids.count(std::to_string(folder)), 1u);
  EXPECT_EQ(ids.count(std::to_string(below)), 0u);
  EXPECT_EQ(ids.count(std::to_string(after)), 0u);
  EXPECT_EQ(run.counters.failed, 1);
  EXPECT_EQ(run.counters.packed, 2);
}

TEST_F(ArchMoveTest, AContainerThatCannotBeOpenedEndsTheWalk) {
  const uint32_t first = Stored(kInbox, "Входящие", 1);
  Stored(kInbox, "Входящие", 2);
  const uint32_t later = w.AddFolder(kDocuments, "Later", 8);
  Stored(later, "Later", 3);
  // The folder does not exist, so the container cannot be created and the first export ends the
  // run.
  container = w.programFolder + "missing\\run.dat";

  EXPECT_FALSE(Move());
  // The entry is made before the export, so the first message is listed although nothing reached
  // the archive. The second was not looked at, because the exception left the loop.
  EXPECT_EQ(Cleared(), std::vector<uint32_t>{first});
  EXPECT_TRUE(ArchivedIds().empty());
  EXPECT_EQ(run.counters.failed, 1);
  EXPECT_EQ(run.counters.processed, 1);
  EXPECT_NE(w.Log().find("Критическая ошибка"), std::string::npos);
}

TEST_F(ArchMoveTest, ASharedMessageFolderIsPackedWithTheFilesEachRowUses) {
  // Two rows of one reference and day share a folder: the second row's
  // package carries its id.
  const uint32_t first = w.AddMessage(kInbox, Ref(1), kDay, 1);
  // Unread, so the first walk leaves this row behind while its neighbour in the same folder is
  // archived.
  const uint32_t second = w.AddMessage(kInbox, Ref(1), kDay, 0);
  w.AddFile(first, "same.txt", 4);
  w.AddFile(second, "same.txt", 4);
  const fs::path dir = w.MessageFolder("Входящие", kDay, Ref(1));
  ClientDb::Write(dir / (Ref(1) + ".cms"), "first");
  ClientDb::Write(dir / OwnPackageName(Ref(1), second), "second");
  ClientDb::Write(dir / "same.txt", "same");
  const std::string prefix = Prefix("Входящие", 1);

  ASSERT_TRUE(Move());
  EXPECT_EQ(Cleared(), std::vector<uint32_t>{first});
  // Only the files the first row uses are packed; the second row's package lies in the same folder
  // and must not come along.
  EXPECT_EQ(Packed(), (std::multiset<std::string>{prefix + Ref(1) + ".cms", prefix + "same.txt"}));
  // Nothing leaves the client's folder.
  EXPECT_TRUE(fs::exists(dir / OwnPackageName(Ref(1), second)));
  EXPECT_TRUE(fs::exists(dir / (Ref(1) + ".cms")));

  SdelList().clear();
  // The second walk starts without the old list, container and archive database. The root row is
  // not inserted again; the walk only writes its id as a parent.
  fs::remove(platform::store_disk_path(container));
  w.db.Close();
  fs::remove(w.program / "data" / "archive.qdb");
  w.db.CheckTables(kArchiveDb);
  w.db.Close();
  ASSERT_TRUE(Move(false, /*arch_unread=*/true));
  EXPECT_EQ(Cleared(), (std::vector<uint32_t>{first, second}));
  // same.txt belongs to both rows but appears once: the second row finds it already packed in this
  // run and adds only its own package.
  EXPECT_EQ(Packed(), (std::multiset<std::string>{prefix + Ref(1) + ".cms", prefix + "same.txt",
                                                  prefix + OwnPackageName(Ref(1), second)}));
}

}  // namespace
}  // namespace archiver
