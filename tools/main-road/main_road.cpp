// main-road: the road of one message through the demonstration network,
// scripted. alice's real main window (started through the program entry)
// prepares a message to bob with two attachments and sends it; bob's
// exchange engine (exchange-peer, a process of its own) receives it; alice
// receives the store's receipt and finds her message delivered in the Sent
// folder. Every step is printed with its time; the first failure ends the
// road with a non-zero status and the logs are kept.
//
//   demo-net run BASE -- main-road [--screenshots DIR] [--peer-timeout SECONDS]
//
// It runs as alice (the environment of BASE/alice.env, BASE from
// $DEMO_NET) and starts bob's side with `demo-net with BASE bob`.
#include <sqlite3.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "exchange/exchange_engine.h"
#include "foundation/dn_helpers.h"
#include "foundation/tree_rows.h"
#include "ui/frm_main.h"
#include "ui/frm_group.h"
#include "ui/frm_prepare.h"
#include "ui/message_list_view.h"
#include "ui/program_entry.h"

namespace {

namespace fs = std::filesystem;

// UTF-8 texts: plain literals are Windows-1251 in this build.
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

using Env = std::map<std::string, std::string>;

// Windows-1251, as the address book hands a contact to the form.
const char* const kBobDn = "C=RU;O=Test Network;CN=\xC1\xEE\xF0\xE8\xF1 \xCF\xE5\xF2\xF0\xEE\xE2";
const QString kSubject = u"Отчёт для Бориса"_qs;

struct RoadFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Require(bool condition, const std::string& what) {
  if (!condition) throw RoadFailure(what);
}

Env ReadEnv(const fs::path& file) {
  Env env;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos && eq > 0)
      env[line.substr(0, eq)] = line.substr(eq + 1);
  return env;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// Every row of a query on a database file, columns as text; the file is
// opened read-only beside its owner.
std::vector<std::vector<std::string>> Query(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  std::vector<std::vector<std::string>> rows;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    throw RoadFailure("cannot open " + db.string());
  }
  sqlite3_busy_timeout(h, 5000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    const std::string error = sqlite3_errmsg(h);
    sqlite3_close(h);
    throw RoadFailure("query failed on " + db.string() + ": " + error);
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const auto* t = sqlite3_column_text(st, i);
      row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return rows;
}

std::string FolderIdQuery(int treeid) { return "(select id from folders_tbl where treeid=" + std::to_string(treeid) + ")"; }

int CountIn(const fs::path& db, int treeid) {
  return std::stoi(Query(db, "select count(*) from msgs_tbl where parentid in " + FolderIdQuery(treeid))[0][0]);
}

// The traffic journal lines of a work folder, every day.
std::vector<std::string> JournalLines(const fs::path& work) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(work / "data" / "traffic", ec)) {
    if (e.path().extension() != ".log") continue;
    std::istringstream in(ReadFile(e.path()));
    for (std::string l; std::getline(in, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(l);
    }
  }
  return lines;
}

// A journal line is "<date> <time> <kind> ..."; true when one has the kind
// ("I ", "O ", "F ").
bool HasLineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines) {
    const size_t date_end = l.find(' ');
    const size_t time_end = date_end == std::string::npos ? date_end : l.find(' ', date_end + 1);
    if (time_end != std::string::npos && l.compare(time_end + 1, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ", ") + x;
  return s.empty() ? "(none)" : s;
}

// Types a text as key presses carrying each character (QTest's key
// clicks know only ASCII).
void TypeText(QWidget* w, const QString& text) {
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
  }
}

QTreeWidgetItem* FindItem(QTreeWidget* tree, const QString& text) {
  QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.first();
}

class Road {
 public:
  Road(fs::path base, fs::path shots, int peer_timeout)
      : base_(std::move(base)), shots_(std::move(shots)), peer_timeout_(peer_timeout) {
    network_ = ReadEnv(base_ / "network.env");
    alice_ = ReadEnv(base_ / "alice.env");
    bob_ = ReadEnv(base_ / "bob.env");
    road_ = base_ / "road";
    clock_.start();
  }

