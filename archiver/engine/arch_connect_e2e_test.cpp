// Connecting and disconnecting archives against real containers, the
// client's real database file and, where it runs, a stand-in of the
// client's window.
#include "archiver/engine/arch_connect.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "archiver/engine/arch_log.h"
#include "archiver/engine/arch_ui.h"
#include "archiver/testing/arch_connect_world.h"
#include "archiver/testing/arch_fixtures.h"
#include "platform/cp1251.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace archiver {
namespace {
namespace fs = std::filesystem;
using arch_testing::ContainerBuilder;
using arch_testing::SqlColumn;

// Records every UI text the connect shows.
class TextWindow : public ArchWindow {
 public:
  // Texts gather in one string, a line break after each, so a test can search everything shown so
  // far. The lock lets a text arrive on another thread while the test reads.
  bool SendText(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    all_ += std::string(text) + "\n";
    return true;
  }
  // Hands out a copy made under the lock, so the caller's text doesn't change while later ones
  // arrive.
  std::string All() {
    std::lock_guard<std::mutex> lock(mu_);
    return all_;
  }

 private:
  std::mutex mu_;
  std::string all_;
};

// Literals here are Windows-1251, while names on disk and the rows the fixture inserts are UTF-8.
// Expected paths therefore go through this, and window texts and ini values are compared without
// it.
std::string U(std::string_view cp1251) { return platform::cp1251_to_utf8(cp1251); }

class Connect : public ::testing::Test {
 protected:
  Connect() : fixture_(dir_.path()) {
    // The log folder is a process-wide setting, so it is pointed at this test's program folder
    // before anything logs.
    ArchLogSetFolder(fixture_.program);
    // These two names count as taken: an archive whose root has one of them is refused, which the
    // later tests rely on.
    arch_testing::SqlExec(MainDb(),
                          "create table folders_tbl (id integer primary key, parent integer, name text, treeid integer);"
                          "insert into folders_tbl values (1, 0, '" + U("Входящие") + "', 1);"
                          "insert into folders_tbl values (2, 0, '" + U("Документы") + "', 6);");
    fs::create_directories(fixture_.client / "data" / "files" / U("Входящие"));
    // Content for the snapshots: a connect that replaced or removed an inbox file would show as a
    // difference.
    std::ofstream(fixture_.client / "data" / "files" / U("Входящие") / "keep.txt") << "inbox";
    std::ofstream(fixture_.client / "Pelmora5") << "client program";
  }
  fs::path MainDb() const { return fixture_.client / "data" / "db_pelmora.qdb"; }
  fs::path Client() const { return fixture_.client; }
  const fs::path& Program() const { return fixture_.program; }

  // A container like a run's: one message file and the archive database.
  fs::path Container(const std::string& root_cp1251, const std::string& file = "arch.dat") {
    // The last argument is the message count, which comes back as MesCount "3" in archs.ini. The
    // database is built in a scratch file and only its bytes go into the container.
    const std::string db = arch_testing::ArchiveDatabaseBytes(dir_.path() / "scratch.qdb", U(root_cp1251), 3);
    const fs::path out = dir_.path() / "containers" / file;
    // The message file lies below \data\files\Входящие here, but after the connect it is found one
    // level deeper, below data/files/<archive name>/Входящие.
    ContainerBuilder()
        .Dir("\\data\\files\\")
        .Dir("\\data\\files\\Входящие\\")
        .Dir("\\data\\files\\Входящие\\20260101\\")
        .Dir("\\data\\files\\Входящие\\20260101\\ref1\\")
        .File("\\data\\files\\Входящие\\20260101\\ref1\\a.txt", "letter")
        .Dir("\\data\\arch\\")
        .Database("\\data\\arch\\a1.qdb", db)
        .Save(out);
    return out;
  }
  // Section 9 isn't among the fixture's sections (1, 2 and 7), so the values read back from it can
  // only come from the connect.
  TArchItem Item(const fs::path& container, int section = 9) {
    TArchItem item;
    item.path = platform::program_name(container);
    item.section = section;
    return item;
  }
  // arch_tbl's rows in the program's texts.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    // Ordering by id puts a newly added row last, which is why the tests look at Rows().back().
    // Joining the three columns lets one comparison cover name, database path and the use flag.
    for (const auto& r : SqlColumn(MainDb(), "select archname || '|' || treename || '|' || use from arch_tbl order by id"))
      rows.push_back(DbTextToProgram(r));
    return rows;
  }

  // Must stay the first member: the two environment settings and the fixture are built from its
  // path, and members are built in declaration order and destroyed in reverse.
  testing_support::TempDir dir_;
  testing_support::ScopedRegistry registry_;
  // Runtime and lock folders lie in the temporary folder, so a client running on the same machine,
  // or another test, can't be mistaken for this one's.
  testing_support::ScopedEnv run_{"PELMORA_RUNTIME_DIR", (dir_.path() / "run").string()};
  testing_support::ScopedEnv locks_{"PELMORA_LOCK_DIR", (dir_.path() / "locks").string()};
  arch_testing::ArchFixture fixture_;
  TextWindow window_;
  std::vector<std::string> boxes_;
  // Collects the box texts in place of a dialog, so a test can check both what was asked and that
  // nothing was.
  ArchMessageBox box_ = [this](std::string_view text) { boxes_.emplace_back(text); };
};

