// The update dialog: the preselection of offered components against the
// installed versions, the button that follows the checks, and the requests
// for the chosen files that are on the update board of build/bin/teststore.
#include "ui/frm_update.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>

#include "common/testing/gui_testing.h"
#include "exchange/exchange_engine.h"
#include "exchange/headless_ui.h"
#include "gateway/testing/store_peer.h"
#include "platform/cp1251.h"
#include "rules/testing/ab_testing.h"
#include "ui/qt_text.h"

namespace {

namespace fs = std::filesystem;

using Request = std::pair<std::string, std::string>;

// The last numbers the offers are measured against are 0, 386, 386 and 120.
const std::vector<TUpdList> kInstalled = {{"template.reg", "0.0.0.0"},
                                          {"SetupPelmora5.exe", "5.1.2.386"},
                                          {"Pelmora5.exe", "5.1.2.386"},
                                          {"libquenby.dll", "5.0.1.120"}};

// Runs the dialog against a real engine with a headless interface: message boxes collect in
// ui_.boxes and file requests in requests_, so a test can compare both after a click.
class UpdateDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.VersionList = kInstalled;
    // The board name the dialog reads when the request button is pressed; it comes back as the
    // first half of each recorded request.
    work_.reg().UpdateDSK = "Обновления";
  }
  std::unique_ptr<Tfrm_update> Dialog(std::vector<TUpdList> offered) {
    // The list must be in the engine before the dialog is built, because the constructor fills its
    // items from it.
    engine_.UpdateList = std::move(offered);
    // The callback only records the pair. It refers to the fixture, which outlives the dialogs the
    // tests hold.
    return std::make_unique<Tfrm_update>(
        engine_, [this](const std::string& board, const std::string& file) { requests_.emplace_back(board, file); });
  }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> out;
    for (const TPrompt& p : ui_.boxes) out.push_back(p.text);
    return out;
  }

  // The order of these members matters: ui_ is built on state_, and engine_ on both, so each is
  // created after what it uses and destroyed before it.
  ab_testing::WorkFolder work_;
  MainState state_;
  THeadlessUi ui_{state_};
  TExchangeEngine engine_{state_, ui_};
  std::vector<Request> requests_;
};

// One table checks both the function's result and the items the dialog builds from it, so a
// mistake in carrying the flags over to the list shows up too.
TEST_F(UpdateDialog, NewerComponentsArePreselectedByTheirLastDottedNumber) {
  const struct {
    TUpdList offered;
    bool checked, enabled;
  } cases[] = {
      {{"Pelmora5.exe", "5.1.2.400"}, true, true},
      {{"SetupPelmora5.exe", "5.1.2.386"}, false, false},
      {{"Pelmora5.exe", "5.1.2.385"}, false, false},
      {{"template.reg", "1.0.0.2"}, true, true},
      // Only the last number counts: 15 is not newer than 120.
      {{"libquenby.dll", "5.1.0.15"}, false, false},
      {{"libquenby.dll", "6"}, true, true},
      {{"SetupPelmora5.exe", "7.x"}, false, false},  // no digits after the point: 0
      {{"pelmora5.exe", "9.9.9.999"}, false, true},  // names compare with case
      {{"readme.txt", "1.0"}, false, true},
  };
  std::vector<TUpdList> offered;
  for (const auto& c : cases) offered.push_back(c.offered);
  const std::vector<TUpdateChoice> choices = PreselectUpdates(offered, kInstalled);
  // Each offer is judged on its own, so the same component can appear in several rows of the table
  // with different versions.
  auto dialog = Dialog(offered);
  // Stops here on a wrong count, as the loop below uses each item without a null check.
  ASSERT_EQ(dialog->CheckListBox1->count(), static_cast<int>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string label = cases[i].offered.name + " " + cases[i].offered.version;
    EXPECT_EQ(choices[i].checked, cases[i].checked) << label;
    EXPECT_EQ(choices[i].enabled, cases[i].enabled) << label;
    const QListWidgetItem* item = dialog->CheckListBox1->item(static_cast<int>(i));
    EXPECT_EQ(item->text(), ToQ(cases[i].offered.name + " [" + cases[i].offered.version + "]"));
    EXPECT_EQ(item->checkState() == Qt::Checked, cases[i].checked) << label;
    EXPECT_EQ(bool(item->flags() & Qt::ItemIsEnabled), cases[i].enabled) << label;
  }
}

