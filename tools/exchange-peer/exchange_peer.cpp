// exchange-peer: one user's exchange engine without a window. It starts as
// the client does (settings object, log, message database, folder tree,
// incoming filters, the gateway on the application folder's library) and
// receives from the store once (--once), or runs the client's automatic
// exchange until the time is up or it is stopped (--every S --for S): the
// window's scheduler with automatic send and receive every S seconds, the
// send run taking what the distribution rules find and Prepared holds, and
// the hourly check (--check-every-ms MS: at that period instead). One line per
// run on standard output. Like the client it runs once per machine. It also
// sends: one message of the given files to one recipient, built and sent as
// the preparation dialog's "Отправить" does (--send).
//
//   exchange-peer --once [--verbose]
//   exchange-peer --every SECONDS --for SECONDS [--check-every-ms MS] [--verbose]
//   exchange-peer --send FILE... --to DN [--subject TEXT] [--verbose]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "common/single_start.h"
#include "exchange/exchange_engine.h"
#include "exchange/exchange_scheduler.h"
#include "exchange/headless_ui.h"
#include "foundation/code_pages.h"
#include "foundation/logger.h"
#include "foundation/logger_service.h"
#include "foundation/servs.h"
#include "foundation/settings.h"
#include "foundation/traffic.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "rules/filters.h"
#include "tools/exchange-peer/peer_send.h"
#include "tools/exchange-peer/peer_window.h"

namespace {

constexpr char kMainDb[] = "data\\db_pelmora.qdb";

volatile std::sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }

struct Options {
  bool once = false;
  int every_s = 0;
  int for_s = 3600;
  int check_ms = 3600000;
  bool verbose = false;
  std::vector<std::filesystem::path> send;  // --send: the files
  std::string to, subject;                  // UTF-8 as given
};

int Usage() {
  std::fprintf(stderr,
               "usage: exchange-peer --once [--verbose]\n"
               "       exchange-peer --every SECONDS [--for SECONDS] [--check-every-ms MS] [--verbose]\n"
               "       exchange-peer --send FILE... --to DN [--subject TEXT] [--verbose]\n");
  return 2;
}

bool ParseSeconds(const char* text, int& out, long max = 86400 * 7) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!end || *end || v <= 0 || v > max) return false;
  out = static_cast<int>(v);
  return true;
}

std::string Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &tm);
  return text;
}

void Note(const std::string& utf8) { std::fprintf(stderr, "exchange-peer: %s\n", utf8.c_str()); }

// What one receive run left: messages received and filed, and those that
// failed (filed in Errors).
struct RunResult {
  bool ok = false;
  int received = 0;
  int failures = 0;
};

class Peer {
 public:
  explicit Peer(bool verbose) : ui_(state_), engine_(state_, ui_), window_(engine_), verbose_(verbose) {
    ui_.on_pump = [this] {
      if (g_stop) state_.StopRequested = true;
      Flush();
    };
  }
  ~Peer() {
    if (engine_.Arch) engine_.Arch->CloseConnections();
    engine_.ReceiveWindow = nullptr;
    engine_.Tree.reset();
    if (Traffic == traffic_.get()) Traffic = nullptr;
  }

  // The client's start-up without the window's parts; false with a reason.
  bool Start(std::string& error) {
    const std::string work = PReg->workDir;
    for (const char* folder : {"data\\", "data\\files\\", "data\\files\\temp\\", "data\\logs\\",
                               "data\\debug_logs\\", "data\\traffic\\"}) {
      std::error_code ec;
      std::filesystem::create_directories(platform::store_disk_path(work + folder), ec);
    }
    {
      DbLockGuard lock(engine_.DbLock);
      engine_.Sqlite = std::make_unique<Tsqlite>(kMainDb);
      if (!engine_.Sqlite->Bound()) {
        error = "the message database could not be opened";
        return false;
      }
      engine_.Sqlite->Close();
    }
    engine_.Sqlite2 = std::make_unique<Tsqlite>();
    if (!engine_.CreateGateway(PReg->appDir + "lib\\libquenby.dll")) {
      error = "the library " + Cp1251ToUtf8(PReg->appDir) + "lib/libquenby.so could not be loaded";
      return false;
    }
    engine_.Tree = std::make_unique<TVectorTree>(&tree_view_, &columns_,
                                                 TTreeServices{engine_.Sqlite.get(), &engine_.DbLock, nullptr, nullptr});
    engine_.Tree->LoadTreeSQL(1, kMainDb, std::nullopt);
    engine_.Tree->ShowTree();
    TFiltrRules::LoadFilters(TFiltrRules::FiltersFile(), filters_);
    engine_.Filters = &filters_;
    engine_.ReceiveWindow = &window_;
    traffic_ = std::make_unique<TTraffic>(work + "data\\traffic");
    Traffic = traffic_.get();
    state_.Ready = true;
    // What a run that was cut short left is finished before anything else.
    engine_.PickUpReceived();
    Flush();
    return true;
  }

