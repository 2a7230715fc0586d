/*
 * Runs the export and import against a temporary work folder, a headless window and the test
 * registry. The fixture joins these to a real engine and replaces the pause with an empty
 * function, so waiting loops finish at once. Small builders put together container and older-form
 * records byte by byte, which lets the tests feed in cut lengths and forbidden names that a real
 * export would not produce. A second workstation is imitated by pointing the settings object's
 * workDir at another folder. Results are checked on disk, in the registry, in the collected log
 * and in the window's boxes and pane.
 */
#include "exchange/settings_transfer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/dat_container.h"
#include "common/settings_keys.h"
#include "exchange/exchange_engine.h"
#include "exchange/headless_ui.h"
#include "exchange/main_state.h"
#include "foundation/base64.h"
#include "foundation/db_lock.h"
#include "foundation/settings.h"
#include "foundation/testing/db_testing.h"
#include "platform/data_protection.h"
#include "platform/ini_file.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Hive;
using platform::Registry;
using testing_support::read_file;

// Writes a file, making its folders.
void write_file(const fs::path& p, const std::string& bytes) {
  // The folders are made first so that a test can name a deep path in a fresh work folder.
  fs::create_directories(p.parent_path());
  testing_support::write_file(p, bytes);
}

// Ends in a backslash, so a section name is simply kRoot plus the subkey.
const std::string kRoot = common::kSettingsKey;

// Low byte first, the order ReadU32 expects: 7 becomes 07 00 00 00.
std::string U32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// A record of the older export form.
std::string LegacyRecord(uint32_t kind, const std::string& name, const std::string* data = nullptr) {
  // The name is padded with zero bytes to the full field. A folder record is thus 4 + 1024 = 1028
  // bytes, and a file holding "letter" takes 4 + 1024 + 4 + 6 = 1038. Without data no length is
  // written; a pointer to an empty string still writes a length of 0.
  std::string name_field = name;
  name_field.resize(1024, '\0');
  std::string out = U32(kind) + name_field;
  if (data) out += U32(static_cast<uint32_t>(data->size())) + *data;
  return out;
}

// A container record of the packed form.
std::string DatRecord(uint32_t kind, const std::string& name, const std::string* data = nullptr) {
  // Here the name carries its own length instead of a fixed field, which is the visible difference
  // from the older form.
  std::string out = U32(kind) + U32(static_cast<uint32_t>(name.size())) + name;
  if (data) out += U32(static_cast<uint32_t>(data->size())) + *data;
  return out;
}

std::vector<std::string> Keys(const platform::IniDocument& doc, const std::string& section) {
  return doc.keys(section);
}

// Members are built in the order they are declared: the engine needs the state and the window, and
// the transfer needs the engine. Moving transfer_ or engine_ up would hand out objects not yet
// constructed.
class SettingsTransferTest : public ::testing::Test {
 protected:
  SettingsTransferTest() : engine_(state_, ui_), transfer_(engine_) {
    // No real pause: the export's waiting loop counts its own steps, so it still reaches its
    // limit, only without the delay.
    transfer_.sleepMs = [](unsigned) {};
    // Counts the calls, so a test can tell that the export applied the settings dialog exactly
    // once.
    transfer_.applySettings = [this] { ++applies_; };
  }
  TPReg& reg() { return world_.reg(); }
  // Reads workDir anew on each call and so follows a test that moves the settings object to
  // another folder. A test that needs the first folder afterwards has to keep its path.
  fs::path Work() { return platform::store_disk_path(world_.reg().workDir); }
  // Joins the lines with line breaks, so a search finds text within one log line but not across
  // two.
  std::string LogText() const {
    std::string all;
    for (const std::string& l : world_.lines()) all += l + "\n";
    return all;
  }
  bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }
  std::string Program(const fs::path& p) const { return platform::program_name(p); }

  db_testing::DbWorld world_;
  MainState state_;
  THeadlessUi ui_{state_};
  TExchangeEngine engine_;
  TSettingsTransfer transfer_;
  testing_support::TempDir outside_;
  int applies_ = 0;
};

