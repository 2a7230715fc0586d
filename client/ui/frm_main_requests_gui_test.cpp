// The main window's service requests on the demonstration network: alice's
// client, started through the program entry, sends a server check from the
// request dialog ("Запросы") and the address book's request from the
// server to the network's centre, which opens them with its own container.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <iostream>
#include <set>

#include "common/testing/gui_testing.h"
#include "exchange/testing/centre_peer.h"
#include "foundation/code_pages.h"
#include "foundation/settings.h"
#include "platform/paths.h"
#include "tools/demo-net/testing/demo_net.h"
#include "ui/frm_ab.h"
#include "ui/frm_ab_box.h"
#include "ui/frm_group.h"
#include "ui/frm_main.h"
#include "ui/frm_request.h"
#include "ui/qt_prompter.h"
#include "ui/testing/program_run.h"

namespace {

namespace fs = std::filesystem;

void RunClient(const std::function<void(Tfrm_main&)>& scenario) {
  client_testing::RunClientWindow(scenario, "requests-test");
}

template <class T>
T* TopLevel(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QString::fromLatin1(name)) return qobject_cast<T*>(w);
  return nullptr;
}

// The address book's request speaks to a recorder here, not to boxes.
struct AbUi : IAbRequestUi {
  void ShowRequestMessage(const std::string& text, const std::string&) override { shown.push_back(text); }
  void WritePane(const std::string&, bool) override {}
  void SetMainControlsEnabled(bool) override {}
  void ShowMainPage(int) override {}
  void CloseAddressBook() override {}
  std::vector<std::string> shown;
};

