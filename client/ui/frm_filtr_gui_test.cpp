/*
 * Drives the filter form and its item dialog through their real widgets and handlers, without ever
 * waiting for a user. The fixture swaps message boxes, questions and nested dialogs for lambdas,
 * and collects the messages in `messages_` for comparison. Its helpers create lists, senders and
 * filters by the same handlers the buttons use, so the rules of the editor apply to the test data
 * too. Tests that need given contents write the file first and then build the form, because the
 * constructor and `FormShow` read it.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include "common/testing/gui_testing.h"
#include "rules/testing/ab_testing.h"
#include "ui/frm_abadd.h"
#include "ui/frm_filtr.h"
#include "ui/frm_filtr_item.h"

namespace {

// A picker that hands the names it was told to choose to the first visible
// DN target, as its "ОК" does (emptying the target first when asked to).
struct DeliveringPicker : ITargetPicker {
  std::vector<std::string> offered, choose;
  bool clear_first = false;
  bool PickForTarget(const std::vector<std::string>& chosen) override {
    // Recorded so that a test can check which senders the form passed as already chosen.
    offered = chosen;
    // The cast gives null when the first visible target is another kind of form or there is none,
    // and clearing is then skipped.
    if (auto* form = dynamic_cast<Tfrm_filtr*>(DnTargets().FirstVisible()); form && clear_first) form->TargetClear();
    // Reaches `TargetAdd` of the form while it is picking, so the names land in its list box
    // before `PickForTarget` returns.
    DnTargets().Deliver(choose);
    return true;
  }
};

class FilterForm : public ::testing::Test {
 protected:
  ab_testing::WorkFolder work_;
  std::vector<QString> messages_;
  // Declared after `work_`, because members are initialised in that order and the path should be
  // asked for once the work folder is in place.
  std::filesystem::path file_ = TFiltrRules::FiltersFile();

  std::unique_ptr<Tfrm_filtr> Form() {
    auto f = std::make_unique<Tfrm_filtr>();
    // The lambda keeps `this`, which is sound because the form is a local of the test body and
    // goes before the fixture does.
    f->showMessage = [this](const QString& t) { messages_.push_back(t); };
    f->frm_filtr_item->showMessage = [this](const QString& t) { messages_.push_back(t); };
    // The default answer is "no", so a form closed with changes leaves the file alone unless a
    // test answers otherwise.
    f->askYesNo = [](const QString&) { return false; };
    return f;
  }
  static void Create(Tfrm_filtr& f, const QString& name) {
    // The lambda stays in the form after this call and holds its own copy of the name; a later
    // `Create` replaces it.
    f.askName = [name](QString& n) {
      n = name;
      return true;
    };
    f.Button3Click();
  }
  static void AddSender(Tfrm_filtr& f, const QString& org) {
    f.runAddressee = [org](Tfrm_abadd& d) {
      // The dialog is not executed, so nothing else resets its result; starting from Rejected, the
      // returned value shows whether `Button1Click` accepted. `FormShow` is called by hand for the
      // same reason.
      d.setResult(QDialog::Rejected);
      d.FormShow();
      d.ComboBox1->setEditText(u"KZ"_qs);
      d.ComboBox2->setEditText(org);
      d.ComboBox3->setEditText({});
      d.Button1Click();
      return d.result();
    };
    f.SpeedButton3Click();
  }
  // The filter dialog filled and confirmed as a user would.
  void AddFilter(Tfrm_filtr& f, const QString& mask, const QString& subject = {}) {
    // `mask` and `subject` are copied because the lambda remains in `f.runItem` after this
    // function returns, when references to the parameters would dangle.
    f.runItem = [&, mask, subject](Tfrm_filtr_item& d) {
      // The form uses one dialog again and again, so an Accepted left from the previous filter
      // would otherwise hide a refusal.
      d.setResult(QDialog::Rejected);
      d.Edit1->setText(u"Счета"_qs);
      d.Edit2->setText(mask);
      d.Edit4->setText(subject);
      // The folder field is read-only and a filter without a folder is refused, so the folder
      // comes through the chooser button with its question answered here.
      d.askFolder = [this](const QString&, const QString&) { return QString::fromStdString((work_.path() / "in").string()); };
      d.SpeedButton2Click();
      d.Button1Click();
      return d.result();
    };
    f.SpeedButton5Click();
  }
  static void Select(Tfrm_filtr& f, std::initializer_list<int> rows) {
    f.ListBox2->clearSelection();
    // Each call fires the selection signal, so the pane follows as it would for a user. The rows
    // must exist, as `item()` returns null for others.
    for (int r : rows) f.ListBox2->item(r)->setSelected(true);
  }
  static std::vector<std::string> Names(const TfiltrList& lists) {
    std::vector<std::string> out;
    for (const auto& l : lists) out.push_back(l.name);
    return out;
  }
};

TEST_F(FilterForm, ListsNamesDeletionAndEnabling) {
  auto f = Form();
  f->show();
  EXPECT_FALSE(f->Button1->isEnabled());
  Create(*f, u"Банк"_qs);
  Create(*f, u"Банк"_qs);
  Create(*f, u"БАНК"_qs);
  // Three attempts give one refusal: the exact repeat is turned down, while the spelling in
  // capitals counts as a different name.
  EXPECT_EQ(messages_, (std::vector<QString>{u"Такое имя уже существует!"_qs}));
  ASSERT_EQ(f->ListBox2->count(), 2);
  EXPECT_EQ(f->Edit1->text(), u"БАНК"_qs);  // the new list is shown
  EXPECT_FALSE(f->Edit1->isEnabled());

  // Enabling without filters is refused; the box keeps the click, the save
  // keeps the list disabled.
  messages_.clear();
  // The newest list is the selected one after `Create`, so the first has to be chosen again before
  // it gets a sender.
  Select(*f, {0});
  AddSender(*f, u"BANK"_qs);
  EXPECT_EQ(f->ListBox1->item(0)->text(), u"C=KZ;O=BANK"_qs);
  f->CheckBox1->click();
  EXPECT_EQ(messages_, (std::vector<QString>{u"Фильтр не может быть включен, отсутствует список фильтров!"_qs}));
  EXPECT_TRUE(f->CheckBox1->isChecked());
  f->Button1Click();
  ASSERT_EQ(f->Filters.size(), 2u);
  EXPECT_EQ(f->Filters[0].enabled, 0);
  EXPECT_EQ(f->Filters[0].senders, std::vector<std::string>{"C=KZ;O=BANK"});

  // Enabled with a filter; deleting it with the disabled one removes only
  // the disabled one.
  AddFilter(*f, u"*.DOC"_qs);
  ASSERT_EQ(f->ListView1->topLevelItemCount(), 1);
  // A new filter is "или" because the dialog starts with `RadioButton2` checked and the helper
  // leaves that choice alone.
  EXPECT_EQ(f->ListView1->topLevelItem(0)->text(2), u"или"_qs);
  // `setChecked` emits no `clicked`, so this only fixes the starting state; the click that follows
  // then surely asks to enable the list.
  f->CheckBox1->setChecked(false);
  f->CheckBox1->click();
  EXPECT_EQ(f->EditFilters[0].enabled, 1);
  messages_.clear();
  Select(*f, {0, 1});
  f->Button4Click();
  // Both lists were selected: the message is about the enabled one, which stays, and the disabled
  // one is gone.
  EXPECT_EQ(messages_, (std::vector<QString>{u"Фильтр включен !"_qs}));
  EXPECT_EQ(Names(f->EditFilters), std::vector<std::string>{"Банк"});
  EXPECT_EQ(f->ListBox2->count(), 1);
  EXPECT_TRUE(f->ListBox2->item(0)->isSelected());

  // Ctrl+A selects every list; commands refuse two selected lists.
  Create(*f, u"Второй"_qs);
  messages_.clear();
  QTest::keyClick(f->ListBox2, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(f->ListBox2->selectedItems().size(), 2);
  f->SpeedButton5Click();
  EXPECT_EQ(messages_, (std::vector<QString>{u"Выбрано больше одной записи !"_qs}));
}

TEST_F(FilterForm, MaskAndSenderConflictsAndTheLastSender) {
  auto f = Form();
  f->show();
  Create(*f, u"A"_qs);
  AddSender(*f, u"X"_qs);
  AddFilter(*f, u"*.PDF"_qs);
  AddFilter(*f, u"*.DOC"_qs);
  AddFilter(*f, u"*.doc"_qs);
  // `*.doc` repeats `*.DOC`, since masks are compared without regard to case; two of the three
  // filters remain.
  EXPECT_EQ(messages_, (std::vector<QString>{u"Такой фильтр уже существует!"_qs}));
  EXPECT_EQ(f->ListView1->topLevelItemCount(), 2);

  Create(*f, u"B"_qs);
  AddSender(*f, u"X"_qs);
  messages_.clear();
  // Sender X with `*.PDF` is already in list A, so the same pair in list B is refused although the
  // lists have different names.
  AddFilter(*f, u"*.pdf"_qs);
  EXPECT_EQ(messages_,
            (std::vector<QString>{u"Такая комбинация фильтра и пользователя уже существует в одном из фильтров!"_qs}));
  EXPECT_TRUE(f->EditFilters[1].filters.empty());

  // With another sender only, the mask is taken.
  f->ListBox1->item(0)->setSelected(true);
  f->SpeedButton4Click();
  AddSender(*f, u"Y"_qs);
  messages_.clear();
  AddFilter(*f, u"*.pdf"_qs);
  EXPECT_TRUE(messages_.empty());
  ASSERT_EQ(f->EditFilters[1].filters.size(), 1u);
  const Tfiltr_item& taken = f->EditFilters[1].filters[0];
  EXPECT_EQ(taken.fileMask, "*.pdf");
  // The filter stores the folder with a trailing backslash, while the remembered `LSPath` holds it
  // without one.
  EXPECT_EQ(taken.directory, (work_.path() / "in").string() + "\\");
  EXPECT_EQ(work_.reg().LSPath, (work_.path() / "in").string());

  // Removing the last sender switches an enabled list off.
  f->CheckBox1->click();
  // The click enables the list because it now has both a sender and a filter; without that, the
  // switch-off below would prove nothing.
  ASSERT_EQ(f->EditFilters[1].enabled, 1);
  f->ListBox1->item(0)->setSelected(true);
  f->SpeedButton4Click();
  EXPECT_EQ(f->EditFilters[1].enabled, 0);
  EXPECT_FALSE(f->CheckBox1->isChecked());
  EXPECT_EQ(f->ListBox1->count(), 0);
}

TEST_F(FilterForm, ChangingAFilterChecksAllButItself) {
  auto f = Form();
  f->show();
  Create(*f, u"A"_qs);
  AddSender(*f, u"X"_qs);
  AddFilter(*f, u"*.PDF"_qs);
  AddFilter(*f, u"*.TXT"_qs, u"Отчёт*"_qs);
  f->ListView1->topLevelItem(0)->setSelected(true);
  f->runItem = [](Tfrm_filtr_item& d) {
    EXPECT_FALSE(d.Button1->isEnabled());
    EXPECT_TRUE(d.Button2->isEnabled());
    EXPECT_EQ(d.Edit2->text(), u"*.PDF"_qs);
    // Collides with the second filter's `*.TXT`, even though that one has a subject mask and this
    // one has none.
    d.Edit2->setText(u"*.txt"_qs);
    d.Button2Click();
    return d.result();
  };
  f->SpeedButton7Click();
  EXPECT_EQ(messages_, (std::vector<QString>{u"Такой фильтр уже существует!"_qs}));
  // Selected again because `ShowFilters` rebuilt the rows after the refusal and the selection went
  // with the old ones.
  f->ListView1->topLevelItem(0)->setSelected(true);
  f->runItem = [](Tfrm_filtr_item& d) {
    // Equals the filter's own `*.PDF` apart from case, so it passes only if the row being changed
    // is left out of the comparison.
    d.Edit2->setText(u"*.pdf"_qs);
    d.RadioButton1->setChecked(true);
    d.Button2Click();
    return d.result();
  };
  f->SpeedButton7Click();
  EXPECT_EQ(f->EditFilters[0].filters[0].fileMask, "*.pdf");
  EXPECT_EQ(f->EditFilters[0].filters[0].combination, 0);
  EXPECT_EQ(f->ListView1->topLevelItem(0)->text(2), u"и"_qs);
  EXPECT_EQ(f->ListView1->topLevelItem(1)->text(3), u"Отчёт*"_qs);
}

TEST_F(FilterForm, PickerReplacesTheSendersDroppingConflicts) {
  TfiltrList lists(2);
  // The fields of a filter are name, folder, file mask, subject mask and combination. Both lists
  // use the same mask apart from case, so X, a sender of A, cannot also be taken into B.
  lists[0] = {"A", 1, {"C=KZ;O=X"}, {{"f", "/in\\", "*.PDF", "", 1}}};
  lists[1] = {"B", 0, {"C=KZ;O=OLD"}, {{"f", "/b\\", "*.pdf", "", 1}}};
  ASSERT_TRUE(TFiltrRules::SaveFilters(file_, lists));
  auto f = Form();
  DeliveringPicker picker;
  f->picker = &picker;
  f->show();
  Select(*f, {1});
  // Covers two cases at once: X conflicts with list A and Y comes twice. One Y is stored, and a
  // single message speaks of the conflict.
  picker.choose = {"C=KZ;O=Y", "C=KZ;O=X", "C=KZ;O=Y"};
  f->SpeedButton1Click();
  EXPECT_EQ(picker.offered, std::vector<std::string>{"C=KZ;O=OLD"});
  EXPECT_EQ(messages_,
            (std::vector<QString>{u"Такая комбинация маски и пользователя уже существует в одном из фильтров!"_qs}));
  EXPECT_EQ(f->EditFilters[1].senders, std::vector<std::string>{"C=KZ;O=Y"});
  ASSERT_EQ(f->ListBox1->count(), 1);

  // Emptied first, the same names give the same list.
  picker.clear_first = true;
  picker.choose = {"C=KZ;O=Y", "C=KZ;O=Z"};
  f->SpeedButton1Click();
  EXPECT_EQ(f->EditFilters[1].senders, (std::vector<std::string>{"C=KZ;O=Y", "C=KZ;O=Z"}));

  // Nothing chosen empties the senders.
  picker.choose.clear();
  f->SpeedButton1Click();
  EXPECT_TRUE(f->EditFilters[1].senders.empty());
  EXPECT_EQ(f->ListBox1->count(), 0);

  // A hidden form is no target.
  f->hide();
  // Delivery goes to the first visible target, so a hidden form must not be found there, or names
  // would be added to it unseen.
  EXPECT_NE(DnTargets().FirstVisible(), static_cast<IDnTarget*>(f.get()));
}

TEST_F(FilterForm, ClosingWithNoKeepsTheFileAndTheListsInForce) {
  TfiltrList lists(1);
  lists[0] = {"Банк", 1, {"C=KZ;O=BANK", "C=KZ;O=BANK;CN=IVANOV"},
              {{"Выписки", "/in\\", "*.TXT", "", 1}, {"Счета", "/acc\\", "*.PDF", "Счёт*", 0}}};
  ASSERT_TRUE(TFiltrRules::SaveFilters(file_, lists));
  // The raw contents are kept so that the check after closing also notices a rewrite that would
  // load as equal lists.
  const std::string before = ab_testing::read_file(file_);
  auto f = Form();
  ASSERT_EQ(f->Filters, lists);
  f->show();
  ASSERT_EQ(f->ListView1->topLevelItemCount(), 2);
  EXPECT_EQ(f->ListView1->topLevelItem(1)->text(4), u"/acc\\"_qs);
  EXPECT_TRUE(f->CheckBox1->isChecked());
  f->ListView1->topLevelItem(0)->setSelected(true);
  testing_support::save_screenshot(f.get(), "frm_filtr");

  // Two separate edits, a removed filter and a new list, are made so that the test can show that
  // closing asks once, not once for each change.
  f->SpeedButton6Click();
  Create(*f, u"Новый"_qs);
  int asked = 0;
  f->askYesNo = [&](const QString& text) {
    ++asked;
    EXPECT_EQ(text, u"Были произведены изменения. Сохранить ?"_qs);
    return false;
  };
  f->Button2Click();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(f->isVisible());
  EXPECT_EQ(ab_testing::read_file(file_), before);
  EXPECT_EQ(f->Filters, lists);
  // The working copy is dropped on closing, so the next `show` has to start from the file.
  EXPECT_TRUE(f->EditFilters.empty());

  // Shown again: the file's lists; Yes then saves.
  f->show();
  EXPECT_EQ(f->EditFilters, lists);
  f->ListView1->topLevelItem(0)->setSelected(true);
  f->SpeedButton6Click();
  f->askYesNo = [](const QString&) { return true; };
  // Closing the window goes through the same question as `Button2Click`; with "yes" the one
  // remaining filter reaches both the file and `Filters`.
  f->close();
  ASSERT_EQ(f->Filters.size(), 1u);
  EXPECT_EQ(f->Filters[0].filters.size(), 1u);
  EXPECT_NE(ab_testing::read_file(file_), before);
}

TEST_F(FilterForm, FilterDialogChecksAndNameCharacters) {
  Tfrm_filtr_item d;
  d.showMessage = [this](const QString& t) { messages_.push_back(t); };
  d.show();
  // The slash, colon and hyphen are dropped as they are typed, while letters, digits, space,
  // underscore and dot stay.
  QTest::keyClicks(d.Edit1, u"x/y:z 1_2.a-b"_qs);
  EXPECT_EQ(d.Edit1->text(), u"xyz 1_2.ab"_qs);
  // Inserted in one piece, so several characters are filtered in a single change: the slash and
  // the number sign go, and the caret must still end up behind the text.
  d.Edit1->insert(u" Сч/ёт№"_qs);  // as pasted
  EXPECT_EQ(d.Edit1->text(), u"xyz 1_2.ab Счёт"_qs);
  EXPECT_EQ(d.Edit1->cursorPosition(), d.Edit1->text().size());
  EXPECT_TRUE(d.RadioButton2->isChecked());

  // The rows break one rule each: no name, "and" with only one mask, "or" with neither mask, no
  // folder. The last two are valid, which a null message marks.
  const struct {
    QString name, mask, subject, folder;
    bool and_;
    const char16_t* message;
  } cases[] = {
      {{}, u"*.PDF"_qs, {}, u"/in\\"_qs, false, u"Укажите назване фильтра !"},
      {u"F"_qs, u"*.PDF"_qs, {}, u"/in\\"_qs, true, u"Укажите тему сообщения и маску файла !"},
      {u"F"_qs, {}, {}, u"/in\\"_qs, false, u"Укажите тему сообщения или маску файла !"},
      {u"F"_qs, {}, u"Отчёт"_qs, {}, false, u"Укажите каталог для сохранения !"},
      {u"F"_qs, {}, u"Отчёт"_qs, u"/in\\"_qs, false, nullptr},
      {u"F"_qs, u"*.PDF"_qs, u"Отчёт"_qs, u"/in\\"_qs, true, nullptr},
  };
  for (const auto& c : cases) {
    messages_.clear();
    d.show();
    // An accepted case leaves its result behind and showing the dialog again does not clear it, so
    // each case starts from Rejected.
    d.setResult(QDialog::Rejected);
    d.Edit1->setText(c.name);
    d.Edit2->setText(c.mask);
    d.Edit4->setText(c.subject);
    // Read-only stops typing but not `setText`, so the folder can be set without the chooser.
    d.Edit3->setText(c.folder);
    (c.and_ ? d.RadioButton1 : d.RadioButton2)->setChecked(true);
    if (c.message == nullptr) testing_support::save_screenshot(&d, "frm_filtr_item");
    d.Button1Click();
    if (c.message) {
      EXPECT_EQ(messages_, std::vector<QString>{QString::fromUtf16(c.message)});
      EXPECT_TRUE(d.isVisible()) << "stays open";
    } else {
      EXPECT_TRUE(messages_.empty());
      EXPECT_EQ(d.result(), QDialog::Accepted);
    }
  }
  d.show();
  d.Button3Click();
  EXPECT_EQ(d.result(), QDialog::Rejected);
}

}  // namespace
