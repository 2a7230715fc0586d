/*
 * Drives the distribution form through its widgets and handlers, with dialogs replaced by
 * callbacks, and compares what is shown with the working copy, the rules file and the log.
 * DistributionForm sets the own name and captures messages and log lines; its helpers answer one
 * dialog each and then call the handler that asks. The form has to be shown before rules are
 * created, since showing loads the working copy. DistributionBoards adds a running test store for
 * the board listing.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "common/testing/gui_testing.h"
#include "foundation/logger_settings.h"
#include "foundation/testing/logger_testing.h"
#include "gateway/testing/store_peer.h"
#include "rules/testing/ab_testing.h"
#include "ui/frm_abadd.h"
#include "ui/frm_as.h"

namespace {

namespace fs = std::filesystem;

// Stands in for the contact picker: it records the names it was offered and delivers the prepared
// ones before returning, so TargetAdd runs while the form is still picking. Set choose before the
// click.
struct DeliveringPicker : ITargetPicker {
  std::vector<std::string> offered, choose;
  bool PickForTarget(const std::vector<std::string>& chosen) override {
    offered = chosen;
    DnTargets().Deliver(choose);
    return true;
  }
};

class DistributionForm : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.reg().LastClientDN = "C=KZ;O=ORG;CN=USER";
    SetLoggerSettings(&work_.reg());
    log_.clear();
  }
  // The logger settings point into work_, so they are withdrawn before that member is destroyed.
  void TearDown() override { SetLoggerSettings(nullptr); }

  // Messages are collected instead of shown, and the question about saving is answered with no
  // unless a test replaces it.
  std::unique_ptr<Tfrm_as> Form() {
    auto f = std::make_unique<Tfrm_as>();
    f->showMessage = [this](const QString& t) { messages_.push_back(t); };
    f->askYesNo = [](const QString&) { return false; };
    return f;
  }
  // The answer stays in askName, so a later click on the same button would enter the same name
  // again.
  static void Create(Tfrm_as& f, const QString& name) {
    f.askName = [name](QString& n) {
      n = name;
      return true;
    };
    f.Button3Click();
  }
  // The path is only handed over, not created. The title check runs inside the callback, when the
  // form actually asks.
  void Folder(Tfrm_as& f, const std::string& name) {
    f.askFolder = [this, name](const QString& title, const QString&) {
      EXPECT_EQ(title, u"Выберите папку"_qs);
      return QString::fromStdString((work_.path() / name).string());
    };
    f.SpeedButton2Click();
  }
  // A folder as the form shows and stores it: the chosen path with a closing backslash.
  std::string FolderText(const std::string& name) const { return (work_.path() / name).string() + "\\"; }
  // Fills in the addressee dialog without running it. BANK and IVANOV give
  // "C=KZ;O=BANK;CN=IVANOV"; with no third part the name ends after the organisation.
  static void AddRecipient(Tfrm_as& f, const QString& org, const QString& cn = {}) {
    f.runAddressee = [org, cn](Tfrm_abadd& d) {
      // Set beforehand, so that the result tells whether Button1Click accepted the input.
      d.setResult(QDialog::Rejected);
      d.FormShow();
      d.ComboBox1->setEditText(u"KZ"_qs);
      d.ComboBox2->setEditText(org);
      d.ComboBox3->setEditText(cn);
      d.Button1Click();
      return d.result();
    };
    f.SpeedButton3Click();
  }
  // Each setSelected can raise the selection signal, so the form refills its fields at every step
  // and not just for the final selection.
  static void Select(Tfrm_as& f, std::initializer_list<int> rows) {
    f.ListBox2->clearSelection();
    for (int r : rows) f.ListBox2->item(r)->setSelected(true);
  }
  static QStringList Shown(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  }
  std::vector<std::string> Logged() const {
    std::vector<std::string> out;
    for (const auto& v : log_.views()) out.emplace_back(v.text);
    return out;
  }
  // Looks for a part of the line, so tests need not know what the logger puts around it.
  bool LoggedPart(const std::string& part) const {
    for (const auto& t : Logged())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }

  ab_testing::WorkFolder work_;
  logger_testing::CapturingLogger log_;
  std::vector<QString> messages_;
  // Declared after work_ because members are initialised in that order, and the rules path has to
  // be taken with the work folder in place.
  fs::path file_ = TAsRules::RulesFile();
};

TEST_F(DistributionForm, NamesEnablingAndDeletion) {
  auto f = Form();
  f->show();
  EXPECT_TRUE(LoggedPart("Загрузка формы рассылок"));
  EXPECT_TRUE(fs::is_directory(work_.path() / "data"));
  EXPECT_FALSE(f->Edit2->isEnabled());
  Create(*f, u"Отчёты"_qs);
  Create(*f, u"Отчёты"_qs);
  Create(*f, u"ОТЧЁТЫ"_qs);
  // Three attempts give one message and two rules: the exact repetition is refused, while a name
  // differing only in case counts as another name.
  EXPECT_EQ(messages_, (std::vector<QString>{u"Рассылка с таким именем уже существует !"_qs}));
  ASSERT_EQ(Shown(f->ListBox2), (QStringList{u"Отчёты"_qs, u"ОТЧЁТЫ"_qs}));
  EXPECT_EQ(f->Edit1->text(), u"ОТЧЁТЫ"_qs);
  EXPECT_TRUE(f->Edit2->isEnabled());
  EXPECT_FALSE(f->Edit1->isEnabled());

  // Without recipients the box shows a check but the rule stays disabled.
  messages_.clear();
  Select(*f, {0});
  f->CheckBox1->click();
  EXPECT_EQ(messages_,
            (std::vector<QString>{u"Рассылка не может быть включена, отсутствует список адресов!"_qs}));
  EXPECT_TRUE(f->CheckBox1->isChecked());
  EXPECT_EQ(f->EditRules[0].enabled, 0);

  AddRecipient(*f, u"BANK"_qs, u"IVANOV"_qs);
  EXPECT_EQ(Shown(f->ListView1), QStringList{u"C=KZ;O=BANK;CN=IVANOV"_qs});
  Folder(*f, "out");
  EXPECT_EQ(f->Edit2->text().toStdString(), FolderText("out"));
  // click() inverts the box, so it has to start unchecked. setChecked does not reach
  // CheckBox1Click, so this line leaves the rule alone.
  f->CheckBox1->setChecked(false);
  f->CheckBox1->click();
  EXPECT_EQ(f->EditRules[0].enabled, 1);
  f->CheckBox2->click();
  EXPECT_FALSE(f->Edit3->isEnabled());
  EXPECT_EQ(f->EditRules[0].fileNameSubject, 1);

  messages_.clear();
  // Rule 0 is enabled and rule 1 is not, so the deletion removes only rule 1, reports the enabled
  // one and selects row 0.
  Select(*f, {0, 1});
  f->Button4Click();
  EXPECT_EQ(messages_, (std::vector<QString>{u"Рассылка включена !"_qs}));
  EXPECT_EQ(Shown(f->ListBox2), QStringList{u"Отчёты"_qs});
  EXPECT_TRUE(f->ListBox2->item(0)->isSelected());
  EXPECT_EQ(f->Edit1->text(), u"Отчёты"_qs);

  // Removing the last recipient switches the rule off.
  f->ListView1->setCurrentRow(0);
  f->SpeedButton4Click();
  EXPECT_EQ(f->EditRules[0].enabled, 0);
  EXPECT_FALSE(f->CheckBox1->isChecked());
  EXPECT_EQ(f->ListView1->count(), 0);

  Create(*f, u"Второй"_qs);
  messages_.clear();
  Select(*f, {0, 1});
  // With two rows selected CommandRule reports it and gives no rule, so no folder is asked for.
  f->SpeedButton2Click();
  EXPECT_EQ(messages_, (std::vector<QString>{u"Выбрано больше одной записи !"_qs}));
}

TEST_F(DistributionForm, AFolderAnotherRuleUsesIsClearedAndTheRuleDisabled) {
  auto f = Form();
  f->show();
  Create(*f, u"a"_qs);
  Folder(*f, "same");
  Create(*f, u"b"_qs);
  // A rule needs a recipient before it can be enabled, which the click below depends on.
  AddRecipient(*f, u"BANK"_qs);
  Folder(*f, "other");
  f->CheckBox1->click();
  ASSERT_EQ(f->EditRules[1].enabled, 1);
  // Rule 1 loses its folder altogether: it does not fall back to "other", and rule 0 keeps the
  // disputed one.
  Folder(*f, "same");
  // Exactly one message also proves that clearing the field inside its own handler does not report
  // the refusal twice.
  EXPECT_EQ(messages_, (std::vector<QString>{u"Указанный каталог уже используется в другой рассылке"_qs}));
  EXPECT_TRUE(f->Edit2->text().isEmpty());
  EXPECT_FALSE(f->CheckBox1->isChecked());
  EXPECT_EQ(f->EditRules[1].directory, "");
  EXPECT_EQ(f->EditRules[1].enabled, 0);
  EXPECT_EQ(f->EditRules[0].directory, FolderText("same"));
}

TEST_F(DistributionForm, TheOwnNameIsRefusedInAnyAttributeOrder) {
  auto f = Form();
  DeliveringPicker picker;
  f->picker = &picker;
  f->show();
  Create(*f, u"a"_qs);
  // The dialog builds "C=KZ;O=ORG;CN=USER", the own name given in SetUp.
  AddRecipient(*f, u"ORG"_qs, u"USER"_qs);
  const QString refusal = u"Невозможно установить получателя с именем отправителя! [C=KZ;O=ORG;CN=USER]"_qs;
  EXPECT_EQ(messages_, std::vector<QString>{refusal});
  EXPECT_TRUE(f->EditRules[0].recipients.empty());

  // Through the picker: the own name in another order is refused, the rest
  // replace the recipients once each.
  AddRecipient(*f, u"OLD"_qs);
  messages_.clear();
  // Of the four names the second is the own one with its parts reversed and is refused; the first
  // and third are equal and kept once. O=B and O=C remain, and O=OLD is replaced.
  picker.choose = {"C=KZ;O=B", "CN=USER;O=ORG;C=KZ", "C=KZ;O=B", "C=KZ;O=C"};
  f->SpeedButton1Click();
  EXPECT_EQ(picker.offered, std::vector<std::string>{"C=KZ;O=OLD"});
  EXPECT_EQ(messages_, std::vector<QString>{refusal});
  EXPECT_EQ(f->EditRules[0].recipients, (std::vector<std::string>{"C=KZ;O=B", "C=KZ;O=C"}));
  EXPECT_EQ(Shown(f->ListView1), (QStringList{u"C=KZ;O=B"_qs, u"C=KZ;O=C"_qs}));

  // Chosen in the address book while the form shows: added to the rule.
  ASSERT_TRUE(DnTargets().Deliver({"C=KZ;O=D"}));
  // No picking is under way now, so TargetAdd appends the name after O=B and O=C instead of
  // starting a new list.
  EXPECT_EQ(f->EditRules[0].recipients.back(), "C=KZ;O=D");
}

TEST_F(DistributionForm, SavingRefusesIncompleteRulesAndClosingWithYesDiscardsSilently) {
  TasList saved(1);
  saved[0] = Tas{"Отчёты", FolderText("out"), "Отчёт", "", 1, 0, 0, {"C=KZ;O=BANK"}};
  // Written before the form exists, because its constructor reads the rules in force from the
  // file.
  ASSERT_TRUE(TAsRules::SaveRules(file_, saved));
  const std::string before = ab_testing::read_file(file_);
  auto f = Form();
  ASSERT_EQ(f->Rules, saved);
  f->show();
  EXPECT_EQ(f->Edit3->text(), u"Отчёт"_qs);
  EXPECT_TRUE(f->CheckBox1->isChecked());
  testing_support::save_screenshot(f.get(), "frm_as");

  // This rule has neither folder nor recipients, so the whole save is refused and the file keeps
  // its bytes, the valid rule included.
  Create(*f, u"Без каталога"_qs);
  f->Button1Click();
  EXPECT_EQ(messages_, std::vector<QString>{u"Заполнены не все поля. Сохранение невозможно!"_qs});
  EXPECT_EQ(ab_testing::read_file(file_), before);

  messages_.clear();
  int asked = 0;
  f->askYesNo = [&](const QString& text) {
    EXPECT_EQ(text, u"Были произведены изменения. Сохранить ?"_qs);
    // The comma operator counts the question and then returns true, the answer yes.
    return ++asked, true;
  };
  f->Button2Click();
  EXPECT_EQ(asked, 1);
  // On closing, the incomplete rule is dropped without a word, although saving by the button
  // reported it.
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(ab_testing::read_file(file_), before);
  EXPECT_EQ(f->Rules, saved);
  EXPECT_TRUE(f->EditRules.empty());
  EXPECT_TRUE(f->Edit1->text().isEmpty());

  // A complete change saves and reloads the rules in force.
  f->show();
  // Raises textChanged, so Edit3Change passes the subject to the editor. The change has to be
  // counted, since Button1Click saves nothing while Changes is 0.
  f->Edit3->setText(u"Новая тема"_qs);
  f->Button1Click();
  EXPECT_TRUE(messages_.empty());
  ASSERT_EQ(f->Rules.size(), 1u);
  EXPECT_EQ(f->Rules[0].subject, "Новая тема");
  EXPECT_EQ(f->Edit3->text(), u"Новая тема"_qs);
  EXPECT_TRUE(f->ListBox2->item(0)->isSelected());
}

TEST_F(DistributionForm, WithoutAnOwnNameTheBoardListingOnlyLogsItsLine) {
  work_.reg().LastClientDN.clear();
  auto f = Form();
  f->show();
  Create(*f, u"Доска"_qs);
  AddRecipient(*f, u"BANK"_qs);
  // Dropped here so that the count below covers the listing alone.
  log_.clear();
  f->CheckBox3->click();
  // The listing opens the combo box even after a failure, so the popup is closed by hand.
  f->ComboBox1->hidePopup();
  // The missing name is noticed before the line announcing the listing is logged, which leaves
  // only the error.
  EXPECT_EQ(Logged().size(), 1u);
  EXPECT_TRUE(LoggedPart("[ERROR] #Не задано имя пользователя ! frm_main::LoadDesktopFolders()"));
  EXPECT_TRUE(f->Label6->isHidden());
  EXPECT_EQ(f->EditRules[0].toBoard, 1);
  // BANK is gone from the rule, and without an own name there is no organisation address to take
  // its place.
  EXPECT_TRUE(f->EditRules[0].recipients.empty());
  EXPECT_EQ(f->ListView1->count(), 0);
  EXPECT_FALSE(f->SpeedButton3->isEnabled());
  EXPECT_FALSE(f->CheckBox2->isEnabled());
  EXPECT_TRUE(f->ComboBox1->isEnabled());

  // Off again: the recipient buttons come back, the list shown is empty.
  f->CheckBox3->click();
  EXPECT_EQ(f->EditRules[0].toBoard, 0);
  EXPECT_TRUE(f->SpeedButton3->isEnabled());
  EXPECT_TRUE(f->Edit3->isEnabled());
  EXPECT_FALSE(f->ComboBox1->isEnabled());
}

// The board listing against build/bin/teststore, reached under the
// organisation address "Test Network.RU" through the host alias file.
class DistributionBoards : public DistributionForm, protected gateway_testing::StorePeer {
 protected:
  // The base SetUp runs first because it sets a name of its own, which is then replaced by one the
  // test store is used with.
  void SetUp() override {
    DistributionForm::SetUp();
    StartStorePeer();
    work_.reg().LastClientDN = store_testing::kAliceDn;
  }
};

TEST_F(DistributionBoards, TheBoardBoxMakesTheOrganisationTheOnlyRecipientAndListsTheBoards) {
  store_testing::TestStore server(dir_.path(), pki_, {}, "127.0.0.1", 30, party_.container);
  ASSERT_NE(server.port(), 0);
  // Has to be set before the box is clicked, since that click opens the connection.
  settings_.LastSPort = server.port();
  // Each folder below this one is listed as a board.
  const fs::path boards = server.root() / "boards" / "$DESKTOP$";
  const char8_t* names[] = {u8"Новости", u8"Объявления"};
  for (int i = 0; i < 2; ++i) {
    fs::create_directories(boards / names[i]);
    // Gives the folders distinct times: two hours ago for the first, one hour ago for the second.
    fs::last_write_time(boards / names[i], fs::file_time_type::clock::now() - std::chrono::hours(2 - i));
  }

  auto f = Form();
  // Without a gateway the listing would end with code 300 before connecting.
  f->gateway = gateway_.get();
  f->show();
  Create(*f, u"Новости банка"_qs);
  AddRecipient(*f, u"BANK"_qs);
  Folder(*f, "news");
  // Gives the rule a subject, so that the check below can tell that board mode removed it.
  f->Edit3->setText(u"Тема"_qs);
  log_.clear();
  f->CheckBox3->click();
  f->ComboBox1->hidePopup();
  // Refers into the working copy, which closing the form empties, so it is not used after close()
  // and later checks read Rules.
  const Tas& rule = f->EditRules[0];
  EXPECT_EQ(rule.recipients, std::vector<std::string>{"Test Network.RU"});
  EXPECT_EQ(Shown(f->ListView1), QStringList{u"Test Network.RU"_qs});
  EXPECT_EQ(rule.toBoard, 1);
  EXPECT_EQ(rule.subject, "");
  EXPECT_TRUE(f->Edit3->text().isEmpty());
  ASSERT_EQ(f->ComboBox1->count(), 2) << server.transcript();
  QStringList listed{f->ComboBox1->itemText(0), f->ComboBox1->itemText(1)};
  // Sorted because the order in which the store returns the boards is not part of this test.
  listed.sort();
  EXPECT_EQ(listed, (QStringList{u"Новости"_qs, u"Объявления"_qs}));
  EXPECT_TRUE(LoggedPart("Загрузка списка досок объявлений"));
  EXPECT_TRUE(LoggedPart("Получить список досок"));
  // Log numbers start at 0, so this is the second board.
  EXPECT_TRUE(LoggedPart("Desktop 1 ["));
  EXPECT_TRUE(f->Label6->isHidden());

  f->ComboBox1->setCurrentIndex(1);
  // Changing the index from code does not raise activated, so the signal is sent by hand to reach
  // ComboBox1Select.
  emit f->ComboBox1->activated(1);
  EXPECT_EQ(rule.board, AbCp(f->ComboBox1->itemText(1)));
  testing_support::save_screenshot(f.get(), "frm_as_board");

  // Saved and shown again: the board as the only item, the organisation as
  // the only recipient shown, the recipient buttons off.
  f->Button1Click();
  ASSERT_EQ(f->Rules.size(), 1u);
  EXPECT_EQ(f->Rules[0].board, rule.board);
  f->close();
  f->show();
  // Showing a rule does not contact the store, so the two listed boards have given way to the
  // stored one.
  EXPECT_EQ(f->ComboBox1->count(), 1);
  EXPECT_EQ(f->ComboBox1->currentText(), AbQt(f->Rules[0].board));
  EXPECT_EQ(Shown(f->ListView1), QStringList{u"Test Network.RU"_qs});
  EXPECT_FALSE(f->SpeedButton1->isEnabled());
  EXPECT_TRUE(f->CheckBox3->isChecked());

  // A listing that fails only logs and leaves the list as it was.
  settings_.LastSPort = testing_support::free_port();
  // The first click switches the board off and the second on again, which starts a new listing.
  // The log is cleared in between to hold only that attempt.
  f->CheckBox3->click();
  log_.clear();
  f->CheckBox3->click();
  f->ComboBox1->hidePopup();
  EXPECT_TRUE(LoggedPart("[ERROR] #1000 frm_main::LoadDesktopFolders()"));
  // This line is logged after the connection opens, so its absence places the failure at the
  // opening.
  EXPECT_FALSE(LoggedPart("Получить список досок"));
  EXPECT_EQ(f->ComboBox1->count(), 1);
  EXPECT_TRUE(f->Label6->isHidden());
}

}  // namespace
