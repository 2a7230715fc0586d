/*
 * Checks that TPReg takes its values from the registry and writes them back, seals the proxy
 * password, turns an earlier traffic password into a hash and carries unused monthly volume
 * forward. Constructing a TPReg both loads and saves, so the tests prepare stored values first and
 * then compare the fields and the stored texts. The fixture supplies a registry for the test and a
 * clock fixed in June 2026, since the names of several traffic values contain the current year or
 * month. The last test calls CarryTrafficOver directly on arrays and needs neither.
 */
#include "foundation/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>

#include "common/settings_keys.h"
#include "foundation/base64.h"
#include "platform/clock.h"
#include "platform/data_protection.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using platform::Hive;
using platform::Registry;

namespace {

const std::string kKey = common::kSettingsKey;
const std::string kTraffic = kKey + "Trafic\\";

std::optional<std::string> Get(const std::string& key, const std::string& name) {
  return Registry::get_string(Hive::CurrentUser, key, name);
}
// An ASSERT returns only from the function it stands in, so a failed write is reported here but
// the calling test still runs on.
void Set(const std::string& key, const std::string& name, const std::string& text) {
  ASSERT_TRUE(Registry::set_string(Hive::CurrentUser, key, name, text));
}
// Traffic values are kept in Base64, and LoadTraffic decodes them, so a text written with plain
// Set would be read as something else. ValueHash is the exception and is stored as it is.
void SetTraffic(const std::string& name, const std::string& text) { Set(kTraffic, name, Base64Encode(text)); }
std::optional<std::string> GetTraffic(const std::string& name) {
  auto v = Get(kTraffic, name);
  return v ? std::optional<std::string>(Base64Decode(*v)) : std::nullopt;
}

// The clock stands at noon UTC of a given day while the object lives.
int64_t g_now_ms = 0;
// The function takes no argument, so the constructor of ScopedDay passes the time through
// g_now_ms.
int64_t FixedClock() { return g_now_ms; }
class ScopedDay {
 public:
  // The member initializer sets TZ before the body runs, so the reload already sees UTC. Without
  // it the local month, which the traffic code uses for names and for the carry-over, could depend
  // on the machine.
  ScopedDay(int year, int month, int day) : tz_("TZ", "UTC") {
    platform::reload_time_zone();
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    g_now_ms = static_cast<int64_t>(timegm(&tm)) * 1000;
    platform::set_clock_for_tests(FixedClock);
  }
  // This removes the test clock altogether and does not bring back an outer ScopedDay. After a
  // nested one ends, the fixture's June day no longer applies, so a test that goes on needs a new
  // object.
  ~ScopedDay() { platform::set_clock_for_tests(nullptr); }

