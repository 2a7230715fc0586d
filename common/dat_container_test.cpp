#include "common/dat_container.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::literals;
using common::DatOptions;
using common::DatProfile;
using testing_support::read_file;
using testing_support::TempDir;

constexpr char kDamage[] = "Обнаружено нарушение целостности архива.";

class RecordingSink : public common::IDatSink {
 public:
  void LogLine(char level, std::string_view text) override { logs.push_back({level, std::string(text)}); }
  void ShowText(std::string_view text, uint32_t color, bool bold) override {
    shown.push_back({std::string(text), color, bold});
  }
  void TellClient() override { ++told; }
  void MessageBox(std::string_view text) override { boxes.emplace_back(text); }
  void Pump() override {
    if (on_pump) on_pump();
  }

  bool Logged(std::string_view text, char level = 0) const {
    return std::any_of(logs.begin(), logs.end(),
                       [&](const auto& l) { return l.second == text && (level == 0 || l.first == level); });
  }
  bool Shown(std::string_view text, uint32_t color, bool bold) const {
    return std::any_of(shown.begin(), shown.end(),
                       [&](const auto& s) { return s.text == text && s.color == color && s.bold == bold; });
  }
  bool AnyError() const {
    return std::any_of(logs.begin(), logs.end(), [](const auto& l) { return l.first == 'E'; });
  }

  struct Shown_ {
    std::string text;
    uint32_t color;
    bool bold;
  };
  std::vector<std::pair<char, std::string>> logs;
  std::vector<Shown_> shown;
  std::vector<std::string> boxes;
  int told = 0;
  std::function<void()> on_pump;
};

// Writes a file, making its folders.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  testing_support::write_file(p, bytes);
}

// Program paths (Windows-1251, "\") of disk folders and files.
std::string ProgDir(const fs::path& p) { return platform::program_folder(p); }
std::string ProgFile(const fs::path& p) {
  return platform::program_folder(p.parent_path()) + platform::program_name(p.filename());
}
// A disk path below a folder from a program name (Windows-1251).
fs::path Disk(const fs::path& base, std::string_view cp1251) { return platform::join_path(base, cp1251); }

