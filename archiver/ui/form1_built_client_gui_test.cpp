// The list page's connect and disconnect buttons with the built client
// running offscreen as alice of the demonstration network: the client's
// nested reply rebuilds the lists inside the send.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <string>

#include "archiver/engine/arch_log.h"
#include "archiver/testing/arch_built_client.h"
#include "archiver/testing/arch_connect_world.h"
#include "archiver/ui/arch_qt.h"
#include "archiver/ui/form1.h"
#include "common/testing/gui_testing.h"
#include "platform/cp1251.h"
#include "platform/ini_file.h"
#include "platform/paths.h"

namespace archiver {
namespace {
namespace fs = std::filesystem;
using arch_testing::SqlColumn;

// Connects and then disconnects one archive by real clicks on the list page while the built client
// runs, and checks the log, both lists, the client's database and its data folder after each
// click. Container writes the archive file and archs.ini lists it. The client must be running
// before the click, because its reply is what rebuilds the lists. Every rebuild replaces the list
// items, so item pointers are looked up again after a click.
std::string U(std::string_view cp1251) { return platform::cp1251_to_utf8(cp1251); }

// A container like a run's, its root folder named `root`.
fs::path Container(const fs::path& dir, const std::string& root, const std::string& file) {
  // The database gets the root name as UTF-8, while the container's own paths stay in the
  // program's code page. The 2 matches the MesCount written to archs.ini below.
  const std::string db = arch_testing::ArchiveDatabaseBytes(dir / "scratch.qdb", U(root), 2);
  const fs::path out = dir / "containers" / file;
  arch_testing::ContainerBuilder()
      .Dir("\\data\\files\\")
      .Dir("\\data\\files\\Входящие\\")
      .File("\\data\\files\\Входящие\\a.txt", "letter")
      .Dir("\\data\\arch\\")
      .Database("\\data\\arch\\pelmora_arch_0001.qdb", db)
      .Save(out);
  return out;
}

// Compares column 0 exactly, so an archive that was renamed on connecting is no longer found under
// its old name. The item belongs to the list and is good only until the next rebuild.
QTreeWidgetItem* Find(QTreeWidget* list, const QString& text) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == text) return list->topLevelItem(i);
  return nullptr;
}

