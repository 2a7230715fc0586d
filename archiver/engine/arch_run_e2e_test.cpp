// Whole archive runs on a client folder with the archive manager's folder
// below it: the copy under the database lock (another process holding it),
// the container, the archive database inside it, archs.ini, the clear-job
// file, the day logs and the client's window "Pelmora 5".
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "archiver/engine/arch_connect.h"
#include "archiver/engine/arch_list.h"
#include "archiver/engine/arch_move.h"
#include "archiver/engine/arch_run.h"
#include "archiver/engine/arch_ui.h"
#include "archiver/engine/arch_ui_text.h"
#include "archiver/testing/arch_client_db.h"
#include "archiver/testing/arch_endpoint.h"
#include "common/dat_container.h"
#include "common/single_start.h"
#include "foundation/db_lock.h"
#include "foundation/message_path.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace archiver {
namespace {

namespace fs = std::filesystem;
using arch_testing::ClientDb;
using arch_testing::Ref;

// Parent folder ids of the stored messages. The clear-job file repeats them, so an archived inbox
// message gives the line "4" there.
constexpr uint32_t kInbox = 4, kPrepared = 5;
// Counted in seconds, while the clock below returns milliseconds: 1781524800000 / 1000 =
// 1781524800 is noon of the run's day.
constexpr int64_t kDay = 1767261600;  // 2026-01-01 10:00 UTC, the messages' creation
int64_t FixedClock() { return 1781524800000LL; }  // 2026-06-15 12:00:00 UTC, the run
// This day, the one before it, the run time and the volume name all follow from FixedClock read in
// UTC. Change the clock and these four constants must change with it.
constexpr char kToday[] = "20260615";
constexpr char kYesterday[] = "20260614";
constexpr char kRunTime[] = "2026.06.15 12:00:00";
// Handled as CP1251 bytes: the connection test converts it with cp1251_to_utf8 before comparing it
// with the client's table.
constexpr char kName[] = "Архив июня";
// The two numbers after the day move independently. A leftover archive database raises the first
// one in the database's name (02_01), while a full volume raises the second one in the container's
// name (01_02).
constexpr char kFirstDat[] = "pelmora_arch_20260615_01_01.dat";

// Stands in for the archive manager's window and keeps each text in the order sent, so a test can
// check both what was shown and what came last.
class RecordingWindow : public ArchWindow {
 public:
  bool SendText(std::string_view text) override {
    texts.emplace_back(text);
    return true;
  }
  // Looks for the line anywhere inside a text, so a match does not depend on what the engine puts
  // before or after it.
  bool Shown(const std::string& line) const {
    for (const auto& t : texts)
      if (t.find(line) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> texts;
};

// Runs one query and returns each row as its columns joined by "|", with NULL as an empty column,
// so a whole row compares with one string. A database that cannot be opened gives the single row
// "cannot open", and a statement that does not prepare gives no rows.
std::vector<std::string> Rows(const fs::path& db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* conn = nullptr;
  // Read-only, so looking at a database cannot change it, and a missing file is an error instead
  // of a new empty database.
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite normally hands out a connection even when opening fails, and it still has to be
    // closed.
    sqlite3_close(conn);
    return {"cannot open"};
  }
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr);
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const unsigned char* t = sqlite3_column_text(stmt, c);
      row += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
    }
    out.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  return out;
}

class ArchRunTest : public ::testing::Test {
 protected:
  // Members are built in declaration order before this body runs, so the TZ, lock and runtime
  // variables are already set when the time zone is reloaded and when the client folder is made.
  ArchRunTest() : w(dir.path()) {
    platform::reload_time_zone();
    platform::set_clock_for_tests(&FixedClock);
    // The list is reached through a function and outlives a single test; entries of an earlier run
    // must not count in this one.
    SdelList().clear();
    fs::create_directories(archive);
    env.programFolder = w.program;
    env.archiveFolder = archive;
    env.sqliteFolder = testing_support::app_dir();
  }
  ~ArchRunTest() override {
    // The clock override belongs to the whole process, so it is taken back before another test
    // starts.
    platform::set_clock_for_tests(nullptr);
    platform::reload_time_zone();
  }

