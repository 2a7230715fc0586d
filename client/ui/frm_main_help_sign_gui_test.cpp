// The running window's about box, help and "Дополнительная информация".
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "common/settings_keys.h"
#include "common/testing/gui_testing.h"
#include "foundation/code_pages.h"
#include "foundation/dn_helpers.h"
#include "foundation/settings.h"
#include "platform/registry.h"
#include "ui/about_box.h"
#include "ui/frm_main.h"
#include "ui/frm_prepare.h"
#include "ui/frm_sign.h"
#include "ui/help_service.h"
#include "ui/qt_text.h"
#include "ui/testing/client_world.h"

namespace {

using client_testing::ClientWorld;
namespace fs = std::filesystem;

constexpr uint32_t kSent = 6;  // the Sent folder of a new database

// Recipients and the status text are stored in the client's code page,
// confirming parties in UTF-8.
std::string RawQuote(const std::string& cp1251) { return "'" + cp1251 + "'"; }

// Converts first and escapes second: each apostrophe is doubled so that it cannot end the SQL
// literal. For example, O'Neil becomes 'O''Neil'.
std::string Quote(const std::string& cp1251) {
  std::string out = "'";
  for (char c : Cp1251ToUtf8(cp1251)) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Each test gets its own client world with a database already made, so rows can be inserted before
// the test builds its window. Help topics are collected in `topics` instead of being opened in a
// viewer.
class HelpSignWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written before any window is constructed, so the name is already in the settings when the
    // first one starts.
    ASSERT_TRUE(platform::Registry::set_string(platform::Hive::CurrentUser, common::kSettingsKey, "LastClientDN",
                                               "C=KZ;O=Org;CN=User;"));
    { Tfrm_main first; }  // makes the database
    SetHelpViewer([this](const std::string& topic) { topics.push_back(topic); });
  }
  // The viewer lambda holds this fixture's address, so it must be taken out before the fixture is
  // destroyed.
  void TearDown() override { SetHelpViewer(nullptr); }

  // Runs the script through the sqlite3 program, outside the window's own connection. A non-zero
  // exit fails the test and prints what the tool wrote.
  void Sql(const std::string& script) {
    std::string out;
    EXPECT_EQ(testing_support::run_program({"sqlite3", (world.app() / "data/db_pelmora.qdb").string(), script}, &out),
              0)
        << out;
  }
  // A sent message to two recipients; Bob confirmed, Carol did not.
  void StoreSent(uint32_t id) {
    const std::string sid = std::to_string(id);
    // The reference is filled with zeros to a fixed 32 characters: for 1001 that is "REF", 25
    // zeros and the 4 digits. A uint32_t has at most 10 digits, so the zero count stays positive.
    // Only the first of the two status lines ends in a line feed, which the check of Memo2 relies
    // on.
    Sql("insert into msgs_tbl (id, parentid, referens, send_from, datesend, datecreate, comment, sign, sttxt) values (" +
        sid + "," + std::to_string(kSent) + ",'REF" + std::string(29 - sid.size(), '0') + sid +
        "','C=KZ;O=Org;CN=User',1236262020,1236262020,'Subject',0," + RawQuote("Доставлено\nОжидание") + ");" +
        "insert into rcp_tbl (parentid, rcpname) values (" + sid + "," + RawQuote(kBob) + ");" +
        "insert into rcp_tbl (parentid, rcpname) values (" + sid + "," + RawQuote(kCarol) + ");" +
        "insert into conf_tbl (parentid, confname, confdate, recvdate) values (" + sid + "," + Quote(OrderDN(kBob)) +
        ",'1700000000','1700000100');" +
        "insert into sign_tbl (parentid, sgnname, sgndate, hash, sign, verify) values (" + sid +
        ",'CN=User','1236262020','GOST R 34.11-2012','GOST R 34.10-2012',1);");
  }
  // Goes through the tree's current item, as a user's click would, so the window reacts to the
  // change itself. The assertion leaves only this helper, not the calling test.
  void Select(Tfrm_main& frm, uint32_t folder) {
    TVectorTreeStruct* node = frm.Tree->FindById(folder);
    ASSERT_NE(node, nullptr);
    frm.FolderTree()->setCurrentItem(static_cast<QTreeWidgetItem*>(node->treeNode));
  }
  // Runs `check` on the modal dialog that `open` shows, then closes it.
  template <typename Dialog>
  bool OnModal(const std::function<void()>& open, const std::function<void(Dialog&)>& check) {
    // The timer is queued before open() blocks, so it fires inside the dialog's own event loop. A
    // failed assertion in `check` leaves only `check`, so the dialog is still accepted and open()
    // can return. The result is false when the active modal widget is not a Dialog.
    bool seen = false;
    QTimer::singleShot(0, [&] {
      if (auto* d = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
        seen = true;
        check(*d);
        d->accept();
      }
    });
    open();
    return seen;
  }

  static constexpr const char* kBob = "C=KZ;O=Org;CN=Борис";
  static constexpr const char* kCarol = "C=KZ;O=Org;CN=Carol";
  ClientWorld world;
  std::vector<std::string> topics;
};

