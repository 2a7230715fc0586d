// A receive run cut short by SIGKILL: bob's run goes on in a child process
// against the test store server (which hands a package over once its
// receipt is written), the test PKI and the real library; the parent kills
// the child at one point of the run, then runs again itself. Every package
// must end up registered exactly once, its files byte for byte, and the
// temporary folder empty.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "exchange/receive_intake.h"
#include "exchange/registration.h"
#include "exchange/testing/receive_world.h"
#include "foundation/code_pages.h"
#include "foundation/traffic.h"

namespace {

using namespace receive_testing;
namespace fs = std::filesystem;

// Bytes that do not compress.
std::string Noise(size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (auto& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

// The child's stop: at the n-th time the run reaches the point it tells
// the parent and waits to be killed.
const char* g_point = nullptr;
int g_nth = 0;
int g_count = 0;
int g_pipe = -1;

void StopHere(const char* point) {
  if (!g_point || std::strcmp(point, g_point) != 0 || ++g_count != g_nth) return;
  const char mark = '!';
  if (::write(g_pipe, &mark, 1) != 1) ::_exit(3);
  for (;;) ::pause();
}

class ReceiveRecovery : public ::testing::Test {
 protected:
  void Start(const std::string& script = {}) {
    std::string error;
    ASSERT_TRUE(w.Start(&error, script)) << error;
    traffic_ = std::make_unique<TTraffic>(w.reg.Work() + "data\\traffic");
    old_traffic_ = std::exchange(Traffic, traffic_.get());
  }
  void TearDown() override {
    Traffic = old_traffic_;
    if (HasFailure()) {
      for (const auto& l : w.reg.db.lines()) std::cerr << Cp1251ToUtf8(l) << "\n";
      if (w.server_) std::cerr << w.server().transcript();
    }
  }

  // Alice's package of one attachment, served to bob; remembered with its
  // attachment's bytes.
  void Serve(const std::string& name, size_t size) {
    const std::string member = "f-" + name + ".bin";
    const std::string bytes = Noise(size, static_cast<unsigned>(sent_.size() + 7));
    w.Send(name, kEnveloped | kSigned, "s " + name, {{member, bytes}});
    sent_[member] = bytes;
  }

  // Runs the receive run in a child and kills it with SIGKILL at the n-th
  // time it reaches `point`, or, without a point, once `ready` holds.
  void RunAndKill(const char* point, int nth, const std::function<bool()>& ready = {}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      g_point = point;
      g_nth = nth;
      g_pipe = fds[1];
      receive_intake::SetProbe(&StopHere);
      w.engine().ReceiveMessages(0);
      const char end = 'E';
      (void)!::write(fds[1], &end, 1);
      ::_exit(0);
    }
    ::close(fds[1]);
    bool reached = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!reached && std::chrono::steady_clock::now() < until) {
      if (ready) {
        reached = ready();
        if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) == 1) {
        char mark = 0;
        reached = ::read(fds[0], &mark, 1) == 1 && mark == '!';
        if (!reached) break;
      }
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    ASSERT_TRUE(reached) << "the run did not reach " << (point ? point : "the point");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }

  // Rows of messages a folder view shows (not those of a registration
  // still running).
  size_t ShownRows() {
    return w.reg.Query("select id from msgs_tbl where parentid<>" + std::to_string(kRegisteringParentId), 1).size();
  }

  // Every package once, in the Inbox, its attachment byte for byte beside
  // it; temp, the intake records and the store's inbox empty.
  void ExpectEachOnce() {
    const auto rows = w.reg.Query("select parentid, referens from msgs_tbl", 2);
    EXPECT_EQ(rows.size(), sent_.size());
    std::set<std::string> refs;
    for (const auto& r : rows) {
      EXPECT_EQ(r[0], std::to_string(w.FolderId(1)));
      refs.insert(r[1]);
    }
    EXPECT_EQ(refs.size(), sent_.size());
    std::map<std::string, int> listed;
    for (const auto& r : w.reg.Query("select fname from files_tbl", 1)) ++listed[r[0]];
    std::map<std::string, std::string> on_disk;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(w.reg.FilesDisk(), ec)) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file() && name.starts_with("f-")) {
        EXPECT_EQ(on_disk.count(name), 0u) << name;
        on_disk[name] = testing_support::read_file(e.path());
      }
    }
    for (const auto& [member, bytes] : sent_) {
      EXPECT_EQ(listed[member], 1) << member;
      ASSERT_EQ(on_disk.count(member), 1u) << member;
      EXPECT_TRUE(on_disk[member] == bytes) << member;
    }
    EXPECT_TRUE(fs::is_empty(w.reg.FilesDisk() / "temp", ec));
    EXPECT_TRUE(!fs::exists(w.reg.FilesDisk() / "intake") || fs::is_empty(w.reg.FilesDisk() / "intake", ec));
    EXPECT_TRUE(w.ServerNames().empty());
  }

  ReceiveWorld w;
  std::unique_ptr<TTraffic> traffic_;
  TTraffic* old_traffic_ = nullptr;
  std::map<std::string, std::string> sent_;  // attachment name -> bytes
};