// The INI file: the three sections, their keys in order, "when set" keys
// left out while empty, numbers and flags as text, the traffic values in
// their stored Base64 form with the month lists rebuilt, the proxy password
// only sealed.
TEST_F(SettingsTransferTest, SaveRegToIniWritesTheSectionsInTheirOrder) {
  TPReg& r = reg();
  r.AutoSend = true;
  r.AutoReceive = false;
  r.LastClientUZ = "Основная";
  r.LastClientDN = "C=KZ;O=ORG;CN=BOB;";
  r.ProxyServer = "proxy.kz";
  r.ProxyUser = "bob";
  r.ProxyPWD = "proxy-secret";
  // Emptied so that the key list below can show they are left out; the same goes for FindTextA and
  // LSPath.
  r.LastAddrC = r.LastAddrO = r.LastAddrCN = r.LastClientCont = r.NotInProxy = "";
  r.FindTextA.clear();
  r.LSPath.clear();
  // With the filter off, the text and the 1 in filterRef stay in the object, yet the file must
  // lack the text and show filterRef as 0.
  r.filterOn = 0;
  r.filterText = "kept only while the panel keeps its state";
  r.filterRef = 1;
  r.SSPort = 389;
  r.TrafLimit.fill(100);
  // One fractional limit among whole ones shows how both are written and that the first month
  // stays first.
  r.TrafLimit[0] = 12.5;
  // A wrong text put in on purpose: finding the right list later proves that the export rebuilt it
  // from the limits.
  r.TrafSiseMass = "stale";
  ASSERT_TRUE(r.SetTrafficPassword("TRAFFIC"));
  // Stores the object in the settings key first, because the sealed proxy password and the older
  // traffic password are looked up there.
  ASSERT_EQ(r.SaveSettings(), 0);

  SaveRegToIni();
  EXPECT_TRUE(Logged("SaveRegToIni() auto state 1:0"));
  const platform::IniDocument doc = platform::IniDocument::parse(read_file(Work() / "data/pelmora5.ini"));
  EXPECT_EQ(doc.sections(), (std::vector<std::string>{kRoot, kRoot + "MainForm", kRoot + "Trafic"}));
  // The whole list is compared, so a key that is missing, extra or out of order fails the test.
  EXPECT_EQ(Keys(doc, kRoot),
            (std::vector<std::string>{
                "SynchIsRunning", "AutoSend", "AutoReceive", "UsingProxyLogin", "LastClientUZ", "LastClientDN",
                "ProxyServer", "ProxyUser", "ProxyPWD", "UsingProxy", "TimeAutoSend", "TimeAutoReceive", "LastSPort",
                "LastSWait", "LastLWait", "ProxyPort", "SSAdress", "SSPort", "SSTime", "FindFull", "FindCase",
                "ShowC", "DBG", "CheckSGN", "SR", "filterOn", "filterRef", "filterSubj", "filterFrom", "filterTo",
                "filterDate", "filterDate1", "filterDate2", "filterDate3", "filterSize", "filterSize1",
                "filterSize2", "filterSize3", "filterDateVal"}));
  EXPECT_EQ(doc.get(kRoot, "AutoSend"), "1");
  EXPECT_EQ(doc.get(kRoot, "LastClientUZ"), "Основная");
  EXPECT_EQ(doc.get(kRoot, "SSPort"), "389");
  EXPECT_EQ(doc.get(kRoot, "filterRef"), "0");  // as stored while filterOn is 0
  // An absent key becomes an empty text here and fails the checks below, where reading an empty
  // optional would be undefined.
  const std::string sealed = doc.get(kRoot, "ProxyPWD").value_or("");
  EXPECT_TRUE(platform::is_protected_text(sealed));
  // The sealed text is compared by opening it, which holds whether the stored text was reused or
  // sealed anew.
  EXPECT_EQ(platform::unprotect_text(sealed), "proxy-secret");
  // Searches the raw file, so the readable password would be found under any key.
  EXPECT_EQ(read_file(Work() / "data/pelmora5.ini").find("proxy-secret"), std::string::npos);

  EXPECT_EQ(Keys(doc, kRoot + "MainForm"),
            (std::vector<std::string>{"MainFormWidth", "MainFormHeight", "MainFormLeft", "MainFormTop",
                                      "MainFormState", "pnTreeWidth", "pnInfoHeight"}));
  const std::vector<std::string> traffic = Keys(doc, kRoot + "Trafic");
  ASSERT_EQ(traffic.size(), 12u);
  EXPECT_EQ(traffic[0], "Enumeration");
  EXPECT_EQ(traffic[2], "ValueHash");
  EXPECT_EQ(traffic[3], "OutgoingSize");
  // Only the beginning of these names is checked; the full name is taken from the list when its
  // value is read below.
  EXPECT_TRUE(traffic[5].starts_with("Out") && traffic[9].starts_with("TrafSiseMass"));
  EXPECT_EQ(traffic[11], "TrafSMass");
  EXPECT_EQ(Base64Decode(doc.get(kRoot + "Trafic", "Enumeration").value_or("")), "1");
  EXPECT_EQ(doc.get(kRoot + "Trafic", "ValueHash"), r.Val);
  // Twelve months, each followed by a space, the last one too: 12.5 and then eleven times 100.
  EXPECT_EQ(Base64Decode(doc.get(kRoot + "Trafic", traffic[9]).value_or("")),
            "12.5 100 100 100 100 100 100 100 100 100 100 100 ");
  // The object's own list has changed as well, so writing the INI file is not a read-only act on
  // the settings.
  EXPECT_EQ(r.TrafSiseMass, "12.5 100 100 100 100 100 100 100 100 100 100 100 ");
  EXPECT_EQ(Base64Decode(doc.get(kRoot + "Trafic", "TrafSMass").value_or("")), "0 0 0 0 0 0 0 0 0 0 0 0 ");

  // Written again: the old file goes first, so an emptied value is gone.
  r.LastClientUZ.clear();
  SaveRegToIni();
  EXPECT_FALSE(platform::IniFile(Work() / "data/pelmora5.ini").value_exists(kRoot, "LastClientUZ"));
}