std::string Today() {
  std::tm tm{};
  platform::local_time(platform::now_seconds(), tm);
  char text[48];
  std::snprintf(text, sizeof text, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return text;
}

// Records written by hand, for the damage cases.
struct Bytes {
  std::string data;
  Bytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  Bytes& Rec(uint32_t kind, std::string_view name) {
    U32(kind).U32(static_cast<uint32_t>(name.size()));
    data.append(name);
    return *this;
  }
  Bytes& File(std::string_view name, std::string_view content, uint32_t kind = 1) {
    Rec(kind, name).U32(static_cast<uint32_t>(content.size()));
    data.append(content);
    return *this;
  }
};

std::vector<common::DatRecordInfo> List(const std::string& container) {
  std::vector<common::DatRecordInfo> out;
  std::string reason;
  EXPECT_TRUE(common::ListDatRecords(container, [&](const common::DatRecordInfo& r) { out.push_back(r); }, &reason))
      << reason;
  return out;
}

const common::DatRecordInfo* Find(const std::vector<common::DatRecordInfo>& records, std::string_view name) {
  for (const auto& r : records)
    if (r.name == name) return &r;
  return nullptr;
}

// Every path below a folder, relative, sorted.
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

void Sparse(const fs::path& p, uint64_t size) {
  fs::create_directories(p.parent_path());
  write_file(p, "");
  fs::resize_file(p, size);
}

class DatContainer : public ::testing::Test {
 protected:
  DatOptions Options(DatProfile profile) {
    DatOptions o;
    o.profile = profile;
    o.sink = &sink;
    o.staging_folder = ProgDir(dir / "staging");
    o.sleep_ms = [](unsigned) {};
    return o;
  }
  TempDir dir;
  RecordingSink sink;
};

// The client's settings export and import of a small work folder: folders,
// an empty folder, an empty file, a file that is gone by the time it is
// packed, blocks above 1 MiB and a Cyrillic name.
TEST_F(DatContainer, ClientRoundTrip) {
  fs::path work = dir / "work";
  write_file(work / "data/db_pelmora.qdb", std::string(2500000, 'q') + "end");
  write_file(Disk(work, "data\\files\\Входящие\\20260101\\r1\\письмо.txt"), "text");
  write_file(work / "data/empty.txt", "");
  write_file(work / "data/gone.txt", "soon gone");
  fs::create_directories(work / "data/nothing");
  write_file(work / "PelmoraArchive/archs.ini", "[1]\r\n");
  sink.on_pump = [&] { fs::remove(work / "data/gone.txt"); };

  DatOptions o = Options(DatProfile::kClient);
  std::string container = ProgFile(dir / "settings.dat");
  ASSERT_EQ(common::ExportToArch(ProgDir(work / "data"), "\\data\\", container, -1, o), 1);
  ASSERT_EQ(common::ExportToArch(ProgDir(work / "PelmoraArchive"), "\\PelmoraArchive\\", container, -1, o), 1);
  EXPECT_EQ(container, ProgFile(dir / "settings.dat"));
  EXPECT_TRUE(sink.Logged("Файл не существует [\\data\\gone.txt]"));
  EXPECT_TRUE(sink.Shown("Экспорт :" + ProgDir(work / "data") + "empty.txt", common::kDatBlack, false));

  auto records = List(container);
  ASSERT_TRUE(Find(records, "\\data\\gone.txt"));
  EXPECT_EQ(Find(records, "\\data\\gone.txt")->data_length, 0u);
  EXPECT_EQ(Find(records, "\\data\\empty.txt")->data_length, 0u);
  EXPECT_EQ(records.front().name, "\\data\\");
  EXPECT_EQ(records.front().kind, common::kDatDirectory);

  fs::path back = dir / "back";
  sink = {};
  std::string first = ProgFile(dir / "settings.dat");
  EXPECT_EQ(common::ImportFromArch(ProgDir(back), first, common::SettingsNameRules(), o), "\\data\\arch\\");
  EXPECT_FALSE(sink.AnyError());
  EXPECT_EQ(read_file(back / "data/db_pelmora.qdb"), read_file(work / "data/db_pelmora.qdb"));
  EXPECT_EQ(read_file(Disk(back, "data\\files\\Входящие\\20260101\\r1\\письмо.txt")), "text");
  EXPECT_TRUE(fs::is_directory(back / "data/nothing"));
  EXPECT_FALSE(fs::exists(back / "data/empty.txt"));
  EXPECT_FALSE(fs::exists(back / "data/gone.txt"));
  EXPECT_EQ(read_file(back / "PelmoraArchive/archs.ini"), "[1]\r\n");
}

// The archive manager packs message folders through its staging folder,
// lists the packed files, skips only today's folder, and its reader moves
// message files below data\files\archtemp\ and returns the database.
TEST_F(DatContainer, ArchiveManagerRoundTrip) {
  fs::path client = dir / "client";
  const std::string today = Today();
  write_file(Disk(client, "data\\files\\Входящие\\20260101\\ref1\\a.txt"), "attachment");
  write_file(client / "data/logs/20260101/x.txt", "old log");
  write_file(client / "data/logs" / today / "Pelmora 5/Pelmora 5.txt", "open log");
  write_file(client / "data/logs/20260101" / today, "a file named like today");
  write_file(client / "data/db.qdb", "database bytes");
  fs::create_directories(client / "data/logs/20260101/empty");
  write_file(client / "data/logs/20260101/zero.txt", "");
  write_file(client / "data/logs/20260101/gone.txt", "gone before it is packed");

  DatOptions o = Options(DatProfile::kArchiveManager);
  std::vector<std::string> packed;
  std::string container = ProgFile(dir / "pelmora_arch_20260101_01_01.dat");
  std::string message = "data\\files\\Входящие\\20260101\\ref1\\";
  ASSERT_EQ(common::ExportToArch(ProgDir(client) + message, message, container, 1, o), 1);
  EXPECT_TRUE(sink.Logged("Заявлено [1] объектов, найдено и заархивировано [1] объектов"));
  o.packed_files = &packed;
  // Gone once its folder is listed: the second entry of the logs walk is
  // the first one inside data\logs\20260101\.
  int entries = 0;
  sink.on_pump = [&] {
    if (++entries == 2) fs::remove(client / "data/logs/20260101/gone.txt");
  };
  ASSERT_EQ(common::ExportToArch(ProgDir(client / "data/logs"), "\\data\\logs\\", container, -1, o), 1);
  const std::string day = ProgDir(client / "data/logs/20260101");
  EXPECT_EQ(packed, (std::vector<std::string>{day + today, day + "x.txt", day + "zero.txt"}));
  EXPECT_TRUE(sink.Logged("Файл не существует [\\data\\logs\\20260101\\gone.txt]"));
  EXPECT_TRUE(sink.Logged("ExportToArch (1): Файл архива не обнаружен, попытка создания : [" + container + "]"));
  EXPECT_TRUE(sink.Shown("Копирование файла : " + ProgDir(client) + message + "a.txt", common::kDatBlack, false));
  EXPECT_TRUE(fs::is_empty(dir / "staging"));  // each staged copy is removed
  ASSERT_EQ(common::AppendDatabaseRecord(container, "\\data\\arch\\", ProgFile(client / "data/db.qdb")).status,
            common::DatAppendResult::kOk);
  auto records = List(container);
  EXPECT_FALSE(Find(records, "\\data\\logs\\" + today + "\\"));
  EXPECT_TRUE(Find(records, "\\data\\logs\\20260101\\" + today));
  for (const char* empty : {"\\data\\logs\\20260101\\gone.txt", "\\data\\logs\\20260101\\zero.txt"}) {
    ASSERT_TRUE(Find(records, empty)) << empty;
    EXPECT_EQ(Find(records, empty)->data_length, 0u);
  }

  // Connecting: the client folder is the destination.
  fs::path dest = dir / "dest";
  sink = {};
  std::string first = container;
  EXPECT_EQ(common::ImportFromArch(ProgDir(dest), first, common::ArchiveNameRules(), o), "\\data\\arch\\db.qdb");
  EXPECT_FALSE(sink.AnyError());
  EXPECT_EQ(read_file(Disk(dest, "data\\files\\archtemp\\Входящие\\20260101\\ref1\\a.txt")), "attachment");
  EXPECT_EQ(read_file(dest / "data/logs/20260101/x.txt"), "old log");
  EXPECT_TRUE(fs::is_directory(dest / "data/logs/20260101/empty"));
  EXPECT_FALSE(fs::exists(dest / "data/logs/20260101/zero.txt"));
  EXPECT_FALSE(fs::exists(dest / "data/logs/20260101/gone.txt"));
  EXPECT_EQ(read_file(dest / "data/arch/db.qdb"), "database bytes");
  EXPECT_FALSE(fs::exists(dest / "data/logs" / today));
  EXPECT_TRUE(sink.Shown("Распаковка 1: data\\files\\archtemp\\Входящие\\20260101\\ref1\\a.txt", common::kDatBlack,
                         false));

  // The database's name is taken now: numbered from 0001.
  for (const char* expected : {"\\data\\arch\\pelmora_arch_0001.qdb", "\\data\\arch\\pelmora_arch_0002.qdb"}) {
    first = container;
    EXPECT_EQ(common::ImportFromArch(ProgDir(dest), first, common::ArchiveNameRules(), o), expected);
  }
  EXPECT_EQ(read_file(dest / "data/arch/pelmora_arch_0002.qdb"), "database bytes");

  // Without a database record the archive manager's read fails as a whole.
  write_file(dir / "nodb.dat", Bytes().Rec(0, "\\data\\logs\\").File("\\data\\logs\\y.txt", "y").data);
  sink = {};
  std::string nodb = ProgFile(dir / "nodb.dat");
  EXPECT_EQ(common::ImportFromArch(ProgDir(dest), nodb, common::ArchiveNameRules(), o), "");
  EXPECT_TRUE(sink.Shown("Не достигнут конец архива. Файл архивной БД не определен.", common::kDatRed, true));
  EXPECT_TRUE(sink.Logged("Успешно извлечено 1 объектов.", 'E'));
  EXPECT_EQ(sink.told, 1);
}

// The client skips only its open day log; the client's reader always stores
// a database under the first free number.
TEST_F(DatContainer, ClientSkipsItsOpenDayLogAndNumbersDatabases) {
  fs::path work = dir / "work";
  const std::string today = Today();
  write_file(work / "data/logs" / today / "Pelmora 5/Pelmora 5.txt", "open");
  write_file(work / "data/logs" / today / "Pelmora 5/other.txt", "other");
  DatOptions o = Options(DatProfile::kClient);
  std::string container = ProgFile(dir / "c.dat");
  ASSERT_EQ(common::ExportToArch(ProgDir(work / "data"), "\\data\\", container, -1, o), 1);
  auto records = List(container);
  EXPECT_FALSE(Find(records, "\\data\\logs\\" + today + "\\Pelmora 5\\Pelmora 5.txt"));
  EXPECT_TRUE(Find(records, "\\data\\logs\\" + today + "\\Pelmora 5\\other.txt"));

  write_file(dir / "db.dat", Bytes().Rec(0, "\\data\\arch\\").File("\\data\\arch\\mine.qdb", "db", 2).data);
  static constexpr common::DatNameRule kWithDatabase[] = {
      {1u << 0, "data\\arch\\", common::DatNameRule::kExact},
      {1u << 2, "data\\arch\\", common::DatNameRule::kDatabase},
  };
  fs::path back = dir / "back";
  for (const char* expected : {"\\data\\arch\\pelmora_arch_0001.qdb", "\\data\\arch\\pelmora_arch_0002.qdb"}) {
    std::string db = ProgFile(dir / "db.dat");
    EXPECT_EQ(common::ImportFromArch(ProgDir(back), db, kWithDatabase, o), expected);
  }
  EXPECT_FALSE(fs::exists(back / "data/arch/mine.qdb"));
  // The settings import admits no database record at all.
  std::string db = ProgFile(dir / "db.dat");
  EXPECT_EQ(common::ImportFromArch(ProgDir(back), db, common::SettingsNameRules(), o), "");
}

// The volume rule scaled down from 500 MiB: 400 + 200 starts a new volume;
// 600 starts one and fills it alone; the next file starts another.
TEST_F(DatContainer, VolumesAtAnInjectedLimit) {
  struct Case {
    DatProfile profile;
    const char* first;
    const char* taken;  // an existing file the naming passes over
    std::vector<const char*> volumes;
  } cases[] = {
      {DatProfile::kClient, "settings.dat", "settings.02", {"settings.dat", "settings.01", "settings.03", "settings.04"}},
      {DatProfile::kArchiveManager,
       "pelmora_arch_20260101_01_01.dat",
       "pelmora_arch_20260101_01_04.dat",
       {"pelmora_arch_20260101_01_01.dat", "pelmora_arch_20260101_01_02.dat", "pelmora_arch_20260101_01_03.dat",
        "pelmora_arch_20260101_01_05.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    TempDir here;
    fs::path src = here / "src";
    write_file(src / "a", std::string(400000, 'a'));
    write_file(src / "b", std::string(200000, 'b'));
    write_file(src / "c", std::string(600000, 'c'));
    write_file(src / "d", "d");
    write_file(here / c.taken, "");
    DatOptions o = Options(c.profile);
    o.volume_limit = 524288;
    std::string container = ProgFile(here / c.first);
    ASSERT_EQ(common::ExportToArch(ProgDir(src), "\\data\\logs\\", container, -1, o), 1);
    EXPECT_EQ(container, ProgFile(here / c.volumes.back()));
    write_file(here / "x.qdb", "db");
    if (c.profile == DatProfile::kArchiveManager) {
      ASSERT_EQ(common::AppendDatabaseRecord(container, "\\data\\arch\\", ProgFile(here / "x.qdb")).status,
                common::DatAppendResult::kOk);
    }
    auto records = List(ProgFile(here / c.first));
    for (const auto& [file, volume] : std::initializer_list<std::pair<const char*, int>>{
             {"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}})
      EXPECT_EQ(Find(records, std::string("\\data\\logs\\") + file)->volume, ProgFile(here / c.volumes[volume]));

    // Moved together into another folder, the volumes still read, and the
    // reader's buffer ends on the last one.
    fs::path moved = here / "moved";
    fs::create_directories(moved);
    for (const char* v : c.volumes) fs::rename(here / v, moved / v);
    std::string first = ProgFile(moved / c.first);
    std::string result = common::ImportFromArch(
        ProgDir(here / "out"), first,
        c.profile == DatProfile::kClient ? common::SettingsNameRules() : common::ArchiveNameRules(), o);
    if (c.profile == DatProfile::kClient) {
      // The client's rules admit only its own export: data\logs\ is below data\.
      EXPECT_EQ(result, "\\data\\arch\\");
    } else {
      EXPECT_EQ(result, "\\data\\arch\\x.qdb");
    }
    EXPECT_EQ(first, ProgFile(moved / c.volumes.back()));
    EXPECT_EQ(read_file(here / "out/data/logs/c"), std::string(600000, 'c'));
  }
}

// Once at the real limit, on sparse files: a file that brings the volume to
// exactly 500 MiB stays, one byte more starts the next volume.
TEST_F(DatContainer, VolumeAtTheRealLimit) {
  fs::path src = dir / "src";
  write_file(src / "a", "");
  DatOptions o = Options(DatProfile::kClient);
  // The directory record "\data\" (14 bytes) and the empty "\data\a" (19):
  // b takes the volume to exactly the limit, so it stays; c does not.
  Sparse(src / "b", common::kDatVolumeLimit - 14 - 19);
  write_file(src / "c", "c");
  std::string container = ProgFile(dir / "big.dat");
  ASSERT_EQ(common::ExportToArch(ProgDir(src), "\\data\\", container, -1, o), 1);
  EXPECT_EQ(container, ProgFile(dir / "big.01"));
  EXPECT_EQ(fs::file_size(dir / "big.dat"), common::kDatVolumeLimit + 19 + 8 + ProgFile(dir / "big.01").size());
  auto records = List(ProgFile(dir / "big.dat"));
  EXPECT_EQ(Find(records, "\\data\\b")->volume, ProgFile(dir / "big.dat"));
  EXPECT_EQ(Find(records, "\\data\\c")->volume, ProgFile(dir / "big.01"));
}

// A container inside the folder it packs grows while it is copied: its
// record holds exactly the length taken before, and the walk ends.
TEST_F(DatContainer, ContainerInsideThePackedFolderIsCutAtItsLength) {
  fs::path data = dir / "work/data";
  write_file(data / "a.txt", std::string(3000, 'a'));
  DatOptions o = Options(DatProfile::kClient);
  std::string container = ProgFile(data / "self.dat");
  ASSERT_EQ(common::ExportToArch(ProgDir(data), "\\data\\", container, -1, o), 1);
  auto records = List(container);
  ASSERT_EQ(records.size(), 3u);
  const uint64_t before = 14 + (8 + 11 + 4 + 3000);  // "\data\" and "\data\a.txt" with its data
  EXPECT_EQ(records[2].name, "\\data\\self.dat");
  EXPECT_EQ(records[2].data_length, before + 8 + 14);  // its own head was written before it was measured
  std::string first = container;
  EXPECT_EQ(common::ImportFromArch(ProgDir(dir / "back"), first, common::SettingsNameRules(), o), "\\data\\arch\\");
  EXPECT_EQ(fs::file_size(dir / "back/data/self.dat"), records[2].data_length);
}

// A file of 4 GiB or more cannot be described by the format: refused before
// its record head, with its size in the log.
TEST_F(DatContainer, FileOfFourGibIsRefused) {
  fs::path src = dir / "src";
  Sparse(src / "huge", 0x100000000ull);
  DatOptions o = Options(DatProfile::kClient);
  std::string container = ProgFile(dir / "h.dat");
  EXPECT_EQ(common::ExportToArch(ProgDir(src), "\\data\\", container, -1, o), 0);
  EXPECT_TRUE(sink.Logged("ExportToArch: Файл слишком велик для архива [" + ProgDir(src) + "huge] [4294967296 б]",
                          'E'));
  auto records = List(container);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "\\data\\");
}

TEST_F(DatContainer, WriterResults) {
  fs::path src = dir / "src";
  write_file(src / "sub/f", "f");
  // A volume that cannot be opened: -1 for the archive manager, 0 for the client.
  std::string missing = ProgFile(dir / "no/such/folder/x_01.dat");
  DatOptions manager = Options(DatProfile::kArchiveManager);
  EXPECT_EQ(common::ExportToArch(ProgDir(src), "\\data\\logs\\", missing, -1, manager), -1);
  EXPECT_TRUE(sink.Logged("ExportToArch (3): Невозможно открыть файл архива [2][" + missing + "]", 'E'));
  DatOptions client = Options(DatProfile::kClient);
  EXPECT_EQ(common::ExportToArch(ProgDir(src), "\\data\\", missing, -1, client), 0);
  EXPECT_TRUE(sink.Logged("ExportToArch: Невозможно прочитать файл [" + missing + "]", 'E'));

  // A staging copy that fails inside a sub-folder ends only that walk.
  write_file(dir / "staging", "a file, not a folder");
  sink = {};
  std::string container = ProgFile(dir / "r_01.dat");
  EXPECT_EQ(common::ExportToArch(ProgDir(src), "\\data\\logs\\", container, -1, manager), 1);
  EXPECT_TRUE(sink.Shown("Ошибка копирования.", common::kDatRed, true));
  EXPECT_EQ(sink.told, 1);
  fs::remove(dir / "staging");
  // ... while the same failure in the walked folder itself is its result.
  sink = {};
  write_file(dir / "staging", "");
  EXPECT_EQ(common::ExportToArch(ProgDir(src / "sub"), "\\data\\logs\\sub\\", container, -1, manager), 0);
  fs::remove(dir / "staging");

  // Access denied on the volume for a file: one retry after a second.
  sink = {};
  fs::path volume = dir / "retry_01.dat";
  std::string retry = ProgFile(volume);
  unsigned waited = 0;
  sink.on_pump = [&] {  // the volume turns into a folder (access denied)
    fs::rename(volume, dir / "aside");
    fs::create_directory(volume);
  };
  manager.sleep_ms = [&](unsigned ms) {
    waited = ms;
    fs::remove(volume);
    fs::rename(dir / "aside", volume);
  };
  EXPECT_EQ(common::ExportToArch(ProgDir(src / "sub"), "\\data\\logs\\", retry, -1, manager), 1);
  EXPECT_EQ(waited, 1000u);
  EXPECT_TRUE(sink.Logged("ExportToArch (4): Доступ к файлу архива ограничен [5][" + retry + "]", 'E'));
  EXPECT_TRUE(sink.Shown("Доступ восстановлен", common::kDatBlack, false));
  EXPECT_EQ(List(retry).back().data_length, 1u);
}

// Damage, each: an empty result, the integrity message, nothing written
// outside the destination and no partial file inside it.
TEST_F(DatContainer, DamageEndsReading) {
  const std::string good_dir = "\\data\\logs\\";
  struct Case {
    const char* what;
    std::string bytes;
  };
  Bytes ok = Bytes().Rec(0, good_dir).File("\\data\\logs\\ok.txt", "ok");
  auto with = [&](Bytes tail) { return ok.data + tail.data; };
  std::vector<Case> cases = {
      {"kind 7", with(Bytes().File("\\data\\logs\\x", "x", 7))},
      {"name length 512", with(Bytes().File("\\data\\logs\\" + std::string(501, 'n'), "x"))},
      {"dot-dot", with(Bytes().File("\\data\\logs\\..\\..\\x", "x"))},
      {"drive", with(Bytes().File("C:\\x", "x"))},
      {"network path", with(Bytes().File("\\\\host\\x", "x"))},
      {"NUL", with(Bytes().File(std::string("\\data\\logs\\a\0b"sv), "x"))},
      {"not admitted", with(Bytes().File("\\Pelmora5", "x"))},
      {"database elsewhere", with(Bytes().File("\\data\\logs\\x.qdb", "x", 2))},
      {"truncated data", with(Bytes().File("\\data\\logs\\cut", "complete")).substr(0, ok.data.size() + 30)},
      {"truncated head", with(Bytes().U32(1).U32(20))},
      {"self continuation", with(Bytes().Rec(3, "C:\\elsewhere\\c.dat"))},
  };
  for (DatProfile profile : {DatProfile::kClient, DatProfile::kArchiveManager}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      TempDir here;
      write_file(here / "c.dat", c.bytes);
      sink = {};
      DatOptions o = Options(profile);
      std::string container = ProgFile(here / "c.dat");
      EXPECT_EQ(common::ImportFromArch(ProgDir(here / "dest"), container, common::ArchiveNameRules(), o), "");
      EXPECT_TRUE(sink.Logged(kDamage, 'E'));
      EXPECT_TRUE(sink.Logged("Успешно извлечено 1 объектов.", 'E'));
      if (profile == DatProfile::kArchiveManager) {
        EXPECT_TRUE(sink.Shown(kDamage, common::kDatRed, true));
        EXPECT_EQ(sink.told, 1);
      }
      EXPECT_EQ(Tree(here.path()),
                (std::vector<std::string>{"c.dat", "dest", "dest/data", "dest/data/logs", "dest/data/logs/ok.txt"}));
    }
  }
}

// What the settings import admits: nothing the programs later run.
TEST_F(DatContainer, SettingsImportAdmitsOnlyItsOwnNames) {
  for (const char* name : {"\\Pelmora5", "\\lib\\libquenby.so", "\\..\\x", "\\PelmoraArchive\\PelmoraArchiver",
                           "\\PelmoraArchive\\archs.ini\\x", "\\datax"}) {
    SCOPED_TRACE(name);
    TempDir here;
    write_file(here / "s.dat", Bytes().Rec(0, "\\data\\").File(name, "#!/bin/sh\n").data);
    DatOptions o = Options(DatProfile::kClient);
    std::string container = ProgFile(here / "s.dat");
    EXPECT_EQ(common::ImportFromArch(ProgDir(here / "work"), container, common::SettingsNameRules(), o), "");
    EXPECT_EQ(Tree(here.path()), (std::vector<std::string>{"s.dat", "work", "work/data"}));
  }
}

// Ends of reading that are not damage: a missing volume (a box, or red
// lines off the window thread), the legacy export's empty first name, and a
// link in the destination, which is never followed.
TEST_F(DatContainer, MissingVolumeEmptyLegacyStartAndSymlinks) {
  DatOptions o = Options(DatProfile::kClient);
  write_file(dir / "m.dat", Bytes().Rec(0, "\\data\\").Rec(3, "D:\\gone\\m.01").data);
  std::string container = ProgFile(dir / "m.dat");
  EXPECT_EQ(common::ImportFromArch(ProgDir(dir / "dest"), container, common::SettingsNameRules(), o), "");
  EXPECT_EQ(container, ProgFile(dir / "m.01"));
  EXPECT_EQ(sink.boxes, std::vector<std::string>{"Файл [" + ProgFile(dir / "m.01") + "] не найден !"});
  // Off the window thread the same text is logged and shown.
  sink = {};
  o.on_window_thread = false;
  container = ProgFile(dir / "m.dat");
  EXPECT_EQ(common::ImportFromArch(ProgDir(dir / "dest"), container, common::SettingsNameRules(), o), "");
  EXPECT_TRUE(sink.boxes.empty());
  EXPECT_TRUE(sink.Shown("Файл [" + ProgFile(dir / "m.01") + "] не найден !", common::kDatRed, true));

  // A first directory record with an empty name: empty, without a word.
  sink = {};
  write_file(dir / "legacy.dat", Bytes().Rec(0, "").data + std::string(1020, '\0'));
  container = ProgFile(dir / "legacy.dat");
  EXPECT_EQ(common::ImportFromArch(ProgDir(dir / "dest"), container, common::SettingsNameRules(), o), "");
  EXPECT_FALSE(sink.AnyError());
  EXPECT_TRUE(sink.boxes.empty() && sink.shown.empty());

  // A link in the destination is not followed.
  fs::create_directories(dir / "outside");
  fs::create_directories(dir / "dest2");
  fs::create_directory_symlink(dir / "outside", dir / "dest2/data");
  write_file(dir / "l.dat", Bytes().Rec(0, "\\data\\").File("\\data\\x", "x").Rec(0, "\\data\\sub\\").data);
  container = ProgFile(dir / "l.dat");
  sink = {};
  common::ImportFromArch(ProgDir(dir / "dest2"), container, common::SettingsNameRules(), o);
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  EXPECT_TRUE(sink.Logged("DEARCH Error open file ()", 'E'));
}

// The free space must exceed three times the volume.
TEST_F(DatContainer, FreeSpaceRule) {
  const std::string bytes = Bytes().Rec(0, "\\data\\logs\\").File("\\data\\logs\\f", "0123456789").data;
  write_file(dir / "s.dat", bytes);
  for (DatProfile profile : {DatProfile::kClient, DatProfile::kArchiveManager}) {
    for (uint64_t free : {uint64_t(3 * bytes.size()), uint64_t(3 * bytes.size() + 1)}) {
      SCOPED_TRACE(free);
      sink = {};
      DatOptions o = Options(profile);
      o.free_space = [free](const fs::path&) { return free; };
      std::string container = ProgFile(dir / "s.dat");
      std::string result = common::ImportFromArch(ProgDir(dir / "dest"), container, common::ArchiveNameRules(), o);
      bool enough = free > 3 * bytes.size();
      EXPECT_EQ(fs::exists(dir / "dest/data/logs/f"), enough);
      fs::remove_all(dir / "dest");
      if (enough) continue;
      EXPECT_EQ(result, "");
      if (profile == DatProfile::kClient) {
        EXPECT_EQ(sink.boxes, std::vector<std::string>{"Недостаточно места на диске."});
      } else {
        EXPECT_TRUE(sink.boxes.empty());
        EXPECT_TRUE(sink.Shown("Недостаточно места на диске.", common::kDatRed, true));
        EXPECT_EQ(sink.told, 1);
      }
    }
  }
}

TEST(DatVolumeNames, NextFreeNameOfEachProfile) {
  TempDir dir;
  const std::string folder = ProgDir(dir.path());
  write_file(dir / "export.01", "");
  write_file(dir / "a_b_03.dat", "");
  struct Case {
    DatProfile profile;
    std::string current, next;
  } cases[] = {
      {DatProfile::kClient, "export.dat", "export.02"},
      {DatProfile::kClient, "noext", "noext.01"},
      {DatProfile::kArchiveManager, "a_b_01.dat", "a_b_02.dat"},
      {DatProfile::kArchiveManager, "a_b_02.dat", "a_b_04.dat"},
      {DatProfile::kArchiveManager, "a_b_09.dat", "a_b_10.dat"},
      {DatProfile::kArchiveManager, "plain.dat", "plain_01.dat"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(common::NextVolumeName(folder + c.current, c.profile), folder + c.next) << c.current;
}

}  // namespace
