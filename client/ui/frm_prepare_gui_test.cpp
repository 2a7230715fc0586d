/*
 * Drives a real preparation dialog on a real exchange engine and checks what the user would see:
 * list rows, button states, message boxes and the subject text. Work files go to a temporary work
 * folder, free space is a fixed number, and the file chooser, addressee dialog, picker and file
 * opener are replaced through hooks. A test scripts a hook first, then calls the click handler
 * that runs it, and reads the result from the widgets, from `prep` or from the boxes the headless
 * UI collected.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <QTreeWidget>

#include "common/testing/gui_testing.h"
#include "exchange/exchange_engine.h"
#include "exchange/headless_ui.h"
#include "platform/paths.h"
#include "rules/testing/ab_testing.h"
#include "ui/frm_ab.h"
#include "ui/frm_abadd.h"
#include "ui/frm_group.h"
#include "ui/frm_prepare.h"

namespace {

namespace fs = std::filesystem;

// File system with a fixed amount of free space, so the label text does not depend on the disk of
// the machine running the tests. WorkDir follows the registry object of the current work folder.
struct SpaceFiles : IFileSystem {
  uint64_t FreeSpace(const std::string&) const override { return free; }
  std::string WorkDir() const override { return PReg->workDir; }
  // 5 × 2^30 bytes, which is 5242880 KB, the figure expected in the free space label.
  uint64_t free = 5ull << 30;
};

// Gives each test a fresh work folder, engine and dialog, with a sender name set in both the
// registry object and the engine's configuration.
class PrepareForm : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.reg().LastClientDN = "C=RU;O=Test Network;CN=Алиса Иванова";
    engine_.GatewayConfig.LastClientDN = work_.reg().LastClientDN;
    // Records the start folder the dialog asks for and answers with the list prepared by Choose,
    // so no file dialog blocks the run.
    form_.chooseFiles = [this](const QString& folder) {
      folders_.push_back(folder);
      return chosen_;
    };
  }
  // Creates a file of exactly `size` bytes. A different `sub` gives the same name in another
  // folder, and size 0 gives an empty attachment.
  fs::path File(const std::string& name, size_t size, const std::string& sub = "in") {
    const fs::path folder = work_.path() / sub;
    fs::create_directories(folder);
    const fs::path p = platform::join_path(folder, name);
    testing_support::write_file(p, std::string(size, 'x'));
    return p;
  }
  // Replaces the prepared answer before the click, because Button4Click reads it through
  // chooseFiles during the call. An empty vector acts as a chooser that returned no files.
  void Choose(const std::vector<fs::path>& files) {
    chosen_.clear();
    for (const fs::path& f : files) chosen_ << QString::fromStdString(f.string());
    form_.Button4Click();
  }
  static QStringList Column(const QTreeWidget* list, int column) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
    return out;
  }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> out;
    for (const TPrompt& p : ui_.boxes) out.push_back(p.text);
    return out;
  }
  // Answers the addressee dialog with the three parts.
  void Addressee(const QString& c, const QString& o, const QString& cn) {
    // The parts are captured by value because the hook stays installed after this function
    // returns; a later SpeedButton2Click would get the same answer again.
    form_.runAddressee = [c, o, cn](Tfrm_abadd& d) {
      d.ComboBox1->setEditText(c);
      d.ComboBox2->setEditText(o);
      d.ComboBox3->setEditText(cn);
      return static_cast<int>(QDialog::Accepted);
    };
    form_.SpeedButton2Click();
  }

  // The order matters: each object below takes references to ones above it, and the dialog keeps
  // one to the engine. Reverse destruction then removes the dialog before the engine and the work
  // folder last.
  ab_testing::WorkFolder work_;
  MainState state_;
  THeadlessUi ui_{state_};
  SpaceFiles files_;
  TExchangeEngine engine_{state_, ui_, files_};
  Tfrm_prepare form_{engine_};
  QStringList chosen_;
  QStringList folders_;
};

TEST_F(PrepareForm, FilledDialogEnablesItsButtonsAndShowsFreeSpace) {
  // Selects the display in KB that the label and the size column are checked against, so it is set
  // before the dialog is shown.
  work_.reg().SizeView = 1;
  form_.show();
  EXPECT_EQ(form_.windowTitle(), u"Подготовка сообщения"_qs);
  EXPECT_EQ(form_.Label1->text(), u"Доступно : 5242880Кб"_qs);
  EXPECT_FALSE(form_.Button3->isEnabled());
  Choose({File("Отчёт за квартал.docx", 123456), File("таблица.xlsx", 2048)});
  EXPECT_FALSE(form_.Button3->isEnabled());  // attachments without a recipient
  EXPECT_FALSE(form_.Button2->isEnabled());
  form_.TargetAdd("C=RU;O=Test Network;CN=Борис Петров");  // as the address book delivers it
  // Holds whether or not TargetAdd has refreshed the button yet; the one forbidden state is an
  // enabled button with no recipients.
  EXPECT_FALSE(form_.Button3->isEnabled() && form_.prep.Recipients.empty());
  Addressee("ru", "Test-Net", "");
  EXPECT_TRUE(form_.Button3->isEnabled());
  EXPECT_TRUE(form_.Button2->isEnabled());
  // The addressee dialog types in upper case.
  EXPECT_EQ(Column(form_.ListView2, 0), (QStringList{u"C=RU;O=Test Network;CN=Борис Петров"_qs, u"C=RU;O=TEST-NET"_qs}));
  EXPECT_EQ(Column(form_.ListView1, 2), (QStringList{u"Отчёт за квартал.docx"_qs, u"таблица.xlsx"_qs}));
  EXPECT_EQ(Column(form_.ListView1, 3),
            (QStringList{AbQt(TMessagePreparation::SizeText(123456, 1)), AbQt(TMessagePreparation::SizeText(2048, 1))}));
  // 123456 / 1024 is about 120.56, so the text has to begin with 120. This pins the number itself,
  // which the comparison with SizeText above would not.
  EXPECT_TRUE(form_.ListView1->topLevelItem(0)->text(3).startsWith(u"120"_qs));
  // The folder as this system writes paths.
  EXPECT_EQ(form_.ListView1->topLevelItem(0)->text(1), QString::fromStdString((work_.path() / "in").string()) + u'/');
  form_.Memo1->insertPlainText(u"Квартальный отчёт, часть 1: итоги"_qs);
  EXPECT_EQ(form_.Memo1->toPlainText(), u"Квартальный отчёт, часть 1: итоги"_qs);
  testing_support::save_screenshot(&form_, "frm_prepare");

  // Recipient without attachments: off again.
  form_.ListView1->selectAll();
  // Removing the attachments must also refresh the buttons, since the recipients are still there
  // and on their own do not allow a build.
  form_.Button5Click();
  EXPECT_EQ(form_.ListView1->topLevelItemCount(), 0);
  EXPECT_FALSE(form_.Button3->isEnabled());

  // "Отмена" empties everything and closes with Cancel.
  form_.Button1Click();
  EXPECT_EQ(form_.result(), QDialog::Rejected);
  EXPECT_TRUE(form_.prep.Recipients.empty());
  EXPECT_TRUE(form_.Memo1->toPlainText().isEmpty());
  EXPECT_EQ(form_.ListView2->topLevelItemCount(), 0);
}

TEST_F(PrepareForm, AddingFilesSkipsAndStopsAsTheUserSees) {
  work_.reg().LSPath = "";
  const fs::path a = File("a.txt", 3);
  Choose({a});
  // Neither file is added. The second differs in folder and size, so the bare name decides what
  // counts as a duplicate, and the remembered folder remains "in".
  Choose({a, File("a.txt", 9, "other")});
  EXPECT_EQ(Column(form_.ListView1, 2), QStringList{u"a.txt"_qs});
  EXPECT_EQ(work_.reg().LSPath, (work_.path() / "in").string());
  // The empty file ends the whole batch: b.txt before it is kept, c.txt after it is never added.
  Choose({File("b.txt", 1), File("empty.txt", 0), File("c.txt", 1)});
  EXPECT_EQ(Column(form_.ListView1, 2), (QStringList{u"a.txt"_qs, u"b.txt"_qs}));
  // The two sides of the length limit: 123 + 4 = 127 characters are accepted, 124 + 4 = 128 are
  // refused with a box.
  const std::string n127 = std::string(123, 'n') + ".txt", n128 = std::string(124, 'n') + ".txt";
  Choose({File(n127, 1), File(n128, 1)});
  EXPECT_EQ(form_.ListView1->topLevelItemCount(), 3);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{
                         "Вложение [empty.txt] имеет размер 0 байт и не может быть отправлено!",
                         "Имя файла [" + n128 + "] имеет длину больше 128 символов. Файл не может быть отправлен!"}));
  // The folder remembered from the earlier additions is where the chooser starts the next time.
  EXPECT_EQ(folders_.back(), AbQt((work_.path() / "in").string()));
  // The folder column and the dialog's start folder read as this system's
  // paths, also from a folder stored in the programs' form.
  const QString shown = QString::fromStdString((work_.path() / "in").string()) + u'/';
  EXPECT_EQ(Column(form_.ListView1, 1), (QStringList{shown, shown, shown}));
  work_.reg().LSPath = platform::program_folder(work_.path() / "in");
  // Makes sure the stored folder really is in the backslash form; otherwise the next check would
  // pass without any conversion taking place.
  ASSERT_EQ(work_.reg().LSPath.front(), '\\');
  Choose({});
  EXPECT_EQ(folders_.back(), shown);

  // Double-click opens the file; without a program its folder.
  std::vector<fs::path> opened;
  form_.openPath = [&](const fs::path& p) {
    opened.push_back(p);
    // Reporting failure leads the handler to its second attempt, so the file and then its parent
    // folder are recorded.
    return false;
  };
  form_.ListView1->topLevelItem(0)->setSelected(true);
  form_.ListView1DblClick();
  EXPECT_EQ(opened, (std::vector<fs::path>{a, a.parent_path()}));
}

TEST_F(PrepareForm, SubjectKeepsOnlyAllowedCharactersAlsoFromAPaste) {
  form_.show();
  form_.Memo1->insertPlainText(u"a#b"_qs);
  EXPECT_EQ(form_.Memo1->toPlainText(), u"ab"_qs);
  // A paste arrives as one change holding several forbidden characters. The line break, both
  // quotation marks and the exclamation mark go, while space, comma, colon and digits stay.
  form_.Memo1->insertPlainText(u" Отчёт, итоги: 2024\n«x»!"_qs);
  EXPECT_EQ(form_.Memo1->toPlainText(), u"ab Отчёт, итоги: 2024x"_qs);
  EXPECT_EQ(form_.Memo1->textCursor().position(), form_.Memo1->toPlainText().size());
  // `prep` must hold the filtered text, in the program's code page, because the message is built
  // from there and not from the widget.
  EXPECT_EQ(form_.prep.Subject, AbCp(u"ab Отчёт, итоги: 2024x"_qs));
  // 22 characters are already present, so 22 + 300 = 322 is cut to the limit of 255.
  form_.Memo1->insertPlainText(QString(300, u'z'));
  EXPECT_EQ(form_.Memo1->toPlainText().size(), 255);
}

TEST_F(PrepareForm, TypingInTheMiddleOfTheSubjectStaysWhereTyped) {
  form_.show();
  form_.Memo1->setPlainText(u"Отчет итоги"_qs);
  QTextCursor cursor = form_.Memo1->textCursor();
  // Position 5 is just behind the first word. Filtering rewrites text under the caret, so a caret
  // that jumped to the end would scatter the following keys.
  cursor.setPosition(5);
  form_.Memo1->setTextCursor(cursor);
  // "#" is dropped where it was typed; the rest follows the caret.
  QTest::keyClicks(form_.Memo1, u" Q#1 2"_qs);
  EXPECT_EQ(form_.Memo1->toPlainText(), u"Отчет Q1 2 итоги"_qs);
  // Six keys were typed and one was dropped: 5 + 5 = 10.
  EXPECT_EQ(form_.Memo1->textCursor().position(), 10);
  EXPECT_EQ(form_.prep.Subject, AbCp(u"Отчет Q1 2 итоги"_qs));
}

TEST_F(PrepareForm, RecipientsByNameRefuseListedAndOwnNames) {
  Addressee("RU", "TESTNET", "BORIS");
  // The same person in lower case counts as already listed, so this adds a box and no row.
  Addressee("ru", "testnet", "boris");
  // The own name, stored in another order and letter case.
  engine_.GatewayConfig.LastClientDN = "CN=Alice;O=TestNet;C=RU";
  Addressee("RU", "TESTNET", "ALICE");
  EXPECT_EQ(Column(form_.ListView2, 0), QStringList{u"C=RU;O=TESTNET;CN=BORIS"_qs});
  // An assertion, because the lines below index both boxes.
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[0].text, "Пользователь уже указан в списке получателей!");
  // A match at position 0 means "begins with"; the name in brackets after it is left unchecked.
  EXPECT_EQ(ui_.boxes[1].text.rfind("Невозможно установить получателя с именем отправителя! [", 0), 0u);
  for (const TPrompt& p : ui_.boxes) {
    EXPECT_EQ(p.caption, "Pelmora5");
    EXPECT_EQ(p.flags & mb::kSystemModal, mb::kSystemModal);
  }
  // The addressee dialog was asked for its DN part only.
  form_.runAddressee = [](Tfrm_abadd& d) {
    EXPECT_TRUE(d.GroupBox2->isHidden());
    EXPECT_TRUE(d.GroupBox3->isHidden());
    EXPECT_TRUE(d.Button1->isEnabled());
    EXPECT_FALSE(d.Button3->isEnabled());
    // Rejecting must leave the list alone: the single row is still there to be selected and
    // deleted below.
    return static_cast<int>(QDialog::Rejected);
  };
  form_.SpeedButton2Click();
  form_.ListView2->topLevelItem(0)->setSelected(true);
  form_.SpeedButton3Click();
  EXPECT_EQ(form_.ListView2->topLevelItemCount(), 0);
}

TEST_F(PrepareForm, AddressBookPickerReplacesTheRecipients) {
  ab_testing::write_file(work_.data("ab.tbl"), ab_testing::abrec("Петров", "C=RU;O=Test Network;CN=PETROV", "склад", -1, 0) +
                                                   ab_testing::abrec("Сидоров", "C=RU;O=BANK;CN=SIDOROV", "банк", -1, 1));
  Tfrm_ab book;
  Tfrm_group picker;
  form_.picker = &picker;
  form_.addressBook = &book;
  // The second name has no record in the address book written above, yet the picker must carry it
  // through instead of losing it.
  form_.prep.Recipients = {"C=RU;O=BANK;CN=SIDOROV", "C=KZ;O=OTHER"};
  form_.show();
  QStringList chosen_before;
  // Runs in place of the picker's modal loop, at the moment the picker has been filled from the
  // recipients and is waiting for the user.
  picker.runModal = [&] {
    chosen_before = Column(picker.ListView2, 1);
    EXPECT_FALSE(picker.Button1->isEnabled());
    EXPECT_TRUE(picker.Button3->isEnabled());
    // Take Petrov as well, then "ОК".
    for (int i = 0; i < picker.ListView1->topLevelItemCount(); ++i)
      picker.ListView1->topLevelItem(i)->setSelected(picker.ListView1->topLevelItem(i)->text(0) == u"Петров"_qs);
    picker.SpeedButton1Click();
    picker.Button3Click();
    return picker.result();
  };
  form_.SpeedButton1Click();
  EXPECT_EQ(chosen_before, (QStringList{u"C=RU;O=BANK;CN=SIDOROV"_qs, u"C=KZ;O=OTHER"_qs}));
  // Two earlier names plus the one taken from the book. A count of 3 also shows that SIDOROV,
  // present in both places, was not doubled.
  EXPECT_EQ(form_.prep.Recipients.size(), 3u);
  EXPECT_EQ(Column(form_.ListView2, 0).size(), 3);
  EXPECT_TRUE(Column(form_.ListView2, 0).contains(u"C=RU;O=Test Network;CN=PETROV"_qs));
}

TEST_F(PrepareForm, FailedBuildLeavesTheDialogOpenWithItsContents) {
  engine_.GatewayConfig.LastClientCont.clear();  // the build stops with 501
  form_.show();
  form_.TargetAdd("C=RU;O=Test Network;CN=Борис Петров");
  Choose({File("a.txt", 5)});
  form_.Memo1->insertPlainText(u"Тема"_qs);
  form_.Button3Click();
  // A build makes the dialog inert and transparent while it works, so after a failure it has to be
  // visible, enabled and opaque again, with its input intact for another try.
  EXPECT_TRUE(form_.isVisible());
  EXPECT_TRUE(form_.isEnabled());
  EXPECT_EQ(form_.windowOpacity(), 1.0);
  EXPECT_EQ(form_.ListView2->topLevelItemCount(), 1);
  EXPECT_EQ(form_.ListView1->topLevelItemCount(), 1);
  EXPECT_EQ(form_.Memo1->toPlainText(), u"Тема"_qs);
  // The reason is the last line written to the panes, and the main window is left on the session
  // log page with its controls usable.
  EXPECT_EQ(ui_.PaneTexts().back(), "Не задан ключевой контейнер пользователя !");
  EXPECT_EQ(ui_.currentPage, kPageSessionLog);
  EXPECT_FALSE(ui_.listTabVisible);
  EXPECT_TRUE(ui_.controlsEnabled);
}

// A build turns the dialog inert and transparent, and a successful one
// closes it so: the next opening is whole again.
TEST_F(PrepareForm, TheDialogOpensWholeAfterASuccessfulBuildClosedIt) {
  form_.show();
  // As a build leaves it.
  form_.setWindowOpacity(0.0);
  form_.setEnabled(false);
  // No build runs here. Calling done directly limits the test to closing and reopening, which must
  // bring opacity back from 0 to 1 and enable the dialog.
  form_.done(QDialog::Accepted);
  form_.show();
  EXPECT_TRUE(form_.isEnabled());
  EXPECT_EQ(form_.windowOpacity(), 1.0);
  form_.Button1Click();
}

TEST_F(PrepareForm, BoardModeLocksRecipientsAndSubject) {
  // Filled before the dialog is shown, as a caller preparing a board message does; showing it must
  // display these values and not clear them.
  form_.prep.Recipients = {"C=RU;O=Test Network"};
  form_.prep.Subject = "Доска";
  form_.BoardMode = true;
  form_.show();
  EXPECT_EQ(Column(form_.ListView2, 0), QStringList{u"C=RU;O=Test Network"_qs});
  EXPECT_EQ(form_.Memo1->toPlainText(), u"Доска"_qs);
  for (QWidget* w : std::initializer_list<QWidget*>{form_.ListView2, form_.SpeedButton1, form_.SpeedButton2,
                                                    form_.SpeedButton3, form_.Memo1, form_.GroupBox3})
    EXPECT_FALSE(w->isEnabled());
  // Attachments remain the user's choice in this mode.
  EXPECT_TRUE(form_.Button4->isEnabled());
  // BoardMode is a plain reference to a bool, so assigning it updates no widget by itself; the
  // lock is lifted when the dialog is shown again.
  form_.hide();
  form_.BoardMode = false;
  form_.show();
  EXPECT_TRUE(form_.SpeedButton2->isEnabled());
  EXPECT_TRUE(form_.Memo1->isEnabled());
}

}  // namespace