TEST_F(SettingsTransferTest, OnlyTheSettingsKeyAndKeysBelowItAreWritten) {
  // The allowed cases cover the key with and without its closing backslash, another letter case
  // and a deeper path. The refused ones cover siblings, parents, dot parts, an empty part and a
  // slash inside a part.
  struct Case {
    std::string section;
    bool allowed;
  } cases[] = {
      {kRoot, true},
      {kRoot.substr(0, kRoot.size() - 1), true},
      {kRoot + "MainForm", true},
      {"software\\hollind\\pelmora\\5.0\\trafic\\", true},
      {kRoot + "Request\\C=KZ;O=ORG;CN=BOB;\\7", true},
      {"Software\\Hollind\\Pelmora\\5.0x", false},
      {"Software\\Hollind\\Pelmora", false},
      {"Software\\Other\\5.0\\", false},
      {kRoot + "..", false},
      {kRoot + "..\\..\\Other", false},
      {kRoot + ".\\x", false},
      {kRoot + "a\\\\b", false},
      {kRoot + "a/b", false},
  };
  std::string ini;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    EXPECT_EQ(SettingsSectionAllowed(c.section), c.allowed);
    // Each section carries its own name as the value, so what is found in the registry tells which
    // section it came from.
    ini += "[" + c.section + "]\r\nProbe=" + c.section + "\r\n";
  }
  world_.clear();
  const int written = WriteIniToRegistry(ini);
  // Five of the thirteen cases are allowed, with one value each. The key with and without its
  // closing backslash counts as two sections.
  EXPECT_EQ(written, 5);
  EXPECT_EQ(Registry::get_string(Hive::CurrentUser, kRoot + "MainForm", "Probe"), kRoot + "MainForm");
  EXPECT_TRUE(Registry::get_string(Hive::CurrentUser, kRoot + "Request\\C=KZ;O=ORG;CN=BOB;\\7", "Probe"));
  EXPECT_FALSE(Registry::key_exists(Hive::CurrentUser, "Software\\Other\\5.0\\"));
  EXPECT_FALSE(Registry::key_exists(Hive::CurrentUser, "Software\\Hollind\\Pelmora\\5.0x"));
  EXPECT_FALSE(Registry::key_exists(Hive::CurrentUser, "Software\\Hollind\\Pelmora\\Other"));
  // All thirteen are counted here, as this line is logged before the sections are filtered.
  EXPECT_TRUE(Logged("Секций для импорта 13"));
  // The 2 is the number of kErrorFileNotFound, logged because the section's key did not exist yet.
  EXPECT_TRUE(Logged("Раздел реестра не может быть открыт, попытка создать [" + kRoot + "Request\\C=KZ;O=ORG;CN=BOB;\\7 2]"));
  EXPECT_TRUE(Logged("Записей в секции 1"));
  EXPECT_TRUE(Logged("Пишем в реестр [" + kRoot + "MainForm]:[Probe]:[" + kRoot + "MainForm]"));
}

