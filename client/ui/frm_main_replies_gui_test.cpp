// The main window's handlers of the centre's service replies on a real
// message database with the replies' attachments stored beside it: the
// address-book reply merged into the address book form's book, the status
// reply written into the Sent folder's row and record, the update list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTableView>
#include <algorithm>
#include <iostream>

#include "common/testing/gui_testing.h"
#include "exchange/service_replies.h"
#include "foundation/code_pages.h"
#include "ui/frm_ab.h"
#include "ui/frm_main.h"
#include "ui/qt_prompter.h"
#include "ui/testing/folder_world.h"

namespace {

using client_testing::FolderItem;
using client_testing::FolderWorld;
namespace fs = std::filesystem;

class MainWindowReplies : public ::testing::Test {
 protected:
  void SetUp() override { SetAppPrompter(&prompter_); }
  void TearDown() override {
    SetAppPrompter(nullptr);
    if (HasFailure())
      for (const TPrompt& p : prompter_.asked) std::cerr << "box: " << Cp1251ToUtf8(p.text) << "\n";
  }
  // A reply in the Inbox with one attachment; its record.
  std::unique_ptr<TRecord> Reply(const std::string& ref, const std::string& subject, const std::string& file,
                                 const std::string& text) {
    w_.AddMessage(FolderWorld::kInbox, "Входящие", ref, 1000, 0, {{file, ""}});
    // On disk the name is UTF-8.
    const fs::path dir = w_.world.app() / "data" / "files" / Cp1251ToUtf8("Входящие") / "00000000" / ref;
    fs::remove(dir / file);
    testing_support::write_file(dir / Cp1251ToUtf8(file), text);
    auto record = std::make_unique<TRecord>();
    record->id = static_cast<uint32_t>(std::stoul(w_.Sql("select id from msgs_tbl where referens='" + ref + "';")));
    record->referens = ref;
    record->subject = subject;
    return record;
  }
  std::vector<std::string> Asked() const {
    std::vector<std::string> texts;
    for (const TPrompt& p : prompter_.asked) texts.push_back(p.text);
    return texts;
  }

