/*
 * Tests TPReg, which holds the archiver's settings, against a registry and a program folder that
 * belong to the fixture. Constructing it loads the settings key and writes the values back as
 * texts. The tests then change values through Update, write them with SaveArchSettings or leave
 * that to the destructor, and compare Snapshot with the key. The client writes to the same key, so
 * some cases settle whose value wins.
 */
#include "archiver/engine/arch_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archiver/engine/arch_log.h"
#include "common/settings_keys.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"

namespace archiver {
namespace {

using platform::Hive;
using platform::Registry;

class ArchSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ArchLogSetFolder(program_.path()); }

  static std::map<std::string, std::string> Stored() {
    std::map<std::string, std::string> out;
    // A value of another registry type becomes a marker, so a number stored as a DWORD fails the
    // comparison with the expected texts.
    for (const auto& [name, value] : Registry::values(Hive::CurrentUser, common::kSettingsKey))
      out[name] = value.type == platform::RegType::String ? value.data : "<not text>";
    return out;
  }
  static std::optional<std::string> Get(const char* name) {
    return Registry::get_string(Hive::CurrentUser, common::kSettingsKey, name);
  }
  // On failure the ASSERT leaves only this helper; the calling test runs on, though it is marked
  // as failed.
  static void Put(const char* name, const std::string& text) {
    ASSERT_TRUE(Registry::set_string(Hive::CurrentUser, common::kSettingsKey, name, text));
  }
  std::string LocalPathText() const {
    std::string text = platform::program_folder(program_.path());
    text.pop_back();
    return text;
  }

  testing_support::ScopedRegistry registry_;
  testing_support::TempDir program_;
};

TEST_F(ArchSettingsTest, EmptyKeyGetsExactlyTheDefaults) {
  {
    TPReg reg(program_.path());
    const ArchSettings s = reg.Snapshot();
    EXPECT_EQ(s.LocalPath, LocalPathText());
    EXPECT_EQ(s.AutoArchPeriod, 2);
    EXPECT_EQ(s.AutoArchPath, "C:\\");
    const std::map<std::string, std::string> expected = {
        {"LocalPath", LocalPathText()},
        {"AutoArch", "0"},
        {"ArchErr", "0"},
        {"ArchUnread", "0"},
        {"Sync", "0"},
        {"Status", "0"},
        {"AutoArchPeriod", "2"},
        {"AutoArchMonth", "11"},
        {"AutoArchDay", "4"},
        {"AutoArchWeek", "4"},
        {"AutoArchTime", "18:00:00"},
        {"AutoArchNextTime", "0"},
        {"AutoArchDelta", "20000000000"},
        {"AutoArchPath", "C:\\"},
        {"LSPath", ""},
    };
    // Comparing whole maps also catches an extra value. It runs while reg is alive, so the
    // defaults must come from the constructor and not from the destructor's save.
    EXPECT_EQ(Stored(), expected);
  }
  // The destructor's save changes nothing.
  EXPECT_FALSE(Get("ArchIsRunning"));
  EXPECT_FALSE(Get("SynchIsRunning"));
}

TEST_F(ArchSettingsTest, ArchIsRunningIsOneWhileSetAndGoneAtZero) {
  TPReg reg(program_.path());
  // The 5 shows that the field is stored as a flag: non-zero becomes "1", and zero removes the
  // value instead of writing "0".
  reg.Update([](ArchSettings& s) { s.ArchIsRunning = 5; });
  ASSERT_EQ(reg.SaveArchSettings(), 0);
  EXPECT_EQ(Get("ArchIsRunning"), "1");
  reg.Update([](ArchSettings& s) { s.ArchIsRunning = 0; });
  ASSERT_EQ(reg.SaveArchSettings(), 0);
  EXPECT_FALSE(Get("ArchIsRunning"));
}