TEST_F(SettingsTransferTest, PasswordsNeverReachTheLog) {
  const std::string sealed = platform::protect_text("proxy-secret").value_or("");
  // One section with the proxy password and one with both forms of the traffic password, so each
  // secret key name occurs once.
  const std::string ini = "[" + kRoot + "]\r\nProxyPWD=" + sealed + "\r\n[" + kRoot +
                          "Trafic]\r\nValue=" + Base64Encode("OLD") + "\r\nValueHash=pbkdf2-sha256$1$c2FsdA==$aGFzaA==\r\n";
  world_.clear();
  EXPECT_EQ(WriteIniToRegistry(ini), 3);
  // The registry must get the real text; only the log line is masked.
  EXPECT_EQ(Registry::get_string(Hive::CurrentUser, kRoot, "ProxyPWD"), sealed);
  EXPECT_TRUE(Logged("Пишем в реестр [" + kRoot + "]:[ProxyPWD]:[***]"));
  EXPECT_TRUE(Logged("Пишем в реестр [" + kRoot + "Trafic]:[ValueHash]:[***]"));
  // Searches the whole log, not just the line of that key, so a leak through another message would
  // show too.
  EXPECT_FALSE(Logged(sealed));
  EXPECT_FALSE(Logged("pbkdf2"));
  EXPECT_FALSE(Logged(Base64Encode("OLD")));
}

