// "Ответить" and "Переслать" through the window's toolbar, menus and the
// list's pop-up, on a real message database with stored attachments.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <iostream>

#include "common/testing/gui_testing.h"
#include "exchange/file_system.h"
#include "exchange/headless_ui.h"
#include "foundation/code_pages.h"
#include "ui/frm_abadd.h"
#include "ui/frm_prepare.h"
#include "ui/qt_prompter.h"
#include "ui/qt_text.h"
#include "ui/testing/folder_world.h"
#include "ui/testing/modal_testing.h"

namespace {

using client_testing::FolderItem;
using client_testing::FolderWorld;
using client_testing::ListedRefs;
using client_testing::WhileModal;

// No test here passes a sender to AddMessage, so this must equal the one the folder fixture stores
// by itself; the reply's only recipient row is compared with it.
constexpr const char* kSender = "C=KZ,O=Bank,CN=Ivanov";

// Each test gets its own message database and scripted prompter. The messages are stored before
// the test makes its window, so the window finds them when its Inbox is opened.
class ReplyForward : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppPrompter(&prompter_);
    w_.AddMessage(FolderWorld::kInbox, "Входящие", "REF0001", 1000, 0,
                  {{"one.txt", "first"}, {"two.txt", "second"}, {"three.txt", "third"}});
    w_.AddMessage(FolderWorld::kInbox, "Входящие", "REF0002", 2000, 0, {});
  }
  // The prompter is a member, so the application must let go of it before the fixture is
  // destroyed. The boxes asked are printed only on failure, converted from CP1251 to be readable.
  void TearDown() override {
    SetAppPrompter(nullptr);
    if (HasFailure())
      for (const TPrompt& p : prompter_.asked) std::cerr << "box: " << Cp1251ToUtf8(p.text) << "\n";
  }
  // Brings the window to the state ReplyForwardGuards lets through: usable certificates, a
  // container and a name both non-empty, and a selected record. The folder is chosen before the
  // rows are read, since the list shows the current folder. An unknown ref gives a row equal to
  // the list size, which the assertion catches.
  void Open(Tfrm_main& frm, const std::string& ref) {
    client_testing::UsableCertificates();
    PReg->LastClientCont = "alice";
    PReg->LastClientDN = "C=RU;O=Test Network;CN=Alice";
    frm.show();
    frm.FolderTree()->setCurrentItem(FolderItem(frm, 1));
    const auto refs = ListedRefs(frm);
    const int row = static_cast<int>(std::find(refs.begin(), refs.end(), ref) - refs.begin());
    ASSERT_LT(row, static_cast<int>(refs.size()));
    frm.SelectListItem(row);
  }
  // Reads the database and not the window's record, so it proves the mark was stored. The form is
  // read|af: "1|2" is a message read and forwarded, "0|0" an untouched one.
  std::string Marks(const std::string& ref) {
    return w_.Sql("select read, af from msgs_tbl where referens='" + ref + "';");
  }
  static std::vector<std::vector<std::string>> Rows(QTreeWidget* list, std::vector<int> columns) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      std::vector<std::string> row;
      for (int c : columns) row.push_back(AbCp(list->topLevelItem(i)->text(c)));
      rows.push_back(row);
    }
    return rows;
  }

  FolderWorld w_;
  TScriptedPrompter prompter_;
};

TEST_F(ReplyForward, ReplyPrefillsTheSenderAndSubjectAndMarksOnlyOnOk) {
  Tfrm_main frm;
  Open(frm, "REF0001");
  ASSERT_TRUE(frm.tbReply->isEnabled());
  // Cancelled from the toolbar: nothing changes.
  bool seen = false;
  // The handler has to be set up before the click: the click runs the dialog's exec() and returns
  // only once the handler has closed it.
  WhileModal(
      [&](QWidget* dialog) {
        auto* prepare = qobject_cast<Tfrm_prepare*>(dialog);
        ASSERT_NE(prepare, nullptr);
        EXPECT_EQ(Rows(prepare->ListView2, {0}), (std::vector<std::vector<std::string>>{{kSender}}));
        EXPECT_EQ(AbCp(prepare->Memo1->toPlainText()), "subject REF0001");
        EXPECT_EQ(prepare->ListView1->topLevelItemCount(), 0);
        prepare->Button1->click();
      },
      &seen);
  frm.tbReply->click();
  EXPECT_TRUE(seen);
  EXPECT_EQ(Marks("REF0001"), "0|0\n");
  EXPECT_EQ(frm.Engine.DbLock.Levels(), 0u);

  // OK from the menu: read 1 and af 1 in the row and the record.
  WhileModal([&](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->done(QDialog::Accepted); }, &seen);
  frm.mnReply->trigger();
  EXPECT_EQ(Marks("REF0001"), "1|1\n");
  // The selected record is fetched again after the dialog, because a pointer taken earlier may be
  // stale once the lists are rebuilt.
  const TRecord* r = frm.SelectedRecord();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->read, 1u);
  EXPECT_EQ(r->af, 1);
  EXPECT_EQ(frm.Engine.DbLock.Levels(), 0u);

  // The pop-up's entry reaches the same command; the dialog is empty again.
  WhileModal([&](QWidget* dialog) {
    auto* prepare = qobject_cast<Tfrm_prepare*>(dialog);
    // Still one recipient on the third opening, so those of earlier runs do not pile up.
    EXPECT_EQ(prepare->ListView2->topLevelItemCount(), 1);
    prepare->Button1->click();
  }, &seen);
  frm.N21->trigger();
  EXPECT_TRUE(seen);
}

