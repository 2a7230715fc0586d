// One archive run over a generated client folder: 10,000 and 100,000
// messages in 20 folders, 3 recipients and 1 confirmation each, a package
// and 1-2 attachments of 1-32 KiB each, and day logs. The run goes in a
// child process, so its peak resident set is its own. Reported: wall time
// per phase, the time the database lock is held, messages/s, container
// MiB/s, the child's peak RSS and its growth during the run.
//
// BENCH_ARCH_DIR names the folder the data goes in (default: the system's
// temporary folder); 100,000 messages need about 8 GiB there.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archiver/engine/arch_log.h"
#include "archiver/engine/arch_run.h"
#include "archiver/engine/arch_ui.h"
#include "common/memory_figures.h"
#include "foundation/sqlite.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

// Used both in the SQL inserts and in the file paths, so the database rows and the folders on disk
// agree on F01 to F20.
constexpr int kFolders = 20;
constexpr int64_t kFirstDay = 1767261600;  // 2026-01-01 10:00 UTC

// Goes up from the executable's folder to its parent and then into app: /b/bench/x gives /b/app.
// canonical throws if the link cannot be resolved.
fs::path AppDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path() / "app"; }

// Texts to the archive manager's window are dropped.
class NoWindow : public archiver::ArchWindow {
 public:
  bool SendText(std::string_view) override { return true; }
};

// Aborts on a failed open or a short write, so a full disk stops the benchmark instead of leaving
// a smaller data set to be measured.
void WriteFile(const fs::path& p, const char* data, size_t size) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
}

// Sizes of message v's attachments in bytes (1 or 2 of 1-32 KiB).
std::vector<size_t> Attachments(int v) {
  // v = 1 gives 1 + 7919 % 32 = 16, so 16 KiB. 7919 is odd, so 32 messages in a row take each size
  // once. Generate repeats this formula in SQL; change both together.
  std::vector<size_t> sizes{static_cast<size_t>(1 + (v * 7919) % 32) * 1024};
  if (v % 2 == 0) sizes.push_back(static_cast<size_t>(1 + (v * 104729) % 32) * 1024);
  return sizes;
}

// The other three folders lie below root, so removing root clears the whole data set.
struct World {
  fs::path root, client, program, archives;
};