TEST(Form1BuiltClient, ConnectAndDisconnectShowTheArchiveBoldOnceTheClientReplied) {
  if (!fs::exists(arch_testing::BuiltClientHome::Built())) GTEST_SKIP() << "no built client";
  testing_support::TempDir dir;
  arch_testing::BuiltClientHome home(dir.path());
  ASSERT_TRUE(home.ok) << home.net->output();
  ArchLogSetFolder(home.program);
  RecordingArchPrompter prompter;
  SetArchPrompter(&prompter);
  // The prompter is a local object behind a global pointer. This guard is declared after it and so
  // destroyed before it, which clears the pointer even when an ASSERT leaves the test early.
  struct Unset {
    ~Unset() { SetArchPrompter(nullptr); }
  } unset;

  // The colon becomes a full stop on connecting: "Квартал: 2026" is expected as "Квартал. 2026" in
  // the lists, the row and the folder name.
  const fs::path quarter = Container(dir.path(), "Квартал: 2026", "q.dat");
  const fs::path half = Container(dir.path(), "Полугодие", "half.dat");
  // The listed name "Квартал" differs from the container's root name, so the lists show which of
  // the two a step has used.
  ASSERT_TRUE(platform::IniFile(home.program / "archs.ini").edit([&](platform::IniDocument& doc) {
    return doc.set("1", "ArchName", platform::program_name(quarter)) && doc.set("1", "Arch", "Квартал") &&
           doc.set("1", "MesCount", "2") && doc.set("2", "ArchName", platform::program_name(half)) &&
           doc.set("2", "Arch", "Полугодие") && doc.set("2", "MesCount", "2");
  }));
  ASSERT_TRUE(home.StartClient()) << home.Log();
  const fs::path main_db = home.app / "data" / "db_pelmora.qdb";
  // Read after the client started, so later differences come from connecting and disconnecting
  // alone.
  const auto rows_before = SqlColumn(main_db, "select archname from arch_tbl");

  TForm1 form(home.program);
  // Replaces the default, which would quit the application.
  form.onEnd = [] {};
  form.FormCreate();
  form.show();
  form.PageControl1->setCurrentIndex(1);
  QTreeWidgetItem* listed = Find(form.ListView1, u"Квартал"_qs);
  ASSERT_TRUE(listed);
  form.ListView1->setCurrentItem(listed);
  ASSERT_TRUE(form.Button2->isEnabled());
  QTest::mouseClick(form.Button2, Qt::LeftButton);

  // The client's "arch:load:ok" came inside the send: the lists were
  // rebuilt before the wait line.
  const QString log = form.RichEdit1->toPlainText();
  const qsizetype replied = log.indexOf(u"Pelmora: Архив подключен."_qs);
  ASSERT_GE(replied, 0) << FromQ(log) << home.Log();
  // A missing wait line gives -1 and fails here too, since replied is at least 0.
  EXPECT_LT(replied, log.indexOf(u"Ожидается отклик Pelmora"_qs));
  QTreeWidgetItem* bold = Find(form.ListView1, u"Квартал. 2026"_qs);
  ASSERT_TRUE(bold);
  EXPECT_TRUE(bold->font(0).bold());
  QTreeWidgetItem* attached = Find(form.ListView2, u"Квартал. 2026"_qs);
  ASSERT_TRUE(attached);
  QTreeWidgetItem* other = Find(form.ListView1, u"Полугодие"_qs);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->font(0).bold());
  // The client wrote the row and put the archive's node into its tree.
  const auto rows = SqlColumn(main_db, "select archname from arch_tbl");
  ASSERT_EQ(rows.size(), rows_before.size() + 1);
  EXPECT_EQ(rows.back(), U("Квартал. 2026"));
  EXPECT_TRUE(home.Logged("Загружается архив: Квартал. 2026 \\data\\arch\\pelmora_arch_0001.qdb")) << home.Log();
  EXPECT_FALSE(home.Logged("LoadTreeSQL:300"));
  EXPECT_TRUE(prompter.texts.empty());
  form.ListView1->setCurrentItem(other);
  testing_support::save_screenshot(&form, "archiver_archive_list_built_client");

  // This pointer was looked up after the connect's rebuild, so it still belongs to the list.
  form.ListView2->setCurrentItem(attached);
  ASSERT_TRUE(form.Button3->isEnabled());
  QTest::mouseClick(form.Button3, Qt::LeftButton);
  EXPECT_TRUE(form.RichEdit1->toPlainText().contains(u"Pelmora: Архив отключен."_qs)) << home.Log();
  EXPECT_FALSE(Find(form.ListView2, u"Квартал. 2026"_qs));
  // Still listed under the name the connect wrote to its section, not bold.
  QTreeWidgetItem* again = Find(form.ListView1, u"Квартал. 2026"_qs);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->font(0).bold());
  // Comparing the whole column shows that the added row is gone and the earlier rows kept their
  // names.
  EXPECT_EQ(SqlColumn(main_db, "select archname from arch_tbl"), rows_before);
  EXPECT_FALSE(fs::exists(home.app / "data" / "arch" / "pelmora_arch_0001.qdb"));
  EXPECT_FALSE(fs::exists(home.app / "data" / "files" / U("Квартал. 2026")));
  EXPECT_TRUE(home.Logged("Отключается архив: \\data\\arch\\pelmora_arch_0001.qdb Квартал. 2026")) << home.Log();
  // An ASSERT returns before this line, so the dump serves failed EXPECT checks only.
  if (HasFailure()) home.Dump();
}

}  // namespace
}  // namespace archiver