  // One message sent; false with a reason.
  bool Send(const Options& opt, std::string& error) {
    MainState::RunGuard guard = state_.TryBeginRun();
    if (!guard) {
      error = "busy";
      return false;
    }
    PeerSender sender(engine_);
    const bool ok = sender.Send(opt.send, Utf8ToCodePage(opt.to, kCodePageClient), Utf8ToCodePage(opt.subject, kCodePageClient), error);
    Flush();
    if (!ok && error.empty()) error = LastError();
    return ok;
  }

  RunResult Receive() {
    MainState::RunGuard guard = state_.TryBeginRun();
    if (!guard) return {};
    return ReceiveHeld();
  }

  // The automatic exchange of the client until `end` or a stop signal:
  // both modes on, every `every_s` seconds; the settings object keeps the
  // user's own values.
  void Schedule(int every_s, std::chrono::steady_clock::time_point end, int check_ms) {
    TPReg& r = *PReg;
    const int sr = r.SR, send_every = r.TimeAutoSend, receive_every = r.TimeAutoReceive;
    const bool auto_send = r.AutoSend, auto_receive = r.AutoReceive;
    r.SR = 1;
    r.TimeAutoSend = r.TimeAutoReceive = every_s;
    THeadlessScheduleHost host(PlatformClock(), &ui_);
    TExchangeScheduler scheduler(engine_, host);
    host.Attach(scheduler);
    int receives = 0, sends = 0;
    scheduler.ReceiveRun = [&] {
      const RunResult res = ReceiveHeld();
      std::printf("%s receive run %d: %s, %d received, %d failed%s%s\n", Now().c_str(), ++receives,
                  res.ok ? "ok" : "FAILED", res.received, res.failures, res.ok ? "" : ": ",
                  res.ok ? "" : LastError().c_str());
    };
    scheduler.SendRun = [&] {
      engine_.RunAutoDistribution();
      const bool ok = engine_.Send();
      Flush();
      std::printf("%s send run %d: %s%s%s\n", Now().c_str(), ++sends, ok ? "ok" : "FAILED", ok ? "" : ": ",
                  ok ? "" : LastError().c_str());
    };
    // The certificate state needs the account's store settings, which only
    // the window's settings apply reads, and nothing here shows it or sends
    // certificate requests: the hourly check leaves it out.
    scheduler.ExpireCertificates = [](TExchangeEngine&) { return -1; };
    scheduler.SetAutoModes(true, true);
    host.SetSchedulerTimer(true);
    host.SetCertTimer(true, check_ms);
    const std::function<void()> pump = ui_.on_pump;
    ui_.on_pump = [&] {
      pump();
      host.Turn();
    };
    while (!g_stop && std::chrono::steady_clock::now() < end) {
      host.Turn();
      ::usleep(50000);
    }
    ui_.on_pump = pump;
    r.SR = sr;
    r.TimeAutoSend = send_every;
    r.TimeAutoReceive = receive_every;
    r.AutoSend = auto_send;
    r.AutoReceive = auto_receive;
  }

  std::string LastError() const { return Cp1251ToUtf8(ui_.errLabel1.empty() ? ui_.errLabel : ui_.errLabel1); }

 private:
  // One receive run under Busy held by the caller.
  RunResult ReceiveHeld() {
    RunResult result;
    const int64_t before = LastMessageId();
    state_.UpdatesArrived = false;
    LogMessage(false, 'D', 256, "---Прием---");
    result.ok = engine_.ReceiveMessages(0);
    LogMessage(false, 'D', 256, "---Прием завершен---");
    Flush();
    Count(before, result);
    return result;
  }

  int64_t LastMessageId() {
    int64_t id = 0;
    Query("select ifnull(max(id), 0) from msgs_tbl", 0, [&](sqlite3_stmt* s) { id = Integer(s, 0); });
    return id;
  }

  // New rows in folders other than Prepared and Sent (the run's own
  // confirmations) are received; those in Errors failed.
  void Count(int64_t before, RunResult& result) {
    auto id_of = [&](int treeid) -> int64_t {
      const TVectorTreeStruct* node = engine_.Tree->FindByTreeId(treeid);
      return node ? static_cast<int64_t>(node->id) : -1;
    };
    const int64_t prepared = id_of(kTreePrepared), sent = id_of(kTreeSent), errors = id_of(kTreeErrors);
    Query("select parentid from msgs_tbl where id > ?", before, [&](sqlite3_stmt* s) {
      const int64_t parent = Integer(s, 0);
      if (parent == errors)
        ++result.failures;
      else if (parent != prepared && parent != sent)
        ++result.received;
    });
  }