// The client's folder: its database made by the client's own schema code,
// the rows by bulk inserts, the message files and day logs on disk.
World Generate(int messages) {
  World w;
  const char* base = std::getenv("BENCH_ARCH_DIR");
  w.root = fs::path(base ? base : fs::temp_directory_path().string()) / ("pelmora-bench-arch-" + std::to_string(messages));
  // The name depends on the message count alone, so data left by an earlier run has to go before
  // rows with fixed ids are inserted.
  fs::remove_all(w.root);
  w.client = w.root / "client";
  w.program = w.client / "PelmoraArchive";
  w.archives = w.root / "archives";
  for (const fs::path& p : {w.program / "data", w.client / "data" / "files", w.archives}) fs::create_directories(p);

  Tsqlite db(TSqliteFolders{platform::program_folder(AppDir()), platform::program_folder(w.client)});
  db.CheckTables("data\\db_pelmora.qdb");
  // The data can be made again, so waiting for the disk is not worth its time. This must come
  // before begin: SQLite refuses to change the setting inside a transaction.
  db.Exec("PRAGMA synchronous=OFF");
  db.Exec("begin");
  // The recursive query counts v from 1 to the bound value, giving one row per v without a loop of
  // single inserts.
  db.Exec("with recursive n(v) as (select 1 union all select v + 1 from n where v < ?) "
          "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) "
          "select 2, printf('F%02d', v), 1, 8, 0, 12, 2 from n",
          {kFolders});
  // Values bind in the order of the question marks: count, folders, then the first day three
  // times. Message 21 goes to folder 1 + 20 % 20 = F01, and message 1 is dated one day after
  // kFirstDay. The reference, folder, date and size of 4096 must match the files written below.
  db.Exec("with recursive n(v) as (select 1 union all select v + 1 from n where v < ?) "
          "insert into msgs_tbl (id, parentid, referens, send_from, size, daterecv, datesend, datecreate, comment, "
          "read, af, prior, sign, narch) select v, (select id from folders_tbl where name = printf('F%02d', 1 + "
          "(v - 1) % ?)), printf('%032d', v), 'C=KZ;O=org;CN=user' || (v % 500), 4096, ? + (v % 30) * 86400 + 5, "
          "? + (v % 30) * 86400 + 7, ? + (v % 30) * 86400, 'subject ' || v, 1, 0, 1, 0, 0 from n",
          {messages, kFolders, kFirstDay, kFirstDay, kFirstDay});
  // The join with k = 1, 2, 3 makes three rows per message: id 7 gets r7, r14 and r21.
  db.Exec("insert into rcp_tbl (parentid, rcpname) select id, 'C=KZ;O=org;CN=r' || ((id * k) % 1000) from "
          "msgs_tbl, (select 1 as k union all select 2 union all select 3)");
  // id % 1000 is the recipient name made with k = 1, so the confirmation comes from one of the
  // message's own recipients.
  db.Exec("insert into conf_tbl (parentid, confname, confdate, recvdate) select id, 'C=KZ;O=org;CN=r' || (id % "
          "1000), 1700000000 + id, 1700000000 + id from msgs_tbl");
  // The size is computed as in Attachments, so the row for id 1 says 16384 bytes, as does its
  // a1.bin on disk.
  db.Exec("insert into files_tbl (parentid, fname, fsize) select id, 'a1.bin', (1 + (id * 7919) % 32) * 1024 "
          "from msgs_tbl");
  db.Exec("insert into files_tbl (parentid, fname, fsize) select id, 'a2.bin', (1 + (id * 104729) % 32) * 1024 "
          "from msgs_tbl where id % 2 = 0");
  db.Exec("commit");
  // Closed before RunInChild forks, because an SQLite connection must not be carried into a child
  // process.
  db.Close();

  std::vector<char> bytes(64 * 1024);
  // A xorshift generator with a fixed seed: the bytes are the same in each run and hardly
  // compress. The seed must not be zero, or x would stay zero.
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  for (int v = 1; v <= messages; ++v) {
    char ref[40], folder[8];
    std::snprintf(ref, sizeof ref, "%032d", v);
    std::snprintf(folder, sizeof folder, "F%02d", 1 + (v - 1) % kFolders);
    // The same value as datecreate in the row. The folder name below uses its local date; starting
    // at 10:00 UTC keeps that date equal to the UTC one from UTC-10 to UTC+13.
    const int64_t day = kFirstDay + (v % 30) * 86400;
    std::tm tm{};
    const time_t t = static_cast<time_t>(day);
    localtime_r(&t, &tm);
    char day_text[48];
    std::snprintf(day_text, sizeof day_text, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    // Message 1 lands in F01/20260102/ followed by its 32-digit reference.
    const fs::path dir = w.client / "data" / "files" / folder / day_text / ref;
    fs::create_directories(dir);
    // The start shifts with v so that neighbouring packages differ. The furthest read ends at 4095
    // + 4096 = 8191, well inside the 64 KiB buffer.
    WriteFile(dir / (std::string(ref) + ".cms"), bytes.data() + (v % 4096), 4096);
    const std::vector<size_t> sizes = Attachments(v);
    for (size_t i = 0; i < sizes.size(); ++i)
      WriteFile(dir / ("a" + std::to_string(i + 1) + ".bin"), bytes.data() + (v % 1024), sizes[i]);
  }
  // Makes 20251201 to 20251207, all before the first message day. The digit is appended to the
  // text, so d must stay below 10.
  for (int d = 1; d <= 7; ++d) {
    const fs::path logs = w.client / "data" / "logs" / ("2025120" + std::to_string(d)) / "Pelmora 5";
    fs::create_directories(logs);
    WriteFile(logs / "Pelmora 5.txt", bytes.data(), 32 * 1024);
  }
  return w;
}

// What the child reports.
struct Report {
  // The report crosses the pipe as raw bytes, so its members must be plain values that own no
  // memory.
  archiver::TArchRunTimes times;
  long peakKiB = 0;
  long startKiB = 0;
  uint64_t containerBytes = 0;
  // -2 stays if archs.ini has no MesCount line; the parent sets -3 if no full report arrives.
  // Neither can equal a message count.
  int archived = -2;
};

uint64_t ContainerBytes(const fs::path& folder) {
  uint64_t total = 0;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".dat") total += e.file_size();
  return total;
}