  const Env& alice() const { return alice_; }
  bool Valid() const { return !alice_.empty() && !bob_.empty() && !network_.empty(); }
  int status() const { return status_; }

  // Runs the road in the window's event loop, then closes the window.
  void Run() {
    try {
      Prepare();
      BobReceives();
      AliceReceives();
      AliceLooks();
      Afterwards();
      std::printf("road: every step passed (%.1f s in all)\n", clock_.elapsed() / 1000.0);
      status_ = 0;
    } catch (const std::exception& e) {
      std::printf("road: FAILED: %s\n", e.what());
      std::printf("road: logs kept in %s (logs/, alice/app/data/logs, bob/app/data/logs)\n", base_.c_str());
      status_ = 1;
    }
    std::fflush(stdout);
    if (frm_main) frm_main->CloseForTermination();
  }

 private:
  // ---- steps ----

  void Prepare() {
    Step("alice prepares a message to bob with two attachments");
    fs::create_directories(road_ / "originals");
    originals_ = {{U8(u8"Отчёт за квартал.txt"), RandomBytes(300 * 1024, 1)}, {U8(u8"таблица.bin"), RandomBytes(70 * 1024 + 17, 2)}};
    QStringList chosen;
    for (const auto& [name, bytes] : originals_) {
      WriteFile(road_ / "originals" / name, bytes);
      chosen << QString::fromStdString((road_ / "originals" / name).string());
    }

    Tfrm_main& w = *frm_main;
    bool seen = false;
    QElapsedTimer step;
    qint64 built_ms = -1;
    std::string dialog_error;
    // The dialog is modal: it is filled from a timer inside its own loop.
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* d = qobject_cast<Tfrm_prepare*>(QApplication::activeModalWidget());
      if (!d || seen) return;
      seen = true;
      poll.stop();
      try {
        d->chooseFiles = [chosen](const QString&) { return chosen; };
        QTest::mouseClick(d->Button4, Qt::LeftButton);
        PickBob(*d);
        d->Memo1->setFocus();
        TypeText(d->Memo1, kSubject);
        Require(d->ListView1->topLevelItemCount() == 2, "the dialog lists " +
                                                             std::to_string(d->ListView1->topLevelItemCount()) +
                                                             " attachments, not 2");
        Require(d->ListView2->topLevelItemCount() == 1, "the dialog lists no recipient");
        Require(d->Button2->isEnabled(), U8(u8"\"Отправить\" is not enabled in the filled dialog"));
        Shot(d, "frm_prepare_filled");
        // Build and upload are told apart by the moment the package is in
        // Prepared or already in Sent (the send run pumps events).
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
          if (built_ms >= 0 || !w.Tree) return;
          for (int id : {kTreePrepared, kTreeSent})
            if (auto* n = w.Tree->FindByTreeId(id); n && !n->messages.empty()) built_ms = step.elapsed();
        });
        watch.start();
        step.start();
        QTest::mouseClick(d->Button2, Qt::LeftButton);
        watch.stop();
      } catch (const std::exception& e) {
        dialog_error = e.what();
        d->reject();
      }
    });
    poll.start();
    QTest::mouseClick(w.tbPrepare, Qt::LeftButton);
    poll.stop();
    Require(seen, U8(u8"the preparation dialog did not open on \"Подготовить\""));
    Require(dialog_error.empty(), dialog_error);
    const qint64 total = step.elapsed();
    QTest::qWait(100);
    const fs::path db = AliceDb();
    Require(CountIn(db, kTreePrepared) == 0, "the message is still in alice's Prepared folder");
    Require(CountIn(db, kTreeErrors) == 0, "alice's Errors folder holds a message");
    const auto sent = Query(db, "select referens, comment from msgs_tbl where parentid in " + FolderIdQuery(kTreeSent));
    Require(sent.size() == 1, "alice's Sent folder holds " + std::to_string(sent.size()) + " messages, not 1");
    referens_ = sent[0][0];
    if (built_ms >= 0) {
      Timing("build", built_ms);
      Timing("upload", total - built_ms);
    } else {
      Timing("build and upload", total);
    }
    Done("sent as " + referens_);
  }

  void BobReceives() {
    Step("bob's engine receives (exchange-peer --once)");
    QProcess peer;
    peer.setProcessChannelMode(QProcess::MergedChannels);
    const QString script = QString::fromStdString((BinDir() / "demo-net").string());
    QElapsedTimer t;
    t.start();
    peer.start(script, {u"with"_qs, QString::fromStdString(base_.string()), u"bob"_qs, u"--"_qs,
                        QString::fromStdString((BinDir() / "exchange-peer").string()), u"--once"_qs, u"--verbose"_qs});
    Require(peer.waitForStarted(10000), "exchange-peer did not start");
    // The window stays responsive while bob works.
    while (peer.state() != QProcess::NotRunning && t.elapsed() < peer_timeout_ * 1000LL) {
      QTest::qWait(50);
    }
    if (peer.state() != QProcess::NotRunning) {
      peer.terminate();
      if (!peer.waitForFinished(5000)) peer.kill();
      peer.waitForFinished(2000);
      Print(peer.readAll());
      throw RoadFailure("exchange-peer did not finish within " + std::to_string(peer_timeout_) + " s");
    }
    const std::string out = peer.readAll().toStdString();
    Print(out);
    Require(peer.exitStatus() == QProcess::NormalExit && peer.exitCode() == 0,
            "exchange-peer failed (status " + std::to_string(peer.exitCode()) + ")");
    Require(out.find(": ok, 1 received, 0 failed") != std::string::npos, "exchange-peer did not report one message");
    Timing("download and registration", t.elapsed());

    const fs::path db = BobDb();
    const auto rows = Query(db, "select m.id, m.referens, m.send_from, m.comment, f.treeid from msgs_tbl m join "
                                "folders_tbl f on f.id = m.parentid");
    Require(rows.size() == 1, "bob's database holds " + std::to_string(rows.size()) + " messages, not 1");
    const std::string id = rows[0][0];
    Require(rows[0][1] == referens_, "bob's message has the reference " + rows[0][1] + ", alice sent " + referens_);
    Require(rows[0][2].find(U8(u8"Алиса Иванова")) != std::string::npos, "bob's message is not from alice: " + rows[0][2]);
    Require(rows[0][3] == kSubject.toStdString(), "bob's message has the subject \"" + rows[0][3] + "\"");
    Require(rows[0][4] == "1", "bob's message is not in his Inbox (folder tree id " + rows[0][4] + ")");
    const auto files = Query(db, "select fname, fsize from files_tbl where parentid=" + id + " order by id");
    Require(files.size() == 2, "bob's message lists " + std::to_string(files.size()) + " attachments, not 2");
    // The stored package and the extracted attachments, byte for byte.
    const fs::path dir = FindDir(fs::path(bob_.at("PELMORA_APP_DIR")) / "data" / "files", referens_);
    Require(!dir.empty(), "bob has no message folder " + referens_);
    Require(fs::is_regular_file(dir / (referens_ + ".cms")), "bob's stored package is missing in " + dir.string());
    for (const auto& [name, bytes] : originals_) {
      Require(fs::exists(dir / name), "bob's attachment " + name + " is missing in " + dir.string());
      Require(ReadFile(dir / name) == bytes, "bob's attachment " + name + " differs from the original");
    }
    const auto signs = Query(db, "select sgnname, verify from sign_tbl where parentid=" + id);
    bool alice_verified = false;
    // Signer names are kept as the library gives them (Windows-1251, the
    // plain literals of this build).
    for (const auto& s : signs) alice_verified |= s[0].find("Алиса Иванова") != std::string::npos && s[1] == "1";
    Require(alice_verified, "no sign_tbl row for alice with verify 1");
    Require(CountIn(db, kTreeErrors) == 0, "bob's Errors folder holds a message");
    // No text confirmation of his own: the message asks for none.
    Require(CountIn(db, kTreePrepared) == 0 && CountIn(db, kTreeSent) == 0,
            "bob's engine registered a confirmation of its own");
    // The receipt his library signed went to the store, which relays it to
    // alice: one package waits in her inbox on the server.
    const auto waiting = FilesIn(StoreDwn(false));
    Require(waiting.size() == 1, "alice's inbox on the server holds " + Join(waiting) + ", not the one receipt");
    const auto bob_lines = JournalLines(fs::path(bob_.at("PELMORA_APP_DIR")));
    Require(HasLineStarting(bob_lines, "I ") && HasLineStarting(bob_lines, "F "),
            "bob's traffic journal lacks its \"I\" and \"F\" lines");
    Done("his rows, package, attachments, alice's signature and the store's receipt are there");
  }

  void AliceReceives() {
    Step(U8(u8"alice presses \"Принять\""));
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(frm_main->ReceiveMessageButton, Qt::LeftButton);
    QTest::qWait(100);
    const auto conf = Query(AliceDb(), "select c.confname from conf_tbl c join msgs_tbl m on m.id = c.parentid "
                                       "where m.referens='" + referens_ + "'");
    Require(conf.size() == 1, "alice's conf_tbl holds " + std::to_string(conf.size()) + " rows for her message, not 1");
    Require(conf[0][0].find(U8(u8"Борис Петров")) != std::string::npos, "the confirmation is not bob's: " + conf[0][0]);
    Timing("confirmation", t.elapsed());
    Done("one conf_tbl row for bob from the store's receipt");
  }

  void AliceLooks() {
    Step(U8(u8"alice opens \"Отправленные\""));
    Tfrm_main& w = *frm_main;
    QTreeWidgetItem* sent = FindItem(w.FolderTree(), u"Отправленные"_qs);
    Require(sent, U8(u8"the folder tree has no \"Отправленные\""));
    w.FolderTree()->scrollToItem(sent);
    QTest::mouseClick(w.FolderTree()->viewport(), Qt::LeftButton, {}, w.FolderTree()->visualItemRect(sent).center());
    QTest::qWait(100);
    Require(w.FolderTree()->currentItem() == sent, U8(u8"\"Отправленные\" is not selected"));
    auto* model = w.MessageList()->Model();
    Require(model->rowCount() == 1, "the message list shows " + std::to_string(model->rowCount()) + " rows, not 1");
    bool delivered = false, plus = false, to_bob = false;
    for (int c = 0; c < model->columnCount(); ++c) {
      const QString text = model->data(model->index(0, c), Qt::DisplayRole).toString();
      delivered |= text == u"Доставлено"_qs;
      plus |= text == u"+"_qs;
      to_bob |= text == u"[БОРИС ПЕТРОВ]"_qs;  // "Кому": bob alone, not alice's own entry
    }
    Require(delivered && plus, U8(u8"the row does not show \"Доставлено\" and \"+\""));
    Require(to_bob, U8(u8"the row's \"Кому\" is not bob alone"));
    QTreeView* report = w.MessageList()->Report();
    const QRect cell = report->visualRect(model->index(0, 0));
    QTest::mouseClick(report->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::qWait(100);
    QStringList names;  // every cell of the attachment list
    for (int i = 0; i < w.AttachmentList()->topLevelItemCount(); ++i)
      for (int c = 0; c < w.AttachmentList()->columnCount(); ++c) names << w.AttachmentList()->topLevelItem(i)->text(c);
    Require(w.AttachmentList()->topLevelItemCount() == 2,
            "the attachment list shows " + std::to_string(w.AttachmentList()->topLevelItemCount()) + " rows, not the two files");
    for (const auto& [name, bytes] : originals_)
      Require(names.contains(QString::fromStdString(name)),
              "the attachment list lacks " + name + " (" + names.join(u" | "_qs).toStdString() + ")");
    // Widened as a user would to read the whole row.
    w.resize(1280, 800);
    for (int c = 0; c < model->columnCount(); ++c) report->resizeColumnToContents(c);
    QTest::qWait(100);
    Shot(&w, "frm_main_sent_confirmed");
    Done(U8(u8"the row is delivered (\"Доставлено\", \"+\") and lists both files"));
  }

  void Afterwards() {
    Step("afterwards");
    const auto bob_dwn = FilesIn(StoreDwn(true));
    Require(bob_dwn.empty(), "bob's \"dwn\" on the server still holds " + Join(bob_dwn));
    Require(CountIn(AliceDb(), kTreePrepared) == 0, "alice's Prepared folder is not empty");
    const auto alice_lines = JournalLines(fs::path(alice_.at("PELMORA_APP_DIR")));
    Require(HasLineStarting(alice_lines, "O "), "alice's traffic journal has no \"O\" line");
    // The envelope's own entry of the sender is no recipient: bob alone is
    // stored on both sides and charged in alice's journal.
    for (const std::string& l : alice_lines)
      if (l.find(" O [") != std::string::npos)
        Require(std::count(l.begin(), l.end(), '[') == 1 &&
                    tree_rows::UpperAnsi(OrderDN(l.substr(l.find('[') + 1, l.find(']') - l.find('[') - 1))) ==
                        tree_rows::UpperAnsi(OrderDN(kBobDn)),
                "alice's journal line does not name bob alone: " + l);
    for (const fs::path& db : {AliceDb(), BobDb()}) {
      const auto rcp = Query(db, "select r.rcpname from rcp_tbl r join msgs_tbl m on m.id = r.parentid where m.referens='" +
                                     referens_ + "'");
      Require(rcp.size() == 1 && OrderDN(rcp[0][0]) == OrderDN(kBobDn), db.string() + " does not list bob alone");
    }
    Done("bob's \"dwn\" empty, alice's Prepared empty, both journals written");
  }

  // ---- helpers ----

  fs::path AliceDb() const { return fs::path(alice_.at("PELMORA_APP_DIR")) / "data" / "db_pelmora.qdb"; }
  fs::path BobDb() const { return fs::path(bob_.at("PELMORA_APP_DIR")) / "data" / "db_pelmora.qdb"; }
  static fs::path BinDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

  // A user's "dwn" on the store server. The store names a user's folder by
  // the name's bytes (Windows-1251), each but letters and digits as "#XX";
  // the folder that ends in the user's common name is his.
  fs::path StoreDwn(bool bob) const {
    const std::string cn = bob ? "Борис Петров" : "Алиса Иванова";  // Windows-1251
    std::string escaped;
    for (const unsigned char c : cn) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "#%02X", c);
      escaped += std::isalnum(c) && c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    const fs::path users = fs::path(network_.at("DEMO_STORE_ROOT")) / "users";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(users, ec)) {
      const std::string name = e.path().filename().string();
      if (name.size() >= escaped.size() && name.compare(name.size() - escaped.size(), escaped.size(), escaped) == 0)
        return e.path() / "dwn";
    }
    throw RoadFailure(std::string("no ") + (bob ? "bob's" : "alice's") + " folder on the store server");
  }

  static fs::path FindDir(const fs::path& root, const std::string& name) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory() && it->path().filename() == name) return it->path();
    return {};
  }

  // "Адресная книга" of the preparation dialog opens the contact picker with
  // alice's address book; bob is chosen there with ">" and "ОК", as a user
  // does.
  void PickBob(Tfrm_prepare& d) {
    const QString bob = QString::fromUtf8(U8(u8"Борис Петров"));
    std::string picker_error;
    bool picked = false;
    // Filled from a timer inside the picker's own loop, once it is up.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* picker = qobject_cast<Tfrm_group*>(QApplication::activeModalWidget());
      if (!picker) return;
      poll.stop();
      try {
        QTreeWidgetItem* row = nullptr;
        for (int i = 0; i < picker->ListView1->topLevelItemCount() && !row; ++i)
          if (picker->ListView1->topLevelItem(i)->text(1).contains(bob)) row = picker->ListView1->topLevelItem(i);
        Require(row != nullptr, "alice's address book does not list bob (" +
                                    std::to_string(picker->ListView1->topLevelItemCount()) + " contacts)");
        picker->ListView1->clearSelection();
        picker->ListView1->setCurrentItem(row);
        row->setSelected(true);
        QTest::mouseClick(picker->SpeedButton1, Qt::LeftButton);
        Require(picker->ListView2->topLevelItemCount() == 1, "bob was not moved to the chosen contacts");
        Shot(picker, "frm_group_bob_chosen");
        QTest::mouseClick(picker->Button3, Qt::LeftButton);
        picked = true;
      } catch (const std::exception& e) {
        picker_error = e.what();
      }
      if (picker->isVisible()) picker->reject();
    });
    poll.start();
    QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
    poll.stop();
    Require(picker_error.empty(), picker_error);
    Require(picked, U8(u8"\"Адресная книга\" of the preparation dialog opened no contact picker"));
  }

  void Shot(QWidget* w, const std::string& name) {
    if (shots_.empty()) return;
    fs::create_directories(shots_);
    const fs::path file = shots_ / (name + ".png");
    Require(w->grab().save(QString::fromStdString(file.string()), "PNG"), "the screenshot " + file.string() + " was not saved");
    std::printf("      screenshot %s\n", file.c_str());
  }

  void Step(const std::string& text) {
    std::printf("[%7.2f s] step %d: %s\n", clock_.elapsed() / 1000.0, ++step_, text.c_str());
    std::fflush(stdout);
  }
  void Done(const std::string& text) {
    std::printf("      ok: %s\n", text.c_str());
    std::fflush(stdout);
  }
  void Timing(const std::string& what, qint64 ms) {
    std::printf("      time of %s: %.2f s\n", what.c_str(), ms / 1000.0);
    std::fflush(stdout);
  }
  static void Print(const QByteArray& bytes) { Print(bytes.toStdString()); }
  static void Print(const std::string& text) {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) std::printf("      | %s\n", l.c_str());
  }

  fs::path base_, shots_, road_;
  int peer_timeout_;
  Env network_, alice_, bob_;
  std::vector<std::pair<std::string, std::string>> originals_;
  std::string referens_;
  QElapsedTimer clock_;
  int step_ = 0;
  int status_ = 1;
};

}  // namespace