TEST_F(ArchSettingsTest, LeftOverArchIsRunningIsRemovedAtStart) {
  // Left in place, this value would look like a run in progress, so the constructor has to clear
  // it.
  Put("ArchIsRunning", "1");
  TPReg reg(program_.path());
  EXPECT_FALSE(Get("ArchIsRunning"));
  EXPECT_EQ(reg.Snapshot().ArchIsRunning, 0);
}

TEST_F(ArchSettingsTest, ValuesTheClientWroteMeanwhileSurviveASave) {
  TPReg reg(program_.path());
  // The client comes up and chooses a folder between our load and save.
  Put("Status", "1");
  Put("LSPath", "\\home\\user\\docs");
  Put("SynchIsRunning", "1");
  // These two changes are the object's own, so the save must write them and leave the three values
  // above alone, although its copies of those are older. Period 0 is a real value and must be
  // stored as "0".
  reg.Update([](ArchSettings& s) {
    s.AutoArch = true;
    s.AutoArchPeriod = 0;
  });
  ASSERT_EQ(reg.SaveArchSettings(), 0);
  EXPECT_EQ(Get("Status"), "1");
  EXPECT_EQ(Get("LSPath"), "\\home\\user\\docs");
  EXPECT_EQ(Get("SynchIsRunning"), "1");
  EXPECT_EQ(Get("AutoArch"), "1");
  EXPECT_EQ(Get("AutoArchPeriod"), "0");
  // A reload sees them; our own change of one is written again.
  reg.LoadArchSettings();
  EXPECT_TRUE(reg.Snapshot().Status);
  EXPECT_EQ(reg.Snapshot().SynchIsRunning, 1);
  reg.Update([](ArchSettings& s) { s.Status = false; });
  ASSERT_EQ(reg.SaveArchSettings(), 0);
  EXPECT_EQ(Get("Status"), "0");
  // A value someone deleted is written again.
  ASSERT_TRUE(Registry::delete_value(Hive::CurrentUser, common::kSettingsKey, "AutoArchTime"));
  ASSERT_EQ(reg.SaveArchSettings(), 0);
  EXPECT_EQ(Get("AutoArchTime"), "18:00:00");
}

TEST_F(ArchSettingsTest, TextsReadAsTheirLeadingNumber) {
  // Parsing stops where the number ends: "7abc" gives 7, "-3" gives -3 and "abc" gives 0. Flags
  // are read the same way, so "12" is true and "x1" is false.
  Put("AutoArchPeriod", "7abc");
  Put("AutoArchMonth", "abc");
  Put("AutoArchDay", "-3");
  Put("ArchErr", "12");
  Put("ArchUnread", "x1");
  Put("AutoArchTime", std::string(1100, '1'));  // does not fit the query buffer
  Put("LocalPath", "\\elsewhere");               // written, never read
  ASSERT_TRUE(Registry::set_dword(Hive::CurrentUser, common::kSettingsKey, "AutoArchWeek", 3));
  TPReg reg(program_.path());
  const ArchSettings s = reg.Snapshot();
  EXPECT_EQ(s.AutoArchPeriod, 7);
  EXPECT_EQ(s.AutoArchMonth, 0);
  EXPECT_EQ(s.AutoArchDay, -3);
  EXPECT_TRUE(s.ArchErr);
  EXPECT_FALSE(s.ArchUnread);
  EXPECT_EQ(s.AutoArchTime, "18:00:00");
  EXPECT_EQ(s.AutoArchWeek, 3);
  EXPECT_EQ(s.LocalPath, LocalPathText());
  // The first save puts the texts back in text form.
  EXPECT_EQ(Get("AutoArchWeek"), "3");
  EXPECT_EQ(Get("AutoArchTime"), "18:00:00");
  EXPECT_EQ(Get("LocalPath"), LocalPathText());
  EXPECT_EQ(Get("AutoArchPeriod"), "7");  // its text as this object holds it
}