class MainWindowRequests : public ::testing::Test {
 protected:
  void SetUp() override { SetAppPrompter(&prompter_); }
  void TearDown() override {
    SetAppPrompter(nullptr);
    if (HasFailure()) {
      std::cerr << net_.output() << "\n";
      for (const TPrompt& p : prompter_.asked) std::cerr << "box: " << Cp1251ToUtf8(p.text) << "\n";
      if (fs::exists(net_.base() / "logs" / "slapd.log"))
        std::cerr << "slapd:\n" << testing_support::read_file(net_.base() / "logs" / "slapd.log");
      const fs::path logs = fs::path(net_.user("alice").at("PELMORA_APP_DIR")) / "data" / "logs";
      if (fs::exists(logs))
        for (const auto& e : fs::recursive_directory_iterator(logs))
          if (e.is_regular_file()) std::cerr << e.path() << ":\n" << testing_support::read_file(e.path());
    }
  }
  std::string AliceLog() const {
    std::string all;
    const fs::path logs = fs::path(net_.user("alice").at("PELMORA_APP_DIR")) / "data" / "logs";
    if (fs::exists(logs))
      for (const auto& e : fs::recursive_directory_iterator(logs))
        if (e.is_regular_file() && e.path().filename() == "Pelmora 5.txt") all += testing_support::read_file(e.path());
    return all;
  }
  // The centre takes what reached its inbox in the store.
  std::vector<centre_testing::CentreRequest> CentreTakes() {
    const auto centre_env = net_.as("centre");
    TGatewaySettings cfg;
    fs::create_directories(dir_ / "centre-work");
    cfg.workDir = platform::program_folder(dir_ / "centre-work");
    cfg.SSAdress = "127.0.0.1";
    cfg.SSPort = std::stoi(net_.network("DEMO_DIRECTORY_PORT"));
    cfg.LastSPort = std::stoi(net_.network("DEMO_STORE_PORT"));
    cfg.CRL = net_.network("DEMO_CRL_NAME");
    centre_testing::CentrePeer centre(fs::path(net_.network("DEMO_STORE_ROOT")) / "users", cfg, dir_ / "centre",
                                      (testing_support::app_dir() / "lib").string() + "\\libquenby.dll");
    return centre.Take();
  }
  size_t Count(const std::string& cp1251) const {
    const std::string log = AliceLog(), text = Cp1251ToUtf8(cp1251);
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  testing_support::TempDir dir_;
  demo_net_testing::DemoNetwork net_{dir_ / "net", 300};
  TScriptedPrompter prompter_;
};

TEST_F(MainWindowRequests, DialogAndAddressBookRequestsReachTheCentre) {
  ASSERT_TRUE(net_.ok()) << net_.output();
  AbUi abUi;
  bool dialogShown = false;
  {
    const auto alice_env = net_.as("alice");
    RunClient([&](Tfrm_main& frm) {
      // The program entry made the dialog; "Запросы" shows it with every
      // item enabled and sends the server check chosen there.
      TfrmRequest* form = TopLevel<TfrmRequest>("frmRequest");
      ASSERT_NE(form, nullptr);
      EXPECT_EQ(frm.RequestForm(), form);
      form->rgWhatItems->button(2)->setEnabled(false);
      ASSERT_NE(frm_group, nullptr);
      const auto mode = frm_group->ListView1->selectionMode();
      new QTreeWidgetItem(frm_group->ListView2, {u"x"_qs});
      frm.runRequestDialog = [&](TfrmRequest& f) {
        dialogShown = true;
        // The contact picker behind "…" offers one sender, from empty lists.
        for (QTreeWidget* list : {frm_group->ListView1, frm_group->ListView2}) {
          EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
          EXPECT_EQ(list->topLevelItemCount(), 0);
        }
        for (QAbstractButton* b : f.rgWhatItems->buttons()) EXPECT_TRUE(b->isEnabled());
        f.SetItemIndex(kRequestPing);
        f.rgWhatClick();
        testing_support::save_screenshot(&f, "frm_request_ping");
        return TfrmRequest::kSend;
      };
      frm.N54->trigger();
      EXPECT_EQ(frm_group->ListView1->selectionMode(), mode);
      EXPECT_EQ(frm_group->ListView2->selectionMode(), mode);

      // "Импорт" > "С сервера" in the address book sends its request
      // through the main window.
      auto* ab = TopLevel<Tfrm_ab>("frm_ab");
      ASSERT_NE(ab, nullptr);
      ASSERT_NE(ab->requestSender, nullptr);
      ASSERT_NE(ab->revState, nullptr);
      ab->requestUi = &abUi;
      ab->askImportSource = [] { return Tfrm_ab_box::kFromServer; };
      ab->Import_buttonClick();

      // The update list needs its board.
      PReg->UpdateDSK.clear();
      prompter_.asked.clear();
      frm.N67Click();
      ASSERT_EQ(prompter_.asked.size(), 1u);
      EXPECT_EQ(prompter_.asked[0].text, "Доска для обновлений не заполнена!");
    });
  }
  EXPECT_TRUE(dialogShown);
  // Both requests were made for the service address through the library.
  EXPECT_EQ(Count("CArch::Create("), 2u);
  EXPECT_EQ(Count("Запрос на проверку сервера)"), 1u);
  EXPECT_EQ(Count("Запрос адресной книги)"), 1u);
  EXPECT_EQ(Count("CArch::SetRecipients()"), 2u);
  EXPECT_EQ(Count("DNS Test Network.RU"), 1u);
  ASSERT_EQ(abUi.shown.size(), 1u);
  EXPECT_EQ(abUi.shown[0], kAbRequestSent);
  // Both reached the centre.
  std::multiset<std::string> subjects;
  for (const auto& request : CentreTakes()) {
    EXPECT_FALSE(request.referens.empty()) << request.file;
    subjects.insert(request.subject);
  }
  EXPECT_EQ(subjects, (std::multiset<std::string>{"Запрос на проверку сервера", "Запрос адресной книги"}));
}

// "Адресная книга" in the menu, "Импорт" and "С сервера" in its own boxes:
// the request goes to the centre, the user reads that it went, and the
// address book closes.
TEST_F(MainWindowRequests, AddressBookRequestFromTheServerReachesTheCentre) {
  ASSERT_TRUE(net_.ok()) << net_.output();
  std::vector<std::string> boxes;
  bool importClicked = false, importDone = false, serverChosen = false, abClosed = false;
  {
    const auto alice_env = net_.as("alice");
    RunClient([&](Tfrm_main& frm) {
      // Each modal box in turn, as the user answers it. The answers are
      // posted: a click runs the next modal loop, inside which this timer
      // must go on firing (the library's pump runs it inside the send too).
      QTimer answer;
      answer.setInterval(20);
      QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* ab = qobject_cast<Tfrm_ab*>(modal); ab && !importClicked) {
          importClicked = true;
          testing_support::save_screenshot(ab, "frm_main_requests_ab");
          QTimer::singleShot(0, ab, [&, ab] {
            QTest::mouseClick(ab->Import_button, Qt::LeftButton);
            abClosed = !ab->isVisible();
            importDone = true;
          });
        } else if (ab && importDone) {
          ab->close();  // a failed request leaves it open
        } else if (auto* box = qobject_cast<Tfrm_ab_box*>(modal); box && !serverChosen) {
          serverChosen = true;
          QTimer::singleShot(0, box, [box] { QTest::mouseClick(box->ServerButton, Qt::LeftButton); });
        } else if (auto* message = qobject_cast<QMessageBox*>(modal); message && message->isVisible()) {
          boxes.push_back(message->text().toStdString());
          message->hide();
          QTimer::singleShot(0, message, [message] { message->accept(); });
        }
      });
      answer.start();
      frm.mmAB->trigger();
      answer.stop();
    });
  }
  EXPECT_TRUE(importClicked);
  EXPECT_TRUE(serverChosen);
  EXPECT_TRUE(abClosed);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], Cp1251ToUtf8(kAbRequestSent));
  EXPECT_EQ(Count("Запрос отправлен"), 1u);

  const std::vector<centre_testing::CentreRequest> got = CentreTakes();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].subject, "Запрос адресной книги");
  EXPECT_EQ(got[0].Body(), "Type: Address Book\n");
  EXPECT_EQ(got[0].file, got[0].referens + ".cms");
}

}  // namespace
