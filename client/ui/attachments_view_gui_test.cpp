/*
 * Runs the real main window over a prepared message store and checks how attachments are listed,
 * opened and saved, and how a sender gets into the address book. The fixture puts the messages in
 * first and builds the window after them, with the desktop opener and the folder dialog replaced
 * by recorders. A test selects messages through Select, calls the window's handlers directly and
 * then compares the results in several places: the record in memory, the database row, the files
 * on disk, the log and the prompts. The last test builds its own world, because its archive has to
 * be there before the window is.
 */
#include "ui/attachments_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QTextBlock>

#include "common/testing/gui_testing.h"
#include "foundation/dn_helpers.h"
#include "foundation/tree_rows.h"
#include "platform/paths.h"
#include "ui/frm_ab.h"
#include "ui/qt_text.h"
#include "ui/testing/folder_world.h"

namespace {

namespace fs = std::filesystem;
using client_testing::FolderItem;
using client_testing::FolderOf;
using client_testing::FolderWorld;

// Records what the desktop would open and what the folder dialog was asked.
class DesktopSeams {
 public:
  // Both lambdas capture this, so the object must stay where it was built while they are
  // installed. They read opens and chosen at call time, which lets a test change the answer
  // between two clicks.
  DesktopSeams() {
    SetDesktopOpener([this](const fs::path& file) {
      // The file is recorded before the answer is given, so a refused file counts in opened as
      // well.
      opened.push_back(file);
      return opens;
    });
    SetFolderChooser([this](const std::string& title, const std::string& start) {
      // Title and start folder are joined with "|" so that one comparison checks both, as in
      // "title|start".
      asked.push_back(title + "|" + start);
      return chosen;
    });
  }
  // The installed functions would outlive this object and keep its address, so they are taken off
  // before it goes.
  ~DesktopSeams() {
    SetDesktopOpener(nullptr);
    SetFolderChooser(nullptr);
  }
  bool opens = true;
  std::string chosen;  // program form; empty: cancelled
  std::vector<fs::path> opened;
  std::vector<std::string> asked;
};

// A folder of the test as the folder dialog answers it.
std::string Chosen(const fs::path& dir) {
  // The folder is created here, so a test that calls Chosen needs no create_directories of its
  // own.
  fs::create_directories(dir);
  std::string folder = platform::program_folder(dir);
  folder.pop_back();  // the dialog gives no trailing "\"
  return folder;
}

// The colour and weight of the log pane's line holding text.
std::pair<QColor, bool> PaneLook(Tfrm_main& frm, const std::string& text) {
  // Takes the first line that contains the text, so the text must be distinctive enough not to
  // occur in an earlier line.
  const QString wanted = ToQ(text);
  for (QTextBlock b = frm.SessionLog()->document()->begin(); b.isValid(); b = b.next())
    if (b.text().contains(wanted)) {
      // Only the first fragment is looked at: a line of mixed formatting is judged by its
      // beginning.
      const QTextCharFormat f = b.begin().fragment().charFormat();
      return {f.foreground().color(), f.fontWeight() >= QFont::Bold};
    }
  // The failure does not stop the test. The pair returned after it holds an invalid colour and
  // false, so a comparison with a real colour fails too.
  ADD_FAILURE() << "no pane line " << wanted.toStdString();
  return {};
}

// Gives the names in the order of the list, from column 1; column 0 holds the running number.
std::vector<std::string> AttachmentNames(Tfrm_main& frm) {
  std::vector<std::string> names;
  for (int i = 0; i < frm.AttachmentList()->topLevelItemCount(); ++i) names.push_back(FromQ(frm.AttachmentList()->topLevelItem(i)->text(1)));
  return names;
}

// Each test gets a fresh store with four messages in three folders: two attachments, none, one and
// one. The references differ only in their last digit, and the tests name messages by them.
class Attachments : public ::testing::Test {
 protected:
  void SetUp() override {
    w.AddMessage(FolderWorld::kInbox, "Входящие", "AAAAAAAAAAAAAAAAAAAAAAAAAAAA0001", 2000, 0, {{"a.txt", "alpha"}, {"b.doc", "beta!"}});
    w.AddMessage(FolderWorld::kInbox, "Входящие", "AAAAAAAAAAAAAAAAAAAAAAAAAAAA0002", 1000, 0, {});
    w.AddMessage(FolderWorld::kSent, "Отправленные", "AAAAAAAAAAAAAAAAAAAAAAAAAAAA0003", 1000, 1, {{"s.txt", "sent"}});
    w.AddMessage(FolderWorld::kDeleted, "Удаленные", "AAAAAAAAAAAAAAAAAAAAAAAAAAAA0004", 1000, 1, {{"d.txt", "gone"}});
    // The window comes after the messages, so they are in the store when it starts.
    frm = std::make_unique<Tfrm_main>();
    client_testing::UsableCertificates();
  }
  // Shows the folder and selects the rows holding the references.
  void Select(int treeid, std::vector<std::string> refs) {
    // A folder that is already current is left alone, so a second Select in it changes only the
    // message selection.
    if (frm->FolderTree()->currentItem() != FolderItem(*frm, treeid))
      frm->FolderTree()->setCurrentItem(FolderItem(*frm, treeid));
    TMessageListModel* model = frm->MessageList()->Model();
    // The rows are gathered first and applied in one step, so the list never passes through a
    // partial selection. A reference the folder does not show is skipped without a failure.
    QItemSelection chosen;
    for (int row = 0; row < model->ItemCount(); ++row)
      if (std::find(refs.begin(), refs.end(), model->RecordAt(row)->referens) != refs.end())
        chosen.select(model->index(row, 0), model->index(row, 0));
    // The selection holds only cells of column 0; the Rows flag widens each to its whole row, and
    // ClearAndSelect drops the earlier selection. With no match the list therefore ends with
    // nothing selected.
    frm->MessageList()->Selection()->select(chosen, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The current row is moved with NoUpdate because moving it must not change the selection just
    // made.
    if (!chosen.isEmpty())
      frm->MessageList()->Selection()->setCurrentIndex(chosen.indexes().front(), QItemSelectionModel::NoUpdate);
  }
  // Asks the database itself, so a change made only in memory is not taken for a stored one.
  // std::stoi throws when the query gives no number, as for an unknown reference.
  int ReadInDb(const std::string& ref) { return std::stoi(w.Sql("select read from msgs_tbl where referens='" + ref + "';")); }
  // Searches the current folder only, so the message's folder must be selected first. The pointer
  // belongs to the folder's list and must not be kept beyond it.
  TRecord* Record(const std::string& ref) {
    for (auto& r : FolderOf(frm->FolderTree()->currentItem())->messages)
      if (r->referens == ref) return r.get();
    return nullptr;
  }

  // Members are destroyed in reverse order: the window goes first, then the recorders, then the
  // store, so the window never outlives what it works with.
  FolderWorld w;
  DesktopSeams desktop;
  std::unique_ptr<Tfrm_main> frm;
};

TEST_F(Attachments, SelectingOneMessageListsItsAttachmentsAndTwoEmptyTheList) {
  Select(1, {"AAAAAAAAAAAAAAAAAAAAAAAAAAAA0001"});
  EXPECT_EQ(AttachmentNames(*frm), (std::vector<std::string>{"a.txt", "b.doc"}));
  EXPECT_EQ(frm->AttachmentList()->topLevelItem(0)->text(0), u"1"_qs);
  EXPECT_FALSE(frm->AttachmentList()->isHeaderHidden());
  EXPECT_TRUE(frm->tbReply->isEnabled());
  EXPECT_TRUE(frm->tbForward->isEnabled());
  EXPECT_TRUE(frm->N17->isEnabled());
  EXPECT_FALSE(frm->N70->isVisible());

  frm->resize(1000, 700);
  frm->show();
  frm->AttachmentList()->topLevelItem(0)->setSelected(true);
  // Pending layout and paint events are handled before the picture is taken.
  QApplication::processEvents();
  testing_support::save_screenshot(frm.get(), "main_window_attachments");

  Select(1, {"AAAAAAAAAAAAAAAAAAAAAAAAAAAA0001", "AAAAAAAAAAAAAAAAAAAAAAAAAAAA0002"});
  EXPECT_TRUE(AttachmentNames(*frm).empty());
  EXPECT_FALSE(frm->tbReply->isEnabled());
  EXPECT_FALSE(frm->tbForward->isEnabled());
  EXPECT_FALSE(frm->N18->isEnabled());

  Select(3, {"AAAAAAAAAAAAAAAAAAAAAAAAAAAA0003"});
  EXPECT_EQ(AttachmentNames(*frm), (std::vector<std::string>{"s.txt"}));
  EXPECT_FALSE(frm->tbReply->isEnabled());

  Select(4, {"AAAAAAAAAAAAAAAAAAAAAAAAAAAA0004"});
  EXPECT_EQ(AttachmentNames(*frm), (std::vector<std::string>{"d.txt"}));
  EXPECT_TRUE(frm->N70->isVisible());
}

// With none, one and two attachments chosen, N49 is off, on, on and N66 is off, on, off: the first
// takes any number from one up, the second exactly one. The popup handler is called after each
// change, before the states are read.
TEST_F(Attachments, PopupAndCtrlAFollowTheChosenAttachments) {
  Select(1, {"AAAAAAAAAAAAAAAAAAAAAAAAAAAA0001"});
  frm->PopupMenu1Popup();
  EXPECT_FALSE(frm->N49->isEnabled());
  EXPECT_FALSE(frm->N66->isEnabled());
  frm->AttachmentList()->topLevelItem(0)->setSelected(true);
  frm->PopupMenu1Popup();
  EXPECT_TRUE(frm->N49->isEnabled());
  EXPECT_TRUE(frm->N66->isEnabled());
  QTest::keyClick(frm->AttachmentList(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(frm->AttachmentList()->selectedItems().size(), 2);
  frm->PopupMenu1Popup();
  EXPECT_TRUE(frm->N49->isEnabled());
  EXPECT_FALSE(frm->N66->isEnabled());
}

TEST_F(Attachments, OpeningHandsTheStoredFileToTheDesktopAndMarksTheMessageRead) {
  Select(1, {"AAAAAAAAAAAAAAAAAAAAAAAAAAAA0001"});
  const fs::path stored = w.world.app() / "data" / "files" / platform::disk_path("Входящие") / "00000000" / "AAAAAAAAAAAAAAAAAAAAAAAAAAAA0001" / "a.txt";
  // The execute permission is added on purpose, so that finding it gone after the opening shows
  // that the opening removed it.
  fs::permissions(stored, fs::perms::owner_exec, fs::perm_options::add);
  frm->AttachmentList()->topLevelItem(0)->setSelected(true);
  // While Ready is false the command must do nothing, even with one attachment chosen.
  frm->Ready = false;
  frm->N66Click();
  EXPECT_TRUE(desktop.opened.empty());
  frm->Ready = true;
  frm->ListView1DblClick();
  ASSERT_EQ(desktop.opened.size(), 1u);
  EXPECT_EQ(desktop.opened[0], stored);
  EXPECT_EQ(fs::status(stored).permissions() & fs::perms::owner_exec, fs::perms::none);
  // Record and database are checked separately, since the read mark has to reach both.
  EXPECT_EQ(Record("AAAAAAAAAAAAAAAAAAAAAAAAAAAA0001")->read, 1u);
  EXPECT_EQ(ReadInDb("AAAAAAAAAAAAAAAAAAAAAAAAAAAA0001"), 1);
  EXPECT_TRUE(w.world.Logged("DblCl()"));

  // No program takes it: its folder is opened instead.
  desktop.opens = false;
  // The count goes from 1 to 3: the refused file is recorded as the second entry and its folder as
  // the third, at index 2.
  frm->N66Click();
  ASSERT_EQ(desktop.opened.size(), 3u);
  EXPECT_EQ(desktop.opened[2], stored.parent_path());

  // Two attachments chosen: nothing is opened.
  frm->AttachmentList()->selectAll();
  frm->N66Click();
  EXPECT_EQ(desktop.opened.size(), 3u);
}

TEST_F(Attachments, SavingChosenAttachmentsTakesTheFirstFreeName) {
  const fs::path out = w.world.root() / "out";
  fs::create_directories(out);
  // "a.txt" and "[1]a.txt" are both taken, so the save has to arrive at "[2]a.txt". The old
  // contents show later that nothing was overwritten.
  testing_support::write_file(out / "a.txt", "old");
  testing_support::write_file(out / "[1]a.txt", "older");
  Select(1, {"AAAAAAAAAAAAAAAAAAAAAAAAAAAA0001"});
  frm->AttachmentList()->topLevelItem(0)->setSelected(true);
  PReg->LSPath = "start";
  desktop.chosen.clear();
  frm->N49Click();  // cancelled
  EXPECT_EQ(desktop.asked.back(), "Выберите папку для сохранения|start");
  // Cancelling must leave the message unread and write no file.
  EXPECT_EQ(ReadInDb("AAAAAAAAAAAAAAAAAAAAAAAAAAAA0001"), 0);
  EXPECT_FALSE(fs::exists(out / "[2]a.txt"));

  desktop.chosen = Chosen(out);
  frm->N49Click();
  EXPECT_EQ(testing_support::read_file(out / "[2]a.txt"), "alpha");
  EXPECT_EQ(testing_support::read_file(out / "a.txt"), "old");
  // Only the chosen attachment is saved, although the message has two.
  EXPECT_FALSE(fs::exists(out / "b.doc"));
  EXPECT_EQ(PReg->LSPath, desktop.chosen);
  EXPECT_EQ(ReadInDb("AAAAAAAAAAAAAAAAAAAAAAAAAAAA0001"), 1);
  EXPECT_EQ(Record("AAAAAAAAAAAAAAAAAAAAAAAAAAAA0001")->read, 1u);
  // The folder is passed with its trailing "\", unlike the dialog's answer. "[2]a.txt" now exists
  // as well, so the next free name is "[3]a.txt".
  EXPECT_EQ(FreeAttachmentName(platform::program_folder(out), "a.txt"), "[3]a.txt");
  EXPECT_EQ(FreeAttachmentName(platform::program_folder(out), "new.txt"), "new.txt");
}

TEST_F(Attachments, SavingAllAttachmentsOfTwoMessagesReportsTheOneWithout) {
  const fs::path out = w.world.root() / "all";
  desktop.chosen = Chosen(out);
  Select(1, {"AAAAAAAAAAAAAAAAAAAAAAAAAAAA0001", "AAAAAAAAAAAAAAAAAAAAAAAAAAAA0002"});
  // No attachment is chosen here: the command works on the selected messages and saves everything
  // they hold. A message without attachments is marked read as well.
  frm->pmSaveAttachClick();
  EXPECT_EQ(testing_support::read_file(out / "a.txt"), "alpha");
  EXPECT_EQ(testing_support::read_file(out / "b.doc"), "beta!");
  EXPECT_EQ(ReadInDb("AAAAAAAAAAAAAAAAAAAAAAAAAAAA0001"), 1);
  EXPECT_EQ(ReadInDb("AAAAAAAAAAAAAAAAAAAAAAAAAAAA0002"), 1);
  EXPECT_EQ(Record("AAAAAAAAAAAAAAAAAAAAAAAAAAAA0002")->read, 1u);
  // The lines name the folder in the system's form; the stored one keeps its own.
  EXPECT_EQ(PReg->LSPath, desktop.chosen);
  const std::string folder = out.string() + "/";
  const std::string saved = "Сохранение вложения из [AAAAAAAAAAAAAAAAAAAAAAAAAAAA0001.cms]: Вложение [a.txt] успешно сохранено в каталог: [" + folder + "]";
  EXPECT_TRUE(w.world.Logged(saved));
  EXPECT_EQ(PaneLook(*frm, saved), std::make_pair(QColor(Qt::darkGreen), true));
  EXPECT_TRUE(w.world.Logged("Сообщение [AAAAAAAAAAAAAAAAAAAAAAAAAAAA0002.cms] не содержит вложений"));
  EXPECT_EQ(PaneLook(*frm, "Сообщение [AAAAAAAAAAAAAAAAAAAAAAAAAAAA0002.cms] не содержит вложений"), std::make_pair(QColor(Qt::red), true));
  EXPECT_TRUE(w.world.Logged("SaveAttach(END)"));

  // A second run finds the names taken.
  frm->pmSaveAttachClick();
  EXPECT_EQ(testing_support::read_file(out / "[1]a.txt"), "alpha");

  // New certificates waiting refuse the command.
  PReg->NewCertsPending = true;
  // Earlier prompts are dropped, so the count of one below belongs to this click.
  w.world.prompter.asked.clear();
  // A save at this point would have produced "[2]a.txt", since "a.txt" and "[1]a.txt" are taken.
  frm->pmSaveAttachClick();
  ASSERT_EQ(w.world.prompter.asked.size(), 1u);
  EXPECT_EQ(w.world.prompter.asked[0].text, "Необходимо принять новые сертификаты!");
  EXPECT_FALSE(fs::exists(out / "[1]b.doc") && fs::exists(out / "[2]a.txt"));
}

TEST_F(Attachments, SenderIsAddedToTheAddressBookOnce) {
  Tfrm_ab ab;
  ab.setObjectName(u"frm_ab"_qs);
  const std::string known = "C=KZ,O=Bank,CN=Ivanov";
  auto entry = std::make_unique<TAddrBook>();
  // The entry is upper-cased, put in order and ended with ";", and the sender must still be
  // recognised in it.
  entry->dn = OrderDN(tree_rows::UpperAnsi(known)) + ";";
  entry->name = "IVANOV";
  ab.addressees.push_back(std::move(entry));
  // The window's command is not given this object, so the entry must be saved before the click.
  ab.SaveAB();

  Select(1, {"AAAAAAAAAAAAAAAAAAAAAAAAAAAA0001"});
  frm->pmAddRecipientToABClick();
  ASSERT_EQ(w.world.prompter.asked.size(), 1u);
  EXPECT_EQ(w.world.prompter.asked[0].text, "Адресат уже занесен в адресную книгу");
  EXPECT_EQ(w.world.prompter.asked[0].caption, "Pelmora5");

  const std::string sender = "C=KZ,O=Bank,CN=Петров";
  // Only the record in memory gets the new sender, with a trailing ";" that neither the prompt nor
  // the stored entry shows.
  Record("AAAAAAAAAAAAAAAAAAAAAAAAAAAA0001")->sender = sender + ";";
  frm->pmAddRecipientToABClick();
  ASSERT_EQ(w.world.prompter.asked.size(), 2u);
  EXPECT_EQ(w.world.prompter.asked[1].text, "Адресат [" + sender + "] добавлен в адресную книгу");
  // Two entries after loading mean the known one and the new one: loading replaces what the object
  // held instead of adding to it.
  ab.LoadAB();
  ASSERT_EQ(ab.addressees.size(), 2u);
  EXPECT_EQ(ab.addressees[1]->dn, OrderDN(tree_rows::UpperAnsi(sender)));
  EXPECT_EQ(ab.addressees[1]->name, "ПЕТРОВ");
  EXPECT_TRUE(w.world.Logged("Адресат [" + sender + "] добавлен в адресную книгу"));
}

// The three stored names "../x", "..\x" and ".." all lead out of the folder they are joined to, in
// either separator's form. Each is tried by opening, by saving the chosen one and by saving the
// whole message, and none may touch a file.
TEST(AttachmentNames, CraftedArchiveNamesSaveAndOpenNothing) {
  FolderWorld w;
  const fs::path data = w.world.app() / "data";
  fs::create_directories(data / "arch");
  // The archive starts as a copy of the world's own database, so it already has the tables filled
  // below.
  fs::copy_file(w.Db(), data / "arch" / "one.qdb");
  w.Sql("insert into arch_tbl(archname, treename, use) values ('One', 'data\\arch\\one.qdb', 1);");
  const std::string arch = (data / "arch" / "one.qdb").string();
  ASSERT_EQ(testing_support::run_program(
                {"sqlite3", arch,
                 "insert into msgs_tbl (parentid, referens, send_from, read) values (4, 'EVIL0001', 'CN=X', 0);"
                 "insert into files_tbl (parentid, fname, fsize) values (1, '../x', 5), (1, '..\\x', 5), (1, '..', 5);"}),
            0);
  fs::create_directories(data / "files");
  // A file one of the names could reach by climbing up; its text must be unchanged at the end.
  testing_support::write_file(data / "files" / "x", "outside");
  Tfrm_main frm;
  client_testing::UsableCertificates();
  DesktopSeams desktop;
  // The target lies two levels deep, so a file written by "../x" would land in "save", still
  // inside the test's root, where it is looked for.
  const fs::path out = w.world.root() / "save" / "in";
  desktop.chosen = Chosen(out);
  QTreeWidgetItem* inbox = nullptr;
  // The same treeid can occur in more than one database, so the archive's path must match too.
  // Items without a folder give null and are passed over.
  for (QTreeWidgetItemIterator it(frm.FolderTree()); *it; ++it)
    if (FolderOf(*it) && FolderOf(*it)->treeid == 1 && FolderOf(*it)->dbName == "data\\arch\\one.qdb") inbox = *it;
  ASSERT_NE(inbox, nullptr);
  frm.FolderTree()->setCurrentItem(inbox);
  ASSERT_EQ(frm.MessageList()->Model()->ItemCount(), 1);
  frm.MessageList()->SelectRow(0);
  ASSERT_EQ(frm.AttachmentList()->topLevelItemCount(), 3);
  for (int i = 0; i < 3; ++i) {
    // The earlier choice is cleared because opening does nothing with two attachments chosen.
    frm.AttachmentList()->clearSelection();
    frm.AttachmentList()->topLevelItem(i)->setSelected(true);
    frm.ListView1DblClick();
    frm.N49Click();
  }
  frm.pmSaveAttachClick();
  EXPECT_TRUE(desktop.opened.empty());
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_FALSE(fs::exists(out.parent_path() / "x"));
  EXPECT_EQ(testing_support::read_file(data / "files" / "x"), "outside");
  EXPECT_TRUE(w.world.Logged("Сохранение вложения из [EVIL0001.cms]: Вложение [../x] НЕ сохранено в каталог"));
}

}  // namespace