TEST_F(Connect, ClientStoppedRegistersDirectlyRefusesASecondRowAndDisconnects) {
  // The colon in the root name comes out as a dot in the archive's name, so the name expected
  // below differs from the one in the container.
  const fs::path container = Container("Квартал: 2026");
  const auto before = Rows();
  ASSERT_TRUE(ConnectArch(Program(), Item(container), &window_, box_)) << window_.All();
  const std::string name = "Квартал. 2026";
  auto rows = Rows();
  ASSERT_EQ(rows.size(), before.size() + 1);
  EXPECT_EQ(rows.back(), name + "|\\data\\arch\\a1.qdb|1");
  const fs::path archive_db = Client() / "data" / "arch" / "a1.qdb";
  const auto root = SqlColumn(archive_db, "select name from folders_tbl where id = 1");
  ASSERT_EQ(root.size(), 1u);
  // The name is compared without U(): folder 1 of the archive's own database is renamed to the
  // archive's name and holds the 8-bit text, while the folder on disk below has the UTF-8 name.
  EXPECT_EQ(root[0], name);  // stored as the client's binding stores folder names
  const fs::path files = Client() / "data" / "files" / U(name);
  EXPECT_TRUE(fs::is_regular_file(files / U("Входящие") / "20260101" / "ref1" / "a.txt"));
  // Staging must be emptied but not removed, since is_empty throws for a path that doesn't exist.
  EXPECT_TRUE(fs::is_empty(Client() / "data" / "files" / "archtemp"));
  const platform::IniFile ini(Program() / "archs.ini");
  EXPECT_EQ(ini.read_string("9", "Arch", ""), name);
  EXPECT_EQ(ini.read_string("9", "MesCount", ""), "3");
  EXPECT_EQ(ini.read_string("9", "ArchName", ""), platform::program_name(container));
  EXPECT_FALSE(ini.read_string("9", "DTStart", "").size());
  const std::string texts = window_.All();
  EXPECT_NE(texts.find("Архив развернут: \\data\\arch\\a1.qdb"), std::string::npos) << texts;
  EXPECT_NE(texts.find("Pelmora не запущено, архив будет загружен после запуска"), std::string::npos);

  // The same archive again: the box, no second row, the connected files kept.
  EXPECT_FALSE(ConnectArch(Program(), Item(container), &window_, box_));
  EXPECT_EQ(boxes_, std::vector<std::string>{"Архив с именем \"Квартал. 2026\" уже загружен!"});
  // The refusal must come before any clean-up by name, because the second attempt has the same
  // archive name and database path as the connected one. Rows, message file and database are all
  // checked for that.
  EXPECT_EQ(Rows(), rows);
  EXPECT_TRUE(fs::is_regular_file(files / U("Входящие") / "20260101" / "ref1" / "a.txt"));
  EXPECT_TRUE(fs::is_regular_file(archive_db));

  DisconnectArch(Program(), name, &window_);
  // Disconnecting by name alone has to find the database path from the row, then remove the row,
  // the database and the archive's folder.
  EXPECT_EQ(Rows(), before);
  EXPECT_FALSE(fs::exists(archive_db));
  EXPECT_FALSE(fs::exists(files));
  EXPECT_NE(window_.All().find("Pelmora не запущено, архив будет отключен удаленно"), std::string::npos);
}

TEST_F(Connect, ClientRunningGetsTheCommandsWithNameAndDatabasePath) {
  arch_testing::ClientStandIn client(Client(), MainDb());
  ASSERT_TRUE(client.ok());
  const auto before = Rows();
  ASSERT_TRUE(ConnectArch(Program(), Item(Container("Год")), &window_, box_)) << window_.All();
  ASSERT_EQ(client.Texts().size(), 1u);
  // The command is lines of key:value, with names in Windows-1251 and the database path in program
  // form, relative to the client's folder.
  EXPECT_EQ(client.Texts()[0], "arch:load\narchname:Год\ntreename:\\data\\arch\\a1.qdb\n");
  EXPECT_EQ(Rows().back(), "Год|\\data\\arch\\a1.qdb|1");
  EXPECT_NE(window_.All().find("Ожидается отклик Pelmora"), std::string::npos);

  DisconnectArch(Program(), "Год", &window_);
  // Texts() accumulates, so the delete command is the second entry, and a count of two also shows
  // that nothing else was sent.
  ASSERT_EQ(client.Texts().size(), 2u);
  EXPECT_EQ(client.Texts()[1], "arch:delete\narchname:Год\ntreename:\\data\\arch\\a1.qdb\n");
  EXPECT_EQ(Rows(), before);
  EXPECT_FALSE(fs::exists(Client() / "data" / "arch" / "a1.qdb"));
  EXPECT_FALSE(fs::exists(Client() / "data" / "files" / U("Год")));
}