// Export with both automatic modes on, then the import of that file into a
// second work folder: data, the archive manager's folder (without its
// program) and the settings with the password hash arrive, the restart is
// asked for, and no secret was logged on either way.
TEST_F(SettingsTransferTest, ExportAndImportBetweenTwoWorkFolders) {
  TPReg& r = reg();
  // Both modes start switched on, so finding them off afterwards is the export's doing.
  r.AutoSend = r.AutoReceive = true;
  r.LastClientUZ = "Основная";
  r.UsingProxyLogin = true;
  r.ProxyPWD = "proxy-secret";
  // A recognisable number that the second work folder can have only from the imported file.
  r.TimeAutoSend = 7;
  ASSERT_TRUE(r.SetTrafficPassword("TRAFFIC"));
  ASSERT_EQ(r.SaveSettings(), 0);
  const fs::path a = Work();
  write_file(a / "data/db_pelmora.qdb", "database");
  write_file(platform::store_disk_path(r.workDir + "data\\files\\Входящие\\m1\\letter.txt"), "letter");
  // Lies in the temp folder that the export empties before it packs.
  write_file(a / "data/files/temp/leftover.tmp", "temp");
  write_file(a / "data/pelmora5reg.reg", "hive");
  write_file(a / "PelmoraArchive/archs.ini", "[1]\r\n");
  write_file(a / "PelmoraArchive/data/arch.qdb", "archive db");
  write_file(a / "PelmoraArchive/logs/day.txt", "log");
  // The program and the library stand beside the archive's data and must not travel with it.
  write_file(a / "PelmoraArchive/PelmoraArchiver", "#!/bin/sh\n");
  write_file(a / "PelmoraArchive/lib/x.so", "lib");
  state_.StopRequested = false;
  const std::string container = Program(outside_.path() / "settings.dat");

  transfer_.Export(container);
  EXPECT_FALSE(r.AutoSend);
  EXPECT_FALSE(r.AutoReceive);
  EXPECT_TRUE(ui_.autoSendStopped && ui_.autoReceiveStopped);
  EXPECT_EQ(applies_, 1);
  EXPECT_FALSE(state_.StopRequested);
  EXPECT_TRUE(Logged("N59 Остановка таймера 1") && Logged("N59 Остановка таймера 2"));
  EXPECT_TRUE(Logged("SaveRegToIni() auto state 0:0"));
  const platform::IniFile exported_ini(a / "data/pelmora5.ini");
  // Shows the order inside the export: the modes were already off when the INI file was written.
  // The registry check below shows the same for SaveSettings.
  EXPECT_EQ(exported_ini.read_string(kRoot, "AutoSend", "?"), "0");
  EXPECT_EQ(exported_ini.read_string(kRoot, "AutoReceive", "?"), "0");
  EXPECT_EQ(Registry::get_string(Hive::CurrentUser, kRoot, "AutoSend"), "0");
  // Neither the temp file nor the older hive file outlives the export in the source folder.
  EXPECT_FALSE(fs::exists(a / "data/files/temp/leftover.tmp"));
  EXPECT_FALSE(fs::exists(a / "data/pelmora5reg.reg"));
  const std::vector<std::string> pane = ui_.PaneTexts();
  ASSERT_GE(pane.size(), 4u);
  // Only the first three lines and the last are fixed, since the container writer may show lines
  // of its own in between.
  EXPECT_EQ(std::vector<std::string>(pane.begin(), pane.begin() + 3),
            (std::vector<std::string>{"Экспорт настроек.", "Дождитесь завершения.", "Очистка TEMP"}));
  EXPECT_EQ(pane.back(), "Экспорт завершен.");
  EXPECT_TRUE(ui_.controlsEnabled);
  EXPECT_EQ(ui_.currentPage, kPageMessageList);

  std::vector<std::string> names;
  std::string reason;
  ASSERT_TRUE(common::ListDatRecords(container, [&](const common::DatRecordInfo& i) { names.push_back(i.name); },
                                     &reason))
      << reason;
  // What the export packs must be admitted by the import's own name rules, or the two sides would
  // disagree. A closing backslash marks a folder, kind 0; other names are files, kind 1.
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(common::DatNameAdmitted(n.ends_with("\\") ? 0 : 1, n, common::SettingsNameRules()));
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "\\PelmoraArchive\\archs.ini"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "\\PelmoraArchive\\logs\\day.txt"), names.end());

  // The second workstation: no settings yet, another work folder.
  ASSERT_TRUE(Registry::delete_key(Hive::CurrentUser, kRoot));
  testing_support::TempDir b_dir;
  r.workDir = platform::program_folder(b_dir.path());
  // Loads the now missing settings; the two checks below confirm the object is blank, so values
  // found later came through the import.
  r.LoadSettings();
  ASSERT_TRUE(r.LastClientUZ.empty());
  ASSERT_FALSE(r.HasTrafficPassword());
  ui_.OwnPrompter().asked.clear();

  EXPECT_TRUE(transfer_.Import(container, true));
  // Taken from the second folder itself; the path in a still points at the first.
  const fs::path b = b_dir.path();
  EXPECT_EQ(read_file(b / "data/db_pelmora.qdb"), "database");
  EXPECT_EQ(read_file(platform::store_disk_path(r.workDir + "data\\files\\Входящие\\m1\\letter.txt")), "letter");
  EXPECT_EQ(read_file(b / "PelmoraArchive/data/arch.qdb"), "archive db");
  EXPECT_EQ(read_file(b / "PelmoraArchive/archs.ini"), "[1]\r\n");
  // These existed in the source folder, so their absence here means they were not packed or not
  // unpacked.
  EXPECT_FALSE(fs::exists(b / "PelmoraArchive/PelmoraArchiver"));
  EXPECT_FALSE(fs::exists(b / "PelmoraArchive/lib"));
  // The import removes the INI file once its values are in the registry.
  EXPECT_FALSE(fs::exists(b / "data/pelmora5.ini"));
  EXPECT_EQ(r.LastClientUZ, "Основная");
  EXPECT_EQ(r.TimeAutoSend, 7);
  // The mode was exported as off and arrives that way, although it was on before the export.
  EXPECT_FALSE(r.AutoSend);
  EXPECT_EQ(r.ProxyPWD, "proxy-secret");
  // The password works through its stored hash; the readable text was not part of the INI file.
  EXPECT_TRUE(r.CheckTrafficPassword("TRAFFIC"));
  EXPECT_TRUE(r.Enum);
  ASSERT_FALSE(ui_.boxes.empty());
  EXPECT_EQ(ui_.boxes.back().text, "Импорт завершен, требуется перезапуск приложения!");
  EXPECT_EQ(ui_.boxes.back().caption, "Pelmora5");
  // The code also passes kOk, which adds no bit of its own, so two flags remain to compare.
  EXPECT_EQ(ui_.boxes.back().flags, mb::kIconWarning | mb::kSystemModal);
  EXPECT_EQ(ui_.PaneTexts().back(), "Импорт завершен.");
  EXPECT_TRUE(ui_.controlsEnabled);

  // The log holds both runs by now. r.Val is the password hash, which counts as a secret like the
  // passwords themselves.
  for (const std::string& secret : {std::string("proxy-secret"), std::string("TRAFFIC"), r.Val})
    EXPECT_FALSE(Logged(secret)) << secret;
}

