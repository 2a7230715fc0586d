// The walk over every entry of the main window, as a user reaches it: the
// window is started through the program entry for alice of the
// demonstration network, with one message from bob received; every action
// of the window (main menu, toolbar, pop-up menus) must have its row in
// docs/commands.md, and triggering it through its own QAction (a toolbar
// button through its click) must do what the row says. Modal windows are
// answered by the walk and photographed as build/screenshots/walk_*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QFile>
#include <QTest>
#include <QToolButton>
#include <QWidgetAction>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/archiver_link.h"
#include "common/settings_keys.h"
#include "common/testing/action_walk.h"
#include "common/testing/gui_testing.h"
#include "foundation/code_pages.h"
#include "foundation/settings.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/window_messages.h"
#include "tools/demo-net/testing/demo_net.h"
#include "ui/attachments_view.h"
#include "ui/frm_main.h"
#include "ui/help_service.h"
#include "ui/message_list_cells.h"
#include "ui/testing/folder_world.h"
#include "ui/testing/program_run.h"

namespace {

namespace fs = std::filesystem;
using walk_testing::CommandRow;

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// The archive manager's window as the client finds it: records what the
// client sends it and answers each text.
class ArchiverWindow {
 public:
  ArchiverWindow() {
    EXPECT_TRUE(window_.open(common::kArchiverWindowTitle, [this](uint32_t, std::string_view bytes) {
      std::lock_guard<std::mutex> lock(mu_);
      texts_.emplace_back(bytes.data(), strnlen(bytes.data(), bytes.size()));
      return 1u;
    }));
    server_ = std::thread([this] {
      while (!done_) {
        window_.serve_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~ArchiverWindow() {
    done_ = true;
    server_.join();
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mu_);
    return texts_;
  }

 private:
  platform::WindowEndpoint window_;
  std::mutex mu_;
  std::vector<std::string> texts_;
  std::atomic<bool> done_{false};
  std::thread server_;
};

// What the checks of a row compare before and after its trigger.
struct Snapshot {
  size_t log_size = 0;
  QString pane, status[5];
  QByteArray db_hash;
  TMessageListView::Style view{};
  size_t archiver = 0, help = 0, desktop = 0;
};

class MainWindowWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.output();
    // bob sends alice one message with an attachment before her window
    // starts.
    const fs::path file = dir_.path() / U8(u8"Справка.txt");
    testing_support::write_file(file, "the demonstration message\n");
    std::string out;
    ASSERT_EQ(testing_support::run_program(
                  {(testing_support::binary_dir() / "bin" / "demo-net").string(), "with", net_.base().string(), "bob",
                   "--", (testing_support::binary_dir() / "bin" / "exchange-peer").string(), "--send", file.string(),
                   "--to", U8(u8"C=RU;O=Test Network;CN=Алиса Иванова"), "--subject", U8(u8"Справка для Алисы")},
                  &out, 180),
              0)
        << out;
    // alice has sent bob one message (her Sent folder); the demonstration
    // store has a bulletin board with one file on it.
    const fs::path note = dir_.path() / U8(u8"Ответ.txt");
    testing_support::write_file(note, "a message from alice\n");
    ASSERT_EQ(testing_support::run_program(
                  {(testing_support::binary_dir() / "bin" / "demo-net").string(), "with", net_.base().string(), "alice",
                   "--", (testing_support::binary_dir() / "bin" / "exchange-peer").string(), "--send", note.string(),
                   "--to", U8(u8"C=RU;O=Test Network;CN=Борис Петров"), "--subject", U8(u8"Ответ Борису")},
                  &out, 180),
              0)
        << out;
    alice_ = net_.as("alice");
    // Her engine saved every setting; her first window sizes its tree to the
    // folder names, as on a machine where the client never ran.
    platform::Registry::delete_value(platform::Hive::CurrentUser, std::string(common::kSettingsKey) + "MainForm\\",
                                     "pnTreeWidth");
    archiver_ = std::make_unique<ArchiverWindow>();
    SetHelpViewer([this](const std::string& topic) { help_.push_back(topic); });
    SetDesktopOpener([this](const fs::path& f) {
      opened_.push_back(f);
      return true;
    });
  }
  void TearDown() override {
    SetHelpViewer(nullptr);
    SetDesktopOpener(nullptr);
    archiver_.reset();
  }

  fs::path Work() const { return net_.user("alice").at("PELMORA_APP_DIR"); }
  fs::path DayLog() const {
    std::tm tm{};
    platform::local_time(platform::now_seconds(), tm);
    char day[32];
    std::snprintf(day, sizeof day, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return Work() / "data" / "logs" / day / "Pelmora 5" / "Pelmora 5.txt";
  }
  QByteArray DbHash() const {
    QFile f(QString::fromStdString((Work() / "data" / "db_pelmora.qdb").string()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
  }

  Snapshot Take(Tfrm_main& w) {
    Snapshot s;
    std::error_code ec;
    s.log_size = fs::file_size(DayLog(), ec);
    s.pane = w.SessionLog()->toPlainText();
    for (int i = 0; i < 5; ++i) s.status[i] = w.StatusBar1->Text(i);
    s.db_hash = DbHash();
    s.view = w.MessageList()->ViewStyle();
    s.archiver = archiver_->Texts().size();
    s.help = help_.size();
    s.desktop = opened_.size();
    return s;
  }

  // Whether the row's check holds after its trigger; `why` says what was
  // seen otherwise.
  bool Holds(const CommandRow& row, Tfrm_main& w, const Snapshot& before, const walk_testing::Watcher& watcher,
             std::string& why) {
    const std::string kind = row.Kind(), arg = row.Arg();
    const QString q = QString::fromStdString(arg);
    why = walk_testing::Describe(watcher.seen);
    if (kind == "form" || kind == "box" || kind == "filedialog" || kind == "popup")
      return walk_testing::SawWindow(kind, arg, watcher.seen);
    if (kind == "log") {
      std::ifstream in(DayLog(), std::ios::binary);
      in.seekg(static_cast<std::streamoff>(before.log_size));
      const std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      why += "; log added: " + added.substr(0, 2000);
      return added.find(arg) != std::string::npos;
    }
    if (kind == "pane") {
      const QString now = w.SessionLog()->toPlainText();
      why += "; pane: " + now.right(1000).toStdString();
      return now.count(q) > before.pane.count(q);
    }
    if (kind == "clipboard") return QApplication::clipboard()->text() != kClipboardSentinel;
    if (kind == "database") return DbHash() != before.db_hash;
    if (kind == "view") {
      static const std::map<std::string, TMessageListView::Style> styles = {
          {"Icon", TMessageListView::Style::Icon}, {"SmallIcon", TMessageListView::Style::SmallIcon},
          {"List", TMessageListView::Style::List}, {"Report", TMessageListView::Style::Report}};
      return styles.count(arg) && w.MessageList()->ViewStyle() == styles.at(arg) && before.view != styles.at(arg);
    }
    if (kind == "archiver") {
      const auto texts = archiver_->Texts();
      return texts.size() > before.archiver && texts.back() == arg;
    }
    if (kind == "page") return std::count(pages_.begin(), pages_.end(), std::atoi(arg.c_str())) > 0;
    if (kind == "help") return help_.size() > before.help;
    if (kind == "desktop") return opened_.size() > before.desktop;
    if (kind == "status") {
      const int panel = std::atoi(arg.c_str());
      return panel >= 0 && panel < 5 && w.StatusBar1->Text(panel) != before.status[panel];
    }
    why = "unknown check \"" + row.check + "\"";
    return false;
  }

  // The selection a row asks for before its trigger.
  void Prepare(Tfrm_main& w, const std::string& before) {
    if (before == "-") return;
    if (before == "board") {
      // "Доски объявлений" lists the boards; the first board lists its
      // files, and the first file is selected.
      QTreeWidgetItem* boards = client_testing::FolderItem(w, kTreeBoards);
      ASSERT_NE(boards, nullptr);
      w.FolderTree()->setCurrentItem(boards);
      QApplication::processEvents();
      ASSERT_GE(boards->childCount(), 1) << "no board listed";
      w.FolderTree()->setCurrentItem(boards->child(0));
      QApplication::processEvents();
      ASSERT_GE(w.ListItemCount(), 1) << "no file on the board";
      w.SelectListItem(0);
      QApplication::processEvents();
      return;
    }
    static const std::map<std::string, int> folders = {{"Inbox", kTreeInbox},     {"Prepared", kTreePrepared},
                                                       {"Sent", kTreeSent},       {"Deleted", kTreeDeleted},
                                                       {"Home", kTreeHome}};
    const bool folder_only = before.rfind("folder ", 0) == 0;
    const std::string name = folder_only          ? before.substr(7)
                             : before == "deleted" ? "Deleted"
                             : before == "sent"    ? "Sent"
                                                   : "Inbox";
    ASSERT_TRUE(folders.count(name)) << "unknown selection \"" << before << "\"";
    QTreeWidgetItem* item = client_testing::FolderItem(w, folders.at(name));
    ASSERT_NE(item, nullptr) << before;
    w.FolderTree()->setCurrentItem(item);
    QApplication::processEvents();
    if (folder_only) return;
    ASSERT_GE(w.ListItemCount(), 1) << "no message to select for \"" << before << "\"";
    w.SelectListItem(0);
    if (before == "attachment") {
      ASSERT_GE(w.AttachmentList()->topLevelItemCount(), 1);
      QTreeWidgetItem* first = w.AttachmentList()->topLevelItem(0);
      w.AttachmentList()->setCurrentItem(first);
      first->setSelected(true);
    }
    QApplication::processEvents();
  }

  // What a right click does before its pop-up menu shows.
  static void OpenPopupOf(Tfrm_main& w, QAction* action) {
    for (QObject* holder : action->associatedObjects()) {
      auto* menu = qobject_cast<QMenu*>(holder);
      if (!menu || menu->menuAction()->associatedObjects().size() > 0) continue;  // not a pop-up
      if (menu == w.pmDataIn || menu == w.pmDataHome) {
        // A right click on the list prepares its entries, then the
        // message pop-up its own.
        w.lvDataContextPopup();
        if (menu == w.pmDataIn) w.pmDataInPopup();
      } else {
        emit menu->aboutToShow();
      }
    }
  }

  static inline const QString kClipboardSentinel = u"walk: nothing copied"_qs;
  testing_support::TempDir dir_;
  demo_net_testing::DemoNetwork net_{dir_.path() / "net", 600};
  std::vector<std::unique_ptr<testing_support::ScopedEnv>> alice_;
  std::unique_ptr<ArchiverWindow> archiver_;
  std::vector<std::string> help_;
  std::vector<fs::path> opened_;
  std::vector<int> pages_;  // the pages brought to the front during a trigger
};

TEST_F(MainWindowWalk, EveryEntryHasItsRowAndDoesWhatItSays) {
  const std::vector<CommandRow> table =
      walk_testing::ReadCommandTable(testing_support::source_dir() / "docs" / "commands.md", "Pelmora5");
  ASSERT_GT(table.size(), 50u);

  client_testing::RunClientWindow([&](Tfrm_main& w) {
    // bob's message arrives with the toolbar's "Принять".
    QTest::mouseClick(w.ReceiveMessageButton, Qt::LeftButton);
    ASSERT_EQ(w.Tree->FindByTreeId(kTreeInbox)->messages.size(), 1u) << "bob's message did not arrive";
    w.resize(800, 600);
    QApplication::processEvents();
    testing_support::save_screenshot(&w, "walk_frm_main");

    // Every entry of the window by name: its actions (the unnamed hidden
    // "Сохранить файл..." under its member's name; a menu's own action
    // under the menu's name) and the toolbar's buttons.
    std::map<std::string, QAction*> actions;
    std::map<std::string, QToolButton*> buttons;
    std::vector<std::string> unnamed;
    for (QAction* a : w.findChildren<QAction*>()) {
      // The toolbar holds its buttons through widget actions: the buttons
      // are walked themselves.
      if (a->isSeparator() || a == w.ToolBar1->toggleViewAction() || qobject_cast<QWidgetAction*>(a)) continue;
      QString name = a == w.N48 ? u"N48"_qs : a->objectName();
      if (QMenu* menu = a->menu<QMenu*>(); menu && name.isEmpty()) name = menu->objectName();
      // The menu bar's overflow button ("qt_menubar_ext_button") has a
      // nameless menu of its own.
      const QObjectList holders = a->associatedObjects();
      if (!holders.isEmpty() && std::all_of(holders.begin(), holders.end(), [](const QObject* h) {
            return h->objectName().startsWith(u"qt_"_qs);
          }))
        continue;
      if (name.startsWith(u"_q_"_qs) || name.startsWith(u"qt_"_qs)) continue;  // Qt's own
      if (name.isEmpty())
        unnamed.push_back(a->text().toStdString() + " in " + a->parent()->metaObject()->className() + " " +
                          a->parent()->objectName().toStdString());
      else
        actions[name.toStdString()] = a;
    }
    for (QToolButton* b : w.ToolBar1->findChildren<QToolButton*>())
      if (!b->objectName().isEmpty() && !b->objectName().startsWith(u"qt_"_qs)) buttons[b->objectName().toStdString()] = b;
    EXPECT_TRUE(unnamed.empty()) << "entries without a name: " << testing::PrintToString(unnamed);

    std::set<std::string> rows;
    for (const CommandRow& row : table) {
      EXPECT_TRUE(rows.insert(row.entry).second) << "two rows for " << row.entry;
      EXPECT_TRUE(actions.count(row.entry) || buttons.count(row.entry)) << "the window has no entry " << row.entry;
    }
    for (const auto& [name, a] : actions)
      EXPECT_TRUE(rows.count(name)) << "no row in docs/commands.md for the entry " << name << " \""
                                    << a->text().toStdString() << "\"";
    for (const auto& [name, b] : buttons)
      EXPECT_TRUE(rows.count(name)) << "no row in docs/commands.md for the button " << name;

    walk_testing::Watcher watcher;
    watcher.Ignore(&w);
    for (const CommandRow& row : table) {
      SCOPED_TRACE(row.entry + " \"" + row.caption + "\"");
      QAction* action = actions.count(row.entry) ? actions.at(row.entry) : nullptr;
      QToolButton* button = buttons.count(row.entry) ? buttons.at(row.entry) : nullptr;
      if (!action && !button) continue;
      // Pop-up menus are described, not captioned, in the table.
      if (row.caption.rfind("(", 0) != 0) {
        EXPECT_EQ((action ? action->text() : button->text()).toStdString(), row.caption);
      }
      if (action) {
        EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromStdString(row.shortcut)))
            << "shortcut " << action->shortcut().toString().toStdString();
      }
      const std::string kind = row.Kind();
      // As a user gets there: the selection first, then the pop-up
      // menu's own preparation when the entry is in one.
      const bool triggered = !(kind == "hidden" || kind == "menu" || kind == "disabled" || kind == "none");
      if (triggered) Prepare(w, row.before);
      if (action) OpenPopupOf(w, action);
      const bool reachable = action ? walk_testing::Reachable(action) : button->isVisible();
      if (kind == "hidden") {
        EXPECT_FALSE(reachable) << "a user reaches an entry that is hidden";
        continue;
      }
      EXPECT_TRUE(reachable) << "a user cannot reach the entry";
      if (kind == "menu") {
        EXPECT_TRUE(action && action->menu<QMenu*>()) << "not a menu";
        continue;
      }
      if (kind == "disabled") {
        EXPECT_FALSE(action ? action->isEnabled() : button->isEnabled());
        continue;
      }
      if (kind == "none") continue;
      EXPECT_TRUE(action ? action->isEnabled() : button->isEnabled()) << "disabled";

      QApplication::clipboard()->setText(kClipboardSentinel);
      const Snapshot before = Take(w);
      watcher.Begin(row.entry);
      pages_.clear();
      const QMetaObject::Connection paging =
          QObject::connect(w.PageControl1, &QTabWidget::currentChanged, [this](int page) { pages_.push_back(page); });
      if (action)
        action->trigger();
      else
        button->click();
      std::string why;
      bool held = false;
      for (int i = 0; i < 300 && !(held = Holds(row, w, before, watcher, why)); ++i) {
        QTest::qWait(20);
        watcher.Tick();
      }
      // Whatever is still open goes before the next entry.
      for (int i = 0; i < 50 && (QApplication::activeModalWidget() || QApplication::activePopupWidget()); ++i) {
        watcher.Tick();
        QTest::qWait(20);
      }
      watcher.End();
      EXPECT_EQ(walk_testing::TooLarge(watcher.seen), "") << "windows larger than 800 x 600";
      QObject::disconnect(paging);
      EXPECT_TRUE(held) << "\"" << row.check << "\" did not happen; " << why;
    }
  }, "walk-test", client_testing::WindowClose::kForTermination);
}

}  // namespace
