/*
 * Feeds the main window texts, settings and archive lists and reads the result back from its
 * widgets. Texts go in through direct OnCopyData calls or, in one test, from worker threads
 * through the window endpoint, where the GUI thread has to keep processing events until they
 * arrive. FormCreate fills the log and the lists, so each test with a form calls it first, except
 * the settings summary, which refreshes the labels itself. Tests that end the program replace
 * onEnd with a counter. The last test checks the message pump without a form.
 */
#include "archiver/ui/form1.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <thread>

#include "archiver/engine/arch_ui_text.h"
#include "archiver/ui/testing/arch_world.h"
#include "common/archiver_link.h"
#include "common/settings_keys.h"
#include "common/single_start.h"
#include "common/testing/gui_testing.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/pump.h"
#include "platform/registry.h"

namespace archiver {
namespace {

using arch_testing::ArchWorld;
using arch_testing::RecordingEndpoint;

// Each log line is one text block, so the last block is the newest line. The form's own lines
// carry a nine-character prefix that callers cut with substr(9); lines sent through MessageText
// have none.
std::string LastLine(const QTextEdit* edit) {
  return FromQ(edit->document()->lastBlock().text());
}

// A snapshot of several labels at once, so that a text landing in the wrong one shows up as a
// difference.
std::vector<QString> LabelTexts(const TForm1& f) {
  std::vector<QString> out;
  for (QLabel* l : {f.Label10, f.Label25, f.Label27, f.Label28, f.Label30, f.Label31, f.Label33, f.Label36, f.Label1,
                    f.Label2, f.Label7})
    out.push_back(l->text());
  return out;
}

TEST(Form1, ReceiverTable) {
  ArchWorld world;
  TForm1 form(world.program());
  form.FormCreate();
  EXPECT_EQ(form.windowTitle(), u"Pelmora 5 Archivator"_qs);
  EXPECT_EQ(FromQ(form.RichEdit1->document()->firstBlock().text()).substr(9), "Запуск приложения.");
  EXPECT_TRUE(form.RichEdit1->document()->firstBlock().begin().fragment().charFormat().fontWeight() == QFont::Bold);

  // Position 12 is no label; "0" empties one.
  const auto before = LabelTexts(form);
  form.OnCopyData(LabelText(12, "x"));
  EXPECT_EQ(LabelTexts(form), before);
  form.OnCopyData(LabelText(25, "0"));
  EXPECT_EQ(form.Label25->text(), QString());
  form.OnCopyData(LabelText(31, "3/10"));
  EXPECT_EQ(form.Label31->text(), u"3/10"_qs);
  // The maximum goes first, because a progress bar does not accept a value outside its range.
  form.OnCopyData(ProgressMaxText(10));
  form.OnCopyData(ProgressPosText(4));
  EXPECT_EQ(form.ProgressBar1->maximum(), 10);
  EXPECT_EQ(form.ProgressBar1->value(), 4);

  // A long "message:" shows what fits in the first 255 bytes.
  const std::string head = MessageText(kColorRed, 1, "");
  form.OnCopyData(MessageText(kColorRed, 1, std::string(300, 'z')));
  EXPECT_EQ(LastLine(form.RichEdit1), std::string(255 - head.size(), 'z'));
  EXPECT_EQ(form.RichEdit1->document()->lastBlock().begin().fragment().charFormat().foreground().color(),
            QColor(255, 0, 0));
  EXPECT_EQ(form.RichEdit1->document()->lastBlock().begin().fragment().charFormat().fontWeight(), QFont::Bold);

  // 1301 lines and one more: 1001.
  form.Button6Click();
  // A cleared document still holds one empty block. The first line has to fill it, or 1301
  // messages would give 1302 blocks.
  for (int i = 0; i < 1301; ++i) form.OnCopyData(MessageText(0, 0, "line " + std::to_string(i)));
  EXPECT_EQ(form.RichEdit1->document()->blockCount(), 1301);
  form.OnCopyData(MessageText(0, 0, "the new one"));
  EXPECT_EQ(form.RichEdit1->document()->blockCount(), 1001);
  EXPECT_EQ(FromQ(form.RichEdit1->document()->firstBlock().text()), "line 301");
  EXPECT_EQ(LastLine(form.RichEdit1), "the new one");
}

TEST(Form1, ButtonStateAnswersTheClientEachTime) {
  ArchWorld world;
  // Takes the client's window title, so the form's answers arrive here. It must be open before the
  // first state text is handled.
  RecordingEndpoint client(common::kClientWindowTitle);
  ASSERT_TRUE(client.ok());
  TForm1 form(world.program());
  form.FormCreate();
  // Without a selection the connect button would be disabled already, and the check after state 0
  // would prove nothing for it.
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(1));  // not attached: connect enabled
  ASSERT_TRUE(form.Button2->isEnabled());
  form.OnCopyData(SetGuiText(0));
  for (QWidget* w : std::initializer_list<QWidget*>{form.BitBtn1, form.BitBtn2, form.Button2, form.Button3,
                                                    form.Button4, form.ListView1, form.ListView2})
    EXPECT_FALSE(w->isEnabled());
  form.OnCopyData(SetGuiText(1));
  for (QWidget* w : std::initializer_list<QWidget*>{form.BitBtn1, form.BitBtn2, form.Button4, form.ListView1,
                                                    form.ListView2})
    EXPECT_TRUE(w->isEnabled());
  // State 1 does not bring back connect and disconnect, although connect was enabled before state
  // 0. These two depend on the selected archive.
  EXPECT_FALSE(form.Button2->isEnabled());
  EXPECT_FALSE(form.Button3->isEnabled());
  const auto frames = client.Frames();
  ASSERT_EQ(frames.size(), 2u);
  // Switching off and switching on are answered with the same frame.
  for (const auto& f : frames) EXPECT_EQ(f, (std::pair<uint32_t, std::string>{0, "state:activ"}));
}

TEST(Form1, ClientRepliesAndWorkerTextsArriveThroughTheEndpoint) {
  ArchWorld world;
  TForm1 form(world.program());
  form.FormCreate();
  ASSERT_EQ(form.ListView1->topLevelItemCount(), 3);
  // A new archive in the list; the client's answer rebuilds the lists.
  testing_support::write_file(world.program() / "archs.ini",
                              testing_support::read_file(world.program() / "archs.ini") +
                                  "[8]\r\nArchName=\\nowhere\\x.dat\r\nArch=Новый\r\n");
  // Written by the worker and read by the GUI thread's loop, hence atomic.
  std::atomic<bool> done{false};
  // The sends come from a second thread because the window can take them only while the GUI thread
  // processes events.
  std::thread worker([&] {
    platform::send_copydata(common::kArchiverWindowTitle, 0, "arch:load:ok", 10000);
    // Label 10 belongs to the running countdown; 31 to the run.
    SetLabel(31, "3/10", &form.UiWindow());
    done = true;
  });
  // The deadline ends the loop even if a message is lost; the checks after the join then report
  // it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < until) QApplication::processEvents(QEventLoop::AllEvents, 20);
  worker.join();
  // Four instead of three: the client's answer made the form read archs.ini again.
  EXPECT_EQ(form.ListView1->topLevelItemCount(), 4);
  EXPECT_EQ(form.Label31->text(), u"3/10"_qs);
  const std::string log = FromQ(form.RichEdit1->toPlainText());
  EXPECT_NE(log.find("Pelmora: Архив подключен."), std::string::npos);
  EXPECT_EQ(LastLine(form.RichEdit1).substr(9), "Окно архиватора можно закрыть.");
  // The restore frame shows the window.
  form.hide();
  // The restore request is recognised by its data number; its text is empty.
  std::thread restorer([] { platform::send_copydata(common::kArchiverWindowTitle, common::kRestoreWindowData, {}, 10000); });
  const auto until2 = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for the effect itself, since showing the window is what this frame is for.
  while (!form.isVisible() && std::chrono::steady_clock::now() < until2)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  restorer.join();
  EXPECT_TRUE(form.isVisible());
}

TEST(Form1, ArchiveListsAndDetails) {
  ArchWorld world;
  TForm1 form(world.program());
  form.FormCreate();
  form.show();
  // Two attached: the advice box.
  ASSERT_FALSE(world.prompter.texts.empty());
  // back() is used because only the newest box matters here.
  EXPECT_EQ(world.prompter.texts.back(), "Рекомендуется отключить неиспользуемые архивы. Подключено архивов:2");

  QTreeWidget* all = form.ListView1;
  QTreeWidget* attached = form.ListView2;
  ASSERT_EQ(all->topLevelItemCount(), 3);
  ASSERT_EQ(attached->topLevelItemCount(), 2);
  EXPECT_EQ(all->topLevelItem(0)->text(0), u"Архив 1"_qs);
  // Bold in this list marks an attached archive.
  EXPECT_TRUE(all->topLevelItem(0)->font(0).bold());
  EXPECT_FALSE(all->topLevelItem(1)->font(0).bold());
  EXPECT_TRUE(attached->topLevelItem(0)->font(0).bold());
  // In the attached list bold marks an archive that archs.ini also lists. "Чужой" is attached but
  // not listed, so it stays plain.
  EXPECT_FALSE(attached->topLevelItem(1)->font(0).bold());
  EXPECT_FALSE(form.Button2->isEnabled());
  EXPECT_FALSE(form.Button3->isEnabled());
  EXPECT_FALSE(form.Button7->isEnabled());
  EXPECT_EQ(form.InfoName->text(), u"Выберите архив"_qs);

  // The attached archive: no connect, no removal.
  all->setCurrentItem(all->topLevelItem(0));
  EXPECT_EQ(form.InfoConnected->text(), u"Да"_qs);
  EXPECT_FALSE(form.Button2->isEnabled());
  EXPECT_FALSE(form.Button7->isEnabled());
  EXPECT_EQ(form.InfoName->text(), u"Архив 1"_qs);
  EXPECT_EQ(form.InfoStart->text(), u"2026.04.01 18:00:00"_qs);
  // The test container is so small that two decimals show zero. A container that is missing gives
  // a text instead of a number, as the next selection shows.
  EXPECT_EQ(form.InfoSize->text(), u"0.00 Мб."_qs);
  EXPECT_EQ(form.InfoCount->text(), u"12"_qs);
  // A missing container.
  all->setCurrentItem(all->topLevelItem(1));
  EXPECT_EQ(form.InfoConnected->text(), u"Нет"_qs);
  EXPECT_TRUE(form.Button2->isEnabled());
  EXPECT_TRUE(form.Button7->isEnabled());
  EXPECT_EQ(form.InfoSize->text(), u"Невозможно определить"_qs);
  EXPECT_EQ(form.InfoFile->text(), u"Невозможно определить"_qs);
  // A section without DTStart.
  all->setCurrentItem(all->topLevelItem(2));
  // The two dates are independent: a missing start does not hide the end.
  EXPECT_EQ(form.InfoStart->text(), u"Не определено"_qs);
  EXPECT_EQ(form.InfoEnd->text(), u"2026.06.01 18:30:00"_qs);
  // An attached archive archs.ini does not list.
  attached->setCurrentItem(attached->topLevelItem(1));
  EXPECT_TRUE(form.Button3->isEnabled());
  // The count is kept in archs.ini, so it is unknown for an archive that has no section there.
  EXPECT_EQ(form.InfoCount->text(), u"Не определено"_qs);
  EXPECT_EQ(form.InfoName->text(), u"Чужой"_qs);

  form.PageControl1->setCurrentIndex(0);
  testing_support::save_screenshot(&form, "archiver_form1_process");
  form.PageControl1->setCurrentIndex(1);
  all->setCurrentItem(all->topLevelItem(0));
  testing_support::save_screenshot(&form, "archiver_form1_archives");
}

// Long archive names and container paths are shown whole somewhere (a
// tooltip) but never widen the window past a small screen's 800 px.
TEST(Form1, LongNamesKeepTheWindowWithin800Pixels) {
  ArchWorld world;
  const std::string name =
      "Архив за первое полугодие две тысячи двадцать шестого года по всем подразделениям и филиалам организации";
  // Neither the folder of forty letters nor the file name has a space, so word wrapping alone
  // finds no place to break them.
  const std::filesystem::path file =
      world.root() / std::string(40, 'p') / "a_very_long_archive_container_file_name_without_spaces.dat";
  std::filesystem::create_directories(file.parent_path());
  testing_support::write_file(file, "x");
  const std::string path = platform::program_name(file);
  platform::IniFile(world.program() / "archs.ini").edit([&](platform::IniDocument& doc) {
    return doc.set("7", "ArchName", path) && doc.set("7", "Arch", name) && doc.set("7", "MesCount", "2");
  });
  TForm1 form(world.program());
  form.FormCreate();
  // Starts below the limit, so content that pushes the window wider can be noticed.
  form.resize(760, 560);
  form.show();
  form.PageControl1->setCurrentIndex(1);
  // The entry just added is expected last in the list; the assert on its text confirms that before
  // it is selected.
  QTreeWidgetItem* item = form.ListView1->topLevelItem(form.ListView1->topLevelItemCount() - 1);
  ASSERT_EQ(item->text(0), ToQ(name));
  form.ListView1->setCurrentItem(item);
  // Layout changes are carried out through events, so the size checks mean something only after
  // these have run.
  QApplication::processEvents();
  EXPECT_EQ(form.InfoName->text(), ToQ(name));
  EXPECT_EQ(form.InfoFile->text(), ToQ(path));
  EXPECT_EQ(form.InfoFile->toolTip(), ToQ(path));
  // The minimum size hint is what could force the window wider, so it is checked beside the actual
  // width.
  EXPECT_LE(form.minimumSizeHint().width(), 800);
  EXPECT_LE(form.width(), 800);
  testing_support::save_screenshot(&form, "archiver_form1_long_name");
}

TEST(Form1, FiveAttachedKeepConnectDisabled) {
  // Three more attached archives join the world's usual two, which makes five.
  ArchWorld world(true, 3);
  TForm1 form(world.program());
  form.FormCreate();
  ASSERT_EQ(form.ListView2->topLevelItemCount(), 5);
  // This entry is not attached, and with two attached archives selecting it enables connect. Here
  // the number of attached archives alone keeps the button disabled, while removal stays possible.
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(1));
  EXPECT_EQ(form.InfoConnected->text(), u"Нет"_qs);
  EXPECT_FALSE(form.Button2->isEnabled());
  EXPECT_TRUE(form.Button7->isEnabled());
}