// Under the leak checker the caches of fontconfig and GLib, which live
// until exit, are left out of the report (platform/testing/
// lsan_program_roots.cpp, linked in the sanitized build).

namespace {

int Usage() {
  std::fprintf(stderr, "usage: main-road [--screenshots DIR] [--peer-timeout SECONDS]   (under demo-net run)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path shots;
  int peer_timeout = 120;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--screenshots" && i + 1 < argc)
      shots = fs::absolute(argv[++i]);
    else if (a == "--peer-timeout" && i + 1 < argc)
      peer_timeout = std::max(10, std::atoi(argv[++i]));
    else
      return Usage();
  }
  const char* base = std::getenv("DEMO_NET");
  if (!base || !*base) {
    std::fprintf(stderr, "main-road: DEMO_NET is not set; run it as `demo-net run BASE -- main-road`\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Road road(base, shots, peer_timeout);
  if (!road.Valid()) {
    std::fprintf(stderr, "main-road: %s holds no complete network\n", base);
    return 2;
  }
  // alice's environment for this process and the window in it.
  for (const auto& [name, value] : road.alice()) ::setenv(name.c_str(), value.c_str(), 1);

  TEntryOptions options;
  QApplication app(argc, argv);
  std::printf("main-road: alice's window starts (%s)\n", qPrintable(QApplication::platformName()));
  // The road begins once the entry has shown the main window.
  QTimer start;
  start.setInterval(50);
  QObject::connect(&start, &QTimer::timeout, [&] {
    if (!frm_main || !frm_main->isVisible()) return;
    start.stop();
    QTimer::singleShot(200, [&] { road.Run(); });
  });
  start.start();
  // A road that hangs is ended; the window is closed as SIGTERM would.
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [] {
    std::printf("road: FAILED: time is up\n");
    std::_Exit(1);
  });
  limit.start((peer_timeout + 240) * 1000);
  const int entry = ProgramEntry(app, options);
  if (road.status() != 0) return road.status();
  return entry;
}