// A large export goes on in numbered volumes, the archive manager's folder
// in the same series; importing the first volume reads them all.
TEST_F(SettingsTransferTest, ExportContinuesInNumberedVolumes) {
  const fs::path a = Work();
  // Three files of 100 bytes against a limit of 150: no two fit into one volume, so the series
  // needs big.dat, big.01 and big.02. The third file comes from the archive folder, which shows
  // that it continues the series.
  write_file(a / "data/one.bin", std::string(100, '1'));
  write_file(a / "data/two.bin", std::string(100, '2'));
  write_file(a / "PelmoraArchive/logs/three.txt", std::string(100, '3'));
  transfer_.volumeLimit = 150;
  transfer_.Export(Program(outside_.path() / "big.dat"));
  EXPECT_TRUE(fs::exists(outside_.path() / "big.01"));
  EXPECT_TRUE(fs::exists(outside_.path() / "big.02"));

  testing_support::TempDir b;
  // Only the work folder changes; the volumes stay where the export put them.
  reg().workDir = platform::program_folder(b.path());
  // Just the first volume is named, so the reader has to find the numbered ones beside it.
  EXPECT_TRUE(transfer_.Import(Program(outside_.path() / "big.dat"), true));
  EXPECT_EQ(read_file(b.path() / "data/one.bin"), std::string(100, '1'));
  EXPECT_EQ(read_file(b.path() / "data/two.bin"), std::string(100, '2'));
  EXPECT_EQ(read_file(b.path() / "PelmoraArchive/logs/three.txt"), std::string(100, '3'));
}

// A file in the older form is refused by the container reader at its first
// record and read by the legacy reader, which writes only names the import
// admits; the INI file it carries is applied as usual.
TEST_F(SettingsTransferTest, LegacyExportIsImportedThroughTheLegacyReader) {
  const std::string letter = "letter", evil = "#!/bin/sh\n";
  const std::string ini = "[" + kRoot + "]\r\nLastClientUZ=Старая\r\n[Software\\Other]\r\nX=1\r\n";
  // The lone 7 is a record of an unknown kind, four bytes and nothing more. The refused files
  // after it carry data that must be skipped exactly, or the INI record at the end would be
  // misread and the settings below would not arrive.
  const std::string bytes = LegacyRecord(0, "\\data\\") + LegacyRecord(0, "\\data\\files\\") +
                            LegacyRecord(1, "\\data\\files\\a.txt", &letter) + U32(7) +
                            LegacyRecord(1, "\\..\\evil", &evil) + LegacyRecord(1, "\\Pelmora5", &evil) +
                            LegacyRecord(1, "C:\\evil", &evil) + LegacyRecord(1, "\\data\\pelmora5.ini", &ini);
  write_file(outside_.path() / "old.dat", bytes);
  // Passing false leaves out only the hive file handling; the INI file is applied either way.
  EXPECT_TRUE(transfer_.Import(Program(outside_.path() / "old.dat"), false));
  const fs::path w = Work();
  // Both folders were made from their own records, which come before the file.
  EXPECT_EQ(read_file(w / "data/files/a.txt"), "letter");
  EXPECT_FALSE(fs::exists(w / "Pelmora5"));
  EXPECT_FALSE(fs::exists(w.parent_path() / "evil"));
  EXPECT_FALSE(fs::exists(w / "data/pelmora5.ini"));
  EXPECT_EQ(reg().LastClientUZ, "Старая");
  // The second section of the INI file names a key outside the settings key and must not be
  // created.
  EXPECT_FALSE(Registry::key_exists(Hive::CurrentUser, "Software\\Other"));
  EXPECT_EQ(ui_.boxes.back().text, "Импорт завершен, требуется перезапуск приложения!");
}

