// The walk over every entry of the archive manager's window for a fresh
// user (no archive made yet, automatic archiving off): each button of the
// window, the tray icon and the tray menu must have its row in
// docs/commands.md, and triggering it must do what the row says. Modal
// windows are answered by the walk and photographed as walk_*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <map>
#include <set>

#include "archiver/engine/arch_log.h"
#include "archiver/ui/arch_qt.h"
#include "archiver/ui/form1.h"
#include "common/testing/action_walk.h"
#include "common/testing/gui_testing.h"
#include "common/widgets/qt_translation.h"
#include "platform/testing/test_support.h"

namespace archiver {
namespace {

namespace fs = std::filesystem;
using walk_testing::CommandRow;

// A fresh user's folders: the client's work folder with the archive
// manager's folder below it, nothing in either.
class FreshArchiver {
 public:
  FreshArchiver() {
    fs::create_directories(program());
    fs::create_directories(dir_.path() / "run");
    fs::permissions(dir_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(dir_.path() / "locks");
    ArchLogSetFolder(program());
    // The walk answers real boxes.
    SetArchPrompter(nullptr);
  }
  fs::path program() const { return dir_.path() / "client" / "PelmoraArchive"; }

 private:
  testing_support::TempDir dir_;
  testing_support::ScopedRegistry registry_;
  testing_support::ScopedEnv run_{"PELMORA_RUNTIME_DIR", (dir_.path() / "run").string()};
  testing_support::ScopedEnv locks_{"PELMORA_LOCK_DIR", (dir_.path() / "locks").string()};
  testing_support::ScopedEnv prompts_{"PELMORA_NO_PROMPTS", "0"};
};

TEST(Form1Walk, EveryEntryHasItsRowAndDoesWhatItSays) {
  const std::vector<CommandRow> table =
      walk_testing::ReadCommandTable(testing_support::source_dir() / "docs" / "commands.md", "PelmoraArchiver");
  ASSERT_GE(table.size(), 10u);
  InstallQtTranslation(*qApp);  // as the program's entry does
  FreshArchiver world;
  TForm1 form(world.program());
  bool ended = false;
  form.onEnd = [&ended] { ended = true; };
  form.FormCreate();
  form.show();
  QApplication::processEvents();
  testing_support::save_screenshot(&form, "walk_Form1");

  // The window's entries under their members' names; any other button or
  // action of the window has no row.
  std::map<QObject*, std::string> names = {
      {form.BitBtn1, "BitBtn1"}, {form.BitBtn2, "BitBtn2"}, {form.Button6, "Button6"},
      {form.Button2, "Button2"}, {form.Button3, "Button3"}, {form.Button4, "Button4"},
      {form.Button7, "Button7"}, {form.N4, "N4"},           {form.N10, "N10"},
      {form.PopupMenu1->menuAction(), "PopupMenu1"}, {form.TrayIcon1, "TrayIcon1"}};
  std::map<std::string, QObject*> entries = {{"TrayIcon1", form.TrayIcon1}};
  std::vector<QObject*> found;
  for (QPushButton* b : form.findChildren<QPushButton*>()) found.push_back(b);
  for (QAction* a : form.findChildren<QAction*>())
    if (!a->isSeparator()) found.push_back(a);
  for (QObject* o : found) {
    if (!names.count(o)) {
      ADD_FAILURE() << "an entry of the window without a row: " << o->metaObject()->className() << " \""
                    << (qobject_cast<QAbstractButton*>(o) ? qobject_cast<QAbstractButton*>(o)->text()
                                                          : qobject_cast<QAction*>(o)->text())
                           .toStdString()
                    << "\"";
      continue;
    }
    entries[names.at(o)] = o;
  }
  std::set<std::string> rows;
  for (const CommandRow& row : table) {
    EXPECT_TRUE(rows.insert(row.entry).second) << "two rows for " << row.entry;
    EXPECT_TRUE(entries.count(row.entry)) << "the window has no entry " << row.entry;
  }
  for (const auto& [name, o] : entries) EXPECT_TRUE(rows.count(name)) << "no row in docs/commands.md for " << name;

  walk_testing::Watcher watcher;
  watcher.Ignore(&form);
  for (const CommandRow& row : table) {
    SCOPED_TRACE(row.entry + " \"" + row.caption + "\"");
    if (!entries.count(row.entry)) continue;
    QObject* entry = entries.at(row.entry);
    auto* button = qobject_cast<QPushButton*>(entry);
    auto* action = qobject_cast<QAction*>(entry);
    if (row.caption.rfind("(", 0) != 0) {
      // Captions are compared without the design's leading blanks.
      EXPECT_EQ((button ? button->text() : action->text()).trimmed().toStdString(), row.caption);
    }
    const std::string kind = row.Kind();
    // A button on a page is reached with its page in front.
    for (int i = 0; button && i < form.PageControl1->count(); ++i)
      if (form.PageControl1->widget(i)->isAncestorOf(button)) form.PageControl1->setCurrentIndex(i);
    // A right click on the tray icon prepares its menu first.
    if (action && action != form.PopupMenu1->menuAction()) emit form.PopupMenu1->aboutToShow();
    const bool reachable = button ? button->isVisibleTo(&form) : action ? action->isVisible() : form.TrayIcon1->isVisible();
    if (kind == "hidden") {
      EXPECT_FALSE(reachable);
      continue;
    }
    EXPECT_TRUE(reachable) << "a user cannot reach the entry";
    const bool enabled = button ? button->isEnabled() : action ? action->isEnabled() : true;
    if (kind == "menu" || kind == "none") continue;
    if (kind == "disabled") {
      EXPECT_FALSE(enabled);
      continue;
    }
    EXPECT_TRUE(enabled) << "disabled";
    if (kind == "shown") form.hide();
    QApplication::processEvents();
    ASSERT_FALSE(form.Ended()) << "the program ended before this entry";
    watcher.Begin(row.entry);
    if (button)
      button->click();
    else if (action)
      action->trigger();
    else
      emit form.TrayIcon1->activated(QSystemTrayIcon::Trigger);
    auto holds = [&] {
      if (kind == "emptied") return form.RichEdit1->toPlainText().isEmpty();
      if (kind == "shown") return form.isVisible();
      if (kind == "ends") return ended && form.Ended();
      return walk_testing::SawWindow(kind, row.Arg(), watcher.seen);
    };
    bool held = false;
    for (int i = 0; i < 200 && !(held = holds()); ++i) {
      QTest::qWait(20);
      watcher.Tick();
    }
    for (int i = 0; i < 50 && (QApplication::activeModalWidget() || QApplication::activePopupWidget()); ++i) {
      watcher.Tick();
      QTest::qWait(20);
    }
    watcher.End();
    EXPECT_EQ(walk_testing::TooLarge(watcher.seen), "") << "windows larger than 800 x 600";
    EXPECT_TRUE(held) << "\"" << row.check << "\" did not happen; " << walk_testing::Describe(watcher.seen);
  }
  EXPECT_TRUE(form.Ended()) << "the walk ends with \"Выход\"";
}

}  // namespace
}  // namespace archiver
