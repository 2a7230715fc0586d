/*
 * Drives the settings dialog the way a user meets it: a menu action of the main window opens it
 * modally, and a callback handed to WhileModal works its controls while it is open. The trigger()
 * call returns only after the dialog has closed, so the callback is set up first and has to close
 * the dialog itself. What the apply did is then read from the main window, PReg, the log and the
 * text of uz.ini. Message boxes and the program's end are replaced by hooks that record them, so
 * neither interrupts a test.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <cstring>

#include "tools/test-pki/testing/pki_folder.h"
#include "common/testing/gui_testing.h"
#include "exchange/cert_answer.h"
#include "foundation/hversion.h"
#include "foundation/settings.h"
#include "platform/csp_interface.h"
#include "ui/frm_main.h"
#include "ui/frm_options.h"
#include "ui/qt_text.h"
#include "ui/testing/client_world.h"
#include "ui/testing/modal_testing.h"
#include "ui/up_down.h"

namespace {

using client_testing::ClientWorld;
using client_testing::WhileModal;
namespace fs = std::filesystem;

// Gives each test its own world, main window and dialog. The environment variables are members, so
// they are set before SetUp() creates anything that might read them, and they stay set until
// TearDown() has destroyed both windows.
class OptionsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The containers go into the same folder that csp_root_ names, so the provider finds the test
    // certificates there.
    pki_ = pki_testing::shared_pki(world_.root() / "containers");
    ASSERT_FALSE(pki_.empty());
    main_ = std::make_unique<Tfrm_main>();
    options_ = std::make_unique<Tfrm_options>(*main_);
    // The hooks are set once the dialog exists, so messages_ and terminated_ count from this point
    // and not from the creation and its start-up apply.
    Hook();
  }
  void TearDown() override {
    // The dialog keeps a reference to the main window, so it has to be destroyed first.
    options_.reset();
    main_.reset();
  }
  // Boxes recorded; the program's end closes the dialog.
  void Hook() {
    options_->showMessage = [this](const std::string& t) { messages_.push_back(t); };
    // A refused close keeps the dialog open, so the hook ends the modal loop itself; otherwise
    // trigger() would not return and the test would hang.
    options_->terminateApp = [this] {
      ++terminated_;
      options_->done(QDialog::Rejected);
    };
  }
  std::string Uz() const { return testing_support::read_file(world_.app() / "data" / "uz.ini"); }
  // The version is read from the running test binary through /proc, so the expected caption
  // follows the build and needs no fixed number.
  static std::string Version() { return HVersion("/proc/self/exe").FileVersion(); }
  // True only when all five commands are enabled; a false result therefore says that at least one
  // is off, not that all are.
  bool CommandsEnabled() const {
    return main_->ReceiveMessageButton->isEnabled() && main_->SendMessageButton->isEnabled() &&
           main_->tbPrepare->isEnabled() && main_->ToolButton7->isEnabled() && main_->N11->menuAction()->isEnabled();
  }
  // The fields of bob's account; the names come from his container.
  void FillBob(Tfrm_options* d) {
    d->ComboBox1->setEditText(u"Основная"_qs);
    d->cbCont->setCurrentIndex(d->cbCont->findText(u"bob"_qs));
    // Setting the index from code does not emit QComboBox::activated as a user's choice does, so
    // the handler is called by hand.
    d->cbContSelect();
    d->ComboBox6->setEditText(u"5011"_qs);
    d->cbSSAdress->setEditText(u"127.0.0.1"_qs);
    d->cbSSPort->setEditText(u"389"_qs);
  }

  // Declared before csp_root_, whose initializer calls world_.root(); members are initialized in
  // the order of declaration.
  ClientWorld world_;
  // The provider as the build registers it, with the test PKI's containers.
  testing_support::ScopedEnv machine_{"PELMORA_MACHINE_REGISTRY_ROOT",
                                      (testing_support::binary_dir() / "app" / "registry" / "machine").string()};
  testing_support::ScopedEnv csp_root_{CSP_ROOT_ENV, (world_.root() / "containers").string()};
  fs::path pki_;
  std::unique_ptr<Tfrm_main> main_;
  std::unique_ptr<Tfrm_options> options_;
  std::vector<std::string> messages_;
  int terminated_ = 0;
};

// Without an uz.ini the creation leaves the brackets in the caption empty, the commands disabled
// and no file behind, and only logs that settings are incomplete. Cancelling the dialog in that
// state shows one message and ends the program once.
TEST_F(OptionsDialog, FirstStartAppliesNothingAndCancellingEndsTheProgram) {
  EXPECT_EQ(FromQ(main_->lbNote->text()), "Pelmora v." + Version() + " []");
  EXPECT_FALSE(Version().empty());
  EXPECT_FALSE(CommandsEnabled());
  EXPECT_TRUE(messages_.empty());
  EXPECT_FALSE(fs::exists(world_.app() / "data" / "uz.ini"));
  EXPECT_NE(main_->Arch, nullptr);
  EXPECT_TRUE(world_.Logged("Заполнены не все настройки!"));

  // Set when the callback runs. Without this check the expectations inside the callback could be
  // skipped unnoticed if no dialog opened.
  bool seen = false;
  WhileModal(
      [&](QWidget* w) {
        auto* d = qobject_cast<Tfrm_options*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->PageControl1->currentWidget(), d->TabSheetStore);
        EXPECT_EQ(d->PageHelpContext(), 116);
        // The test PKI's containers, sorted, none chosen.
        EXPECT_GE(d->cbCont->findText(u"bob"_qs), 0);
        // Both names are looked up because the order is the point: a smaller index for alice shows
        // that the list is sorted.
        EXPECT_LT(d->cbCont->findText(u"alice"_qs), d->cbCont->findText(u"bob"_qs));
        EXPECT_EQ(d->cbCont->currentIndex(), -1);
        EXPECT_EQ(d->ComboBox1->currentText(), QString());
        const char* names[] = {"options_user", "options_connections", "options_store", "options_exchange",
                               "options_proxy", "options_mail", "options_more"};
        for (int i = 0; i < 7; ++i) {
          d->PageControl1->setCurrentIndex(i);
          // Lets the page just brought to front be laid out and painted before the screenshot is
          // taken.
          QCoreApplication::processEvents();
          testing_support::save_screenshot(d, names[i]);
        }
        d->Button2->click();
      },
      &seen);
  main_->N8->trigger();
  EXPECT_TRUE(seen);
  EXPECT_EQ(terminated_, 1);
  EXPECT_EQ(messages_, std::vector<std::string>{"Необходимо настроить учетную запись !"});
}

// Follows one account the whole way: filled in, applied, written to uz.ini, and read back when the
// dialog is opened a second time.
TEST_F(OptionsDialog, AnAccountIsAppliedWrittenAndShownAgain) {
  // Started beforehand so that the later isActive() check can show that the timer runs again after
  // the dialog; a timer that never ran would prove nothing.
  main_->Timer_arch->start();
  WhileModal([&](QWidget* w) {
    auto* d = qobject_cast<Tfrm_options*>(w);
    FillBob(d);
    EXPECT_FALSE(d->ComboBox2->currentText().isEmpty());  // from the certificate
    EXPECT_TRUE(d->cbCRL->currentText().startsWith(u"c="_qs));
    d->CheckBox2->setChecked(true);
    d->CheckBox2Click();
    // Five minutes: the timer interval checked below is 5 * 60 * 1000 = 300000 ms and the
    // countdown 5 * 60 = 300 seconds.
    d->UpDown2->SetPosition(5);
    d->Button1->click();  // complete: the dialog closes itself
    EXPECT_FALSE(d->isVisible());
  });
  main_->N8->trigger();
  EXPECT_TRUE(messages_.empty()) << (messages_.empty() ? "" : messages_[0]);
  EXPECT_FALSE(world_.Logged("Загрузка параметров, ошибка [300]")) << world_.Log();
  EXPECT_EQ(terminated_, 0);
  const std::string dn = PReg->LastClientDN;
  EXPECT_EQ(dn.back(), ';');
  EXPECT_EQ(PReg->LastClientUZ, "Основная");
  EXPECT_EQ(PReg->LastClientCont, "bob");
  EXPECT_EQ(FromQ(main_->lbNote->text()), "Pelmora v." + Version() + " [" + dn + "]");
  EXPECT_TRUE(CommandsEnabled());
  EXPECT_TRUE(main_->Timer_arch->isActive());  // restored
  EXPECT_EQ(main_->Timer1->interval(), 300000);
  EXPECT_EQ(main_->SendCountdown, 300);
  // The section name must be followed directly by its C key, and the lines must end in CR LF,
  // which is why the search text spells out the line ends.
  EXPECT_NE(Uz().find("[Основная]\r\nC="), std::string::npos);
  EXPECT_NE(Uz().find("\r\ncbCont=bob\r\nCB6=5011\r\n"), std::string::npos);
  EXPECT_EQ(PReg->ReadRecent("HPort").front(), "5011");

  // Shown again from the menu: the account is read back.
  WhileModal([&](QWidget* w) {
    auto* d = qobject_cast<Tfrm_options*>(w);
    EXPECT_EQ(d->ComboBox1->currentText(), u"Основная"_qs);
    EXPECT_EQ(d->cbCont->currentText(), u"bob"_qs);
    EXPECT_EQ(d->ComboBox6->currentText(), u"5011"_qs);
    EXPECT_EQ(d->edUCTime->text(), u"60"_qs);
    EXPECT_EQ(d->ComboBox5->currentIndex(), 5);
    EXPECT_TRUE(d->CheckBox9->isChecked());
    EXPECT_TRUE(d->CheckBox10->isChecked());
    EXPECT_EQ(d->cbPaginate->text(), u"Вкл."_qs);
    EXPECT_EQ(d->Edit2->text(), u"5"_qs);
    d->Button2->click();
  });
  main_->N7->trigger();
  EXPECT_EQ(terminated_, 0);
}

// An account section that holds nothing but C must still fill the dialog, with defaults for the
// absent keys.
TEST_F(OptionsDialog, ASectionWithoutKeysReadsAsTheDefaults) {
  ASSERT_TRUE(AccountFile(PReg->workDir).write_string("Старая", "C", "KZ"));
  WhileModal([&](QWidget* w) {
    auto* d = qobject_cast<Tfrm_options*>(w);
    // The controls are first set away from the defaults, so the checks after the selection pass
    // only if ComboBox1Select() really resets them.
    d->ComboBox5->setCurrentIndex(0);
    d->CheckBox9->setChecked(false);
    d->CheckBox10->setChecked(false);
    d->cbPaginate->setChecked(false);
    d->ComboBox1->setCurrentIndex(d->ComboBox1->findText(u"Старая"_qs));
    d->ComboBox1Select();
    EXPECT_EQ(d->ComboBox2->currentText(), u"KZ"_qs);
    EXPECT_EQ(d->ComboBox5->currentText(), u"30"_qs);
    EXPECT_TRUE(d->CheckBox9->isChecked());
    EXPECT_TRUE(d->CheckBox10->isChecked());
    EXPECT_TRUE(d->cbPaginate->isChecked());
    EXPECT_EQ(d->cbPaginate->text(), u"Вкл."_qs);
    EXPECT_EQ(d->edUCTime->text(), u"60"_qs);
    // Closes through done() and not through the cancel button, because cancelling with incomplete
    // settings shows a message and ends the program.
    d->done(QDialog::Rejected);
  });
  main_->N8->trigger();
}

// A container whose two certificates carry different subjects must not be accepted: the choice is
// undone and the name fields are emptied.
TEST_F(OptionsDialog, PairWithDifferentSubjectsIsRefused) {
  WhileModal([&](QWidget* w) {
    auto* d = qobject_cast<Tfrm_options*>(w);
    // A leftover value, so that the empty field expected below shows that the refusal clears it
    // and not that it was empty all along.
    d->ComboBox2->setEditText(u"XX"_qs);
    d->cbCont->setCurrentIndex(d->cbCont->findText(u"mixed"_qs));
    ASSERT_GE(d->cbCont->currentIndex(), 0);
    d->cbContSelect();
    EXPECT_EQ(d->cbCont->currentIndex(), -1);
    EXPECT_EQ(d->ComboBox2->currentText(), QString());
    EXPECT_EQ(d->ComboBox4->currentText(), QString());
    EXPECT_EQ(d->cbCRL->currentText(), QString());
    d->done(QDialog::Rejected);
  });
  main_->N8->trigger();
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_[0], "Имена пары актуальных сертификатов не совпадают.");
}

// Uses real key presses, since the filters are meant to act on each typed character: the hyphen of
// "store-1.kz" and the x of "12x" never reach the fields.
TEST_F(OptionsDialog, FiltersAndRangeHandlersActOnTyping) {
  WhileModal([&](QWidget* w) {
    auto* d = qobject_cast<Tfrm_options*>(w);
    d->PageControl1->setCurrentWidget(d->TabSheetStore);
    QTest::keyClicks(d->cbSSAdress->lineEdit(), "store-1.kz");
    EXPECT_EQ(d->cbSSAdress->currentText(), u"store1.kz"_qs);
    QTest::keyClicks(d->cbSSPort->lineEdit(), "12x");
    EXPECT_EQ(d->cbSSPort->currentText(), u"12"_qs);
    QTest::keyClicks(d->ComboBox2->lineEdit(), "kz");
    EXPECT_EQ(d->ComboBox2->currentText(), u"KZ"_qs);  // upper case
    // The accepted range is 60 to 3600: 30 is raised to 60 and 5000 lowered to 3600. Letters alone
    // end as 600, while a field left empty stays empty.
    struct Case {
      const char* typed;
      QString after;
    } cases[] = {{"30", u"60"_qs}, {"5000", u"3600"_qs}, {"abc", u"600"_qs}, {"", QString()}};
    for (const Case& c : cases) {
      d->edUCTime->clear();
      d->edUCTime->setFocus();
      QTest::keyClicks(d->edUCTime, c.typed);
      QTest::keyClick(d->edUCTime, Qt::Key_Tab);  // leaving the field
      // Called directly as well, so the result does not depend on the focus change being
      // delivered; the handler must therefore give the same value when it runs twice.
      d->edUCTimeExit();
      EXPECT_EQ(d->edUCTime->text(), c.after) << c.typed;
    }
    d->edSSTime->clear();
    // This field is corrected while typing: 4000 becomes 3600 without the field being left.
    QTest::keyClicks(d->edSSTime, "4000");
    EXPECT_EQ(d->edSSTime->text(), u"3600"_qs);
    d->cbPaginate->click();
    EXPECT_EQ(d->cbPaginate->text(), u"Выкл."_qs);
    d->done(QDialog::Rejected);
  });
  main_->N8->trigger();
}

// The proxy address opens up with the proxy type alone, but the user and password fields also need
// the authentication box to be ticked.
TEST_F(OptionsDialog, ProxyFieldsFollowTheTypeAndThePasswordIsMasked) {
  WhileModal([&](QWidget* w) {
    auto* d = qobject_cast<Tfrm_options*>(w);
    EXPECT_EQ(d->edProxyPass->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(d->cbProxyIP->isEnabled());
    d->cbProxyType->setCurrentIndex(1);
    d->cbProxyTypeCloseUp();
    EXPECT_TRUE(d->cbProxyIP->isEnabled());
    EXPECT_FALSE(d->edProxyUser->isEnabled());
    d->cbProxyAuth->click();
    EXPECT_TRUE(d->edProxyUser->isEnabled());
    EXPECT_TRUE(d->edProxyPass->isEnabled());
    d->done(QDialog::Rejected);
  });
  main_->N8->trigger();
}

TEST_F(OptionsDialog, RefusedWhileARunHoldsTheGateway) {
  // The guard lives until the end of the test, so both menu actions meet a gateway that is in use.
  MainState::RunGuard run = main_->State.TryBeginRun();
  bool seen = false;
  WhileModal([](QWidget*) {}, &seen);
  main_->N8->trigger();
  main_->N7->trigger();
  // Gives the event loop time to open a dialog late, which would set seen; the two recorded
  // prompts are one for each action.
  QTest::qWait(50);
  EXPECT_FALSE(seen);
  ASSERT_EQ(world_.prompter.asked.size(), 2u);
  EXPECT_EQ(world_.prompter.asked[0].text, "Операция недоступна в данный момент!");
}

TEST_F(OptionsDialog, AChangeRequestAwaitingTheServerSwitchesAutomaticExchangeOff) {
  // bob's account applied once, then a change request of his exchange key
  // is on record as sent.
  WhileModal([&](QWidget* w) {
    auto* d = qobject_cast<Tfrm_options*>(w);
    FillBob(d);
    d->Button1->click();
  });
  main_->N8->trigger();
  // The first apply must have produced a client name before a request is put on record, or the
  // rest would test an account that does not exist.
  ASSERT_FALSE(PReg->LastClientDN.empty());
  // Zeroed first, so that the fields not set here hold no stray bytes when the record is saved.
  ReqRecord rec{};
  std::strcpy(rec.ReqID, "77");
  rec.ReqType = kReqTypeExch;
  rec.ReqState = 1;
  PReg->SaveRequest(rec);

  WhileModal([&](QWidget* w) {
    auto* d = qobject_cast<Tfrm_options*>(w);
    d->CheckBox1->setChecked(true);
    d->CheckBox2->setChecked(true);
    d->Button1->click();
    // The fixture owns the dialog, so its controls can still be read after the apply has closed
    // it. Both boxes were ticked just before, so finding them clear shows that the apply took them
    // back.
    EXPECT_FALSE(d->CheckBox1->isChecked());
    EXPECT_FALSE(d->CheckBox2->isChecked());
  });
  main_->N8->trigger();
  EXPECT_TRUE(PReg->NewCertsPending);
  EXPECT_TRUE(world_.Logged("Отключение авторассылки, сертификат первичный либо ожидается ответ сервера"));
  EXPECT_FALSE(PReg->AutoSend);
  EXPECT_FALSE(PReg->AutoReceive);
  EXPECT_FALSE(main_->ToolButton7->isChecked());
  EXPECT_FALSE(main_->ToolButton8->isChecked());
  EXPECT_FALSE(main_->Timer1->isActive());
  // The file must hold the switched-off values and not the ticks that were in the dialog when the
  // apply began.
  EXPECT_NE(Uz().find("\r\nCH1=0\r\nCH2=0\r\n"), std::string::npos);
}

}  // namespace
