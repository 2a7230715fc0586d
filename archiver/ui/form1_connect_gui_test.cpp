// The list page's buttons: connecting and disconnecting through a running
// client's stand-in, loading a container file, removing a list entry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <fstream>
#include <string>

#include "archiver/testing/arch_connect_world.h"
#include "archiver/ui/form1.h"
#include "archiver/ui/testing/arch_world.h"
#include "common/testing/gui_testing.h"
#include "platform/cp1251.h"
#include "platform/ini_file.h"
#include "platform/paths.h"

namespace archiver {
namespace {
namespace fs = std::filesystem;
using arch_testing::ArchWorld;
using arch_testing::SqlColumn;

std::string U(std::string_view cp1251) { return platform::cp1251_to_utf8(cp1251); }

// The client's main folders and a container like a run's, named `root`.
fs::path Prepare(const ArchWorld& world, const std::string& root, const std::string& file) {
  const fs::path main = world.client() / "data" / "db_pelmora.qdb";
  // Prepare can run twice in one world, as the loading test does, and a second "create table"
  // would fail. The folder row has the same name as the folder inside the container.
  if (SqlColumn(main, "select name from sqlite_master where name = 'folders_tbl'").empty())
    arch_testing::SqlExec(main, "create table folders_tbl (id integer primary key, parent integer, name text);"
                                "insert into folders_tbl values (1, 0, '" + U("Входящие") + "');");
  const std::string db = arch_testing::ArchiveDatabaseBytes(world.root() / "scratch.qdb", U(root), 2);
  const fs::path out = world.root() / "elsewhere" / file;
  arch_testing::ContainerBuilder()
      .Dir("\\data\\files\\")
      .Dir("\\data\\files\\Входящие\\")
      .File("\\data\\files\\Входящие\\a.txt", "letter")
      .Dir("\\data\\arch\\")
      .Database("\\data\\arch\\pelmora_arch_0001.qdb", db)
      .Save(out);
  return out;
}

// Returns the first item whose column 0 equals the text, or nullptr; callers assert on it before
// use. A rebuild of the lists makes the returned pointer stale.
QTreeWidgetItem* Find(QTreeWidget* list, const QString& text) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == text) return list->topLevelItem(i);
  return nullptr;
}

// Ordering by id puts the most recently added archive at back(). The names are converted to the
// program's code page, so they compare directly with the literals in the tests.
std::vector<std::string> Names(const ArchWorld& world) {
  std::vector<std::string> names;
  for (const auto& n : SqlColumn(world.client() / "data" / "db_pelmora.qdb", "select archname from arch_tbl order by id"))
    names.push_back(DbTextToProgram(n));
  return names;
}

TEST(Form1Connect, ConnectAndDisconnectThroughTheRunningClient) {
  ArchWorld world;
  const fs::path container = Prepare(world, "Квартал: 2026", "q.dat");
  {
    // The entry must be in archs.ini before FormCreate fills the lists. Section 8 stands beside
    // the entries the world already has.
    platform::IniFile ini(world.program() / "archs.ini");
    ASSERT_TRUE(ini.edit([&](platform::IniDocument& doc) {
      return doc.set("8", "ArchName", platform::program_name(container)) && doc.set("8", "Arch", "Квартал") &&
             doc.set("8", "MesCount", "2");
    }));
  }
  // Made before the form and kept to the end of the test, because both the connect and the
  // disconnect need its reply.
  arch_testing::ClientStandIn client(world.client(), world.client() / "data" / "db_pelmora.qdb");
  ASSERT_TRUE(client.ok());
  TForm1 form(world.program());
  form.onEnd = [] {};
  form.FormCreate();
  form.show();
  form.PageControl1->setCurrentIndex(1);
  QTreeWidgetItem* listed = Find(form.ListView1, u"Квартал"_qs);
  ASSERT_TRUE(listed);
  form.ListView1->setCurrentItem(listed);
  ASSERT_TRUE(form.Button2->isEnabled());
  QTest::mouseClick(form.Button2, Qt::LeftButton);

  // The reply is delivered while the click is still being handled, so the checks can follow at
  // once without waiting for events.
  EXPECT_EQ(client.RepliesDelivered(), 1);
  const QString log = form.RichEdit1->toPlainText();
  const qsizetype replied = log.indexOf(u"Pelmora: Архив подключен."_qs);
  ASSERT_GE(replied, 0) << FromQ(log);
  EXPECT_LT(replied, log.indexOf(u"Ожидается отклик Pelmora"_qs));
  // The log is on the other page, yet connecting leaves the user on the list page.
  EXPECT_EQ(form.PageControl1->currentIndex(), 1);
  QTreeWidgetItem* attached = Find(form.ListView2, u"Квартал. 2026"_qs);
  ASSERT_TRUE(attached);
  QTreeWidgetItem* bold = Find(form.ListView1, u"Квартал. 2026"_qs);
  ASSERT_TRUE(bold);
  EXPECT_TRUE(bold->font(0).bold());
  EXPECT_EQ(Names(world).back(), "Квартал. 2026");

  form.ListView2->setCurrentItem(attached);
  ASSERT_TRUE(form.Button3->isEnabled());
  QTest::mouseClick(form.Button3, Qt::LeftButton);
  // The request names the archive as it was stored, with the full stop in place of the colon, and
  // gives the database path relative to the client's folder. Each field ends with a line feed, the
  // last one included.
  EXPECT_EQ(client.Texts().back(), "arch:delete\narchname:Квартал. 2026\ntreename:\\data\\arch\\pelmora_arch_0001.qdb\n");
  // One reply for the connect and one for the disconnect.
  EXPECT_EQ(client.RepliesDelivered(), 2);
  EXPECT_TRUE(form.RichEdit1->toPlainText().contains(u"Pelmora: Архив отключен."_qs));
  EXPECT_FALSE(Find(form.ListView2, u"Квартал. 2026"_qs));
  EXPECT_FALSE(fs::exists(world.client() / "data" / "arch" / "pelmora_arch_0001.qdb"));
  EXPECT_FALSE(fs::exists(world.client() / "data" / "files" / U("Квартал. 2026")));
}