  FolderWorld w_;
  TScriptedPrompter prompter_;
};

TEST_F(MainWindowReplies, AddressBookReplyIsMergedIntoTheForm) {
  Tfrm_main frm;
  Tfrm_ab ab;
  ab.setObjectName("frm_ab");
  for (const auto& [name, dn, id] : {std::tuple{"Алиса", "C=RU;O=Test Network;CN=Алиса;", 7},
                                     {"Гоша", "C=RU;O=Test Network;CN=Гоша", 9},
                                     {"Вера", "C=RU;O=Test Network;CN=Вера", 3}}) {
    auto a = std::make_unique<TAddrBook>();
    a->name = name;
    a->dn = dn;
    a->id = id;
    ab.book.addressees.push_back(std::move(a));
  }
  ab.SaveAB();
  ab.LoadAB();
  client_testing::UsableCertificates();
  frm.show();
  frm.ImportBook(Reply("REFBOOK1", "Ответ на запрос: Адресная книга", kBookReplyFile,
                       "[C=RU;O=Test Network;CN=Алиса]\nname=Алиса Иванова\ninfo=Бухгалтерия\nk=\nk=\nk=\n"
                       "[C=RU;O=Test Network;CN=Вера]\nname=Вера\ninfo=\nk=\nk=\nk=\n"
                       "[C=RU;O=Test Network;CN=Дима]\nname=Дима\ninfo=\nk=\nk=\nk=\n"
                       "[C=RU;O=Test Network;CN=Егор]\nname=Егор\ninfo=\nk=\nk=\nk=\n"));
  // The form's own book was merged, saved and reloaded: its rows show the
  // states in their colours.
  ASSERT_EQ(ab.book.addressees.size(), 5u);
  QAbstractItemModel* model = ab.ListView1->model();
  std::map<std::string, QColor> colours;
  for (int row = 0; row < model->rowCount(); ++row)
    colours[ab.book.addressees[static_cast<size_t>(row)]->dn] =
        model->data(model->index(row, 0), Qt::ForegroundRole).value<QColor>();
  EXPECT_EQ(colours.at("C=RU;O=Test Network;CN=Алиса"), QColor(Qt::black));
  EXPECT_EQ(colours.at("C=RU;O=Test Network;CN=Гоша"), QColor(Qt::red));
  EXPECT_EQ(colours.at("C=RU;O=Test Network;CN=Дима"), QColor(0, 128, 0));
  EXPECT_EQ(ab.book.addressees[0]->name, "Алиса Иванова");
  std::set<int32_t> ids;
  for (const auto& a : ab.book.addressees) ids.insert(a->id);
  EXPECT_EQ(ids, (std::set<int32_t>{3, 7, 9, 10, 11}));
  // The reply is gone for good; the box came.
  EXPECT_EQ(w_.Sql("select count(*) from msgs_tbl where referens='REFBOOK1';"), "0\n");
  EXPECT_EQ(Asked(), std::vector<std::string>{"Обновлена адресная книга!"});
  EXPECT_EQ(frm.Engine.DbLock.Levels(), 0u);
  ab.resize(640, 320);
  ab.show();
  testing_support::save_screenshot(&ab, "frm_ab_after_reply");
}

TEST_F(MainWindowReplies, StatusReplyAndUpdateList) {
  const std::string sent = "00000000000000000000000000000042";
  w_.AddMessage(FolderWorld::kSent, "Отправленные", sent, 900, 1, {});
  Tfrm_main frm;
  client_testing::UsableCertificates();
  frm.show();
  frm.FolderTree()->setCurrentItem(FolderItem(frm, 3));
  const std::string text = "Статус сообщения " + sent + "\nA успешно получено\nB с ошибкой\n";
  std::unique_ptr<TRecord> status = Reply("REFSTAT1", "Ответ на запрос: Статус сообщения", kStatusReplyFile, text);
  frm.workStateResp({kStatusReplyFile}, *status);
  EXPECT_EQ(w_.Sql("select streq from msgs_tbl where referens='" + sent + "';"), "+E\n");
  const TVectorTreeStruct* folder = frm.Tree->FindByTreeId(3);
  ASSERT_EQ(folder->messages.size(), 1u);
  EXPECT_EQ(folder->messages[0]->statusQuery, "+E");

  std::unique_ptr<TRecord> update = Reply("REFUPD01", "Ответ на запрос", kUpdateListFile, "A[1.0]\r\nB[2.0]\r\n");
  frm.ApplyUpdate({kUpdateListFile}, *update);
  ASSERT_EQ(frm.UpdateList.size(), 2u);
  EXPECT_EQ(frm.UpdateList[0].name, "B");
  EXPECT_EQ(frm.UpdateList[1].version, "1.0");
  EXPECT_TRUE(frm.UpdatesArrived);
  EXPECT_EQ(frm.Engine.DbLock.Levels(), 0u);
}

// A library that cannot be replaced (its backup folder cannot be made)
// stays where it was and the box says so instead of asking for a restart.
TEST_F(MainWindowReplies, LibraryThatCannotBeReplacedIsReported) {
  Tfrm_main frm;
  client_testing::UsableCertificates();
  frm.show();
  const fs::path lib = w_.world.app() / "lib" / "libquenby.so";
  const fs::path was = fs::read_symlink(lib);
  testing_support::write_file(w_.world.app() / "backup", "in the way");
  std::unique_ptr<TRecord> update = Reply("REFUPD02", "Ответ на запрос", kLibraryUpdateFile, "new library");
  frm.ApplyUpdate({kLibraryUpdateFile}, *update);
  EXPECT_EQ(fs::read_symlink(lib), was);
  ASSERT_EQ(Asked().size(), 1u);
  EXPECT_TRUE(Asked()[0].starts_with("Обновление не установлено: файл ")) << Cp1251ToUtf8(Asked()[0]);
  EXPECT_EQ(prompter_.asked[0].caption, "Pelmora5");
  EXPECT_EQ(w_.Sql("select count(*) from msgs_tbl where referens='REFUPD02';"), "1\n");
}

}  // namespace