TEST(Form1, CloseAndExitOnlyHideWhileAutomaticArchivingIsOn) {
  ArchWorld world;
  // Stored before the form is made, because its constructor creates the settings object.
  ASSERT_TRUE(platform::Registry::set_string(platform::Hive::CurrentUser, common::kSettingsKey, "AutoArch", "1"));
  TForm1 form(world.program());
  int ended = 0;
  form.onEnd = [&] { ++ended; };
  form.FormCreate();
  form.show();
  // The state of the exit item is worked out when the menu pops up, so the handler is called
  // before looking at it.
  form.PopupMenu1Popup();
  EXPECT_FALSE(form.N10->isEnabled());
  form.close();
  EXPECT_FALSE(form.Ended());
  // No tray offscreen: minimised instead of hidden.
  EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable() ? !form.isVisible() : form.isMinimized());
  // One tray click has to undo both outcomes of the close, the hidden window and the minimised
  // one.
  form.TrayIcon1Click();
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.isMinimized());
  // Called directly although the menu item is disabled: the handler has to refuse by itself too.
  form.N10Click();
  EXPECT_FALSE(form.Ended());

  // Off, but a run is active: still only hidden.
  form.Settings().Update([](ArchSettings& s) { s.AutoArch = false; });
  // Stands for a real run and is now the only reason left to refuse the close.
  form.SetRunActive(true);
  form.showNormal();
  form.close();
  EXPECT_FALSE(form.Ended());
  form.SetRunActive(false);
  form.PopupMenu1Popup();
  EXPECT_TRUE(form.N10->isEnabled());
  form.showNormal();
  form.N10Click();
  EXPECT_TRUE(form.Ended());
  // The three refused attempts, two closes and one exit, must not have called onEnd.
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(form.isVisible());
}