TEST(Form1Connect, NothingSelectedGivesTheBox) {
  ArchWorld world;
  TForm1 form(world.program());
  form.onEnd = [] {};
  form.FormCreate();
  // The handlers are called directly because the buttons are disabled while nothing is selected,
  // and a click would not reach them.
  form.Button2Click();
  form.Button3Click();
  // The exact comparison works because the form is not shown: showing it with two attached
  // archives would add the advice text to this list.
  EXPECT_EQ(world.prompter.texts, (std::vector<std::string>{"Ничего не выбрано.", "Ничего не выбрано."}));

  // A listed archive whose container is gone: a red line, nothing changes.
  const auto before = Names(world);
  QTreeWidgetItem* missing = Find(form.ListView1, u"Архив 2"_qs);
  ASSERT_TRUE(missing);
  form.ListView1->setCurrentItem(missing);
  QTest::mouseClick(form.Button2, Qt::LeftButton);
  EXPECT_TRUE(form.RichEdit1->toPlainText().contains(u"ERROR : Архив не найден в указанном месте: "_qs));
  EXPECT_EQ(form.PageControl1->currentIndex(), 1);
  // The failed connect must not leave a row behind.
  EXPECT_EQ(Names(world), before);
}

TEST(Form1Connect, LoadAFileIntoAnEmptyListThenRemoveAListedOne) {
  ArchWorld world;
  // With an empty archs.ini the loaded archive becomes the first entry and gets section "1".
  fs::remove(world.program() / "archs.ini");
  std::ofstream(world.program() / "archs.ini") << "";
  const fs::path container = Prepare(world, "Год", "far.dat");
  TForm1 form(world.program());
  form.onEnd = [] {};
  int asked = 0;
  // Takes the place of the open dialog, which would wait for a user. Returning true means that a
  // file was chosen, and path carries the choice.
  form.askArchFile = [&](QString& path) {
    ++asked;
    path = QString::fromStdString(container.string());
    return true;
  };
  form.FormCreate();
  form.show();
  form.PageControl1->setCurrentIndex(1);
  QTest::mouseClick(form.Button4, Qt::LeftButton);
  EXPECT_EQ(asked, 1);
  const platform::IniFile ini(world.program() / "archs.ini");
  EXPECT_EQ(ini.sections(), std::vector<std::string>{"1"});
  // The name comes from the container's root folder, not from the file name "far.dat".
  EXPECT_EQ(ini.read_string("1", "Arch", ""), "Год");
  EXPECT_EQ(ini.read_string("1", "MesCount", ""), "2");
  // The default "-" comes back because loading a file writes no start or end date. The details
  // later show these dates as "Не определено".
  EXPECT_EQ(ini.read_string("1", "DTStart", "-"), "-");
  EXPECT_EQ(ini.read_string("1", "DTEnd", "-"), "-");
  EXPECT_EQ(Names(world).back(), "Год");  // the client is stopped: written directly

  // A second archive, listed but not connected, for the page's picture.
  const fs::path other = Prepare(world, "Полугодие", "half.dat");
  // The file is changed behind the form's back, so the lists show this entry only after
  // RefreshArchList.
  platform::IniFile(world.program() / "archs.ini").edit([&](platform::IniDocument& doc) {
    return doc.set("2", "ArchName", platform::program_name(other)) && doc.set("2", "Arch", "Полугодие") &&
           doc.set("2", "MesCount", "2");
  });
  form.RefreshArchList();
  QTreeWidgetItem* connected = Find(form.ListView1, u"Год"_qs);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(connected->font(0).bold());
  form.ListView1->setCurrentItem(connected);
  EXPECT_EQ(form.InfoStart->text(), u"Не определено"_qs);
  EXPECT_EQ(form.InfoEnd->text(), u"Не определено"_qs);
  EXPECT_FALSE(form.Button7->isEnabled());  // not for a connected archive
  QTreeWidgetItem* listed = Find(form.ListView1, u"Полугодие"_qs);
  ASSERT_TRUE(listed);
  form.ListView1->setCurrentItem(listed);
  ASSERT_TRUE(form.Button7->isEnabled());
  // Rebuilding the lists (as every connect does) leaves nothing selected,
  // and nothing to remove.
  form.RefreshArchList();
  EXPECT_FALSE(form.Button7->isEnabled());
  // The rebuild replaced the items, so the old pointer must not be used again.
  listed = Find(form.ListView1, u"Полугодие"_qs);
  ASSERT_TRUE(listed);
  form.ListView1->setCurrentItem(listed);
  ASSERT_TRUE(form.Button7->isEnabled());
  form.PageControl1->setCurrentIndex(1);
  testing_support::save_screenshot(&form, "archiver_archive_list");

  QTest::mouseClick(form.Button7, Qt::LeftButton);
  EXPECT_FALSE(Find(form.ListView1, u"Полугодие"_qs));
  // Removing an entry drops only its own section from archs.ini; the container file stays on the
  // disk, as the next check shows.
  EXPECT_EQ(platform::IniFile(world.program() / "archs.ini").sections(), std::vector<std::string>{"1"});
  EXPECT_TRUE(fs::is_regular_file(other));
}

}  // namespace
}  // namespace archiver
