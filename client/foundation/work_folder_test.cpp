#include "foundation/work_folder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "foundation/db_merge.h"
#include "foundation/testing/db_testing.h"
#include "foundation/testing/unprivileged.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

constexpr int64_t kOld = 1797000000;
constexpr int64_t kNew = 1797400000;

void SetMTime(const fs::path& p, int64_t t) {
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

void Put(const fs::path& p, const std::string& bytes, int64_t t) {
  fs::create_directories(p.parent_path());
  write_file(p, bytes);
  SetMTime(p, t);
}

// Folders as the settings object holds them.
std::string ProgramFolder(const fs::path& p) { return platform::program_name(p) + "/"; }

// An application folder, a per-user data folder and the settings object
// pointing at them; SQLite is bound through the application folder's lib/.
class WorkFolderTest : public ::testing::Test {
 protected:
  WorkFolderTest()
      : app(root.path() / "app"), xdg(root.path() / "xdg"), xdg_env("XDG_DATA_HOME", xdg.string()) {
    fs::create_directories(app);
    fs::create_directories(xdg);
    db_testing::link_module(app, "libsqlite3.so.0", testing_support::app_dir() / "lib" / "libsqlite3.so.0");
    world.reg().appDir = ProgramFolder(app);
    virt = VirtualStoreFolder(app);
    side = SideCopyFolder(virt);
  }
  ~WorkFolderTest() override {
    // Read-only folders of the unprivileged runs must go with the rest.
    for (const fs::path& p : {app, xdg}) ::chmod(p.c_str(), 0755);
  }

  // A message database made by the client in folder/data with one message.
  void MakeDb(const fs::path& folder, const std::string& ref) {
    const std::string work = world.reg().workDir;
    world.reg().workDir = platform::program_name(folder) + "/";
    fs::create_directories(folder / "data");
    {
      Tsqlite db("data\\db_pelmora.qdb");
      ASSERT_NE(db.Db, nullptr);
      if (!ref.empty()) db.Exec("insert into msgs_tbl (parentid, referens) values (4, ?)", {ref});
    }
    world.reg().workDir = work;
  }

  std::string Refs(const fs::path& folder) {
    const std::string work = world.reg().workDir;
    world.reg().workDir = platform::program_name(folder) + "/";
    std::string out;
    {
      Tsqlite db("data\\db_pelmora.qdb");
      sqlite3_stmt* stmt = nullptr;
      db.First(stmt, "select referens from msgs_tbl order by referens");
      while (stmt && db.Step(stmt) == SQLITE_ROW) out += db.ColumnText(stmt, 0) + " ";
      db.Finalize(stmt);
    }
    world.reg().workDir = work;
    return out;
  }

  std::string Log() const {
    std::error_code ec;
    return fs::exists(app / "migration_log.txt", ec) ? read_file(app / "migration_log.txt") : "";
  }

  db_testing::DbWorld world;
  testing_support::TempDir root;
  fs::path app, xdg;
  testing_support::ScopedEnv xdg_env;
  fs::path virt, side;
};

TEST_F(WorkFolderTest, WithoutAVirtualStoreNothingMoves) {
  const WorkFolderChoice choice = ChooseWorkFolder(world.reg());
  EXPECT_EQ(choice.state, kVirtualStoreOff);
  EXPECT_EQ(choice.workDir, ProgramFolder(app));
  EXPECT_EQ(world.reg().workDir, ProgramFolder(app));
  EXPECT_EQ(choice.virtDir, ProgramFolder(virt));
  EXPECT_FALSE(fs::exists(xdg / "Pelmora5"));
  EXPECT_FALSE(fs::exists(app / "migration_log.txt"));
  // Only the probe came and went.
  EXPECT_EQ(std::distance(fs::directory_iterator(app), fs::directory_iterator()), 1);  // lib/
}

TEST_F(WorkFolderTest, NewerVirtualStoreMovesIntoTheApplicationFolder) {
  // Application folder: an older day log and its own data.
  Put(app / "data/logs/20261215/Pelmora 5/Pelmora 5.txt", "app log", kOld);
  Put(app / "data/uz.ini", "app uz", kOld);
  Put(app / "data/ab.tbl", "app ab", kNew);
  Put(app / "data/as.dat", "app as", kNew);
  Put(app / "data/other.txt", "app other", kOld);
  MakeDb(app, "R-APP");
  // Virtual store: newer day log, newer uz.ini, ab.tbl as old as the app's,
  // older as.dat, a message file, a clashing file, a link and a database.
  Put(virt / "data/logs/20261216/Pelmora 5/Pelmora 5.txt", "virt log", kNew);
  Put(virt / "data/uz.ini", "virt uz", kNew);
  Put(virt / "data/ab.tbl", "virt ab", kNew);
  Put(virt / "data/as.dat", "virt as", kOld);
  Put(virt / "data/files/Inbox/20261216/R-VIRT/R-VIRT.cms", "package", kNew);
  Put(virt / "data/other.txt", "virt other", kNew);
  fs::create_symlink("/etc/passwd", virt / "data/link");
  MakeDb(virt, "R-VIRT");
  // A side copy left by an earlier run: one file new to the application
  // folder, one that clashes with it.
  Put(side / "data/leftover.txt", "leftover", kOld);
  Put(side / "data/clash.txt", "side clash", kOld);
  Put(app / "data/clash.txt", "app clash", kOld);

  std::string noticed;
  static std::string* seen = &noticed;
  const WorkFolderChoice choice = ChooseWorkFolder(world.reg(), [](const std::string& text) { *seen = text; });
  EXPECT_EQ(choice.state, kVirtualStoreOff);
  EXPECT_EQ(choice.virtDir, ProgramFolder(side));
  EXPECT_NE(noticed.find("Обнаружены данные в виртуальном каталоге."), std::string::npos);

  // Data files by the newer-wins rule; the side copy's files go either way.
  EXPECT_EQ(read_file(app / "data/uz.ini"), "virt uz");
  EXPECT_EQ(read_file(app / "data/ab.tbl"), "app ab");
  EXPECT_EQ(read_file(app / "data/as.dat"), "app as");
  for (const char* name : {"uz.ini", "ab.tbl", "as.dat"}) EXPECT_FALSE(fs::exists(side / "data" / name)) << name;
  // The database merged, the rest copied without overwriting.
  EXPECT_EQ(Refs(app), "R-APP R-VIRT ");
  EXPECT_EQ(read_file(app / "data/files/Inbox/20261216/R-VIRT/R-VIRT.cms"), "package");
  EXPECT_EQ(read_file(app / "data/logs/20261216/Pelmora 5/Pelmora 5.txt"), "virt log");
  EXPECT_EQ(read_file(app / "data/other.txt"), "app other");
  EXPECT_EQ(read_file(app / "data/leftover.txt"), "leftover");
  EXPECT_EQ(read_file(app / "data/clash.txt"), "app clash");
  EXPECT_FALSE(fs::exists(fs::symlink_status(app / "data/link")));
  // Nothing that did not reach the application folder is lost.
  EXPECT_EQ(read_file(side / "data/other.txt"), "virt other");
  EXPECT_EQ(read_file(side / "data/clash.txt"), "side clash");
  EXPECT_FALSE(fs::exists(side / "data/leftover.txt"));
  EXPECT_FALSE(fs::exists(side / "data/files"));
  // The virtual store is empty but for what the walk may not touch.
  EXPECT_TRUE(fs::is_symlink(virt / "data/link"));
  EXPECT_FALSE(fs::exists(virt / "data/uz.ini"));

  const std::string log = Log();
  for (const char* line :
       {"Start migration from VirtualStore\n", "virt newer than app (1797400000 > 1797000000)\nmoved\n",
        "virt older or equal than app (1797400000 <= 1797400000)\nnot moved\n", "found 1 messages in virtDB\n",
        "WRITE dbid=2 ref=R-VIRT\n", "Ignore with attr(A1FF)\n", "------------------- END -----------------\n",
        "last modified:2026.12.16 05:46:40\n", "data/filtr.dat\nfile not found\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // The next start finds nothing newer and migrates nothing again.
  Put(app / "data/logs/20261217/Pelmora 5/Pelmora 5.txt", "today", kNew + 100);
  const size_t before = Log().size();
  ChooseWorkFolder(world.reg());
  EXPECT_EQ(Log().find("Start migration", before), std::string::npos);
  EXPECT_EQ(read_file(side / "data/other.txt"), "virt other");
}

TEST_F(WorkFolderTest, OlderVirtualStoreStaysAsTheSideCopy) {
  Put(app / "data/logs/20261216/Pelmora 5/Pelmora 5.txt", "app log", kNew);
  Put(virt / "data/logs/20261215/Pelmora 5/Pelmora 5.txt", "virt log", kOld);
  Put(virt / "data/uz.ini", "virt uz", kNew);
  ChooseWorkFolder(world.reg());
  EXPECT_FALSE(fs::exists(app / "data/uz.ini"));
  EXPECT_EQ(read_file(side / "data/uz.ini"), "virt uz");
  EXPECT_FALSE(fs::exists(virt / "data/uz.ini"));
  EXPECT_EQ(Log().find("Start migration"), std::string::npos);
}

TEST_F(WorkFolderTest, MoveIfNewerKeepsTheSideFileWhenItsCopyFails) {
  MigrationLog log(app / "migration_log.txt");
  Put(side / "data/uz.ini", "side uz", kNew);
  fs::create_directories(app / "data/sort.dat");  // a folder where the file goes
  Put(side / "data/sort.dat", "side sort", kNew);
  EXPECT_EQ(MoveIfNewer(kNew, 0, "data\\sort.dat", side, app, log), 1);
  EXPECT_EQ(read_file(side / "data/sort.dat"), "side sort");
  EXPECT_NE(Log().find("copy error "), std::string::npos);
  // A file missing in the side copy: not moved, its delete fails.
  EXPECT_EQ(MoveIfNewer(0, kOld, "data\\as.dat", side, app, log), 1);
  EXPECT_NE(Log().find("not moved\nDelete error 2 "), std::string::npos) << Log();
  EXPECT_EQ(MoveIfNewer(kNew, kOld, "data\\uz.ini", side, app, log), 0);
  EXPECT_EQ(read_file(app / "data/uz.ini"), "side uz");
  EXPECT_EQ(LatestLogDate(app), 0);
}

// States 1 and -1 need an application folder the process cannot write:
// run as an unprivileged user in a child (the tests may run as root).
using tree_fakes::RunUnprivileged;

void AllowUnprivileged(const fs::path& p, bool writable) {
  ::chmod(p.c_str(), writable ? 0777 : 0555);
}

TEST_F(WorkFolderTest, ReadOnlyApplicationFolderWorksInTheVirtualStore) {
  Put(virt / "data/logs/20261216/Pelmora 5/Pelmora 5.txt", "virt log", kNew);
  Put(virt / "data/uz.ini", "virt uz", kNew);
  Put(side / "data/as.dat", "side as", kNew);
  for (const fs::path& p : {root.path(), app, xdg})
    AllowUnprivileged(p, p != app);
  for (auto it = fs::recursive_directory_iterator(xdg); it != fs::recursive_directory_iterator(); ++it)
    ::chmod(it->path().c_str(), it->is_directory() ? 0777 : 0666);
  const int rc = RunUnprivileged([&]() {
    const WorkFolderChoice choice = ChooseWorkFolder(world.reg());
    if (choice.state != kVirtualStoreOn) return 1;
    if (choice.workDir != ProgramFolder(virt) || world.reg().workDir != choice.workDir) return 2;
    if (choice.virtDir != ProgramFolder(virt)) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(read_file(virt / "data/uz.ini"), "virt uz");
  EXPECT_EQ(read_file(side / "data/as.dat"), "side as");
  EXPECT_FALSE(fs::exists(app / "data"));
  EXPECT_FALSE(fs::exists(app / "migration_log.txt"));
}

TEST_F(WorkFolderTest, NothingWritableLeavesTheWorkFolderEmpty) {
  Put(side / "data/uz.ini", "side uz", kNew);
  for (const fs::path& p : {root.path(), app, xdg}) AllowUnprivileged(p, p == root.path());
  const int rc = RunUnprivileged([&]() {
    const WorkFolderChoice choice = ChooseWorkFolder(world.reg());
    if (choice.state != kVirtualStoreNone) return 1;
    if (!choice.workDir.empty() || !world.reg().workDir.empty()) return 2;
    if (choice.virtDir != ProgramFolder(virt)) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(fs::exists(xdg / "Pelmora5" / "VirtualStore" / app.relative_path()));
  EXPECT_EQ(read_file(side / "data/uz.ini"), "side uz");
}

}  // namespace