TEST(Form1, CloseEndsTheProgramWhenIdle) {
  ArchWorld world;
  TForm1 form(world.program());
  int ended = 0;
  form.onEnd = [&] { ++ended; };
  form.FormCreate();
  form.show();
  form.close();
  EXPECT_TRUE(form.Ended());
  EXPECT_EQ(ended, 1);
  // The endpoint is gone: nobody answers the title any more.
  EXPECT_FALSE(platform::find_window(common::kArchiverWindowTitle));
}

TEST(Form1, SettingsSummary) {
  ArchWorld world;
  TForm1 form(world.program());
  // Day, month and weekday are stored counting from zero: day 28 is shown as 29 and month 1 as
  // "Февраль".
  form.Settings().Update([](ArchSettings& s) {
    s.AutoArchPeriod = kYearly;
    s.AutoArchDay = 28;
    s.AutoArchMonth = 1;
    s.ArchErr = true;
    s.Sync = true;
    s.AutoArch = true;
    s.AutoArchPath = "\\srv\\arch\\";
  });
  form.RefreshSettings();
  EXPECT_EQ(form.Label1->text(), u"Период: Раз в год"_qs);
  EXPECT_EQ(form.Label4->text(), u"Число: 29"_qs);
  EXPECT_EQ(form.Label5->text(), u"Месяц: Февраль"_qs);
  // A yearly period has no weekday, so the caption stays without a value.
  EXPECT_EQ(form.Label3->text(), u"День недели:"_qs);
  EXPECT_EQ(form.Label2->text(), u"Время: 18:00:00"_qs);
  EXPECT_EQ(form.Label6->text(), u"Ошибочные архивировать"_qs);
  EXPECT_EQ(form.Label37->text(), u"Непрочитанные не архивировать"_qs);
  EXPECT_EQ(form.Label38->text(), u"Синхронизировать:Да"_qs);
  EXPECT_EQ(form.Label8->text(), u"Автоматическая архивация включена"_qs);
  EXPECT_EQ(form.Label7->text(), u"Путь: \\srv\\arch\\"_qs);
  form.Settings().Update([](ArchSettings& s) {
    s.AutoArchPeriod = kWeekly;
    s.AutoArchWeek = 6;
  });
  // The refresh text does the same as calling RefreshSettings directly.
  form.OnCopyData(kRefreshSettingsText);
  EXPECT_EQ(form.Label1->text(), u"Период: Раз в неделю"_qs);
  // Weekdays start with Monday at 0, so 6 is Sunday.
  EXPECT_EQ(form.Label3->text(), u"День недели: Вс."_qs);
  // The day set for the yearly period is still stored, but a weekly period does not show it.
  EXPECT_EQ(form.Label4->text(), u"Число:"_qs);
  form.Settings().Update([](ArchSettings& s) { s.AutoArchPeriod = 9; });
  form.RefreshSettings();
  EXPECT_EQ(form.Label1->text(), u"Период: Раз в неделю"_qs);  // another value leaves it
}

}  // namespace
}  // namespace archiver

namespace archiver {
namespace {

TEST(ArchPump, ProcessesEventsOnTheGuiThreadOnly) {
  // The pump is installed for this test and removed at its end, so it does not stay in place for
  // others.
  InstallArchMessagePump();
  int ran = 0;
  // A zero timer is due at once but runs only when the GUI thread processes its events, which
  // makes it a probe for the pump.
  QTimer::singleShot(0, [&] { ++ran; });
  std::thread worker([] { platform::pump(); });
  // Joining first makes sure that the worker's pump has finished before the counter is read.
  worker.join();
  EXPECT_EQ(ran, 0);  // another thread's pump leaves the GUI's events alone
  platform::pump();
  EXPECT_EQ(ran, 1);
  RemoveArchMessagePump();
}

}  // namespace
}  // namespace archiver