  // A message with its package and one attachment on disk.
  uint32_t Stored(uint32_t folder, const std::string& folder_name, unsigned n, int read = 1,
                  const std::string& package = "") {
    // The read flag defaults to 1 because a read message in an ordinary folder is one the run
    // archives; a test passes 0 to make one that stays.
    const uint32_t id = w.AddMessage(folder, Ref(n), kDay, read);
    // The size 3 given to the row is the length of "att", the attachment written below, so row and
    // disk agree.
    w.AddFile(id, "a" + std::to_string(n) + ".txt", 3);
    const fs::path d = w.MessageFolder(folder_name, kDay, Ref(n));
    ClientDb::Write(d / (Ref(n) + ".cms"), package.empty() ? "package " + std::to_string(n) : package);
    ClientDb::Write(d / ("a" + std::to_string(n) + ".txt"), "att");
    return id;
  }
  // One folder on each side of the run's day: the run packs and removes the older one and leaves
  // the current one alone.
  void DayLogs() {
    ClientDb::Write(w.client / "data" / "logs" / kYesterday / "Pelmora 5" / "Main.txt", "yesterday's lines");
    ClientDb::Write(w.client / "data" / "logs" / kToday / "Pelmora 5" / "Main.txt", "today's lines");
  }
  // The database the fixture made becomes the client's.
  void Publish() {
    // The database is closed before its file moves. The fixture builds it where the run puts its
    // working copy, so after the move that path is free and a copy found there was made by the
    // run. Rows have to be added before this call.
    w.db.Close();
    fs::create_directories(w.client / "data");
    fs::rename(w.program / "data" / "db_pelmora.qdb", ClientDatabase());
  }
  fs::path ClientDatabase() const { return w.client / "data" / "db_pelmora.qdb"; }
  // A program path as text, in the form archs.ini stores and ExecuteArch takes, not a disk path
  // for the filesystem calls.
  std::string FirstVolume() const { return platform::program_folder(archive) + kFirstDat; }
  std::string Ini() const { return ReadOrEmpty(w.program / "archs.ini"); }
  // A missing file reads as empty, so a test can check that no archs.ini was written without a
  // throw.
  static std::string ReadOrEmpty(const fs::path& p) {
    return fs::exists(p) ? testing_support::read_file(p) : std::string();
  }
  std::vector<fs::path> Jobs() const {
    std::vector<fs::path> jobs;
    // With the error code a missing clearjob folder gives an empty list instead of an exception.
    // The order of the entries is unspecified, so the tests look at an entry after checking that
    // there is one.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(w.client / "clearjob", ec)) jobs.push_back(e.path());
    return jobs;
  }
  bool StagingEmpty() const {
    const fs::path staging = w.program / "data" / "files" / "archtemp";
    // A staging folder that was never made counts as empty; is_empty alone would throw on it.
    return !fs::exists(staging) || fs::is_empty(staging);
  }
  std::string LastLabel(int position) const {
    std::string found;
    // The label text with an empty value is the common beginning of each text for that position.
    // The last match wins, which gives the value the label ended with, or an empty string if it
    // was never sent.
    const std::string head = LabelText(position, "");
    for (const auto& t : window.texts)
      if (t.rfind(head, 0) == 0) found = t;
    return found;
  }
  // The container unpacked with the names connecting accepts; the archive
  // database's path, or empty.
  fs::path Unpack(std::string first_volume) {
    // These options are also what makes this an independent check: the container is read again
    // into a fresh folder, after the run has removed its own database.
    common::DatOptions options;
    options.profile = common::DatProfile::kArchiveManager;
    options.on_window_thread = false;
    const std::string dest = platform::program_folder(dir.path() / "unpacked");
    const std::string db = common::ImportFromArch(dest, first_volume, common::ArchiveNameRules(), options);
    // The import returns the database's path relative to the destination. An empty result is
    // passed on as an empty path, since joining it would give the folder itself and hide the
    // failure.
    return db.empty() ? fs::path() : platform::join_path(dir.path() / "unpacked", db);
  }