// At the start items 0 and 2 are checked (400 against 386, 2 against 0), item 1 is unchecked but
// enabled, and item 3 is disabled because its version equals the installed one.
TEST_F(UpdateDialog, TheRequestButtonFollowsTheChecks) {
  auto dialog = Dialog({{"Pelmora5.exe", "5.1.2.400"},
                        {"readme.txt", "1.0"},
                        {"template.reg", "1.0.0.2"},
                        {"SetupPelmora5.exe", "5.1.2.386"}});
  EXPECT_EQ(dialog->windowTitle(), u"Список доступных обновлений"_qs);
  EXPECT_EQ(dialog->property("helpContext").toInt(), 122);
  EXPECT_EQ(dialog->CheckListBox1->toolTip(),
            u"Если пункт недоступен, значит текущая версия соответствует обновлению."_qs);
  EXPECT_EQ(dialog->Button2->text(), u"Отправить запрос"_qs);
  EXPECT_EQ(dialog->Button1->text(), u"Закрыть"_qs);
  dialog->show();
  testing_support::save_screenshot(dialog.get(), "frm_update");
  EXPECT_TRUE(dialog->Button2->isEnabled());
  dialog->CheckListBox1->item(0)->setCheckState(Qt::Unchecked);
  // Item 2 is still checked, so one check taken away is not enough to switch the button off.
  EXPECT_TRUE(dialog->Button2->isEnabled());
  dialog->CheckListBox1->item(2)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(dialog->Button2->isEnabled());
  // A component not installed is checked by hand.
  dialog->CheckListBox1->item(1)->setCheckState(Qt::Checked);
  EXPECT_TRUE(dialog->Button2->isEnabled());
  // Item 1 is checked at this point, yet closing with this button must reject the dialog and
  // request nothing.
  dialog->Button1->click();
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_TRUE(requests_.empty());

  // Nothing newer offered: the button starts disabled.
  EXPECT_FALSE(Dialog({{"Pelmora5.exe", "5.1.2.386"}})->Button2->isEnabled());
}

// The board is searched once per checked item, so the box about the missing name comes up again
// for each, followed by the not-found message for that item.
TEST_F(UpdateDialog, WithoutAUserNameEachCheckedItemShowsTheNameBoxThenNotFound) {
  work_.reg().LastClientDN.clear();
  auto dialog = Dialog({{"Pelmora5.exe", "5.1.2.400"}, {"SetupPelmora5.exe", "5.1.2.386"}, {"template.reg", "1.0.0.2"}});
  // The handler is called directly, without a click on the button.
  dialog->Button2Click();
  // Two items give four boxes. SetupPelmora5.exe is missing from them because equal versions (386
  // and 386) left its item disabled.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Не задано имя пользователя !", "Pelmora5.exe на сервере не найден !",
                                               "Не задано имя пользователя !", "template.reg на сервере не найден !"}));
  EXPECT_EQ(ui_.boxes[0].caption, "Домашний каталог");
  EXPECT_TRUE(requests_.empty());
  // The dialog is accepted even though no request went out.
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

// The same on the store: the files are looked up on the update board.
class UpdateDialogOnStore : public UpdateDialog, protected gateway_testing::StorePeer {
 protected:
  void SetUp() override {
    // The base part comes first: it fills the installed versions and the board name that the
    // lookups below rely on.
    UpdateDialog::SetUp();
    StartStorePeer();
    work_.reg().LastClientDN = store_testing::kAliceDn;
  }
  void TearDown() override {
    // Takes the gateway back from the engine when a test handed it over, so that it belongs to the
    // peer again before the members are destroyed.
    if (engine_.Arch) gateway_.reset(engine_.Arch.release());
  }
};

TEST_F(UpdateDialogOnStore, FoundItemsAreRequestedOnceEachAndMissingOnesReported) {
  store_testing::TestStore server(dir_.path(), pki_, {}, "127.0.0.1", 30, party_.container);
  // The port is checked before it goes into the settings; with 0 the rest of the test would have
  // no server to ask.
  ASSERT_NE(server.port(), 0);
  settings_.LastSPort = server.port();
  // The middle part of this folder's name is the board name that SetUp puts into UpdateDSK; the
  // two must match for the lookup to find the files.
  const fs::path board = server.root() / "boards" / platform::cp1251_to_utf8("$DESKTOP$#Обновления#dwn");
  fs::create_directories(board);
  // template.reg is put on the board on purpose: its missing request can then only come from the
  // disabled item, not from a failed lookup.
  for (const char* file : {"Pelmora5.exe", "template.reg", "orbisk_update_list.txt"})
    testing_support::write_file(board / file, "new");
  // Ownership moves to the engine, whose lookups need the link; TearDown moves it back.
  engine_.Arch.reset(gateway_.release());

  auto dialog = Dialog({{"Pelmora5.exe", "5.1.2.400"},
                        {"libquenby.dll", "5.1.2.400"},
                        {"template.reg", "0.0.0.0"},
                        {"SetupPelmora5.exe", "5.1.2.400"}});
  // Not wanted after all.
  dialog->CheckListBox1->item(3)->setCheckState(Qt::Unchecked);
  dialog->Button2Click();
  EXPECT_EQ(requests_, (std::vector<Request>{{"Обновления", "Pelmora5.exe"}}));
  // Just one box: the unchecked SetupPelmora5.exe is not on the board either, but it is never
  // looked up.
  EXPECT_EQ(Boxes(), std::vector<std::string>{"libquenby.dll на сервере не найден !"});
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

}  // namespace
