// The incoming filters in the running client on the demonstration network:
// alice's window, started through the program entry, opens the filter form
// from "Сервис", saves a filter for bob's messages there, and her next
// "Принять" saves bob's attachment into the filter's folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <iostream>

#include "exchange/headless_ui.h"
#include "foundation/code_pages.h"
#include "platform/testing/test_support.h"
#include "tools/demo-net/testing/demo_net.h"
#include "ui/frm_filtr.h"
#include "ui/frm_filtr_item.h"
#include "ui/frm_main.h"
#include "ui/qt_prompter.h"
#include "ui/qt_text.h"
#include "ui/testing/modal_testing.h"
#include "ui/testing/program_run.h"

namespace {

namespace fs = std::filesystem;

const std::string kBobDn = "C=RU;O=Test Network;CN=Борис Петров";

// Command lines speak UTF-8; narrow literals here are the program's 8-bit
// texts.
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class RunningFilters : public ::testing::Test {
 protected:
  void SetUp() override { SetAppPrompter(&prompter_); }
  void TearDown() override {
    SetAppPrompter(nullptr);
    if (HasFailure()) {
      std::cerr << net_.output() << "\n";
      for (const TPrompt& p : prompter_.asked) std::cerr << "box: " << Cp1251ToUtf8(p.text) << "\n";
      const fs::path logs = fs::path(net_.user("alice").at("PELMORA_APP_DIR")) / "data" / "logs";
      if (fs::exists(logs))
        for (const auto& e : fs::recursive_directory_iterator(logs))
          if (e.is_regular_file()) std::cerr << e.path() << ":\n" << testing_support::read_file(e.path());
    }
  }

  // exchange-peer as a user; its exit status.
  int Peer(const std::string& user, const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv = {(bin_ / "demo-net").string(), "with", net_.base().string(), user, "--",
                                     (bin_ / "exchange-peer").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::run_program(argv, out, 180);
  }

  // Runs alice's client through the program entry and `scenario` on its
  // window once it is ready; the window is closed afterwards.
  void RunClient(const std::function<void(Tfrm_main&)>& scenario) {
    client_testing::RunClientWindow(scenario, "filters-test");
  }

  testing_support::TempDir dir_;
  // See exchange_peer_e2e_test.cpp: the leak check's tracer may crash at an
  // exchange-peer's exit.
  testing_support::ScopedEnv no_leak_check_{"ASAN_OPTIONS", "detect_leaks=0"};
  demo_net_testing::DemoNetwork net_{dir_ / "net", 300};
  fs::path bin_ = testing_support::binary_dir() / "bin";
  TScriptedPrompter prompter_;
};

TEST_F(RunningFilters, AFilterSavedInTheFormSavesTheNextReceivedAttachment) {
  ASSERT_TRUE(net_.ok()) << net_.output();
  const auto alice_env = net_.as("alice");
  const fs::path saved = dir_ / "filtered";
  fs::create_directories(saved);
  const std::string invoice = "invoice 42\n";
  testing_support::write_file(dir_ / "invoice.txt", invoice);

  RunClient([&](Tfrm_main& frm) {
    // "Автоматическая фильтрация входящих сообщений" opens the form the
    // program entry made; a list for bob with one filter is saved there.
    bool seen = false;
    client_testing::WhileModal(
        [&](QWidget* dialog) {
          auto* form = qobject_cast<Tfrm_filtr*>(dialog);
          ASSERT_NE(form, nullptr);
          form->askName = [](QString& name) {
            name = u"Bob"_qs;
            return true;
          };
          form->Button3Click();
          form->TargetAdd(kBobDn);  // as the address book hands a chosen name
          form->runItem = [&](Tfrm_filtr_item& item) {
            item.setResult(QDialog::Rejected);
            item.Edit1->setText(u"Invoices"_qs);
            item.Edit2->setText(u"*.txt"_qs);
            item.askFolder = [&](const QString&, const QString&) { return QString::fromStdString(saved.string()); };
            item.SpeedButton2Click();
            item.Button1Click();
            return item.result();
          };
          form->SpeedButton5Click();
          form->CheckBox1->click();
          // Not in force before the save.
          EXPECT_TRUE(frm.Engine.Filters && frm.Engine.Filters->empty());
          QTest::mouseClick(form->Button1, Qt::LeftButton);
        },
        &seen);
    frm.N9->trigger();
    ASSERT_TRUE(seen);
    ASSERT_NE(frm.Engine.Filters, nullptr);
    ASSERT_EQ(frm.Engine.Filters->size(), 1u);
    EXPECT_EQ(frm.Engine.Filters->front().enabled, 1);

    // Bob sends alice a file; her "Принять" files it by the filter.
    std::string out;
    ASSERT_EQ(Peer("bob",
                   {"--send", (dir_ / "invoice.txt").string(), "--to", U8(u8"C=RU;O=Test Network;CN=Алиса Иванова"),
                    "--subject", U8(u8"Счет")},
                   &out),
              0)
        << out;
    QTest::mouseClick(frm.ReceiveMessageButton, Qt::LeftButton);
    ASSERT_TRUE(fs::exists(saved / "invoice.txt"));
    EXPECT_EQ(testing_support::read_file(saved / "invoice.txt"), invoice);
  });
}

}  // namespace