TEST_F(ReplyForward, ForwardCopiesEveryAttachmentIntoTempAndMarksAfTwo) {
  Tfrm_main frm;
  Open(frm, "REF0001");
  const std::string temp = TempFolder(frm.Engine.Files);
  unsigned held = 99;
  bool seen = false;
  WhileModal(
      [&](QWidget* dialog) {
        auto* prepare = qobject_cast<Tfrm_prepare*>(dialog);
        ASSERT_NE(prepare, nullptr);
        // Read inside the dialog, because the lock is released before the click returns and could
        // not be seen afterwards.
        held = frm.Engine.DbLock.Levels();
        // A forward takes over the subject and attachments but no recipient; the user has to
        // choose one.
        EXPECT_EQ(prepare->ListView2->topLevelItemCount(), 0);
        EXPECT_EQ(AbCp(prepare->Memo1->toPlainText()), "subject REF0001");
        ASSERT_EQ(prepare->prep.Attachments.size(), 3u);
        std::vector<std::string> names;
        // Folder and name are kept apart, and the copy lies at their plain concatenation, as the
        // reads of temp + "two.txt" below rely on.
        for (const TPrepareAttachment& a : prepare->prep.Attachments) {
          EXPECT_EQ(a.folder, temp);
          names.push_back(a.name);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "two.txt", "three.txt"}));
        EXPECT_EQ(prepare->ListView1->topLevelItemCount(), 3);
        EXPECT_FALSE(prepare->ListView1->topLevelItem(0)->icon(0).isNull());
        EXPECT_EQ(testing_support::read_file(platform::store_disk_path(temp + "two.txt")), "second");
        EXPECT_EQ(testing_support::read_file(platform::store_disk_path(temp + "three.txt")), "third");
        prepare->resize(760, 460);
        prepare->ListView1->resizeColumnToContents(1);
        QApplication::processEvents();
        testing_support::save_screenshot(prepare, "frm_main_forward_prepare");
        prepare->done(QDialog::Accepted);
      },
      &seen);
  frm.tbForward->click();
  EXPECT_TRUE(seen);
  EXPECT_GE(held, 1u);  // held while the dialog was up
  EXPECT_EQ(frm.Engine.DbLock.Levels(), 0u);
  EXPECT_EQ(Marks("REF0001"), "1|2\n");
  EXPECT_EQ(frm.SelectedRecord()->af, 2);

  // Cancelled from the menu and the pop-up: the marks stay, the lock goes.
  w_.Sql("update msgs_tbl set read=0, af=0 where referens='REF0001';");
  for (QAction* action : {frm.mnForward, frm.N22}) {
    WhileModal([&](QWidget* dialog) { qobject_cast<Tfrm_prepare*>(dialog)->Button1->click(); }, &seen);
    // Still true from the earlier dialogs; without the reset the check below would pass even if no
    // dialog opened.
    seen = false;
    action->trigger();
    EXPECT_TRUE(seen);
    EXPECT_EQ(Marks("REF0001"), "0|0\n");
    EXPECT_EQ(frm.Engine.DbLock.Levels(), 0u);
  }
}

TEST_F(ReplyForward, RefusalsAndMissingIdentity) {
  Tfrm_main frm;
  Open(frm, "REF0002");
  frm.Ready = false;
  // The handlers are called directly, so the guards are tested whatever the state of the buttons.
  frm.tbReplyClick();
  frm.Ready = true;
  // This guard comes after those for readiness and certificates, so both must pass for its box to
  // appear.
  PReg->NewCertsPending = true;
  frm.tbForwardClick();
  PReg->NewCertsPending = false;
  ASSERT_EQ(prompter_.asked.size(), 2u);
  EXPECT_EQ(prompter_.asked[0].text, "Операция недоступна в данный момент!");
  EXPECT_EQ(prompter_.asked[1].text, "Необходимо принять новые сертификаты!");

  // No key container: the error box; no dialog for either command.
  PReg->LastClientCont.clear();
  // Forward is used because a refused reply would also open the options form after the box. The
  // container is checked before the name, so its text is the one shown although the name is set.
  frm.tbForwardClick();
  ASSERT_EQ(prompter_.asked.size(), 3u);
  EXPECT_EQ(prompter_.asked[2].text, "Не задан ключевой контейнер пользователя !");
  EXPECT_EQ(prompter_.asked[2].caption, "Ошибка");
  EXPECT_EQ(Marks("REF0002"), "0|0\n");

  // Nothing selected: nothing happens.
  PReg->LastClientCont = "alice";
  // With the container restored, the missing selection is the only thing left to stop the
  // commands, and it does so without a box: the count stays 3.
  frm.MessageList()->ClearSelection();
  frm.tbReplyClick();
  frm.tbForwardClick();
  EXPECT_EQ(prompter_.asked.size(), 3u);
}

// The automatic send runs the distribution first: without a key container
// its start check shows its box, and the send run follows.
TEST_F(ReplyForward, AutomaticSendRunsTheDistributionFirst) {
  w_.AddMessage(5, "Подготовленные", "REF0005", 3000, 1, {{"p.txt", "prepared"}});
  Tfrm_main frm;
  client_testing::UsableCertificates();
  frm.show();
  ASSERT_TRUE(frm.HaveWorkToSend());
  // The engine's own configuration is cleared here, not PReg, which the reply and forward guards
  // read.
  frm.Engine.GatewayConfig.LastClientCont.clear();
  frm.Timer1Timer();
  // The box is searched for among all those asked, since the send run that follows may add its
  // own.
  const auto it = std::find_if(prompter_.asked.begin(), prompter_.asked.end(), [](const TPrompt& p) {
    return p.text == "Не задан ключевой контейнер пользователя !" && p.caption == "Ошибка";
  });
  EXPECT_NE(it, prompter_.asked.end());
  EXPECT_FALSE(frm.Busy);
}

}  // namespace