// Forks, lets the child run and measure the archiving, and reads its report from a pipe. The child
// leaves through _exit, so the benchmark's exit handlers do not run twice.
Report RunInChild(const World& w) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Report r;
    // Taken before the run, because the forked child starts with pages of the parent already
    // resident. Bytes are turned into KiB, the unit of ru_maxrss on Linux.
    r.startKiB = static_cast<long>(common::ReadMemoryFigures(w.program).resident / 1024);
    archiver::ArchLogSetFolder(w.program);
    archiver::TArchRunEnv env;
    env.programFolder = w.program;
    env.archiveFolder = w.archives;
    env.sqliteFolder = AppDir();
    env.times = &r.times;
    NoWindow window;
    archiver::CreateNewArch(env, "bench", &window);
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    // Read before the containers and archs.ini are examined, so that work does not count towards
    // the peak.
    r.peakKiB = ru.ru_maxrss;
    r.containerBytes = ContainerBytes(w.archives);
    // The archived count: MesCount of the archs.ini section.
    std::ifstream ini(w.program / "archs.ini");
    // With several sections the last MesCount wins. The 9 skips the length of "MesCount=".
    for (std::string line; std::getline(ini, line);)
      if (line.rfind("MesCount=", 0) == 0) r.archived = std::atoi(line.c_str() + 9);
    (void)!::write(fds[1], &r, sizeof r);
    ::_exit(0);
  }
  ::close(fds[1]);
  Report r;
  // The parent has closed its write end, so a child that dies early gives end of file here instead
  // of a read that waits forever.
  if (::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r.archived = -3;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return r;
}

void BM_ArchiveRun(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  // The child's own locks and window folder: no client is found.
  const fs::path private_dir = fs::temp_directory_path() / ("pelmora-bench-arch-run-" + std::to_string(::getpid()));
  fs::create_directories(private_dir / "locks");
  fs::create_directories(private_dir / "run");
  ::setenv("PELMORA_LOCK_DIR", (private_dir / "locks").c_str(), 1);
  ::setenv("PELMORA_RUNTIME_DIR", (private_dir / "run").c_str(), 1);
  for (auto _ : state) {
    // Generating the data is not timed: the benchmark uses manual time and takes the child's own
    // total.
    const World w = Generate(messages);
    const Report r = RunInChild(w);
    if (r.archived != messages) state.SkipWithError("the run did not archive every message");
    const archiver::TArchRunTimes& t = r.times;
    // total is in milliseconds, while the benchmark expects seconds.
    state.SetIterationTime(static_cast<double>(t.total) / 1000.0);
    state.counters["copy_ms"] = static_cast<double>(t.copy);
    state.counters["lock_held_ms"] = static_cast<double>(t.lockHeld);
    state.counters["vacuum_ms"] = static_cast<double>(t.vacuum);
    state.counters["tree_ms"] = static_cast<double>(t.treeLoad);
    state.counters["walk_ms"] = static_cast<double>(t.walk);
    state.counters["daylogs_ms"] = static_cast<double>(t.dayLogs);
    state.counters["dbrecord_ms"] = static_cast<double>(t.dbRecord);
    state.counters["validation_ms"] = static_cast<double>(t.validation);
    // 10,000 messages in 20,000 ms give 500 per second. A zero total gives 0 rather than a
    // division by zero.
    state.counters["msgs_per_s"] = t.total ? messages * 1000.0 / static_cast<double>(t.total) : 0;
    state.counters["container_MiB"] = static_cast<double>(r.containerBytes) / 1048576.0;
    state.counters["container_MiB_per_s"] =
        t.total ? static_cast<double>(r.containerBytes) / 1048576.0 * 1000.0 / static_cast<double>(t.total) : 0;
    state.counters["peak_rss_MiB"] = static_cast<double>(r.peakKiB) / 1024.0;
    state.counters["rss_growth_MiB"] = static_cast<double>(r.peakKiB - r.startKiB) / 1024.0;
    // Frees the disk space before the next, larger message count is generated.
    fs::remove_all(w.root);
  }
  fs::remove_all(private_dir);
}

// One iteration per size, so the counters, which each pass overwrites, describe exactly the run
// that was timed.
BENCHMARK(BM_ArchiveRun)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
