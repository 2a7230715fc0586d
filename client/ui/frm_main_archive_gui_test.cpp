// The main window's archive-manager link: its menu items and its endpoint
// against a stand-in archive manager on the window-message transport.
#include <gtest/gtest.h>
#include <poll.h>

#include <QApplication>
#include <QTest>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/archiver_link.h"
#include "common/single_start.h"
#include "common/testing/gui_testing.h"
#include "platform/window_messages.h"
#include "ui/frm_main.h"
#include "ui/session_log_pane.h"
#include "ui/testing/client_world.h"

namespace {

using client_testing::ClientWorld;

// Records what reaches "Pelmora 5 Archivator", served by its own thread.
class StandIn {
 public:
  StandIn() {
    ok_ = endpoint_.open(common::kArchiverWindowTitle, [this](uint32_t, std::string_view bytes) {
      std::lock_guard lock(mutex_);
      texts_.emplace_back(bytes);
      return 0u;
    });
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{endpoint_.fd(), POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) endpoint_.serve_pending();
      }
    });
  }
  ~StandIn() {
    stop_ = true;
    thread_.join();
  }
  bool ok() const { return ok_; }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  platform::WindowEndpoint endpoint_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> texts_;
  std::thread thread_;
};

TEST(MainWindowArchiveLink, MenuItemsWakeTheArchiverAndTextsReachThePane) {
  ClientWorld world;
  StandIn archiver;
  ASSERT_TRUE(archiver.ok());
  Tfrm_main frm;
  frm.resize(800, 600);
  frm.show();

  // "Запустить архиватор" and the tree's "Управление архивами".
  frm.N50->trigger();
  QAction* n64 = frm.PopupMenu2->findChild<QAction*>(QStringLiteral("pmArchives"));
  ASSERT_NE(n64, nullptr);
  n64->trigger();
  EXPECT_EQ(archiver.Texts(), (std::vector<std::string>{"awake:", "awake:"}));

  // A text from the archive manager holding two commands.
  std::atomic<bool> sent{false};
  std::thread peer([&] {
    platform::send_copydata(common::kClientWindowTitle, 0, "arch:start arch:end", 5000);
    sent = true;
  });
  for (int i = 0; i < 500 && !sent; ++i) QTest::qWait(10);
  peer.join();
  ASSERT_TRUE(sent);
  const QString pane = frm.SessionLog()->toPlainText();
  const qsizetype started = pane.indexOf(QStringLiteral(u"Запущен процесс архивации данных."));
  const qsizetype ended = pane.indexOf(QStringLiteral(u"Процесс архивации данных завершен."));
  EXPECT_GE(started, 0);
  EXPECT_GT(ended, started);
  EXPECT_TRUE(frm.errLabel->text().startsWith(QStringLiteral(u"Архивация завершена ")));
  // The status repaint leaves the label alone while no status is active.
  frm.Timer4Timer();
  EXPECT_TRUE(frm.errLabel->text().startsWith(QStringLiteral(u"Архивация завершена ")));
  testing_support::save_screenshot(&frm, "frm_main_archive_link");
}

}  // namespace

namespace {

// An archive the archive manager registered (UTF-8 name, path as its
// reader returns it) is loaded at start under its 8-bit name.
TEST(MainWindowArchiveLink, RegisteredArchiveLoadsUnderItsName) {
  ClientWorld world;
  const std::filesystem::path data = world.app() / "data";
  { Tfrm_main first; }  // makes the database
  std::filesystem::create_directories(data / "arch");
  std::filesystem::copy_file(data / "db_pelmora.qdb", data / "arch" / "one.qdb");
  std::string out;
  ASSERT_EQ(testing_support::run_program({"sqlite3", (data / "db_pelmora.qdb").string(),
                                          "insert into arch_tbl(archname, treename, use) values "
                                          "('\xD0\x90\xD1\x80\xD1\x85\xD0\xB8\xD0\xB2 1', '\\data\\arch\\one.qdb', 1);"},
                                         &out),
            0)
      << out;
  Tfrm_main frm;
  const TVectorTreeStruct* archive = nullptr;
  for (const auto& child : frm.Tree->root->children)
    if (child->dbName == "\\data\\arch\\one.qdb") archive = child.get();
  ASSERT_NE(archive, nullptr);
  // Its folders keep their files below data\files\<archive name>\.
  std::vector<std::string> dirs;
  std::function<void(const TVectorTreeStruct&)> walk = [&](const TVectorTreeStruct& n) {
    if (!n.filesDir.empty()) dirs.push_back(n.filesDir);
    for (const auto& c : n.children) walk(*c);
  };
  walk(*archive);
  ASSERT_FALSE(dirs.empty());
  for (const std::string& d : dirs) EXPECT_NE(d.find("data\\files\\Архив 1\\"), std::string::npos) << d;
}

}  // namespace