  int64_t Integer(sqlite3_stmt* s, int column) const {
    const std::string text = engine_.Sqlite->ColumnText(s, column);
    return text.empty() ? 0 : std::stoll(text);
  }

  // Each row of a statement with one integer value (or none: 0 unused).
  template <typename Row>
  void Query(const std::string& sql, int64_t value, Row row) {
    DbLockGuard lock(engine_.DbLock);
    Tsqlite& db = *engine_.Sqlite;
    db.Open(kMainDb);
    if (!db.Db) return;
    sqlite3_stmt* stmt = nullptr;
    if (sql.find('?') != std::string::npos)
      db.Prepare(stmt, sql, {value});
    else
      db.Prepare(stmt, sql);
    while (stmt && db.Step(stmt) == 100 /* SQLITE_ROW */) row(stmt);
    if (stmt) db.Finalize(stmt);
    db.Close();
  }

  // The session pane's new lines, with --verbose.
  void Flush() {
    for (; shown_ < ui_.pane.size(); ++shown_)
      if (verbose_) std::printf("  %s\n", Cp1251ToUtf8(ui_.pane[shown_].text).c_str());
    if (verbose_) std::fflush(stdout);
  }

  MainState state_;
  THeadlessUi ui_;
  TExchangeEngine engine_;
  PeerReceiveWindow window_;
  QuietTreeView tree_view_;
  QuietColumns columns_;
  TfiltrList filters_;
  std::unique_ptr<TTraffic> traffic_;
  bool verbose_;
  size_t shown_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  bool every = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--once") {
      opt.once = true;
    } else if (a == "--every" && i + 1 < argc) {
      if (!ParseSeconds(argv[++i], opt.every_s)) return Usage();
      every = true;
    } else if (a == "--for" && i + 1 < argc) {
      if (!ParseSeconds(argv[++i], opt.for_s)) return Usage();
    } else if (a == "--check-every-ms" && i + 1 < argc) {
      if (!ParseSeconds(argv[++i], opt.check_ms, 86400L * 1000)) return Usage();
    } else if (a == "--verbose") {
      opt.verbose = true;
    } else if (a == "--send") {
      while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) opt.send.emplace_back(argv[++i]);
      if (opt.send.empty()) return Usage();
    } else if (a == "--to" && i + 1 < argc) {
      opt.to = argv[++i];
    } else if (a == "--subject" && i + 1 < argc) {
      opt.subject = argv[++i];
    } else {
      return Usage();
    }
  }
  const bool sending = !opt.send.empty();
  if (sending ? (opt.once || every || opt.to.empty()) : (opt.once == every || !opt.to.empty() || !opt.subject.empty()))
    return Usage();

  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // One client per machine: the database is waited for, and a running
  // client (or another peer) keeps this one from starting.
  platform::NamedMutex db_mutex;
  common::WaitForDatabaseMutex(db_mutex, [](unsigned round) {
    Note("waiting for the database to be released (" + std::to_string(round * 5) + " s)");
  });
  platform::NamedMutex instance;
  bool running = false;
  if (common::CreateInstanceMutex(instance, common::kClientInstanceMutex, &running) && running) {
    Note(Cp1251ToUtf8(common::kAlreadyRunningText));
    return 3;
  }

  int status = 0;
  {
    TPRegScope settings;
    std::unique_ptr<TServs> servs = StartLogger(PReg->appDir, PReg->workDir);
    LogMessage(false, 'I', 256, "exchange-peer %s", PReg->FileVersion().c_str());
    {
      Peer peer(opt.verbose);
      std::string error;
      if (!peer.Start(error)) {
        Note(error);
        status = 1;
      } else if (sending) {
        std::string why;
        const bool sent = peer.Send(opt, why);
        std::printf("%s send: %s%s%s\n", Now().c_str(), sent ? "ok" : "FAILED", sent ? "" : ": ", why.c_str());
        status = sent ? 0 : 1;
      } else if (every) {
        peer.Schedule(opt.every_s, std::chrono::steady_clock::now() + std::chrono::seconds(opt.for_s), opt.check_ms);
      } else {
        const RunResult r = peer.Receive();
        std::printf("%s receive run 1: %s, %d received, %d failed%s%s\n", Now().c_str(), r.ok ? "ok" : "FAILED",
                    r.received, r.failures, r.ok ? "" : ": ", r.ok ? "" : peer.LastError().c_str());
        status = r.ok && r.failures == 0 ? 0 : 1;
      }
    }
    CloseLogger(servs, std::chrono::milliseconds(200));
    PReg->SaveSettings();
  }
  instance.release();
  instance.close();
  db_mutex.close();
  return status;
}
