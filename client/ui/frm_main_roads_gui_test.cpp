// Roads of messages through the real programs on the demonstration
// network: bob's window-less engine (exchange-peer) sends alice a message;
// alice's window, started through the program entry, receives it into the
// folder her sorting rule gives bob's messages (and confirms it to bob),
// replies to it and forwards it to bob through the
// toolbar and the preparation dialog; bob receives the reply, the forward
// with the attachment byte for byte, and alice's confirmation of his
// message; alice receives the store's receipts for her two messages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "common/testing/gui_testing.h"
#include "foundation/code_pages.h"
#include "rules/sort_rules.h"
#include "ui/frm_main.h"
#include "ui/frm_prepare.h"
#include "ui/frm_sort.h"
#include "ui/message_list_cells.h"
#include "ui/testing/demo_road.h"
#include "ui/testing/folder_world.h"
#include "ui/testing/modal_testing.h"

namespace {

namespace fs = std::filesystem;

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class MainWindowRoad : public client_testing::DemoRoad {
 protected:
  // Presses `button` and, inside the preparation dialog it opens, runs
  // `fill` and then "Отправить".
  static inline int dialogs = 0;
  static void SendThroughDialog(QAbstractButton* button, const std::function<void(Tfrm_prepare&)>& fill) {
    client_testing::ModalWatch<Tfrm_prepare> watch([&](Tfrm_prepare& dialog) {
      fill(dialog);
      QApplication::processEvents();
      EXPECT_TRUE(dialog.Button2->isEnabled()) << "\"Отправить\" is not enabled: " << dialog.ListView2->topLevelItemCount()
                                               << " recipients, " << dialog.ListView1->topLevelItemCount() << " files";
      testing_support::save_screenshot(&dialog, "road_prepare_" + std::to_string(++dialogs));
      if (dialog.Button2->isEnabled()) QTest::mouseClick(dialog.Button2, Qt::LeftButton);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(watch.seen()) << "no preparation dialog";
  }
};

TEST_F(MainWindowRoad, ReceivedSortedConfirmedRepliedAndForwardedBothWays) {
  ASSERT_TRUE(net_.ok()) << net_.output();
  const std::string kBobDn = "C=RU;O=Test Network;CN=Борис Петров";  // the programs' 8-bit text
  const std::string attachment = std::string("quarterly figures\n") + std::string(40000, 'q');
  const fs::path file = dir_.path() / U8(u8"Отчёт.txt");
  testing_support::write_file(file, attachment);
  ASSERT_EQ(Peer("bob", {"--send", file.string(), "--to", U8(u8"C=RU;O=Test Network;CN=Алиса Иванова"), "--subject",
                         U8(u8"Отчёт за квартал")}),
            0);

  RunAlice([&](Tfrm_main& w) {
    // alice's sorting rule sends bob's messages into a folder of their own
    // (the sorting form's editor, as "Сохранить" leaves it).
    Tfrm_sort* sorting = nullptr;
    for (QWidget* f : QApplication::topLevelWidgets())
      if (auto* s = qobject_cast<Tfrm_sort*>(f)) sorting = s;
    ASSERT_NE(sorting, nullptr);
    const fs::path sort_file = TSortEditor::SortFile();
    sorting->editor.Show(sort_file);
    ASSERT_EQ(sorting->editor.CreateRule("От Бориса"), "");
    ASSERT_EQ(sorting->editor.AddSender({0}, kBobDn), "");
    ASSERT_EQ(sorting->editor.SetEnabled(0, true), "");
    ASSERT_TRUE(sorting->editor.Save(sort_file));
    sorting->editor.Close(sort_file, false);

    // Received and sorted into its folder (and confirmed to bob on the way).
    QTest::mouseClick(w.ReceiveMessageButton, Qt::LeftButton);
    EXPECT_EQ(Query("alice", "select f.name from msgs_tbl m join folders_tbl f on m.parentid=f.id "
                             "where m.comment <> '#confirmation#';"),
              "От Бориса\n");  // folder names are kept as the programs' 8-bit texts
    const QList<QTreeWidgetItem*> sorted =
        w.FolderTree()->findItems(u"От Бориса"_qs, Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(sorted.size(), 1);
    QTreeWidgetItem* inbox = sorted.front();
    w.FolderTree()->setCurrentItem(inbox);
    ASSERT_EQ(w.ListItemCount(), 1);
    w.SelectListItem(0);

    // "Ответить": bob and the subject are there; a file of the answer is
    // added and sent.
    const fs::path answer = dir_.path() / "answer.txt";
    testing_support::write_file(answer, "received, thank you\n");
    SendThroughDialog(w.tbReply, [&](Tfrm_prepare& d) {
      ASSERT_EQ(d.ListView2->topLevelItemCount(), 1);
      EXPECT_NE(d.ListView2->topLevelItem(0)->text(0).toStdString().find(U8(u8"Борис Петров")), std::string::npos);
      EXPECT_EQ(d.Memo1->toPlainText(), u"Отчёт за квартал"_qs);
      EXPECT_EQ(d.ListView1->topLevelItemCount(), 0);
      d.chooseFiles = [&](const QString&) { return QStringList{QString::fromStdString(answer.string())}; };
      d.Button4Click();
    });
    // "Переслать": the attachment comes along; the recipient is chosen.
    w.FolderTree()->setCurrentItem(inbox);
    w.SelectListItem(0);
    SendThroughDialog(w.tbForward, [&](Tfrm_prepare& d) {
      EXPECT_EQ(d.ListView2->topLevelItemCount(), 0);
      ASSERT_EQ(d.ListView1->topLevelItemCount(), 1);
      d.TargetAdd(kBobDn);
      d.Memo1->setPlainText(u"Пересылаю: Отчёт за квартал"_qs);
    });
    EXPECT_EQ(w.Tree->FindByTreeId(kTreeSent)->messages.size(), 2u) << "the reply and the forward are not both in Sent";
    // The source message is read and marked forwarded last (af 2).
    EXPECT_EQ(Query("alice", "select read, af from msgs_tbl m join folders_tbl f on m.parentid=f.id "
                             "where f.treeid not in (2, 3) and m.comment <> '#confirmation#';"),
              "1|2\n");

    // bob receives the reply, the forward and alice's confirmation of his
    // message.
    ASSERT_EQ(Peer("bob", {"--once", "--verbose"}), 0);
    const std::string bob_inbox =
        Query("bob", "select comment from msgs_tbl m join folders_tbl f on m.parentid=f.id where f.treeid=1 "
                     "and comment <> '#confirmation#' order by m.id;");
    EXPECT_EQ(bob_inbox, U8(u8"Отчёт за квартал\nПересылаю: Отчёт за квартал\n"));
    const std::string bob_conf = Query("bob", "select c.confname from conf_tbl c join msgs_tbl m on m.id=c.parentid;");
    EXPECT_NE(bob_conf.find(U8(u8"Алиса Иванова")), std::string::npos) << "bob stored no confirmation from alice: " << bob_conf;
    // The forwarded attachment arrives as it left bob.
    bool found = false;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Work("bob") / "data" / "files", ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file() && it->path().filename() == file.filename() &&
          it->path().parent_path().filename() != "temp") {
        found |= testing_support::read_file(it->path()) == attachment;
      }
    EXPECT_TRUE(found) << "the forwarded attachment is not in bob's files byte for byte";

    // alice's "Принять" stores the store's receipts for both her messages.
    QTest::mouseClick(w.ReceiveMessageButton, Qt::LeftButton);
    EXPECT_EQ(Query("alice", "select count(distinct c.parentid) from conf_tbl c join msgs_tbl m on m.id=c.parentid "
                             "join folders_tbl f on m.parentid=f.id where f.treeid=3;"),
              "2\n");
    QTreeWidgetItem* sent = client_testing::FolderItem(w, kTreeSent);
    w.FolderTree()->setCurrentItem(sent);
    w.resize(1280, 700);
    QApplication::processEvents();
    testing_support::save_screenshot(&w, "road_reply_forward_sent");
  });
}

}  // namespace