  testing_support::TempDir dir;
  // Declared before the client folder so that it is in force first; the day folders and the run
  // time are expected in UTC.
  testing_support::ScopedEnv tz{"TZ", "UTC"};
  testing_support::TempDir locks;
  // A lock folder of its own keeps the test apart from other processes' locks. A forked child
  // inherits the variable and so meets the same lock.
  testing_support::ScopedEnv lock_dir{"PELMORA_LOCK_DIR", locks.path().string()};
  testing_support::TempDir runtime;
  testing_support::ScopedEnv runtime_dir{"PELMORA_RUNTIME_DIR", runtime.path().string()};
  ClientDb w;
  fs::path archive = dir.path() / "archives";
  TArchRunEnv env;
  RecordingWindow window;
};

// Of four messages two qualify: number 1 in the inbox and number 4 in Work. Number 2 is unread and
// number 3 is in the prepared folder, so the count is 2 while all 4 rows remain in the client's
// database.
TEST_F(ArchRunTest, ARunArchivesPacksValidatesAndLeavesTheClearJob) {
  // Takes the client's window title before the run starts, so the commands find a receiver and can
  // be compared afterwards.
  arch_testing::RecordingEndpoint client(common::kClientWindowTitle);
  ASSERT_TRUE(client.ok());
  const uint32_t work = w.AddFolder(2, "Work", 8);
  const uint32_t first = Stored(kInbox, "Входящие", 1);
  Stored(kInbox, "Входящие", 2, /*read=*/0);  // unread: stays
  Stored(kPrepared, "Подготовленные", 3);     // prepared: stays
  const uint32_t second = Stored(work, "Work", 4);
  DayLogs();
  Publish();
  // A link left in the staging folder is removed, never followed.
  ClientDb::Write(dir.path() / "outside" / "keep.txt", "outside");
  fs::create_directories(w.program / "data" / "files" / "archtemp");
  // The link points at a folder outside the staging tree; clearing the tree through it would
  // delete keep.txt, which is checked right after the run.
  fs::create_directory_symlink(dir.path() / "outside", w.program / "data" / "files" / "archtemp" / "link");

  CreateNewArch(env, kName, &window);

  EXPECT_EQ(testing_support::read_file(dir.path() / "outside" / "keep.txt"), "outside");
  // The container, and archs.ini naming its first volume.
  ASSERT_TRUE(fs::exists(archive / kFirstDat));
  // Start and end are equal because the clock stands still. Comparing the whole file also fixes
  // the order of the keys and shows there is no second section.
  EXPECT_EQ(Ini(), std::string("[1]\r\nDTStart=") + kRunTime + "\r\nDTEnd=" + kRunTime +
                       "\r\nMesCount=2\r\nArchName=" + FirstVolume() + "\r\nArch=" + kName + "\r\n");
  // The clear-job file: empty first line, five lines per message in the
  // order they were archived.
  const std::vector<fs::path> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].filename(), "jobv2_0001.txt");
  // Traced for the first message: its id, folder 4, 1767261600, its reference, the folder name,
  // each closed by CR LF after the empty first line.
  EXPECT_EQ(testing_support::read_file(jobs[0]),
            "\r\n" + std::to_string(first) + "\r\n4\r\n" + std::to_string(kDay) + "\r\n" + Ref(1) + "\r\nВходящие\r\n" +
                std::to_string(second) + "\r\n" + std::to_string(work) + "\r\n" + std::to_string(kDay) + "\r\n" +
                Ref(4) + "\r\nWork\r\n");
  EXPECT_TRUE(StagingEmpty());
  // Yesterday's day logs went into the archive and are gone; today's stay.
  EXPECT_FALSE(fs::exists(w.client / "data" / "logs" / kYesterday));
  EXPECT_TRUE(fs::exists(w.client / "data" / "logs" / kToday / "Pelmora 5" / "Main.txt"));
  // Both copies and the archive database are gone; the client's database
  // and message files are as they were.
  EXPECT_FALSE(fs::exists(w.program / "data" / "db_pelmora.qdb"));
  EXPECT_FALSE(fs::exists(w.program / "data" / "db_pelmora.backup"));
  EXPECT_FALSE(fs::exists(w.program / "data" / "pelmora_arch_20260615_01_01.qdb"));
  // All four rows are still there: the run takes nothing out of the client's database, it names
  // the two archived messages in the clear-job file.
  EXPECT_EQ(Rows(ClientDatabase(), "select count() from msgs_tbl"), std::vector<std::string>{"4"});
  EXPECT_TRUE(fs::exists(w.MessageFolder("Входящие", kDay, Ref(1)) / (Ref(1) + ".cms")));
  // Label 27 ends with the archived count: 2 here, 0 in the test where nothing is due.
  EXPECT_EQ(LastLabel(27), LabelText(27, "2"));
  EXPECT_EQ(LastLabel(31), LabelText(31, "4/4"));
  EXPECT_EQ(LastLabel(33), LabelText(33, "4"));
  EXPECT_EQ(LastLabel(36), LabelText(36, "2"));
  EXPECT_EQ(LastLabel(28), LabelText(28, "Выполнено 100%"));
  EXPECT_EQ(window.texts.back(), kArchRefreshOkText);

  // The client heard the start, then the end.
  std::vector<std::string> heard;
  for (const auto& f : client.Frames()) heard.push_back(f.second);
  // Comparing the full list also proves that no error message came between the two commands.
  EXPECT_EQ(heard, (std::vector<std::string>{"arch:start", "arch:end"}));

  // Unpacked as connecting unpacks it (message files below
  // data\files\archtemp\): the message files, the day log and an archive
  // database with the root, the folders and the archived rows.
  const fs::path db = Unpack(FirstVolume());
  ASSERT_FALSE(db.empty());
  EXPECT_EQ(db.filename(), "pelmora_arch_20260615_01_01.qdb");
  EXPECT_TRUE(fs::exists(dir.path() / "unpacked" / "data" / "logs" / kYesterday / "Pelmora 5" / "Main.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "unpacked" / "data" / "logs" / kToday));
  EXPECT_EQ(testing_support::read_file(platform::join_path(
                dir.path() / "unpacked", "data\\files\\archtemp\\Входящие\\" + MessageDay(kDay) + "\\" + Ref(1) + "\\" + Ref(1) + ".cms")),
            "package 1");
  // Exactly one row without a parent is expected, the root, and it carries the archive's name.
  EXPECT_EQ(Rows(db, "select name, havefiles, treeid, treestate, imgid, simgid from folders_tbl where parentid=0"),
            std::vector<std::string>{std::string(kName) + "|0|7|2|20|21"});
  EXPECT_EQ(Rows(db, "select id from msgs_tbl order by id"),
            (std::vector<std::string>{std::to_string(first), std::to_string(second)}));
  EXPECT_EQ(Rows(db, "select count() from folders_tbl where treeid<>7"), std::vector<std::string>{"0"});
}

// A run with no message to archive still completes: it leaves a container, an archs.ini section
// with a zero count and a clear-job file that holds just its empty first line.
TEST_F(ArchRunTest, NothingDueWithoutTheClientsWindow) {
  Stored(kInbox, "Входящие", 1, /*read=*/0);
  Publish();

  CreateNewArch(env, kName, &window);

  const std::vector<fs::path> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(testing_support::read_file(jobs[0]), "\r\n");
  EXPECT_NE(Ini().find("MesCount=0\r\n"), std::string::npos);
  EXPECT_EQ(LastLabel(27), LabelText(27, "0"));
  // Without the client's window both commands are only logged.
  const std::string log = w.Log();
  EXPECT_NE(log.find("SendMessage(arch:start)\r\n"), std::string::npos);
  EXPECT_NE(log.find("SendMessage(arch:end)\r\n"), std::string::npos);
  size_t count = 0;
  // Each search starts one character past the last hit. Two hits are expected, one for each
  // command that found no window.
  for (size_t at = log.find("Pelmora process not found"); at != std::string::npos;
       at = log.find("Pelmora process not found", at + 1))
    ++count;
  EXPECT_EQ(count, 2u);
  // The archive holds the root and the copied folder rows.
  const fs::path db = Unpack(FirstVolume());
  ASSERT_FALSE(db.empty());
  EXPECT_EQ(Rows(db, "select count() from msgs_tbl"), std::vector<std::string>{"0"});
  // More than one row means that folders were copied besides the root.
  EXPECT_GT(std::stoi(Rows(db, "select count() from folders_tbl")[0]), 1);
}

// Another process holds the database lock and changes the client's database
// before it lets go: the copy holds the change, so it began after the
// release.
TEST_F(ArchRunTest, TheCopyWaitsForTheLocksHolder) {
  Publish();
  // The pipe tells the parent that the child holds the lock; starting the run earlier could let it
  // take the lock first and miss the inserted row.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string db = ClientDatabase().string();
  const std::string ref = Ref(9);
  const pid_t pid = ::fork();
  // The child leaves through _exit, so it neither runs the fixture's destructors, which would
  // delete the shared folders, nor reports test results of its own.
  if (pid == 0) {
    ::close(ready[0]);
    platform::NamedMutex m;
    if (!m.create(TDbLock::kMutexName) || m.wait(platform::NamedMutex::kInfinite) == platform::WaitResult::Failed)
      ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    // Time for the parent to enter the run and meet the held lock before the row exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    sqlite3* conn = nullptr;
    int rc = sqlite3_open(db.c_str(), &conn);
    // The row is read and not yet archived, so it is due. No package is written for it, and the
    // run is still expected to count it.
    const std::string sql = "insert into msgs_tbl (parentid, referens, send_from, datecreate, read, narch) values "
                            "(4, '" + ref + "', 'C=kz;O=org;CN=from', " + std::to_string(kDay) + ", 1, 0)";
    if (rc == SQLITE_OK) rc = sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(conn);
    // Released after the connection is closed, so the change is complete when the waiting run
    // starts to copy.
    m.release();
    ::_exit(rc == SQLITE_OK ? 0 : 2);
  }
  ::close(ready[1]);
  char c;
  // The parent has closed its own write end, so a child that fails before taking the lock makes
  // this read return 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);

  CreateNewArch(env, kName, &window);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit code 2 reports a failed insert, which keeps a setup error apart from a copy taken too
  // early.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_NE(Ini().find("MesCount=1\r\n"), std::string::npos);
  const std::vector<fs::path> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(testing_support::read_file(jobs[0]).find(ref + "\r\n"), std::string::npos);
}

// The name is already in the client's table of archives. The run finds this out after copying the
// database and stops before any container, clear-job file or archs.ini section appears.
TEST_F(ArchRunTest, AKnownArchiveNameStopsAfterTheCopies) {
  Stored(kInbox, "Входящие", 1);
  DayLogs();
  w.Exec("insert into arch_tbl (archname, treename, use) values (?, 'data\\arch\\x.qdb', 1)", {kName});
  Publish();

  CreateNewArch(env, kName, &window);

  std::set<std::string> program_data;
  for (const auto& e : fs::directory_iterator(w.program / "data"))
    if (e.is_regular_file()) program_data.insert(e.path().filename());
  // An exact set: both copies stay behind and no archive database was begun.
  EXPECT_EQ(program_data, (std::set<std::string>{"db_pelmora.qdb", "db_pelmora.backup"}));
  EXPECT_TRUE(fs::is_empty(archive));
  EXPECT_FALSE(fs::exists(w.client / "clearjob"));
  EXPECT_FALSE(fs::exists(w.program / "archs.ini"));
  EXPECT_TRUE(fs::exists(w.client / "data" / "logs" / kYesterday));
  EXPECT_EQ(window.texts.back(), kArchRefreshOkText);
}

// A database left over from a failed run takes the next number while the
// container starts at 01; a small volume limit splits the container, and the
// database record goes into the last volume.
TEST_F(ArchRunTest, LeftoverNumbersAndASplitContainer) {
  // Two packages of 700 bytes take 1400 of the 1500 bytes allowed per volume, before attachments
  // and record overhead, so the database record no longer fits in the first volume.
  Stored(kInbox, "Входящие", 1, 1, std::string(700, 'p'));
  Stored(kInbox, "Входящие", 2, 1, std::string(700, 'q'));
  Publish();
  ClientDb::Write(w.program / "data" / "pelmora_arch_20260615_01_01.qdb", "left over");
  env.volumeLimit = 1500;

  CreateNewArch(env, kName, &window);

  EXPECT_NE(Ini().find("ArchName=" + FirstVolume() + "\r\n"), std::string::npos);
  EXPECT_NE(Ini().find("MesCount=2\r\n"), std::string::npos);
  std::map<std::string, std::string> volume_of;
  std::string reason;
  ASSERT_TRUE(common::ListDatRecords(
      FirstVolume(), [&](const common::DatRecordInfo& r) { volume_of[r.name] = r.volume; }, &reason))
      << reason;
  const std::string second = platform::program_folder(archive) + "pelmora_arch_20260615_01_02.dat";
  // The record carries database number 02, because 01 was taken by the leftover, yet lies in
  // volume 02 of container 01. Its stored name begins with a backslash, unlike the message files'
  // names.
  EXPECT_EQ(volume_of["\\data\\arch\\pelmora_arch_20260615_02_01.qdb"], second);
  EXPECT_EQ(volume_of["data\\files\\Входящие\\" + MessageDay(kDay) + "\\" + Ref(1) + "\\" + Ref(1) + ".cms"],
            FirstVolume());
  // The leftover file is kept, while the database this run made is removed once it is packed.
  EXPECT_TRUE(fs::exists(w.program / "data" / "pelmora_arch_20260615_01_01.qdb"));
  EXPECT_FALSE(fs::exists(w.program / "data" / "pelmora_arch_20260615_02_01.qdb"));
  EXPECT_EQ(Jobs().size(), 1u);
}

// The reader finds no room: the run fails before anything of the client's
// changes.
TEST_F(ArchRunTest, AFailedValidationLeavesTheClientAsItWas) {
  arch_testing::RecordingEndpoint client(common::kClientWindowTitle);
  ASSERT_TRUE(client.ok());
  Stored(kInbox, "Входящие", 1);
  DayLogs();
  Publish();
  const std::string before = testing_support::read_file(ClientDatabase());
  // Reporting zero free bytes makes unpacking fail after the container has been built, without
  // having to fill a disk.
  env.freeSpace = [](const fs::path&) { return std::optional<uint64_t>(0); };

  CreateNewArch(env, kName, &window);

  EXPECT_TRUE(window.Shown("Ошибка архивации. Архив не прошел валидацию."));
  EXPECT_NE(w.Log().find("ERROR : Ошибка архивации. Архив не прошел валидацию."), std::string::npos);
  EXPECT_TRUE(Jobs().empty());
  EXPECT_TRUE(StagingEmpty());
  EXPECT_TRUE(Ini().empty());
  EXPECT_TRUE(fs::exists(w.client / "data" / "logs" / kYesterday / "Pelmora 5" / "Main.txt"));
  // Compared byte for byte, which is stricter than counting rows.
  EXPECT_EQ(testing_support::read_file(ClientDatabase()), before);
  EXPECT_TRUE(fs::exists(w.MessageFolder("Входящие", kDay, Ref(1)) / (Ref(1) + ".cms")));
  EXPECT_TRUE(window.Shown("Архив [" + std::string(kName) + "] не создан"));
  EXPECT_EQ(window.texts.back(), kArchRefreshOkText);
  // The client was told, and heard no end.
  std::vector<std::string> heard;
  for (const auto& f : client.Frames()) heard.push_back(f.second);
  // At least one error must follow the start. The loop then requires each later frame to be that
  // error, which also rules out "arch:end".
  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(heard.front(), "arch:start");
  for (size_t i = 1; i < heard.size(); ++i) EXPECT_EQ(heard[i], "error_message:Ошибка в архиваторе");
}

// The clear-job file cannot be written: the run fails and nothing of the
// client's goes; the container stays.
TEST_F(ArchRunTest, AClearJobThatCannotBeWrittenFailsTheRun) {
  Stored(kInbox, "Входящие", 1);
  DayLogs();
  Publish();
  // A plain file occupies the folder's name, so the folder cannot be made and the job cannot be
  // written.
  ClientDb::Write(w.client / "clearjob", "a file where the folder belongs");

  CreateNewArch(env, kName, &window);

  EXPECT_TRUE(window.Shown("Ошибка архивации. Невозможно создать файл задания очистки."));
  EXPECT_TRUE(Ini().empty());
  // The older day logs survive although they were packed: when the clear-job file fails, the
  // client's logs are left in place.
  EXPECT_TRUE(fs::exists(w.client / "data" / "logs" / kYesterday / "Pelmora 5" / "Main.txt"));
  EXPECT_TRUE(fs::exists(archive / kFirstDat));
  EXPECT_TRUE(fs::exists(w.program / "data" / "db_pelmora.backup"));
}

// ExecuteArch on its own: each failure ends the run with its text, -1, the
// client told and no "arch:end".
TEST_F(ArchRunTest, FailuresEndTheRunWithTheirTexts) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    const char* shown;
  };
  const fs::path working = w.program / "data" / "db_pelmora.qdb";
  const fs::path backup = w.program / "data" / "db_pelmora.backup";
  // The cases build on each other and must keep this order. The first has a working copy but no
  // backup, the second adds the backup and removes the archive folder, the third removes the
  // working copy. In the third the archive folder is still gone, so its text shows that the tree
  // is loaded before the export is tried.
  const Case cases[] = {
      {"no backup copy", [] {}, "Ошибка архивации. Невозможно открыть копию базы данных."},
      {"the archive folder is gone",
       [&] {
         fs::copy_file(working, backup);
         fs::remove_all(archive);
       },
       "Ошибка архивации. Ошибка экспорта в архив."},
      {"no working copy", [&] { fs::remove(working); }, "Ошибка архивации. Ошибка загрузки дерева каталогов."},
  };
  DayLogs();
  // No Publish here: the fixture's database stays where it was built and serves as the working
  // copy that CreateNewArch would otherwise have made.
  w.db.Close();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup();
    // Made anew for each case, so the frames heard belong to that case alone.
    arch_testing::RecordingEndpoint client(common::kClientWindowTitle);
    ASSERT_TRUE(client.ok());
    window.texts.clear();
    // Set again each time because ExecuteArch changes it to the last volume it reached.
    std::string container = FirstVolume();
    EXPECT_EQ(ExecuteArch(env, kName, "pelmora_arch_20260615_01_01.qdb", container, &window), -1);
    EXPECT_TRUE(window.Shown(c.shown));
    std::vector<std::string> heard;
    for (const auto& f : client.Frames()) heard.push_back(f.second);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), "arch:start");
    EXPECT_EQ(heard.back(), "error_message:Ошибка в архиваторе");
    EXPECT_TRUE(Jobs().empty());
    EXPECT_TRUE(fs::exists(w.client / "data" / "logs" / kYesterday));
    // Removes what a failed run may have left, so that the next case can use the same database
    // name; a missing file is no error here.
    fs::remove(w.program / "data" / "pelmora_arch_20260615_01_01.qdb");
  }
}