// The legacy reader on its own: lengths beyond the file end the reading,
// a link in the work folder is never followed, a file replaces its old
// version only whole.
TEST_F(SettingsTransferTest, LegacyReaderStopsAtBadLengthsAndLinks) {
  const fs::path w = Work();
  fs::create_directories(w / "data");
  fs::create_directories(outside_.path() / "target");
  // The link stands where the first record expects a folder and leads outside the work folder.
  fs::create_directory_symlink(outside_.path() / "target", w / "data/files");
  const std::string one = "one", two = "two";
  // The second record is good in itself, so a missing data\kept means that the reading stopped at
  // the first.
  std::string bytes = LegacyRecord(1, "\\data\\files\\x", &one) + LegacyRecord(1, "\\data\\kept", &one);
  {
    std::istringstream in(bytes);
    ReadLegacyExport(reg().workDir, in);
  }
  EXPECT_TRUE(fs::is_empty(outside_.path() / "target"));
  EXPECT_FALSE(fs::exists(w / "data/kept"));  // the failed write ended the reading

  fs::remove(w / "data/files");
  // The second record is cut after kind, name, length and one byte of data. Its length says 3
  // while 1 byte is left, so the reader ends before it opens a file and the first version stays.
  bytes = LegacyRecord(1, "\\data\\kept", &one) + LegacyRecord(1, "\\data\\kept", &two).substr(0, 1024 + 4 + 4 + 1);
  {
    std::istringstream in(bytes);
    ReadLegacyExport(reg().workDir, in);
  }
  EXPECT_EQ(read_file(w / "data/kept"), "one");
  std::vector<std::string> left;
  // Listing the folder also shows that no ".part" file was left behind.
  for (const auto& e : fs::directory_iterator(w / "data")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"kept"});
}

// Names outside the settings list in a real container are damage: neither
// the container reader nor the legacy reader writes them.
TEST_F(SettingsTransferTest, ForbiddenNamesInAContainerAreNeverWritten) {
  const std::string program = "#!/bin/sh\n", text = "x";
  // The forbidden name comes after good records, as the very first one, and inside an otherwise
  // admitted folder. These files are far shorter than the 1028 bytes of kind and name in the older
  // form, so the legacy reader could not get past its first name either.
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"second record", DatRecord(0, "\\data\\") + DatRecord(1, "\\data\\ok.txt", &text) +
                            DatRecord(1, "\\Pelmora5", &program)},
      {"first record", DatRecord(1, "\\lib\\libquenby.so", &program) + DatRecord(0, "\\data\\")},
      {"archive program", DatRecord(0, "\\PelmoraArchive\\") + DatRecord(1, "\\PelmoraArchive\\PelmoraArchiver", &program)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing_support::TempDir work;
    // Each case gets a fresh folder, so a file written by one case cannot be blamed on the next.
    reg().workDir = platform::program_folder(work.path());
    write_file(outside_.path() / "c.dat", c.bytes);
    // The return value is left unchecked; what counts is which files exist afterwards.
    transfer_.Import(Program(outside_.path() / "c.dat"), true);
    EXPECT_FALSE(fs::exists(work.path() / "Pelmora5"));
    EXPECT_FALSE(fs::exists(work.path() / "lib"));
    EXPECT_FALSE(fs::exists(work.path() / "PelmoraArchive/PelmoraArchiver"));
  }
}