// Every file below the client folder with its bytes, but the staging
// folder and the archive manager's own logs.
std::map<std::string, std::string> Snapshot(const fs::path& client) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(client); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), client).string();
    if (rel.starts_with("data/files/archtemp") || rel.starts_with("PelmoraArchive/logs")) continue;
    // Folders are recorded with empty bytes, so a newly made empty folder changes the snapshot as
    // well.
    std::string bytes;
    if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    files[rel] = bytes;
  }
  return files;
}

TEST_F(Connect, HostileContainersChangeNothingOutsideTheStagingFolder) {
  const std::string good_db = arch_testing::ArchiveDatabaseBytes(dir_.path() / "s.qdb", "A", 1);
  std::string corrupt = good_db;
  // Starts after SQLite's 100-byte header and flips bits in every seventh byte. The file still
  // looks like a database by its header, and the damage shows only when its pages are read.
  for (size_t i = 100; i < corrupt.size(); i += 7) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  // Only the root name varies between these containers, so a refusal in these cases rests on the
  // name alone.
  auto with_root = [&](const std::string& root) {
    return ContainerBuilder().Dir("\\data\\arch\\").Database(
        "\\data\\arch\\h.qdb", arch_testing::ArchiveDatabaseBytes(dir_.path() / "s.qdb", U(root), 1));
  };
  const std::vector<std::pair<std::string, ContainerBuilder>> cases = {
      {"root ..", with_root("..")},
      {"root empty", with_root("")},
      {"root of the main database", with_root("Входящие")},
      {"root TEMP", with_root("TEMP")},
      {"program file", ContainerBuilder().File("\\Pelmora5", "evil").Database("\\data\\arch\\h.qdb", good_db)},
      {"library", ContainerBuilder().File("\\lib\\libquenby.so", "evil").Database("\\data\\arch\\h.qdb", good_db)},
      {"archive manager", ContainerBuilder()
                              .File("\\PelmoraArchive\\PelmoraArchiver", "evil")
                              .Database("\\data\\arch\\h.qdb", good_db)},
      {"corrupted database", ContainerBuilder().Dir("\\data\\arch\\").Database("\\data\\arch\\h.qdb", corrupt)},
  };
  // The client runs here so that the error command it is sent can be counted for each case.
  arch_testing::ClientStandIn client(Client(), MainDb());
  ASSERT_TRUE(client.ok());
  // Taken once for all cases: whatever an earlier case left behind makes the following ones fail
  // too.
  const auto before = Snapshot(Client());
  const std::string ini_before = [&] {
    std::ifstream in(Program() / "archs.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  for (const auto& [label, builder] : cases) {
    SCOPED_TRACE(label);
    const fs::path file = dir_.path() / "hostile.dat";
    builder.Save(file);
    // Remembers the count so that exactly one further text, the error command, is required from
    // this case.
    const size_t told = client.Texts().size();
    EXPECT_FALSE(ConnectArch(Program(), Item(file), &window_, box_));
    EXPECT_NE(window_.All().find("Архив не загружен (подробности в протоколе)!"), std::string::npos);
    ASSERT_EQ(client.Texts().size(), told + 1);
    EXPECT_EQ(client.Texts().back(), "error_message:Ошибка в архиваторе");
    EXPECT_EQ(Snapshot(Client()), before);
    EXPECT_FALSE(fs::exists(Client() / "lib"));
  }
  // The message box belongs to the archive that is already loaded; these refusals reach the user
  // through the window and the client.
  EXPECT_TRUE(boxes_.empty());
  EXPECT_NE(window_.All().find("Извлеченные файлы можно найти во временном каталоге :"), std::string::npos);
}

TEST_F(Connect, SectionsOfArchsIni) {
  EXPECT_EQ(NextArchSection(Program()), 8);  // the fixture's last section is 7
  ASSERT_TRUE(RemoveArchSection(Program(), 7));
  // The next number is the highest one left plus one: without 7 the sections are 1 and 2, which
  // gives 3. With no file at all numbering starts at 1.
  EXPECT_EQ(NextArchSection(Program()), 3);
  fs::remove(Program() / "archs.ini");
  EXPECT_EQ(NextArchSection(Program()), 1);
}

TEST(ConnectName, RefusedNames) {
  const std::vector<std::string> main = {"Входящие", "Документы"};
  // RefusedArchName returns a reason, and empty text means accepted. The capital "ВХОДЯЩИЕ" and
  // "ArchTemp" show that case is ignored for Cyrillic and Latin letters alike.
  for (const char* bad : {"", "..", ".", "a\\b", "a/b", "TEMP", "ArchTemp", "Входящие", "ВХОДЯЩИЕ"})
    EXPECT_FALSE(RefusedArchName(bad, main).empty()) << bad;
  // "temp2" shows that reserved names are matched whole and not as prefixes.
  for (const char* good : {"Квартал. 2026", "Архив 1", "temp2"}) EXPECT_TRUE(RefusedArchName(good, main).empty()) << good;
}

}  // namespace
}  // namespace archiver