// With 0001 and 0003 taken, the first commit fills the gap at 0002 and the second steps over 0003
// to 0004. No existing file is replaced.
TEST(ClearJob, NumbersAreNeverReusedAndNoHalfFileIsVisible) {
  testing_support::TempDir d;
  testing_support::write_file(d.path() / "jobv2_0001.txt", "older");
  testing_support::write_file(d.path() / "jobv2_0003.txt", "older");
  Tsdel entry;
  entry.messageId = 7;
  entry.folderId = 4;
  entry.dateCreate = 1700000000;
  std::optional<fs::path> first, second;
  {
    ClearJobFile job(d.path());
    // Committed without any Append, which is allowed: a job may list no messages. The scope's end
    // then destroys the object without removing the committed file.
    first = job.Commit();
  }
  {
    ClearJobFile job(d.path());
    job.Append(entry, "Входящие");
    // Until it is committed, nothing the client looks for is there.
    for (const auto& e : fs::directory_iterator(d.path()))
      EXPECT_TRUE(e.path().filename() == "jobv2_0001.txt" || e.path().filename() == "jobv2_0002.txt" ||
                  e.path().filename() == "jobv2_0003.txt" || e.path().extension() != ".txt");
    second = job.Commit();
  }
  { ClearJobFile abandoned(d.path()); }
  ASSERT_TRUE(first && second);
  // The entry's reference was never set, so its line is empty and two CR LF pairs stand together
  // before the folder name.
  EXPECT_EQ(testing_support::read_file(*second), "\r\n7\r\n4\r\n1700000000\r\n\r\nВходящие\r\n");
  EXPECT_EQ(first->filename(), "jobv2_0002.txt");
  EXPECT_EQ(second->filename(), "jobv2_0004.txt");
  EXPECT_EQ(testing_support::read_file(d.path() / "jobv2_0001.txt"), "older");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(d.path())) names.insert(e.path().filename());
  // Exactly four names: the abandoned job's temporary file was removed by its destructor, and
  // those of the two committed jobs were renamed away.
  EXPECT_EQ(names, (std::set<std::string>{"jobv2_0001.txt", "jobv2_0002.txt", "jobv2_0003.txt", "jobv2_0004.txt"}));
}

}  // namespace
}  // namespace archiver

