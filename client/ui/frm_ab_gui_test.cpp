/*
 * Exercises the address book form, the addressee dialog and the import box with real widgets over
 * a temporary work folder. A test writes the stored tables first, then creates the form, which
 * loads them in its constructor. Modal steps are replaced through the form's hooks, and refusals
 * collect in messages_ where a test can compare them. Checks read the widgets, the book behind
 * them or the files written back.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>

#include "common/testing/gui_testing.h"
#include "rules/dn_targets.h"
#include "rules/testing/ab_testing.h"
#include "ui/frm_ab.h"
#include "ui/frm_ab_box.h"
#include "ui/frm_abadd.h"
#include "ui/session_log_pane.h"

using ab_testing::abrec;
using ab_testing::i32;
using ab_testing::str;
using ab_testing::write_file;

namespace {

// The hooks set by Form() capture the fixture, so a form must not outlive the test that made it;
// each test holds it in a local pointer.
class AddressBookForm : public ::testing::Test {
 protected:
  ab_testing::WorkFolder work_;
  std::vector<QString> messages_;

  // Gives the addressee dialog its starting values: KZ and ORG as the last used ones, and two
  // recent countries, which the dialog test later counts.
  void SetUp() override {
    work_.reg().LastAddrC = "KZ";
    work_.reg().LastAddrO = "ORG";
    work_.reg().AddRecent({}, "KZ", "HAC");
    work_.reg().AddRecent({}, "RU", "HAC");
  }

  // Writes three addressees with ids 0, 1, 2 and states 0, 1, 2, so each text colour appears once,
  // and one group whose two members are ids 0 and 1. Call it before Form(), as the constructor
  // reads these files.
  void Seed() {
    write_file(work_.data("ab.tbl"), abrec("Иванов Иван", "C=KZ;O=ORG;CN=IVANOV", "бухгалтерия", -1, 0) +
                                         abrec("Петров", "C=KZ;O=ORG;CN=PETROV", "", -1, 1, 1) +
                                         abrec("Сидоров", "C=KZ;O=BANK;CN=SIDOROV", "устарел", -1, 2, 2));
    write_file(work_.data("group.tbl"), str("Бухгалтерия") + i32(0) + i32(2) + i32(0) + i32(1));
  }
  // Refusals are collected and delete questions answered yes, so no message box waits for a user.
  // The other hooks keep their real dialogs, and a test that reaches them must replace them first.
  std::unique_ptr<Tfrm_ab> Form() {
    auto f = std::make_unique<Tfrm_ab>();
    f->showMessage = [this](const QString& t) { messages_.push_back(t); };
    f->askYesNo = [](const QString&) { return true; };
    f->frm_abadd->showMessage = [this](const QString& t) { messages_.push_back(t); };
    return f;
  }
  // Runs the add command with the dialog filled as the user would.
  void AddViaDialog(Tfrm_ab& f, const char16_t* c, const char16_t* o, const char16_t* cn, const char16_t* name = u"") {
    // The lambda captures this call's arguments by reference, so it is good only until
    // AddViaDialog returns; the next call installs a new one.
    f.runAddressee = [&](Tfrm_abadd& d) {
      // The dialog object is reused and remembers its last result. Starting from Rejected makes a
      // refused entry, which leaves the dialog open, count as not accepted.
      d.setResult(QDialog::Rejected);
      // Called by hand because the dialog is never shown here, so its fields still get their
      // starting values.
      d.FormShow();
      d.ComboBox1->setEditText(QString::fromUtf16(c));
      d.ComboBox2->setEditText(QString::fromUtf16(o));
      d.ComboBox3->setEditText(QString::fromUtf16(cn));
      d.Edit1->setText(QString::fromUtf16(name));
      d.Button1Click();
      return d.result();
    };
    f.PageControl1->setCurrentIndex(0);
    f.Add_buttonClick();
  }
  static std::vector<std::string> Dns(const Tfrm_ab& f) {
    std::vector<std::string> out;
    for (const auto& a : f.book.addressees) out.push_back(a->dn);
    return out;
  }
};

TEST_F(AddressBookForm, ListShowsRowsColouredByStateWithSavedColumnOrder) {
  Seed();
  write_file(work_.data("ctag.dat"), i32(2) + i32(0) + i32(1));
  auto f = Form();
  f->show();
  QHeaderView* h = f->ListView1->horizontalHeader();
  EXPECT_EQ(h->logicalIndex(0), 2);  // info, name, DN
  EXPECT_EQ(h->logicalIndex(1), 0);
  EXPECT_EQ(h->logicalIndex(2), 1);
  auto* m = f->ListView1->model();
  ASSERT_EQ(m->rowCount(), 3);
  EXPECT_EQ(m->data(m->index(0, 0)).toString(), u"Иванов Иван"_qs);
  // Row 1 is the seeded record with state 1, shown green; row 2 has state 2 and is red.
  EXPECT_EQ(m->data(m->index(1, 0), Qt::ForegroundRole).value<QColor>(), QColor(0, 128, 0));
  EXPECT_EQ(m->data(m->index(2, 0), Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
  EXPECT_TRUE(f->Export_button->isEnabled());
  f->SelectRows({0});
  testing_support::save_screenshot(f.get(), "frm_ab_addresses");

  f->PageControl1->setCurrentIndex(1);
  ASSERT_EQ(f->ListView2->topLevelItemCount(), 1);
  f->ListView2->setCurrentItem(f->ListView2->topLevelItem(0));
  EXPECT_EQ(f->ListView3->topLevelItemCount(), 2);
  EXPECT_TRUE(f->Edit_button->isEnabled());
  testing_support::save_screenshot(f.get(), "frm_ab_groups");

  // Dragging a header stores the new order.
  f->PageControl1->setCurrentIndex(0);
  // The order is info, name, DN, stored as 2, 0, 1. Moving the first section to the end gives 0,
  // 1, 2, and the move's signal makes the form write that to the file.
  h->moveSection(0, 2);
  EXPECT_EQ(ab_testing::read_file(work_.data("ctag.dat")), i32(0) + i32(1) + i32(2));
}

// Traces 1, 7, 0 from the default order 0, 1, 2: tag 1 moves to the front, giving 1, 0, 2; tag 7
// is skipped; tag 0 moves to the end, giving 1, 2, 0.
TEST_F(AddressBookForm, AnUnknownColumnTagMovesNoColumn) {
  write_file(work_.data("ctag.dat"), i32(1) + i32(7) + i32(0));
  auto f = Form();
  QHeaderView* h = f->ListView1->horizontalHeader();
  EXPECT_EQ(h->logicalIndex(0), 1);
  EXPECT_EQ(h->logicalIndex(1), 2);  // position 1 keeps what was there
  EXPECT_EQ(h->logicalIndex(2), 0);
}

TEST_F(AddressBookForm, AddBuildsTheDnAndRefusesOnlyAnExactDuplicate) {
  auto f = Form();
  // An empty third field leaves the CN part out of the DN altogether, so this one and the next
  // differ and both are accepted.
  AddViaDialog(*f, u"KZ", u"ORG", u"");
  AddViaDialog(*f, u"KZ", u"ORG", u"IVANOV", u"Иванов");
  EXPECT_EQ(Dns(*f), (std::vector<std::string>{"C=KZ;O=ORG", "C=KZ;O=ORG;CN=IVANOV"}));
  EXPECT_EQ(f->book.addressees[1]->name, "Иванов");
  EXPECT_EQ(f->book.addressees[1]->id, 1);  // numbered by the save
  EXPECT_EQ(work_.reg().LastAddrCN, "IVANOV");
  EXPECT_EQ(work_.reg().ReadRecent("HACN").at(0), "IVANOV");
  EXPECT_EQ(work_.reg().ReadRecent("HAC").at(0), "RU");  // KZ was listed already

  // The combo boxes take upper-case letters only: a DN differing in case
  // is typed through the book's own record here.
  f->book.addressees[1]->dn = "C=KZ;O=ORG;CN=Ivanov";
  // The stored DN now differs in letter case, so this add succeeds and makes three records. The
  // same add repeated is an exact match and gives the single refusal.
  AddViaDialog(*f, u"KZ", u"ORG", u"IVANOV");
  EXPECT_EQ(f->book.addressees.size(), 3u);
  AddViaDialog(*f, u"KZ", u"ORG", u"IVANOV");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], u"Пользователь [C=KZ;O=ORG;CN=IVANOV] уже существует!"_qs);

  messages_.clear();
  AddViaDialog(*f, u"", u"ORG", u"X");  // the dialog refuses and stays open
  EXPECT_EQ(messages_, (std::vector<QString>{u"Неверный ввод !"_qs}));
  EXPECT_EQ(f->book.addressees.size(), 3u);
}

// Covers the limits of a group name: 128 characters pass and 129 do not, a leading space is
// refused but a trailing one is kept, and an existing or empty name is refused. No picker is set,
// so accepted groups have no members.
TEST_F(AddressBookForm, GroupNamesAndIds) {
  write_file(work_.data("group.tbl"), str("A") + i32(9) + i32(0) + str("B") + i32(7) + i32(0));
  auto f = Form();
  f->PageControl1->setCurrentIndex(1);
  const struct {
    QString name;
    bool accepted;
  } cases[] = {{QString(128, u'x'), true}, {QString(129, u'y'), false}, {u" lead"_qs, false},
               {u"tail "_qs, true},        {u"A"_qs, false},            {QString(), false}};
  size_t groups = 2;
  for (const auto& c : cases) {
    messages_.clear();
    f->askGroupName = [&](QString& n) {
      n = c.name;
      return true;
    };
    f->Add_buttonClick();
    groups += c.accepted ? 1 : 0;
    EXPECT_EQ(f->book.groups.size(), groups) << c.name.toStdString();
    EXPECT_EQ(messages_.empty(), c.accepted) << c.name.toStdString();
  }
  EXPECT_EQ(f->book.groups[2]->id, 8);  // the last group's id + 1
  EXPECT_EQ(f->book.groups[3]->id, 9);
  // Loading again still gives four groups: the two accepted ones were saved, and a load replaces
  // the list instead of adding to it.
  f->LoadAB();
  EXPECT_EQ(f->book.groups.size(), 4u);
}

// Only the first row is selected, but its id 4 is also the second record's. Deletion goes by id,
// so just the record with id 5 is left.
TEST_F(AddressBookForm, DeletingOneOfTwoAddresseesSharingAnIdDeletesBoth) {
  write_file(work_.data("ab.tbl"), abrec("a", "C=KZ;O=A", "", -1, 4) + abrec("b", "C=KZ;O=B", "", -1, 4) +
                                       abrec("c", "C=KZ;O=C", "", -1, 5));
  auto f = Form();
  f->SelectRows({0});
  f->Delete_buttonClick();
  EXPECT_EQ(Dns(*f), (std::vector<std::string>{"C=KZ;O=C"}));
}

TEST_F(AddressBookForm, ChooseHandsSelectedDnsToTheFirstVisibleTarget) {
  Seed();
  struct Target : IDnTarget {
    std::vector<std::string> got;
    bool TargetVisible() const override { return true; }
    bool TargetHolds(const std::string& dn) const override { return dn == "C=KZ;O=ORG;CN=IVANOV"; }
    void TargetAdd(const std::string& dn) override { got.push_back(dn); }
  } target;
  // The registry holds a pointer to this local object, so it has to be unregistered before the
  // test ends.
  DnTargets().Register(&target, TDnTargetRank::PrepareRecipients);
  auto f = Form();
  f->show();
  f->SelectRows({0, 1});
  f->Select_buttonClick();
  DnTargets().Unregister(&target);
  // Both rows were offered, but the target already holds the first DN, so only the second is
  // added. The delivery still counts as taken, and the form closes.
  EXPECT_EQ(target.got, (std::vector<std::string>{"C=KZ;O=ORG;CN=PETROV"}));
  EXPECT_FALSE(f->isVisible());
}

TEST_F(AddressBookForm, AddresseeDialogFiltersTypingAndShowsRecentValues) {
  Tfrm_abadd d;
  d.show();
  EXPECT_EQ(d.ComboBox1->currentText(), u"KZ"_qs);
  EXPECT_EQ(d.ComboBox1->count(), 2);
  EXPECT_EQ(d.ComboBox2->currentText(), u"ORG"_qs);
  d.ComboBox3->lineEdit()->clear();
  QTest::keyClicks(d.ComboBox3->lineEdit(), u"ivanov-1"_qs);
  EXPECT_EQ(d.ComboBox3->currentText(), u"IVANOV-1"_qs);
  d.ComboBox3->lineEdit()->insert(u"ж"_qs);  // as typed: not a key QTest can click
  EXPECT_EQ(d.ComboBox3->currentText(), u"IVANOV-1"_qs);
  // Typed in the middle: upper-cased and dropped characters leave the
  // caret after what was typed.
  d.ComboBox3->lineEdit()->setCursorPosition(2);
  // The caret stands after "IV". P goes in at 2, # is dropped, and Q goes in at 3, which leaves
  // the caret at 4.
  QTest::keyClicks(d.ComboBox3->lineEdit(), u"p#q"_qs);
  EXPECT_EQ(d.ComboBox3->currentText(), u"IVPQANOV-1"_qs);
  EXPECT_EQ(d.ComboBox3->lineEdit()->cursorPosition(), 4);
  d.Edit1->setText(u"Иванов Иван Иванович"_qs);
  d.Edit2->setText(u"Главный бухгалтер"_qs);
  testing_support::save_screenshot(&d, "frm_abadd");

  Tfrm_ab_box box(nullptr);
  box.show();
  testing_support::save_screenshot(&box, "frm_ab_box");
  QTest::mouseClick(box.FileButton, Qt::LeftButton);
  EXPECT_EQ(box.result(), Tfrm_ab_box::kFromFile);
}

// Takes both ways out of the import box. The file route ends with the imported record in the book;
// the server route, with a revocation state of 1, is refused with one message before the sender is
// called.
TEST_F(AddressBookForm, ImportFromFileAndServerRequestThroughTheBox) {
  auto f = Form();
  const auto file = work_.path() / "in.qab";
  write_file(file, "[ADDRESS LIST][1]\r\n[N][C=KZ;O=NEW][ ][-1][0]\r\n[GROUP LIST][0]\r\n");
  f->askImportSource = [] { return Tfrm_ab_box::kFromFile; };
  f->askFile = [&](bool) { return QString::fromStdString(file.string()); };
  f->Import_buttonClick();
  EXPECT_EQ(Dns(*f), (std::vector<std::string>{"C=KZ;O=NEW"}));
  EXPECT_TRUE(f->Export_button->isEnabled());

  struct Rev : IRevState {
    int GetRevState() override { return 1; }
  } rev;
  struct Sender : IRequestSender {
    int calls = 0;
    TAbSendResult SendRequest(const TAbRequestPackage&) override { return ++calls, TAbSendResult::Sent; }
  } sender;
  struct Ui : IAbRequestUi {
    std::vector<std::string> boxes;
    void ShowRequestMessage(const std::string& t, const std::string&) override { boxes.push_back(t); }
    void WritePane(const std::string&, bool) override {}
    void SetMainControlsEnabled(bool) override {}
    void ShowMainPage(int) override {}
    void CloseAddressBook() override {}
  } ui;
  f->revState = &rev;
  f->requestSender = &sender;
  f->requestUi = &ui;
  f->lastClientDN = [] { return std::string("C=KZ;O=ORG;CN=IVANOV"); };
  f->askImportSource = [] { return Tfrm_ab_box::kFromServer; };
  f->Import_buttonClick();
  EXPECT_EQ(sender.calls, 0);
  EXPECT_EQ(ui.boxes, (std::vector<std::string>{kAbRequestRefused}));
}

// With no requestUi set, the form's own interface carries the request. The pane gets the text, the
// main window goes to page 1 and back to 0, and the address book closes even though the sender
// reports NotSent.
TEST_F(AddressBookForm, ServerRequestSpeaksThroughThePaneAndTheMainWindow) {
  struct Rev : IRevState {
    int GetRevState() override { return 0; }
  } rev;
  struct Sender : IRequestSender {
    TAbSendResult SendRequest(const TAbRequestPackage&) override { return TAbSendResult::NotSent; }
  } sender;
  // The pane and the page list are declared before the form, so they outlive it and the pointer
  // and lambda it holds stay good.
  TSessionLogPane pane;
  std::vector<int> pages;
  auto f = Form();
  f->show();
  f->revState = &rev;
  f->requestSender = &sender;
  f->logPane = &pane;
  f->showMainPage = [&](int page) { pages.push_back(page); };
  f->lastClientDN = [] { return std::string("C=KZ;O=ORG;CN=IVANOV"); };
  f->askImportSource = [] { return Tfrm_ab_box::kFromServer; };
  f->Import_buttonClick();
  EXPECT_EQ(pane.document()->toPlainText(), u"Создание запроса"_qs);
  EXPECT_EQ(pages, (std::vector<int>{1, 0}));
  EXPECT_FALSE(f->isVisible());
}

}  // namespace
