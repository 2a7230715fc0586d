/*
 * Drives the sorting-rule form through its slots and buttons, with its modal parts replaced by
 * lambdas that answer at once. NewRule creates a rule and gives it a sender, so that a test can
 * then compare the shown senders, the editor's rules and the rule file. The first test covers
 * saving, the refusal of a sender held by another rule and the question on closing. The second
 * runs the contact picker against the selected rule.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "common/testing/gui_testing.h"
#include "store/testing/store_world.h"
#include "rules/testing/ab_testing.h"
#include "ui/frm_ab.h"
#include "ui/frm_abadd.h"
#include "ui/frm_group.h"
#include "ui/frm_sort.h"

using ab_testing::abrec;
using ab_testing::read_file;
using ab_testing::write_file;

namespace {

class SortForm : public ::testing::Test {
 protected:
  void SetUp() override {
    form_.showMessage = [this](const QString& t) { messages_.push_back(t); };
    // Answers No, so closing with changes drops them; the text is kept so that a test can count
    // the questions.
    form_.askYesNo = [this](const QString& t) {
      questions_.push_back(t);
      return false;
    };
  }
  QStringList Senders() const {
    QStringList out;
    for (int i = 0; i < form_.ListBox1->count(); ++i) out << form_.ListBox1->item(i)->text();
    return out;
  }
  // "Создать" with a name, then "Добавить получателя" with a DN's parts.
  void NewRule(const QString& name, const QString& org, const QString& cn) {
    // The strings are captured by copy because the lambda stays installed in the form after
    // NewRule returns.
    form_.askName = [name](QString& n) {
      n = name;
      return true;
    };
    form_.Button3Click();
    // Fills the dialog's fields and accepts it unseen. An empty cn leaves the CN part out: BANK
    // gives C=KZ;O=BANK.
    form_.runAddressee = [org, cn](Tfrm_abadd& d) {
      d.ComboBox1->setEditText(u"KZ"_qs);
      d.ComboBox2->setEditText(org);
      d.ComboBox3->setEditText(cn);
      return int(QDialog::Accepted);
    };
    form_.SpeedButton3Click();
  }

  // Declared before form_, which takes the address of its tree: members are built in this order
  // and destroyed in reverse, so the tree outlives the form.
  tree_fakes::StoreWorld w_;
  Tfrm_sort form_{&w_.tree};
  std::vector<QString> messages_, questions_;
};

TEST_F(SortForm, RuleSavedWithItsFolderAndClosingAsksOnce) {
  form_.show();
  NewRule(u"Банк"_qs, u"BANK"_qs, u""_qs);
  EXPECT_EQ(Senders(), QStringList{u"C=KZ;O=BANK"_qs});
  // The click lands on the rule just created, since a new rule becomes the selected one.
  form_.CheckBox1->click();
  EXPECT_EQ(form_.editor.EditSorts[0].enabled, 1u);
  NewRule(u"Склад"_qs, u"STORE"_qs, u"PETROV"_qs);
  form_.CheckBox1->click();
  testing_support::save_screenshot(&form_, "frm_sort");
  form_.Button1Click();
  EXPECT_TRUE(messages_.empty());
  const int32_t id = form_.editor.Sorts.at(0).folderId;
  ASSERT_GT(id, 0);
  EXPECT_EQ(w_.tree.FindById(static_cast<uint32_t>(id))->treeid, 8);
  EXPECT_EQ(form_.ListView1->selectedItems().at(0)->text(0), u"Склад"_qs);

  // The sender of another rule is refused; a change then closing with No.
  const std::string saved = read_file(form_.file);
  // BANK already belongs to the first rule, so the sender is refused. The rule itself still counts
  // as a change, which is why closing asks; after No the file must equal the copy read above.
  NewRule(u"Третья"_qs, u"BANK"_qs, u""_qs);
  EXPECT_EQ(messages_.back(), u"Пользователь с таким именем уже задействован в сортировке"_qs);
  form_.close();
  EXPECT_EQ(questions_, std::vector<QString>{u"Были произведены изменения. Сохранить ?"_qs});
  EXPECT_EQ(read_file(form_.file), saved);
  form_.show();
  // The unsaved third rule is gone after reopening, and the close that follows adds no question
  // because nothing was changed.
  EXPECT_EQ(form_.ListView1->topLevelItemCount(), 2);
  form_.close();
  EXPECT_EQ(questions_.size(), 1u);
  // Esc leaves the same way.
  form_.show();
  NewRule(u"Четвертая"_qs, u"NEW"_qs, u""_qs);
  QTest::keyClick(&form_, Qt::Key_Escape);
  EXPECT_FALSE(form_.isVisible());
  EXPECT_EQ(questions_.size(), 2u);
}

TEST_F(SortForm, PickerChecksEveryNameBeforeTheRuleChanges) {
  // Written before the address book and the picker are built, so the three names are there
  // whenever they read the table.
  write_file(w_.world.work() / "data" / "ab.tbl", abrec("X", "C=KZ;O=X", "", -1, 0) +
                                                      abrec("Y", "C=KZ;O=Y", "", -1, 1) +
                                                      abrec("Z", "C=KZ;O=Z", "", -1, 2));
  Tfrm_ab ab;
  Tfrm_group group;
  // The picker has a hook of its own; sending it to the same list lets the final check see its
  // refusal.
  group.showMessage = [this](const QString& t) { messages_.push_back(t); };
  form_.picker = &group;
  form_.addressBook = &ab;
  form_.show();
  NewRule(u"A"_qs, u"X"_qs, u""_qs);
  NewRule(u"B"_qs, u"Y"_qs, u""_qs);
  // Rows count from 0, so 1 is rule B, whose sender Y the picker should start with.
  ASSERT_EQ(form_.SelectedRows(), std::vector<size_t>{1});

  // The old selection is cleared first, so that only the named contact is moved to the chosen
  // list.
  auto choose = [&](const QString& name) {
    group.ListView1->clearSelection();
    for (int i = 0; i < group.ListView1->topLevelItemCount(); ++i)
      if (group.ListView1->topLevelItem(i)->text(0) == name) group.ListView1->topLevelItem(i)->setSelected(true);
    group.SpeedButton1Click();
  };
  // Stands in for the modal run: the first Button3 click is refused because of X and leaves the
  // result at 0, the second goes through once X is taken out.
  group.runModal = [&] {
    EXPECT_FALSE(group.Button1->isEnabled());
    EXPECT_EQ(group.ListView2->topLevelItem(0)->text(1), u"C=KZ;O=Y"_qs);
    choose(u"Z"_qs);
    choose(u"X"_qs);  // rule A's sender
    group.Button3Click();
    EXPECT_EQ(group.result(), 0);
    // X goes back ("<"), the others stay.
    group.ListView2->clearSelection();
    // The chosen list now reads Y, Z, X, so X is at index 2.
    group.ListView2->topLevelItem(2)->setSelected(true);
    group.SpeedButton2Click();
    group.Button3Click();
    return group.result();
  };
  form_.SpeedButton1Click();
  EXPECT_EQ(messages_, std::vector<QString>{u"Пользователь с таким именем уже задействован в сортировке"_qs});
  EXPECT_EQ(Senders(), (QStringList{u"C=KZ;O=Y"_qs, u"C=KZ;O=Z"_qs}));
  EXPECT_EQ(form_.editor.EditSorts[1].senders, (std::vector<std::string>{"C=KZ;O=Y", "C=KZ;O=Z"}));
  EXPECT_EQ(form_.editor.EditSorts[0].senders, std::vector<std::string>{"C=KZ;O=X"});
  // The picked senders are still unsaved here. The form is closed while ab and group, which its
  // pointers refer to, still exist; they end with this test body, before form_ does.
  form_.editor.Changes = 0;
  form_.close();
}

}  // namespace
