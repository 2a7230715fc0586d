// "Экспорт настроек" and "Импорт настроек" from the main window's menu and
// the settings dialog's button, with the file dialogs and boxes answered by
// the test.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include "common/settings_keys.h"
#include "common/testing/gui_testing.h"
#include "foundation/code_pages.h"
#include "foundation/settings.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "ui/frm_main.h"
#include "ui/frm_options.h"
#include "ui/qt_text.h"
#include "ui/testing/client_world.h"

namespace {

namespace fs = std::filesystem;
using client_testing::ClientWorld;
using platform::Hive;
using platform::Registry;

// Serves both as the registry key and as the section name inside pelmora5.ini.
const std::string kRoot = common::kSettingsKey;

// Lowest byte first, whatever the host's byte order: 0x0102 becomes the bytes 02 01 00 00.
std::string U32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// Layout: kind, name length, name, then data length and data. A null data pointer leaves out the
// length field as well, while an empty string would still write a length of zero. The directory
// record for "\data\" is therefore 4 + 4 + 6 = 14 bytes.
std::string DatRecord(uint32_t kind, const std::string& name, const std::string* data = nullptr) {
  std::string out = U32(kind) + U32(static_cast<uint32_t>(name.size())) + name;
  if (data) out += U32(static_cast<uint32_t>(data->size())) + *data;
  return out;
}

class SettingsTransferWindow : public ::testing::Test {
 protected:
  // The texts keep the order in which the boxes were asked, so a test can compare the whole
  // sequence at once.
  std::vector<std::string> Boxes() const {
    std::vector<std::string> texts;
    for (const TPrompt& p : world_.prompter.asked) texts.push_back(p.text);
    return texts;
  }
  // How often a line stands in the day's debug log ('D' lines, UTF-8).
  int DebugCount(const std::string& cp1251) const {
    int n = 0;
    // The logs are UTF-8, so the searched text is converted once before the files are read.
    const std::string text = Cp1251ToUtf8(cp1251);
    std::error_code ec;
    // With the error code given, a log directory that does not exist yet yields an empty walk and
    // a count of 0 instead of an exception.
    for (const auto& e : fs::recursive_directory_iterator(world_.app() / "data" / "debug_logs", ec)) {
      if (!e.is_regular_file()) continue;
      const std::string log = testing_support::read_file(e.path());
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    }
    return n;
  }
  bool DebugLogged(const std::string& cp1251) const { return DebugCount(cp1251) > 0; }
  std::string Dat(const char* name) const { return platform::program_name(world_.root() / name); }

  ClientWorld world_;
};

TEST_F(SettingsTransferWindow, GuardsStopBothCommandsBeforeTheDialog) {
  Tfrm_main frm;
  int dialogs = 0;
  // The hook stands in for the file dialog. Returning an empty string is the same as cancelling,
  // and the counter shows whether a command got as far as asking for a file.
  frm.chooseSettingsFile = [&](bool) {
    ++dialogs;
    return std::string();
  };
  frm.ArchRunning = true;
  frm.N59->trigger();
  frm.N60->trigger();
  // The archive guard is checked first, so it has to be released before the certificate guard can
  // be the one that refuses.
  frm.ArchRunning = false;
  PReg->NewCertsPending = true;
  frm.N59->trigger();
  frm.N60->trigger();
  PReg->NewCertsPending = false;
  // Two commands under two guards give four boxes; each refusal asks once and goes no further.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Запущен процесс архивации, операция невозможна.",
                                               "Запущен процесс архивации, операция невозможна.",
                                               "Необходимо принять новые сертификаты!",
                                               "Необходимо принять новые сертификаты!"}));
  EXPECT_EQ(dialogs, 0);
  // A cancelled dialog does nothing.
  frm.N59->trigger();
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(world_.root().empty(), false);
  // The export leaves pelmora5.ini behind when it runs, so its absence shows that the cancelled
  // command stopped before the transfer.
  EXPECT_FALSE(fs::exists(world_.app() / "data" / "pelmora5.ini"));
}