TEST_F(ArchSettingsTest, ComputerIdentifierIsTheUpperCasedMachineGuid) {
  ASSERT_TRUE(Registry::set_string(Hive::LocalMachine, kCryptographyKey, kMachineGuid, "ab12cd-ef"));
  TPReg reg(program_.path());
  EXPECT_EQ(reg.Snapshot().CompUID, "AB12CD-EF");
  EXPECT_FALSE(Get("CompUID"));
}

TEST_F(ArchSettingsTest, NextTimeIsWrittenOnlyWithAutomaticArchiving) {
  testing_support::ScopedEnv tz("TZ", "UTC");
  platform::reload_time_zone();
  static const int64_t kNow = int64_t{1775044800} * 1000;  // 2026-04-01 12:00:00 UTC
  platform::set_clock_for_tests([] { return kNow; });
  {
    TPReg reg(program_.path());
    EXPECT_EQ(reg.Snapshot().AutoArchNextTime, "0");  // AutoArch off
    reg.Update([](ArchSettings& s) {
      s.AutoArch = true;
      s.AutoArchTime = "07:08:09";
    });
    reg.CalcNextArchTime();
    // Period 2 and day 4 are still the defaults. Counting from 1 April 2026, 12:00, the run falls
    // on 5 April, so the stored day counts from zero. The text packs year, month, day, hour,
    // minute and second.
    EXPECT_EQ(reg.Snapshot().AutoArchNextTime, "20260405070809");
    reg.Update([](ArchSettings& s) { s.AutoArchPeriod = 7; });
    reg.CalcNextArchTime();  // no run day: left as it was
    EXPECT_EQ(reg.Snapshot().AutoArchNextTime, "20260405070809");
  }
  EXPECT_EQ(Get("AutoArchNextTime"), "20260405070809");  // saved by the destructor
  // The override is global to the process, so later tests would see the fixed time if it stayed.
  platform::set_clock_for_tests(nullptr);
  platform::reload_time_zone();
}

TEST_F(ArchSettingsTest, ArchiveFolderOfADriveFormPathIsTheProgramFolder) {
  TPReg reg(program_.path());
  EXPECT_EQ(reg.ArchiveFolder(), program_.path());
  EXPECT_TRUE(IsDriveFormPath("C:\\"));
  EXPECT_TRUE(IsDriveFormPath("d:"));
  EXPECT_FALSE(IsDriveFormPath("C:\\arch\\"));
  EXPECT_FALSE(IsDriveFormPath("\\arch\\"));
  // Backslashes become slashes. A leading one makes the path absolute; without it the path is
  // taken below the program folder.
  reg.Update([](ArchSettings& s) { s.AutoArchPath = "\\srv\\archives\\"; });
  EXPECT_EQ(reg.ArchiveFolder(), std::filesystem::path("/srv/archives/"));
  reg.Update([](ArchSettings& s) { s.AutoArchPath = "arch\\"; });
  EXPECT_EQ(reg.ArchiveFolder(), program_.path() / "arch/");
}

// Readers on other threads see whole values while a writer changes them and
// loads and saves run beside them.
TEST_F(ArchSettingsTest, SnapshotIsConsistentUnderConcurrentChanges) {
  TPReg reg(program_.path());
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const ArchSettings s = reg.Snapshot();
        // The writer changes the two together.
        if ((s.AutoArchPath == "\\a\\") != (s.AutoArchTime == "01:01:01")) ++mismatches;
      }
    });
  }
  std::thread saver([&] {
    for (int i = 0; i < 50; ++i) {
      reg.SaveArchSettings();
      reg.CalcNextArchTime();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    reg.Update([i](ArchSettings& s) {
      const bool odd = i % 2 != 0;
      s.AutoArchPath = odd ? "\\a\\" : "\\bb\\";
      s.AutoArchTime = odd ? "01:01:01" : "02:02:02";
      s.AutoArch = odd;
    });
  }
  // The saver is joined before stop is set, so the readers keep checking until the last save is
  // over.
  saver.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace archiver