namespace archiver {
namespace {

// What a run packed, connected with the client stopped: the row, the
// message files below the archive's files folder, the root folder's name.
TEST_F(ArchRunTest, ARunsContainerConnectsWithTheClientStopped) {
  Stored(kInbox, "Входящие", 1);
  Publish();
  CreateNewArch(env, kName, &window);
  ASSERT_TRUE(fs::exists(archive / kFirstDat));
  const ArchLists lists = LoadArchLists(w.program, nullptr);
  ASSERT_EQ(lists.all.size(), 1u);
  std::vector<std::string> boxes;
  // Texts meant for a message box are collected, and none may appear on a connection that
  // succeeds.
  ASSERT_TRUE(ConnectArch(w.program, lists.all[0], &window, [&](std::string_view t) { boxes.emplace_back(t); }));
  EXPECT_TRUE(boxes.empty());
  // In UTF-8, as the client itself writes the table's names.
  const std::string name = platform::cp1251_to_utf8(kName);
  EXPECT_EQ(Rows(ClientDatabase(), "select archname, treename, use from arch_tbl"),
            std::vector<std::string>{name + "|\\data\\arch\\pelmora_arch_20260615_01_01.qdb|1"});
  // The archive's name becomes a level between data\files and the original folder, which keeps
  // archived files apart from the client's own message folders.
  EXPECT_TRUE(fs::exists(platform::join_path(w.client, std::string("data\\files\\") + kName + "\\Входящие\\" +
                                                           MessageDay(kDay) + "\\" + Ref(1) + "\\" + Ref(1) + ".cms")));
  // The root folder keeps the name in the bytes the run wrote, while the client's table above
  // holds it in UTF-8.
  EXPECT_EQ(Rows(w.client / "data" / "arch" / "pelmora_arch_20260615_01_01.qdb",
                 "select name from folders_tbl where id = 1"),
            std::vector<std::string>{std::string(kName)});
  // Loaded again, the same archive must be reported as connected, so the new table row and the
  // archs.ini section are matched to each other.
  const ArchLists after = LoadArchLists(w.program, nullptr);
  ASSERT_EQ(after.attached.size(), 1u);
  EXPECT_TRUE(after.all[0].connected);
}

}  // namespace
}  // namespace archiver