TEST_F(ReceiveRecovery, KilledAfterTheCopyBeforeTheReceipt) {
  // The store does not answer the receipt's upload once: the child hangs
  // there with the whole copy in temp and is killed.
  Start("silence STOR NEW\nstrikes 1\n");
  Serve("a.cms", 5000);
  Serve("b.cms", 7000);
  RunAndKill(nullptr, 0, [&] { return w.server().transcript().find("! silent") != std::string::npos; });
  EXPECT_EQ(ShownRows(), 0u);
  // The store still offers the package: the next run resumes the copy
  // and registers it once.
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  ExpectEachOnce();
}

TEST_F(ReceiveRecovery, KilledAfterTheReceiptBeforeRegistration) {
  Start();
  Serve("a.cms", 5000);
  Serve("b.cms", 6000);
  RunAndKill("received", 1);
  // The store handed the package over: only the copy in temp is left.
  EXPECT_EQ(w.ServerNames().size(), 1u);
  EXPECT_EQ(ShownRows(), 0u);
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  ExpectEachOnce();
}

TEST_F(ReceiveRecovery, KilledInTheMiddleOfRegisteringALargeAttachment) {
  Start();
  Serve("big.cms", 20u << 20);
  RunAndKill("registering", 1);
  // The message row is there, out of sight; nothing reads as a message.
  EXPECT_EQ(w.reg.Query("select id from msgs_tbl", 1).size(), 1u);
  EXPECT_EQ(ShownRows(), 0u);
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  ExpectEachOnce();
  const auto lines = w.reg.db.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("Незавершенная регистрация сообщения отменена") != std::string::npos;
  }));
}

TEST_F(ReceiveRecovery, KilledBetweenTwoPackagesOfFifty) {
  Start();
  for (int i = 0; i < 50; ++i) Serve("p" + std::to_string(100 + i) + ".cms", 600);
  RunAndKill("handled", 25);
  EXPECT_EQ(ShownRows(), 25u);
  EXPECT_EQ(w.ServerNames().size(), 25u);
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  ExpectEachOnce();
}

TEST_F(ReceiveRecovery, KilledAfterAFailedRegistrationTheMessageStillGoesToErrors) {
  Start();
  PReg->CheckSGN = true;
  w.Send("bad.cms", kEnveloped, "unsigned", {{"g.txt", "g"}});
  RunAndKill("registered", 1);
  // Registered, not yet filed.
  EXPECT_EQ(w.reg.Query("select parentid from msgs_tbl", 1),
            (std::vector<std::vector<std::string>>{{std::to_string(w.FolderId(1))}}));
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  PReg->CheckSGN = false;
  EXPECT_EQ(w.reg.Query("select parentid from msgs_tbl", 1),
            (std::vector<std::vector<std::string>>{{std::to_string(w.FolderId(10))}}));
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(w.reg.FilesDisk() / "temp", ec));
  EXPECT_TRUE(fs::is_empty(w.reg.FilesDisk() / "intake", ec));
}

TEST_F(ReceiveRecovery, ProgramStartFinishesAHandedOverPackage) {
  Start();
  Serve("a.cms", 4000);
  RunAndKill("received", 1);
  ASSERT_TRUE(w.engine().PickUpReceived());
  ExpectEachOnce();
  // A later run finds nothing more to do.
  ASSERT_TRUE(w.engine().ReceiveMessages(0));
  ExpectEachOnce();
}

}  // namespace