 private:
  testing_support::ScopedEnv tz_;
};

// The day is part of the expectations: names such as "Out2026-06" and the default filter date
// "2026.06.15" follow from it.
class Settings : public ::testing::Test {
 protected:
  testing_support::ScopedRegistry reg_;
  ScopedDay day_{2026, 6, 15};
};

TEST_F(Settings, FirstStartWritesTheKeySubkeysAndEverySavedValue) {
  TPReg reg;
  for (const char* sub : {"", "template\\", "MainForm\\", "Trafic\\"})
    EXPECT_TRUE(Registry::key_exists(Hive::CurrentUser, kKey + sub)) << sub;
  const std::map<std::string, std::string> root = {
      {"SynchIsRunning", "0"}, {"Status", "0"},         {"AutoSend", "0"},        {"AutoReceive", "0"},
      {"UsingProxyLogin", "0"}, {"LastClientUZ", ""},  {"LastClientCont", ""},   {"LastClientDN", ""},
      {"LastAddrC", ""},       {"LastAddrO", ""},       {"LastAddrCN", ""},       {"ProxyServer", ""},
      {"ProxyUser", ""},       {"ProxyPWD", ""},        {"NotInProxy", ""},       {"UsingProxy", "0"},
      {"TimeAutoSend", "2"},   {"TimeAutoReceive", "2"}, {"LastSPort", "62200"}, {"LastSWait", "600"},
      {"LastLWait", "60"},     {"ProxyPort", "62200"},  {"SSAdress", "localhost"}, {"SSPort", "62102"},
      {"SSTime", "0"},         {"FindText", ""},        {"FindFull", "0"},        {"FindCase", "0"},
      {"ShowC", "1"},          {"DBG", "1"},            {"CheckSGN", "1"},        {"LSPath", ""},
      {"SR", "0"},             {"filterOn", "0"},       {"filterText", ""},       {"filterRef", "0"},
      {"filterSubj", "0"},     {"filterFrom", "0"},     {"filterTo", "0"},        {"filterDate", "0"},
      {"filterDate1", "0"},    {"filterDate2", "0"},    {"filterDate3", "0"},     {"filterSize", "0"},
      {"filterSize1", "0"},    {"filterSize2", "0"},    {"filterSize3", "0"},     {"filterDateVal", "2026.06.15"},
  };
  for (const auto& [name, text] : root) EXPECT_EQ(Get(kKey, name), text) << name;
  // The loop proves that each expected value is there; the equal count proves that nothing else
  // was written. A new saved value therefore has to be added to the table as well.
  EXPECT_EQ(Registry::values(Hive::CurrentUser, kKey).size(), root.size());
  // The archive manager's values are never written by the client.
  EXPECT_FALSE(Get(kKey, "ArchIsRunning"));
  EXPECT_FALSE(Get(kKey, "AutoArch"));
  // Templates are read only.
  EXPECT_TRUE(Registry::values(Hive::CurrentUser, kKey + "template\\").empty());
  EXPECT_EQ(reg.STPL, "C=KZ;O=Template;CN=Orbisk2_SIGN;");
  EXPECT_EQ(reg.ETPL, "C=KZ;O=Template;CN=Orbisk2_EX;");
  const std::map<std::string, std::string> main_form = {
      {"MainFormWidth", "800"}, {"MainFormHeight", "600"}, {"MainFormLeft", "50"}, {"MainFormTop", "50"},
      {"MainFormState", "0"},   {"pnTreeWidth", "200"},    {"pnInfoHeight", "200"}};
  for (const auto& [name, text] : main_form) EXPECT_EQ(Get(kKey + "MainForm\\", name), text) << name;

  // Twelve entries, each followed by a blank, also the last one, because ListText appends the
  // blank after every month.
  const std::string zeros = "0 0 0 0 0 0 0 0 0 0 0 0 ";
  const std::map<std::string, std::string> traffic = {
      {"Enumeration", "0"},     {"Outgoing", "0"},         {"OutgoingSize", "0"},         {"OutgoingType", "0"},
      {"Out2026-06", "0"},      {"ConfOut2026-06", "0"},   {"TrafAccum", "0"},            {"TrafAccumDate", "0"},
      {"TrafSiseMass2026", zeros}, {"TrafRealMass2026", zeros}, {"TrafSMass", zeros},   {"ValueHash", ""}};
  // ValueHash is compared in its stored form, since Base64-decoding it would change the text; the
  // other names go through GetTraffic.
  for (const auto& [name, text] : traffic)
    EXPECT_EQ(name == "ValueHash" ? Get(kTraffic, name) : GetTraffic(name), text) << name;
  EXPECT_EQ(Registry::values(Hive::CurrentUser, kTraffic).size(), traffic.size());

  // Run-time values and the folders.
  EXPECT_EQ(reg.EXCHState, 100);
  EXPECT_EQ(reg.SIGNState, 100);
  EXPECT_EQ(reg.workDir, reg.appDir);
  EXPECT_EQ(reg.appDir.back(), '\\');
  // Appending an empty component gives the expected path a trailing separator, to match the
  // backslash at the end of appDir.
  EXPECT_EQ(platform::store_disk_path(reg.appDir), testing_support::app_dir() / "");
  EXPECT_EQ(reg.VersionCaption, "Pelmora v." + reg.FileVersion() + " []");
}

// The first object is gone before the second is built, so the second can know these values only
// from the registry. The chosen values differ from the defaults, or a value that was never saved
// would pass unnoticed.
TEST_F(Settings, EveryPropertySurvivesSaveAndLoad) {
  {
    TPReg reg;
    reg.SynchIsRunning = 1;
    reg.Status = true;
    reg.AutoSend = reg.AutoReceive = reg.UsingProxyLogin = true;
    reg.LastClientUZ = "\xC8\xE2\xE0\xED\xEE\xE2";
    reg.LastClientCont = "profile://user";
    reg.LastClientDN = "C=KZ;O=Org;CN=User;";
    reg.LastAddrC = "KZ";
    reg.LastAddrO = "O";
    reg.LastAddrCN = "CN";
    reg.ProxyServer = "proxy.local";
    reg.ProxyUser = "user";
    reg.ProxyPWD = "pa\xF1\xF1";
    reg.NotInProxy = "a;b";
    reg.UsingProxy = 3;
    reg.TimeAutoSend = 5;
    reg.TimeAutoReceive = 7;
    reg.LastSPort = 1234;
    reg.LastSWait = 700;
    reg.LastLWait = 70;
    reg.ProxyPort = 8080;
    reg.SSAdress = "ldap.local";
    reg.SSPort = 389;
    reg.SSTime = 30;
    reg.FindTextA = "find";
    reg.FindFull = reg.FindCase = true;
    // These three default to on, so they are switched off here to show that a stored "0" wins over
    // the default.
    reg.ShowC = reg.DBG = reg.CheckSGN = false;
    reg.LSPath = "C:\\x";
    reg.SR = 1;
    reg.filterOn = 1;
    reg.filterText = "ft";
    reg.filterRef = reg.filterSubj = reg.filterFrom = reg.filterTo = 1;
    reg.filterDate = 1;
    reg.filterDate1 = 2;
    reg.filterDate2 = 3;
    reg.filterDate3 = 4;
    reg.filterSize = 1;
    reg.filterSize1 = 2;
    reg.filterSize2 = 3;
    reg.filterSize3 = 4;
    reg.filterDateVal = "2020.01.02";
    reg.MainFormWidth = 1000;
    reg.MainFormHeight = 700;
    reg.MainFormLeft = -5;
    reg.MainFormTop = 10;
    reg.MainFormState = 2;
    reg.pnTreeWidth = 250;
    reg.pnInfoHeight = 150;
    reg.TrafOut = reg.TrafAccum = true;
    reg.Enum = true;
    reg.TrafOutmb = 100;
    reg.TrafAccumDate = 46091.5;
    reg.TrafCountOut = 12345.5;
    reg.TrafConfCountOut = 3;
    // Both traffic switches are on, so the next load runs the carry-over from March, the month of
    // 46091.5, to June. January lies before that range, March is already flagged, and April and
    // May have a limit of 0 and so nothing to hand on: the values set here come back unchanged.
    reg.TrafLimit[0] = 1.25;
    reg.TrafReal[5] = 1048576;
    reg.TrafCarried[2] = true;
    // This changes only the object; the hash reaches the registry with the SaveSettings call that
    // follows, so the order matters.
    ASSERT_TRUE(reg.SetTrafficPassword("ADMIN"));
    EXPECT_EQ(reg.SaveSettings(), 0);
  }
  TPReg reg;
  EXPECT_EQ(reg.SynchIsRunning, 1);
  EXPECT_TRUE(reg.Status && reg.AutoSend && reg.AutoReceive && reg.UsingProxyLogin);
  EXPECT_EQ(reg.LastClientUZ, "\xC8\xE2\xE0\xED\xEE\xE2");
  EXPECT_EQ(reg.LastClientCont, "profile://user");
  EXPECT_EQ(reg.LastClientDN, "C=KZ;O=Org;CN=User;");
  EXPECT_EQ(reg.LastAddrC + reg.LastAddrO + reg.LastAddrCN, "KZOCN");
  EXPECT_EQ(reg.ProxyServer, "proxy.local");
  EXPECT_EQ(reg.ProxyUser, "user");
  EXPECT_EQ(reg.ProxyPWD, "pa\xF1\xF1");
  EXPECT_EQ(reg.NotInProxy, "a;b");
  EXPECT_EQ(reg.UsingProxy, 3);
  EXPECT_EQ(reg.TimeAutoSend, 5);
  EXPECT_EQ(reg.TimeAutoReceive, 7);
  EXPECT_EQ(reg.LastSPort, 1234);
  EXPECT_EQ(reg.LastSWait, 700);
  EXPECT_EQ(reg.LastLWait, 70);
  EXPECT_EQ(reg.ProxyPort, 8080);
  EXPECT_EQ(reg.SSAdress, "ldap.local");
  EXPECT_EQ(reg.SSPort, 389);
  EXPECT_EQ(reg.SSTime, 30);
  EXPECT_EQ(reg.FindTextA, "find");
  EXPECT_TRUE(reg.FindFull && reg.FindCase);
  EXPECT_FALSE(reg.ShowC || reg.DBG || reg.CheckSGN);
  EXPECT_EQ(reg.LSPath, "C:\\x");
  EXPECT_EQ(reg.SR, 1);
  EXPECT_EQ(reg.filterOn, 1);
  EXPECT_EQ(reg.filterText, "ft");
  EXPECT_EQ(reg.filterRef + reg.filterSubj + reg.filterFrom + reg.filterTo, 4);
  // Each field gets its own decimal place: 1, 2, 3 and 4 give 1234, and two swapped fields would
  // give another number.
  EXPECT_EQ(reg.filterDate * 1000 + reg.filterDate1 * 100 + reg.filterDate2 * 10 + reg.filterDate3, 1234);
  EXPECT_EQ(reg.filterSize * 1000 + reg.filterSize1 * 100 + reg.filterSize2 * 10 + reg.filterSize3, 1234);
  EXPECT_EQ(reg.filterDateVal, "2020.01.02");
  EXPECT_EQ(reg.MainFormWidth, 1000);
  EXPECT_EQ(reg.MainFormHeight, 700);
  EXPECT_EQ(reg.MainFormLeft, -5);
  EXPECT_EQ(reg.MainFormTop, 10);
  EXPECT_EQ(reg.MainFormState, 2);
  EXPECT_EQ(reg.pnTreeWidth, 250);
  EXPECT_EQ(reg.pnInfoHeight, 150);
  EXPECT_TRUE(reg.TrafOut && reg.TrafAccum && reg.Enum);
  EXPECT_EQ(reg.TrafOutmb, 100);
  EXPECT_EQ(reg.TrafAccumDate, 46091.5);
  EXPECT_EQ(reg.TrafCountOut, 12345.5);
  EXPECT_EQ(reg.TrafConfCountOut, 3);
  EXPECT_EQ(reg.TrafLimit[0], 1.25);
  EXPECT_EQ(reg.TrafReal[5], 1048576);
  EXPECT_TRUE(reg.TrafCarried[2]);
  EXPECT_TRUE(reg.CheckTrafficPassword("ADMIN"));
  // Once a hash is set, CheckTrafficPassword decides by it alone, and upper and lower case count
  // as different.
  EXPECT_FALSE(reg.CheckTrafficPassword("admin"));
  EXPECT_EQ(reg.VersionCaption, "Pelmora v." + reg.FileVersion() + " [C=KZ;O=Org;CN=User;]");

  // Without the filter state kept, its values are saved empty.
  reg.filterOn = 0;
  EXPECT_EQ(reg.SaveSettings(), 0);
  EXPECT_EQ(Get(kKey, "filterText"), "");
  EXPECT_EQ(Get(kKey, "filterDate3"), "0");
  // The size filter is not cleared along with the text and the date: it keeps its 4, while
  // filterDate3 went from 4 to 0.
  EXPECT_EQ(Get(kKey, "filterSize3"), "4");
}

TEST_F(Settings, NumbersAreTheirLeadingDigitsAndOverlongValuesTakeTheDefault) {
  Set(kKey, "SSPort", "12abc");
  // Text without leading digits reads as 0, not as the default 62200; the default is for values
  // that are absent, too long or not strings.
  Set(kKey, "LastSPort", "abc");
  Set(kKey, "SSTime", "-5x");
  Set(kKey, "ShowC", "0zz");
  // 1023 characters is the longest text accepted: this one is one character over and gives way to
  // "localhost", while the proxy server below just fits.
  Set(kKey, "SSAdress", std::string(1024, 'h'));
  Set(kKey, "ProxyServer", std::string(1023, 'p'));
  ASSERT_TRUE(Registry::set_dword(Hive::CurrentUser, kKey, "TimeAutoSend", 9));  // not a string
  TPReg reg;
  EXPECT_EQ(reg.SSPort, 12);
  EXPECT_EQ(reg.LastSPort, 0);
  EXPECT_EQ(reg.SSTime, -5);
  EXPECT_FALSE(reg.ShowC);
  EXPECT_EQ(reg.SSAdress, "localhost");
  EXPECT_EQ(reg.ProxyServer, std::string(1023, 'p'));
  EXPECT_EQ(reg.TimeAutoSend, 2);
}

// The registry is changed behind a loaded object. Its own Status and SynchIsRunning are still 0,
// but as the client did not change them, its save must leave the newer stored values alone; only
// LSPath, which it did change, goes out.
TEST_F(Settings, ValuesChangedByTheArchiveManagerSurviveTheClientsSave) {
  TPReg reg;
  reg.LSPath = "mine";  // the client's own change goes out
  Set(kKey, "ArchIsRunning", "1");
  Set(kKey, "AutoArch", "1");
  Set(kKey, "Status", "1");
  Set(kKey, "SynchIsRunning", "1");
  // Even a change made in the object does not go out for these two, because the client only reads
  // them.
  reg.ArchIsRunning = 7;
  reg.AutoArch = false;
  EXPECT_EQ(reg.SaveSettings(), 0);
  EXPECT_EQ(Get(kKey, "ArchIsRunning"), "1");
  EXPECT_EQ(Get(kKey, "AutoArch"), "1");
  EXPECT_EQ(Get(kKey, "Status"), "1");
  EXPECT_EQ(Get(kKey, "SynchIsRunning"), "1");
  EXPECT_EQ(Get(kKey, "LSPath"), "mine");
  // A value deleted meanwhile is written again.
  ASSERT_TRUE(Registry::delete_value(Hive::CurrentUser, kKey, "Status"));
  EXPECT_EQ(reg.SaveSettings(), 0);
  EXPECT_EQ(Get(kKey, "Status"), "0");
  // Saving did not refresh the object, which still holds 7 and false from above; loading replaces
  // them with the stored values.
  reg.LoadSettings();
  EXPECT_EQ(reg.ArchIsRunning, 1);
  EXPECT_TRUE(reg.AutoArch);
}

// Every file of the user hive, as one text.
std::string HiveBytes(const fs::path& root) {
  // The files are joined without a separator and in no fixed order, so the result is good for
  // showing that a text occurs nowhere, not for comparing content.
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) all += testing_support::read_file(e.path());
  return all;
}

