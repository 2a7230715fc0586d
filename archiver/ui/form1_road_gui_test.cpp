// The archive road through the real programs as alice of the demonstration
// network: her Inbox and Sent folders hold the month's real messages (bob's
// and her own, through the window-less engine), the built client runs, and
// the archive manager's window archives them with "Создать архив"; the
// client applies the clear-job file on its archive-link tick, so the
// messages leave its database; "Подключить архив ->" connects the new
// archive and the client loads its tree, with every message and its files
// back under the archive's folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <chrono>
#include <string>

#include "archiver/engine/arch_log.h"
#include "archiver/testing/arch_built_client.h"
#include "archiver/testing/arch_connect_world.h"
#include "archiver/ui/arch_qt.h"
#include "archiver/ui/form1.h"
#include "common/testing/gui_testing.h"
#include "platform/cp1251.h"
#include "platform/paths.h"

namespace archiver {
namespace {

namespace fs = std::filesystem;
using arch_testing::SqlColumn;

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Keeps the window's events going until `f` holds or the limit passes.
template <class F>
bool While(F f, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f() && std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 50);
  return f();
}

// The number of messages of a database; "" while it cannot be read (the
// client may be writing it).
std::string Count(const fs::path& db) {
  const auto rows = SqlColumn(db, "select count(*) from msgs_tbl");
  return rows.empty() ? std::string() : rows[0];
}

// exchange-peer as a user of the network; its exit status and output.
int Peer(const arch_testing::BuiltClientHome& home, const std::string& user, std::vector<std::string> args,
         std::string& out) {
  const fs::path bin = testing_support::binary_dir() / "bin";
  std::vector<std::string> argv = {(bin / "demo-net").string(), "with", home.net->base().string(), user, "--",
                                   (bin / "exchange-peer").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::run_program(argv, &out, 180);
}

TEST(Form1Road, ArchivesTheMonthsInboxAndSentAndTheClientShowsTheArchive) {
  if (!fs::exists(arch_testing::BuiltClientHome::Built())) GTEST_SKIP() << "no built client";
  testing_support::TempDir dir;
  arch_testing::BuiltClientHome home(dir.path());
  ASSERT_TRUE(home.ok) << home.net->output();
  ArchLogSetFolder(home.program);
  // The archive manager binds SQLite from its own folder's lib, as installed.
  fs::create_directories(home.program / "lib");
  for (const auto& e : fs::directory_iterator(testing_support::binary_dir() / "app" / "PelmoraArchive" / "lib"))
    fs::create_symlink(fs::absolute(e.path()), home.program / "lib" / e.path().filename());

  // The month's messages: two from bob in alice's Inbox, one of hers in Sent.
  const std::string invoice = "invoice for may\n" + std::string(30000, 'i');
  const std::string act = "reconciliation act\n" + std::string(20000, 'a');
  testing_support::write_file(dir.path() / "invoice.txt", invoice);
  testing_support::write_file(dir.path() / "act.txt", act);
  std::string out;
  const std::string alice_dn = U8(u8"C=RU;O=Test Network;CN=Алиса Иванова");
  const std::string bob_dn = U8(u8"C=RU;O=Test Network;CN=Борис Петров");
  ASSERT_EQ(Peer(home, "bob", {"--send", (dir.path() / "invoice.txt").string(), "--to", alice_dn, "--subject",
                               U8(u8"Счёт за май")},
                 out),
            0)
      << out;
  ASSERT_EQ(Peer(home, "bob", {"--send", (dir.path() / "act.txt").string(), "--to", alice_dn, "--subject",
                               U8(u8"Акт за май")},
                 out),
            0)
      << out;
  ASSERT_EQ(Peer(home, "alice", {"--send", (dir.path() / "act.txt").string(), "--to", bob_dn, "--subject",
                                 U8(u8"Акт подписан")},
                 out),
            0)
      << out;
  // bob takes hers (the store's receipt goes to alice); alice takes bob's
  // two and the receipt, which confirms her message: a sent message is
  // archived once every recipient confirmed it.
  ASSERT_EQ(Peer(home, "bob", {"--once"}, out), 0) << out;
  ASSERT_EQ(Peer(home, "alice", {"--once"}, out), 0) << out;
  const fs::path main_db = home.app / "data" / "db_pelmora.qdb";
  // Each message by its folder's name (kept as the programs' 8-bit text).
  const std::string by_folder = "select hex(f.name) || ':' || m.comment from msgs_tbl m join folders_tbl f on "
                                "m.parentid = f.id where m.comment <> '#confirmation#' order by m.comment";
  auto hex = [](std::string_view cp1251) {
    std::string out;
    for (const unsigned char c : cp1251) {
      char h[3];
      std::snprintf(h, sizeof h, "%02X", c);
      out += h;
    }
    return out;
  };
  const std::vector<std::string> month = SqlColumn(main_db, by_folder);
  ASSERT_EQ(month, (std::vector<std::string>{hex("Входящие") + U8(u8":Акт за май"), hex("Отправленные") + U8(u8":Акт подписан"),
                                             hex("Входящие") + U8(u8":Счёт за май")}));
  const std::string all_before = Count(main_db);
  // alice has read bob's messages (unread ones stay out of archives).
  ASSERT_EQ(testing_support::run_program({"sqlite3", main_db.string(), "update msgs_tbl set read = 1;"}, &out), 0);

  ASSERT_TRUE(home.StartClient()) << home.Log();
  TForm1 form(home.program);
  form.onEnd = [] {};
  form.askArchName = [](QString& name) {
    name = u"Архив мая"_qs;
    return true;
  };
  form.FormCreate();
  form.show();

  // "Создать архив": the run archives everything not kept back.
  QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
  ASSERT_TRUE(While([&] { return form.RichEdit1->toPlainText().contains(u"Окно архиватора можно закрыть."_qs); },
                    std::chrono::seconds(180)))
      << FromQ(form.RichEdit1->toPlainText());
  ASSERT_EQ(form.ListView1->topLevelItemCount(), 1) << FromQ(form.RichEdit1->toPlainText());

  // The client applies the clear-job file on its 30-second tick.
  EXPECT_TRUE(While([&] { return Count(main_db) == "0"; },
                    std::chrono::seconds(120)))
      << home.Log();
  EXPECT_TRUE(home.Logged("Очистка и синхронизация архивных данных")) << home.Log();

  // "Подключить архив ->": the client loads the archive's tree.
  form.PageControl1->setCurrentIndex(1);
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(0));
  ASSERT_TRUE(form.Button2->isEnabled());
  QTest::mouseClick(form.Button2, Qt::LeftButton);
  EXPECT_TRUE(form.RichEdit1->toPlainText().contains(u"Pelmora: Архив подключен."_qs)) << home.Log();
  EXPECT_TRUE(home.Logged("Загружается архив: Архив мая")) << home.Log();
  const auto attached = SqlColumn(main_db, "select archname || '|' || treename || '|' || use from arch_tbl");
  ASSERT_EQ(attached.size(), 1u);
  const std::string archname = attached[0].substr(0, attached[0].find('|'));
  EXPECT_EQ(archname.rfind(U8(u8"Архив мая"), 0), 0u) << archname;
  const std::string tree = attached[0].substr(attached[0].find('|') + 1, attached[0].rfind('|') - attached[0].find('|') - 1);
  const fs::path archive_db = platform::join_path(home.app, tree);
  ASSERT_TRUE(fs::exists(archive_db)) << archive_db;
  // Every message of the month, in its folder, with the files beside it.
  EXPECT_EQ(SqlColumn(archive_db, by_folder), month);
  EXPECT_EQ(Count(archive_db), all_before) << "the archive does not hold every message the working database had";
  bool invoice_back = false;
  std::error_code ec;
  const fs::path files = home.app / "data" / "files" / archname;
  for (auto it = fs::recursive_directory_iterator(files, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().filename() == "invoice.txt")
      invoice_back |= testing_support::read_file(it->path()) == invoice;
  EXPECT_TRUE(invoice_back) << "bob's invoice is not under " << files;
  testing_support::save_screenshot(&form, "road_archive_connected");
  if (HasFailure()) {
    home.Dump();
    std::error_code lec;
    for (const auto& e : fs::directory_iterator(ArchLogFolder(), lec))
      std::cerr << e.path() << ":\n" << platform::cp1251_to_utf8(testing_support::read_file(e.path()));
  }
}

}  // namespace
}  // namespace archiver