// Export with both automatic modes on: afterwards both are off in the
// window and in the file; the import of that file asks for the restart.
TEST_F(SettingsTransferWindow, ExportSwitchesTheExchangeOffAndImportAsksForTheRestart) {
  Tfrm_main frm;
  Tfrm_options options(frm);
  // The export applies the settings through this dialog, and any message it shows during that step
  // fails the test.
  options.showMessage = [](const std::string& text) { ADD_FAILURE() << Cp1251ToUtf8(text); };
  // Not shown: without an account its activation would open the dialog.
  options.CheckBox1->setChecked(true);
  options.CheckBox2->setChecked(true);
  options.CheckBox7->setChecked(true);  // debug lines stay on through the apply
  PReg->DBG = true;
  // Taken as a baseline because the line may already be in the day's log; only the increase by one
  // further down proves that the apply ran.
  const int applies = DebugCount("OPT Button Запуск таймера 1 (0)");
  // Buttons, timers, stored flags and check boxes are all switched on by hand, so that each "off"
  // below is a change made by the export.
  PReg->AutoSend = PReg->AutoReceive = true;
  // This value travels in the exported file and is what the import has to bring back.
  PReg->LastClientUZ = "Основная";
  frm.ToolButton7->setChecked(true);
  frm.ToolButton8->setChecked(true);
  frm.Timer1->start();
  frm.Timer2->start();
  std::vector<bool> asked_save;
  frm.chooseSettingsFile = [&](bool save) {
    asked_save.push_back(save);
    return Dat("export.dat");
  };
  frm.N59->trigger();
  EXPECT_EQ(asked_save, std::vector<bool>{true});
  EXPECT_FALSE(frm.ToolButton7->isChecked() || frm.ToolButton8->isChecked());
  EXPECT_FALSE(frm.Timer1->isActive() || frm.Timer2->isActive());
  EXPECT_FALSE(PReg->AutoSend || PReg->AutoReceive);
  EXPECT_FALSE(options.CheckBox1->isChecked() || options.CheckBox2->isChecked());
  EXPECT_EQ(DebugCount("OPT Button Запуск таймера 1 (0)"), applies + 1);  // the dialog's apply ran
  EXPECT_TRUE(fs::exists(world_.root() / "export.dat"));
  const platform::IniFile ini(world_.app() / "data" / "pelmora5.ini");
  // The "?" default tells a missing key from a stored "0".
  EXPECT_EQ(ini.read_string(kRoot, "AutoSend", "?"), "0");
  EXPECT_EQ(ini.read_string(kRoot, "AutoReceive", "?"), "0");
  EXPECT_TRUE(DebugLogged("SaveRegToIni() auto state 0:0"));
  EXPECT_TRUE(DebugLogged("N59 Остановка таймера 1"));
  EXPECT_TRUE(DebugLogged("N59 Остановка таймера 2"));
  EXPECT_EQ(frm.PageControl1->currentIndex(), kPageMessageList);
  EXPECT_TRUE(frm.N59->isEnabled());
  frm.PageControl1->setCurrentIndex(kPageSessionLog);
  testing_support::save_screenshot(&frm, "settings_export_log");
  frm.PageControl1->setCurrentIndex(kPageMessageList);

  // The registry now differs from the exported file, and LoadSettings takes the new value into
  // memory. Without this step the check for the old name after the import would pass even if
  // nothing had been imported.
  ASSERT_TRUE(Registry::set_string(Hive::CurrentUser, kRoot, "LastClientUZ", "Другая"));
  PReg->LoadSettings();
  asked_save.clear();
  frm.N60->trigger();
  EXPECT_EQ(asked_save, std::vector<bool>{false});
  // back() on an empty list is undefined, so the test has to stop here if no box was asked.
  ASSERT_FALSE(world_.prompter.asked.empty());
  // This reference points into the prompter's list and holds only as long as no further box is
  // recorded.
  const TPrompt& restart = world_.prompter.asked.back();
  EXPECT_EQ(restart.text, "Импорт завершен, требуется перезапуск приложения!");
  EXPECT_EQ(restart.caption, "Pelmora5");
  EXPECT_EQ(PReg->LastClientUZ, "Основная");
  // The main window's import leaves no settings file in the data directory, although the export
  // had put one there.
  EXPECT_FALSE(fs::exists(world_.app() / "data" / "pelmora5.ini"));
  EXPECT_TRUE(frm.N60->isEnabled());
}

// The dialog's button imports without the hive-file step and shows the
// reloaded settings afterwards.
TEST_F(SettingsTransferWindow, SettingsDialogImportRefreshesTheDialog) {
  Tfrm_main frm;
  Tfrm_options options(frm);
  // The section name is the one LastClientUZ refers to in the settings below; its CN value is what
  // ComboBox4 shows after the import.
  const std::string uz = "[Импортная]\r\nC=KZ\r\nO=ORG\r\nCN=BOB\r\n";
  const std::string ini = "[" + kRoot + "]\r\nLastClientUZ=Импортная\r\n";
  const std::string hive = "hive";
  // One directory record comes first, then three files inside that directory. The content of the
  // .reg file is only a marker, not a usable hive.
  const std::string bytes = DatRecord(0, "\\data\\") + DatRecord(1, "\\data\\uz.ini", &uz) +
                            DatRecord(1, "\\data\\pelmora5.ini", &ini) +
                            DatRecord(1, "\\data\\pelmora5reg.reg", &hive);
  testing_support::write_file(world_.root() / "settings.dat", bytes);
  // Answers only the open dialog; if the button asked for a save name by mistake, it would get a
  // cancel and the checks below would fail.
  frm.chooseSettingsFile = [&](bool save) { return save ? std::string() : Dat("settings.dat"); };
  options.Button3->click();
  EXPECT_EQ(PReg->LastClientUZ, "Импортная");
  // The combo boxes are filled from the reloaded settings, which shows that the dialog was
  // refreshed and not just the settings in memory.
  EXPECT_EQ(FromQ(options.ComboBox1->currentText()), "Импортная");
  EXPECT_EQ(FromQ(options.ComboBox4->currentText()), "BOB");
  EXPECT_TRUE(fs::exists(world_.app() / "data" / "pelmora5reg.reg"));  // no hive step here
  EXPECT_EQ(world_.prompter.asked.back().text, "Импорт завершен, требуется перезапуск приложения!");
  options.show();
  QCoreApplication::processEvents();
  testing_support::save_screenshot(&options, "settings_import_dialog");
  options.hide();

  // The main window's command handles the hive file (it cannot be restored
  // here: logged and removed).
  frm.N60->trigger();
  EXPECT_FALSE(fs::exists(world_.app() / "data" / "pelmora5reg.reg"));
}

}  // namespace