TEST_F(Settings, TheProxyPasswordIsSealedAtTheNextSave) {
  Set(kKey, "ProxyPWD", "Secr3tPlain");
  {
    TPReg reg;  // loads the plain form and saves the sealed one
    EXPECT_EQ(reg.ProxyPWD, "Secr3tPlain");
  }
  auto stored = Get(kKey, "ProxyPWD");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(platform::is_protected_text(*stored));
  EXPECT_EQ(HiveBytes(reg_.root() / "user").find("Secr3t"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(platform::protection_key_file().c_str(), &st), 0);
  // Only the owner may read or write the key file; with wider rights, other accounts could open
  // the sealed password.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    TPReg reg;
    EXPECT_EQ(reg.ProxyPWD, "Secr3tPlain");
    EXPECT_EQ(Get(kKey, "ProxyPWD"), stored);  // unchanged, not sealed anew
  }
  // A value that does not open reads as empty and is replaced.
  Set(kKey, "ProxyPWD", "{prot:v1}AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  TPReg reg;
  EXPECT_EQ(reg.ProxyPWD, "");
  EXPECT_EQ(Get(kKey, "ProxyPWD"), "");
}

TEST_F(Settings, AnEarlierPasswordValueIsReplacedByItsHashOnlyByTheRightPassword) {
  SetTraffic("Value", "ADMIN");
  SetTraffic("Enumeration", "1");
  TPReg reg;
  EXPECT_TRUE(reg.HasTrafficPassword());
  EXPECT_TRUE(reg.Val.empty());
  // WRONG is as long as ADMIN, so it passes the length test and is turned down by the comparison
  // of the bytes; the empty text below fails on its length.
  EXPECT_FALSE(reg.CheckTrafficPassword("WRONG"));
  EXPECT_FALSE(reg.CheckTrafficPassword(""));
  // The constructor has already saved once. While Val is empty, SaveTraffic keeps the earlier
  // value, as deleting it now would lose the password before a hash exists.
  EXPECT_TRUE(Get(kTraffic, "Value"));
  EXPECT_EQ(Get(kTraffic, "ValueHash"), "");

  // A match makes the hash and saves at once. SaveTraffic deletes "Value" only after ValueHash is
  // written, so a failed write does not leave the registry without either form.
  EXPECT_TRUE(reg.CheckTrafficPassword("ADMIN"));
  EXPECT_FALSE(Get(kTraffic, "Value"));
  auto hash = Get(kTraffic, "ValueHash");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(hash->starts_with("pbkdf2-sha256$200000$")) << *hash;
  EXPECT_EQ(HiveBytes(reg_.root() / "user").find("ADMIN"), std::string::npos);
  // Base64 can be turned back into the password by anyone, so this form must be gone too, not just
  // the readable one.
  EXPECT_EQ(HiveBytes(reg_.root() / "user").find(Base64Encode("ADMIN")), std::string::npos);

  TPReg again;
  EXPECT_EQ(again.Val, *hash);
  EXPECT_TRUE(again.CheckTrafficPassword("ADMIN"));
  EXPECT_FALSE(again.CheckTrafficPassword("ADMIN2"));
}

// The carry-over of monthly volume, each case loaded from stored values.
struct CarryCase {
  const char* what;
  int month;                 // current month of 2026
  const char* accum_date;    // TrafAccumDate
  const char* outgoing;      // TrafOut
  const char* accum;         // TrafAccum
  const char* limits;        // TrafSiseMass2026
  const char* real;          // TrafRealMass2026
  const char* carried;       // TrafSMass
  // In megabytes, with January at index 0.
  std::array<double, 12> want_limits;
  const char* want_carried;  // "0"/"1" per month
};

// Limits are kept in megabytes but used volume in bytes, so the amounts in the real lists are
// multiplied by this.
constexpr double MB = 1048576;

TEST_F(Settings, CarryOverFollowsTheMonthlyRule) {
  const std::string r_mar_apr = "0 0 " + std::to_string(30 * MB) + " " + std::to_string(120 * MB) + " 0 0 0 0 0 0 0 0 ";
  const std::string r_equal = "0 0 " + std::to_string(100 * MB) + " " + std::to_string(300 * MB) + " 0 0 0 0 0 0 0 0 ";
  // In "March to June" March leaves 100 - 30 = 70, so April has 170; April leaves 170 - 120 = 50,
  // so May has 150; May used nothing and hands on all 150, so June has 250. In "already carried"
  // the flags hold back March and April, and only May adds its 100 to June. With either switch
  // off, the stored lists give way to the limit of 77 and cleared flags.
  const CarryCase cases[] = {
      {"January", 1, "46091", "1", "1", "100 100 100 100 100 100 100 100 100 100 100 100 ", "0 0 0 0 0 0 0 0 0 0 0 0 ",
       "0 0 0 0 0 0 0 0 0 0 0 0 ", {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, "000000000000"},
      {"March to June", 6, "46091", "1", "true", "100 100 100 100 100 100 100 100 100 100 100 100 ", r_mar_apr.c_str(),
       "0 0 0 0 0 0 0 0 0 0 0 0 ", {100, 100, 100, 170, 150, 250, 100, 100, 100, 100, 100, 100}, "001110000000"},
      {"equal and over", 5, "46091", "1", "1", "100 100 100 100 100 100 100 100 100 100 100 100 ", r_equal.c_str(),
       "0 0 0 0 0 0 0 0 0 0 0 0 ", {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, "000000000000"},
      {"limit off", 6, "46091", "0", "1", "5 5 5 5 5 5 5 5 5 5 5 5 ", "0 0 0 0 0 0 0 0 0 0 0 0 ",
       "1 1 1 1 1 1 1 1 1 1 1 1 ", {77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77}, "000000000000"},
      {"accumulation off", 6, "46091", "1", "0", "5 5 5 5 5 5 5 5 5 5 5 5 ", "0 0 0 0 0 0 0 0 0 0 0 0 ",
       "1 0 0 0 0 0 0 0 0 0 0 0 ", {77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77}, "000000000000"},
      {"comma decimals", 4, "46091,25", "1", "1", "10,5 10,5 10,5 10,5 0 0 0 0 0 0 0 0 ", "0 0 0 0 0 0 0 0 0 0 0 0 ",
       "0 0 0 0 0 0 0 0 0 0 0 0 ", {10.5, 10.5, 10.5, 21, 0, 0, 0, 0, 0, 0, 0, 0}, "001000000000"},
      {"already carried", 6, "46091", "1", "1", "100 100 100 100 100 100 100 100 100 100 100 100 ",
       "0 0 0 0 0 0 0 0 0 0 0 0 ", "0 0 1 1 0 0 0 0 0 0 0 0 ", {100, 100, 100, 100, 100, 200, 100, 100, 100, 100, 100, 100},
       "001110000000"},
  };
  for (const CarryCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own registry on top of the fixture's, or the limits and flags saved by
    // one case would be loaded by the next.
    testing_support::ScopedRegistry reg_here;
    ScopedDay day(2026, c.month, 15);
    SetTraffic("Outgoing", c.outgoing);
    SetTraffic("TrafAccum", c.accum);
    SetTraffic("TrafAccumDate", c.accum_date);
    SetTraffic("OutgoingSize", "77");
    SetTraffic("TrafSiseMass2026", c.limits);
    SetTraffic("TrafRealMass2026", c.real);
    SetTraffic("TrafSMass", c.carried);
    // The first object has saved the raised limits with their flags. Without the flags, the second
    // load would add the same remainders again.
    for (int load = 0; load < 2; ++load) {  // a second start carries nothing again
      TPReg reg;
      std::string carried;
      for (bool b : reg.TrafCarried) carried += b ? '1' : '0';
      // Comparing doubles exactly works here because the amounts are whole or half megabytes and
      // the divisor is a power of two, so nothing is rounded.
      EXPECT_EQ(reg.TrafLimit, c.want_limits) << "load " << load;
      EXPECT_EQ(carried, c.want_carried) << "load " << load;
    }
  }
}

TEST_F(Settings, ANewYearStartsAtTheMonthlyLimitAndKeepsItsCarriedFlags) {
  {
    ScopedDay day(2026, 11, 15);
    SetTraffic("Outgoing", "1");
    SetTraffic("TrafAccum", "1");
    SetTraffic("OutgoingSize", "100");
    SetTraffic("TrafAccumDate", "46037");  // 15 January 2026
    TPReg reg;
    // No limits are stored for 2026, so each month starts at 100. January to October each pass on
    // their growing remainder: February has 200, March 300, and November 100 + 10 * 100 = 1100.
    EXPECT_EQ(reg.TrafLimit[10], 1100);  // ten months left everything unused
  }
  ScopedDay day(2027, 3, 15);
  TPReg reg;
  // January 2027 lies before the activation month's number: nothing flows,
  // and the flags of 2026 (which carry no year) keep January and February
  // from carrying.
  for (double limit : reg.TrafLimit) EXPECT_EQ(limit, 100);
  EXPECT_TRUE(reg.TrafCarried[0]);
  EXPECT_TRUE(reg.TrafCarried[1]);
  // The volume and limit lists carry the year in their names, so 2027 finds none and starts from
  // the defaults, while TrafSMass has one name for all years.
  EXPECT_EQ(GetTraffic("TrafRealMass2027"), "0 0 0 0 0 0 0 0 0 0 0 0 ");
  EXPECT_EQ(GetTraffic("TrafSiseMass2027"), "100 100 100 100 100 100 100 100 100 100 100 100 ");
}

TEST_F(Settings, ATrafficValueThatIsNoNumberEndsTheBlockWithoutCarrying) {
  SetTraffic("Outgoing", "1");
  SetTraffic("TrafAccum", "1");
  SetTraffic("OutgoingSize", "50");
  SetTraffic("TrafAccumDate", "46091");
  SetTraffic("TrafSiseMass2026", "10 10 10 10 10 10 10 10 10 10 10 10 ");
  SetTraffic("TrafRealMass2026", "0 0 x 0 ");
  // The "x" makes ToFloat throw while the third month is parsed. LoadTraffic catches this itself,
  // so the constructor still completes, but the steps after it, the flags and the carry-over, are
  // skipped.
  TPReg reg;
  EXPECT_EQ(reg.TrafOutmb, 50);                 // read before the failure
  // The limits are parsed before the used volume and so are already in place; with a carry-over,
  // March would have raised April to 20.
  EXPECT_EQ(reg.TrafLimit[3], 10);              // no carry-over
  EXPECT_FALSE(reg.TrafCarried[2]);
}

TEST(CarryTrafficOver, EachMonthFromTheFirstHandsItsRemainderOnOnce) {
  constexpr double kMb = 1048576;
  struct Case {
    const char* what;
    int first, current;
    // In megabytes for readability and converted to bytes before the call; months not listed are
    // zero.
    std::array<double, 12> used_mb;
    std::array<double, 12> limit;  // expected
    std::array<bool, 12> carried;  // expected
  };
  const std::array<double, 12> none{};
  // The current month receives but does not hand on: in "March to May" May gets 170 - 120 = 50 and
  // keeps its 150. A first month of 0 stands for no activation month and ends the call at once. In
  // the last case November passes 100 - 40 = 60 to December, where it stops, as there is no
  // thirteenth entry to add to.
  const Case cases[] = {
      {"March to May", 3, 5, {0, 0, 30, 120}, {100, 100, 100, 170, 150, 100, 100, 100, 100, 100, 100, 100},
       {false, false, true, true}},
      {"in January nothing", 1, 1, none, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, {}},
      {"no activation month", 0, 6, none, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, {}},
      {"a first month after the current one", 11, 3, none,
       {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, {}},
      // Used up exactly, or over: nothing flows, nothing is taken.
      {"used up or over", 1, 3, {100, 130}, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, {}},
      {"never past December", 11, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40},
       {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 160},
       {false, false, false, false, false, false, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    std::array<double, 12> limit;
    limit.fill(100);
    std::array<double, 12> used{};
    for (size_t i = 0; i < 12; ++i) used[i] = c.used_mb[i] * kMb;
    std::array<bool, 12> carried{};
    // Limits and flags are changed in place, while the used volume is only read, so the same
    // arrays can go into the second call below.
    CarryTrafficOver(limit, used, carried, c.first, c.current);
    EXPECT_EQ(limit, c.limit) << c.what;
    EXPECT_EQ(carried, c.carried) << c.what;
    // A second pass over marked months changes nothing.
    CarryTrafficOver(limit, used, carried, c.first, c.current);
    // Without the flags, April of the first case would receive its 70 a second time and grow from
    // 170 to 240.
    EXPECT_EQ(limit, c.limit) << c.what;
  }
}

}  // namespace