TEST_F(HelpSignWindow, MoreInformationOnASentMessage) {
  // Two messages are stored, because the end of the test needs a selection of more than one.
  StoreSent(1001);
  StoreSent(1002);
  Tfrm_main frm;
  frm.resize(1150, 720);
  frm.show();
  Select(frm, kSent);
  frm.MessageList()->SelectRow(0);
  // Called directly in place of a right click; it is what brings the state of N55 up to date with
  // the selection.
  frm.lvDataContextPopup();
  ASSERT_TRUE(frm.N55->isEnabled());
  // Taken before the dialog opens, as the base for two checks: more levels while it is open, the
  // same number after it has closed.
  const unsigned levels = frm.Engine.DbLock.Levels();
  const bool shown = OnModal<Tfrm_sign>([&] { frm.N55->trigger(); }, [&](Tfrm_sign& form) {
    EXPECT_EQ(form.windowTitle(), u"Информация о сообщении"_qs);
    EXPECT_TRUE(form.PageControl1->isTabVisible(0));
    ASSERT_EQ(form.lvHint->topLevelItemCount(), 2);
    // Recipients as the list holds them (upper case); Борис confirmed.
    EXPECT_EQ(form.lvHint->topLevelItem(0)->text(0), ToQ(kBob).toUpper());
    // Only the length is checked, not the date itself. The text for an unconfirmed recipient has
    // 13 characters, so it could not pass here.
    EXPECT_EQ(form.lvHint->topLevelItem(0)->text(1).size(), 17) << form.lvHint->topLevelItem(0)->text(1).toStdString();
    EXPECT_EQ(form.lvHint->topLevelItem(1)->text(0), ToQ(kCarol).toUpper());
    EXPECT_EQ(form.lvHint->topLevelItem(1)->text(1), u"Не доставлено"_qs);
    const QString signatures = form.Memo1->toPlainText();
    EXPECT_TRUE(signatures.startsWith(u"1. Подпись :\n\tИмя : CN=User\n"_qs)) << signatures.toStdString();
    EXPECT_TRUE(signatures.contains(u"\tПроверка подписи : верна"_qs));
    // The confirming party is expected in the OrderDN form, just as StoreSent stored it, while the
    // recipients above are compared in upper case.
    EXPECT_TRUE(signatures.contains(u"1. Подтверждение :\n\tКому : "_qs + ToQ(OrderDN(kBob))))
        << signatures.toStdString();
    // The status text's last line has no line feed: not shown.
    EXPECT_EQ(form.Memo2->toPlainText(), u"Доставлено\n"_qs);
    form.PageControl1->setCurrentIndex(1);
    testing_support::save_screenshot(&form, "frm_sign_from_main_window");
    // The database stays locked while the dialog is open.
    EXPECT_GT(frm.Engine.DbLock.Levels(), levels);
  });
  EXPECT_TRUE(shown);
  // Closing the dialog must give back each level that showing it took.
  EXPECT_EQ(frm.Engine.DbLock.Levels(), levels);

  // Two messages: the entry is off.
  frm.MessageList()->SelectAll();
  // The popup handler has to run again after the selection changed, or N55 would keep its earlier
  // state.
  frm.lvDataContextPopup();
  EXPECT_FALSE(frm.N55->isEnabled());
}

TEST_F(HelpSignWindow, HiddenSignatureItemsFollowTheirCommands) {
  Tfrm_main frm;
  const std::pair<const char*, QString> items[] = {
      {"N71", u"Поставить подпись"_qs}, {"N72", u"Проверить подпись"_qs}, {"N73", u"Добавить подпись"_qs}};
  for (const auto& [name, caption] : items) {
    // Looked up by object name, the same way the window finds these actions to connect them, so a
    // renamed action would fail here.
    auto* a = frm.findChild<QAction*>(QString::fromLatin1(name));
    ASSERT_NE(a, nullptr) << name;
    EXPECT_EQ(a->text(), caption);
    EXPECT_FALSE(a->isVisible());
  }
  // Nothing selected: "Проверить подпись" shows nothing.
  EXPECT_FALSE(OnModal<Tfrm_sign>([&] { frm.N72Click(); }, [](Tfrm_sign&) {}));
}

TEST_F(HelpSignWindow, HelpTopicsOfTheWindows) {
  Tfrm_main frm;
  frm.show();
  EXPECT_EQ(frm.HelpContext, 110);
  // The key goes to the folder tree, not the window, so the topic expected first is the tree's own
  // and not the one for HelpContext.
  QTest::keyClick(frm.FolderTree(), Qt::Key_F1);
  frm.F11->trigger();
  Tfrm_prepare* prepare = frm.PrepareForm();
  ASSERT_NE(prepare, nullptr);
  QTest::keyClick(prepare, Qt::Key_F1);
  // Called directly with contexts 10 and 129; both are expected to end at the index page.
  frm.FormHelp(8, 10);
  frm.FormHelp(8, 129);
  ASSERT_NE(PReg, nullptr);
  // In the order of the calls above: F1 on the tree, the F11 action, F1 on the preparation form,
  // then the two direct calls.
  const char* pages[] = {"glb_basikstructinfo.htm", "index.htm", "doc_prep.htm", "index.htm", "index.htm"};
  // Must be an assertion, since the loop below uses the topic's index to read `pages`.
  ASSERT_EQ(topics.size(), std::size(pages));
  for (size_t i = 0; i < topics.size(); ++i)
    EXPECT_EQ(topics[i], PReg->appDir + "help\\Pelmora5.chm::/" + pages[i]) << i;
}

TEST_F(HelpSignWindow, AboutBoxShowsTheLoadedLibrary) {
  Tfrm_main frm;
  ASSERT_NE(frm.Arch, nullptr);
  const bool shown = OnModal<TAboutBox>([&] { frm.N6->trigger(); }, [](TAboutBox& box) {
    ASSERT_EQ(box.lvLibraries->topLevelItemCount(), 1);
    // Only the end of the path is compared, so the folder the library was loaded from does not
    // matter.
    EXPECT_TRUE(box.lvLibraries->topLevelItem(0)->text(3).endsWith(u"libquenby.so"_qs));
  });
  EXPECT_TRUE(shown);
}

}  // namespace