// The import replaces the message database: it waits for the database lock
// that another process holds, and refuses during the archive manager's run.
TEST_F(SettingsTransferTest, ImportWaitsForTheDatabaseLockAndRefusesDuringAnArchiveRun) {
  testing_support::TempDir locks;
  // A lock folder of its own keeps the test from waiting on a program that uses the real one. It
  // is set before the fork, so the child inherits it.
  testing_support::ScopedEnv lock_dir{"PELMORA_LOCK_DIR", locks.path().string()};
  const std::string db = "new database";
  write_file(outside_.path() / "s.dat", DatRecord(0, "\\data\\") + DatRecord(1, "\\data\\db_pelmora.qdb", &db));
  const fs::path released = outside_.path() / "released";

  // The pipe tells the parent when the child holds the lock; without it the import might run first
  // and prove nothing.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    platform::NamedMutex m;
    // If the child cannot take the lock it exits without writing. The pipe then closes and the
    // parent's read returns 0, so the test fails at once instead of hanging.
    if (!m.create(TDbLock::kMutexName) || m.wait(platform::NamedMutex::kInfinite) == platform::WaitResult::Failed)
      ::_exit(1);
    (void)!::write(fds[1], "x", 1);
    // Holds the lock long enough for the import to arrive and wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    { std::ofstream(released) << "1"; }
    // The marker file is written before the release, so whoever gets the lock next is bound to
    // find it.
    m.release();
    ::_exit(0);
  }
  ::close(fds[1]);
  char c = 0;
  // Blocks until the child has the lock.
  ASSERT_EQ(::read(fds[0], &c, 1), 1);
  ::close(fds[0]);

  EXPECT_TRUE(transfer_.Import(Program(outside_.path() / "s.dat"), true));
  EXPECT_TRUE(fs::exists(released));  // the unpack came after the holder let go
  EXPECT_EQ(read_file(Work() / "data/db_pelmora.qdb"), "new database");
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The import gave its lock back, including any nested level.
  EXPECT_EQ(engine_.DbLock.Levels(), 0u);

  // During an archive run: the box, nothing unpacked.
  ASSERT_TRUE(Registry::set_string(Hive::CurrentUser, kRoot, common::kArchIsRunning, "1"));
  // The first import left this file, so it is removed; finding it again would mean that the
  // refused import had unpacked.
  fs::remove(Work() / "data/db_pelmora.qdb");
  ui_.boxes.clear();
  EXPECT_FALSE(transfer_.Import(Program(outside_.path() / "s.dat"), true));
  // Exactly one box: the refusal, and no restart box after it.
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Запущен процесс архивации, операция невозможна.");
  EXPECT_FALSE(fs::exists(Work() / "data/db_pelmora.qdb"));
}

// The export waits for a running exchange; one that never ends (the export
// was started from inside it) leaves everything unpacked.
TEST_F(SettingsTransferTest, ExportWaitsForTheRunningExchange) {
  int pumps_while_busy = 0;
  state_.Busy = true;
  ui_.on_pump = [&] {
    // The third pump ends the exchange. Busy is tested first, so the pumps of the export after
    // that are not counted.
    if (state_.Busy && ++pumps_while_busy == 3) state_.Busy = false;
  };
  const std::string container = Program(outside_.path() / "a.dat");
  transfer_.Export(container);
  // Exactly three rounds: the loop looks at Busy again after each pump and stops as soon as it is
  // clear.
  EXPECT_EQ(pumps_while_busy, 3);
  EXPECT_TRUE(fs::exists(outside_.path() / "a.dat"));

  state_.Busy = true;
  ui_.on_pump = nullptr;
  // With steps of 100 this means five rounds before the export gives up, and no real time passes
  // because the pause is empty.
  transfer_.busyWaitMs = 500;
  const std::string second = Program(outside_.path() / "b.dat");
  transfer_.Export(second);
  EXPECT_FALSE(fs::exists(outside_.path() / "b.dat"));
  EXPECT_EQ(ui_.boxes.back().text, "Операция недоступна в данный момент!");
  // Unlike after a finished export, where the flag is cleared, it stays set because the exchange
  // is still going on.
  EXPECT_TRUE(state_.StopRequested);  // the run still has to see it
}

}  // namespace
