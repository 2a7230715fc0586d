/*
 * Tests the contact picker together with the two dialogs that open it, the address book and the
 * request form. The fixture writes a small address book to a work folder, loads it and connects
 * the forms. Each runModal hook plays the user: it runs while the calling dialog waits for the
 * picker, presses the handlers and returns the modal result. What the caller made of that result
 * is checked afterwards.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include "common/testing/gui_testing.h"
#include "rules/testing/ab_testing.h"
#include "ui/frm_ab.h"
#include "ui/frm_group.h"
#include "ui/frm_request.h"

using ab_testing::abrec;
using ab_testing::i32;
using ab_testing::str;
using ab_testing::write_file;

namespace {

class GroupPickerForm : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.reg().LastClientDN = "C=KZ;O=ORG;CN=ME";
    write_file(work_.data("ab.tbl"), abrec("Иванов Иван", "C=KZ;O=ORG;CN=IVANOV", "бухгалтерия", -1, 0) +
                                         abrec("Петров", "C=KZ;O=ORG;CN=PETROV", "склад", -1, 1) +
                                         abrec("Сидоров", "C=KZ;O=BANK;CN=SIDOROV", "банк", -1, 2));
    // This gives the one group "Бухгалтерия" with Ivanov and Petrov, whom the group change below
    // finds already chosen.
    write_file(work_.data("group.tbl"), str("Бухгалтерия") + i32(0) + i32(2) + i32(0) + i32(1));
    ab_.LoadAB();
    ab_.groupPicker = &group_;
    ab_.showMessage = [this](const QString& t) { messages_.push_back(t); };
    group_.showMessage = [this](const QString& t) { messages_.push_back(t); };
  }
  static QStringList Names(const QTreeWidget* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
    return out;
  }
  // Selects the named rows of the available list and presses ">".
  void Choose(const QStringList& names) {
    group_.ListView1->clearSelection();
    for (int i = 0; i < group_.ListView1->topLevelItemCount(); ++i)
      if (names.contains(group_.ListView1->topLevelItem(i)->text(0))) group_.ListView1->topLevelItem(i)->setSelected(true);
    group_.SpeedButton1Click();
  }
  static std::vector<std::string> MemberDns(const TGroupBook& g) {
    std::vector<std::string> out;
    for (const TAddrBook* m : g.members) out.push_back(m->dn);
    return out;
  }

  ab_testing::WorkFolder work_;
  // The address book keeps a pointer to the picker, so the picker is declared first and destroyed
  // last.
  Tfrm_group group_;
  Tfrm_ab ab_;
  std::vector<QString> messages_;
};

TEST_F(GroupPickerForm, AddressBookGroupsAreEditedThroughThePicker) {
  ab_.PageControl1->setCurrentIndex(1);
  // A new group: the user picks Sidorov, then Ivanov, and saves.
  ab_.askGroupName = [](QString& n) {
    n = u"Склад"_qs;
    return true;
  };
  group_.runModal = [this] {
    // The replaced hook never shows the window, so the step that showEvent would do is called by
    // hand.
    group_.FormShow();
    EXPECT_TRUE(group_.Button1->isEnabled());
    EXPECT_FALSE(group_.Button3->isEnabled());
    // The names stand in descending order, the reverse of the alphabet.
    EXPECT_EQ(Names(group_.ListView1), (QStringList{u"Сидоров"_qs, u"Петров"_qs, u"Иванов Иван"_qs}));
    Choose({u"Сидоров"_qs});
    Choose({u"Иванов Иван"_qs});
    testing_support::save_screenshot(&group_, "frm_group");
    return Tfrm_group::kSave;
  };
  ab_.Add_buttonClick();
  ASSERT_EQ(ab_.book.groups.size(), 2u);
  // Members are kept in the order they were picked. In two separate calls Sidorov came first, then
  // Ivanov.
  EXPECT_EQ(MemberDns(*ab_.book.groups[1]),
            (std::vector<std::string>{"C=KZ;O=BANK;CN=SIDOROV", "C=KZ;O=ORG;CN=IVANOV"}));

  // A cancelled picker still makes the group, without members.
  ab_.askGroupName = [](QString& n) {
    n = u"Пустая"_qs;
    return true;
  };
  group_.runModal = [] { return Tfrm_group::kClose; };
  ab_.Add_buttonClick();
  ASSERT_EQ(ab_.book.groups.size(), 3u);
  EXPECT_TRUE(ab_.book.groups[2]->members.empty());

  // Changing a group: its members start chosen; the new order is kept.
  ab_.ListView2->setCurrentItem(ab_.ListView2->topLevelItem(0));
  group_.runModal = [this] {
    EXPECT_EQ(Names(group_.ListView2), (QStringList{u"Иванов Иван"_qs, u"Петров"_qs}));
    // Both members go back to the available list first, so the new group is built from nothing:
    // Petrov, then Sidorov, with Ivanov left out.
    group_.SpeedButton4Click();
    Choose({u"Петров"_qs});
    Choose({u"Сидоров"_qs});
    return Tfrm_group::kSave;
  };
  ab_.Edit_buttonClick();
  // Loading again replaces the book in memory, so the check below sees what the change wrote to
  // disk.
  ab_.LoadAB();
  EXPECT_EQ(MemberDns(*ab_.book.groups[0]),
            (std::vector<std::string>{"C=KZ;O=ORG;CN=PETROV", "C=KZ;O=BANK;CN=SIDOROV"}));
}

TEST_F(GroupPickerForm, RequestDialogTakesTheLowerOfTwoChosenRows) {
  TfrmRequest request;
  request.picker = &group_;
  request.addressBook = &ab_;
  request.SetItemIndex(4);
  request.rgWhatClick();
  request.show();
  group_.runModal = [this] {
    group_.FormShow();
    EXPECT_FALSE(group_.Button1->isEnabled());
    EXPECT_FALSE(group_.SpeedButton3->isEnabled());
    EXPECT_FALSE(group_.SpeedButton4->isEnabled());
    Choose({u"Петров"_qs});
    Choose({u"Сидоров"_qs, u"Иванов Иван"_qs});
    // The second choice replaced Petrov instead of joining him. Its two rows follow the list,
    // Sidorov above Ivanov, although both were marked at once.
    EXPECT_EQ(Names(group_.ListView2), (QStringList{u"Сидоров"_qs, u"Иванов Иван"_qs}));
    group_.Button3Click();
    // Button3Click has already ended the dialog through done, so its result is the kOk that exec
    // would have returned.
    return group_.result();
  };
  request.PickSenderClick();
  EXPECT_EQ(group_.result(), Tfrm_group::kOk);
  // Ivanov is the lower of the two chosen rows, and his DN is the one delivered.
  EXPECT_EQ(request.edit1->text(), u"C=KZ;O=ORG;CN=IVANOV"_qs);
  // The move-all button was off only while the request dialog used the picker.
  EXPECT_TRUE(group_.SpeedButton3->isEnabled());
  EXPECT_TRUE(messages_.empty());
}

TEST_F(GroupPickerForm, SearchSelectsTheFoundRowAndShowingSortsDescending) {
  ab_.LoadAB();
  group_.picker.FillForNames(ab_.book, {}, " ");
  // Showing the form triggers FormShow, which sorts the rows and sets the arrow checked next.
  group_.show();
  EXPECT_EQ(group_.ListView1->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(group_.ListView1->header()->sortIndicatorSection(), 0);
  EXPECT_EQ(Names(group_.ListView1),
            (QStringList{u"Сидоров"_qs, u"Петров"_qs, u"Иванов Иван"_qs, u"Бухгалтерия"_qs}));
  // Setting the text starts the search through textChanged. Sidorov has O=BANK, so the first row
  // with ORG in its DN is Petrov, the second in the list.
  group_.Edit1->setText(u"ORG"_qs);
  ASSERT_EQ(group_.ListView1->selectedItems().size(), 1);
  EXPECT_EQ(group_.ListView1->selectedItems()[0]->text(0), u"Петров"_qs);
  group_.SpeedButton5Click();
  EXPECT_EQ(group_.ListView1->selectedItems()[0]->text(0), u"Иванов Иван"_qs);
  // No row below Ivanov matches, and the search does not wrap round to Petrov, so the selection
  // stays where it was.
  group_.SpeedButton5Click();
  EXPECT_EQ(group_.ListView1->selectedItems()[0]->text(0), u"Иванов Иван"_qs);
  group_.close();
}

}  // namespace
