// The automatic distribution run with the real library, the test PKI and a
// directory: alice's engine turns the files of rule folders into packages
// to bob, registers them in Prepared and sends them to the test store.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "exchange/auto_distribution.h"
#include "exchange/create_message.h"
#include "exchange/testing/receive_world.h"
#include "exchange/testing/store_send_window.h"
#include "foundation/dn_helpers.h"
#include "foundation/traffic.h"
#include "foundation/vector_tree.h"

// Passed to posix_spawnp below so that the child shell gets this process's environment. POSIX
// leaves the declaration of this variable to the program.
extern char** environ;

namespace {

using namespace receive_testing;
using namespace registration_testing;

// A well-formed name with no certificate in the test world, so building a package for it has to
// fail.
constexpr const char* kNobodyDn = "C=RU;O=Test Network;CN=Nobody";

// Each test gets a fresh world with alice as the current user, an empty rule list and an empty
// Prepared folder. The usual order is Rule() for a folder, Drop() for its files, Run(), then
// checks of what stays in the folder, what Prepared holds and what was logged. The engine has a
// pointer to the list, so rules added or edited after SetUp count in the next Run().
class AutoDistribution : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(w.Start(&error)) << error;
    TGatewaySettings& me = w.engine().GatewayConfig;
    me.LastClientDN = kAliceDn;
    me.LastClientCont = "alice";
    rules.reserve(8);  // the tests hold references to their rules
    w.engine().DistributionRules = &rules;
    cwd_ = fs::current_path();
  }
  void TearDown() override {
    // The run may not change the working directory of the process; every test checks this on its
    // way out.
    EXPECT_EQ(fs::current_path(), cwd_);
    if (HasFailure()) {
      for (const auto& l : w.reg.db.lines()) std::cerr << Cp1251ToUtf8(l) << "\n";
      for (const auto& l : w.reg.ui.PaneTexts()) std::cerr << "pane: " << Cp1251ToUtf8(l) << "\n";
    }
  }

  // A rule to bob over a new folder.
  Tas& Rule(const std::string& folder, const std::string& subject = "rule subject") {
    const fs::path dir = w.reg.dir_.path() / folder;
    fs::create_directories(dir);
    Tas rule;
    rule.name = "rule " + folder;
    // The rule holds the folder in the program's own path form, while the tests touch the disk;
    // Dir() converts it back.
    rule.directory = platform::program_folder(dir);
    rule.subject = subject;
    rule.enabled = 1;
    rule.recipients = {kBobDn};
    rules.push_back(rule);
    return rules.back();
  }
  fs::path Dir(const Tas& rule) { return platform::store_disk_path(rule.directory); }
  // A file written some seconds ago, as a finished drop.
  fs::path Drop(const Tas& rule, const std::string& name, const std::string& data) {
    const fs::path p = platform::join_path(Dir(rule), name);
    testing_support::write_file(p, data);
    // DistributedFileBusy takes a file changed within the last two seconds as still being written.
    // Without the step back of ten seconds Run() would leave the fresh file for later and nearly
    // every test would see no message.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(10));
    return p;
  }
  TVectorTreeStruct& Prepared() { return *w.engine().Tree->FindByTreeId(2); }
  // (subject, dsk, dsk_name) of the rows in Prepared.
  std::vector<std::vector<std::string>> PreparedRows() {
    return w.reg.Query("select comment, dsk, dsk_name from msgs_tbl where parentid=" +
                           std::to_string(Prepared().id) + " order by id",
                       3);
  }
  std::vector<std::string> Files(const Tas& rule) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir(rule))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Counts lines that contain the part, over the whole log of the test. Nothing here clears the
  // log between runs, so a test that runs several times must compare with an earlier count or look
  // for text that is unique to one run.
  long Logged(const std::string& part) {
    const auto lines = w.reg.db.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  // Unlike Logged(), this wants the whole text to match, and the colour as well.
  long Paned(const std::string& text, TColor color = clRed) {
    return std::count_if(w.reg.ui.pane.begin(), w.reg.ui.pane.end(), [&](const THeadlessUi::PaneLine& l) {
      return l.text == text && l.color == color;
    });
  }
  std::vector<std::string> Temp() {
    std::vector<std::string> names;
    std::error_code ec;
    // The error code overload gives an empty range when the temp folder does not exist yet, so a
    // run that made no folder counts as one that left nothing behind.
    for (const auto& e : fs::directory_iterator(w.reg.FilesDisk() / "temp", ec))
      names.push_back(e.path().filename().string());
    return names;
  }
  void Run() { w.engine().RunAutoDistribution(); }

  ReceiveWorld w;
  TasList rules;
  fs::path cwd_;
};

TEST_F(AutoDistribution, OneMessagePerFileEmptyFileKeptSubFolderIgnored) {
  for (const bool by_name : {false, true}) {
    SCOPED_TRACE(by_name);
    // Clearing keeps the reserved capacity, so the new reference stays good; the reference of the
    // previous pass is dead from here on.
    rules.clear();
    Tas& rule = Rule(by_name ? "by-name" : "by-rule");
    rule.fileNameSubject = by_name;
    Drop(rule, "a.txt", "0123456789");
    Drop(rule, "empty.txt", "");
    fs::create_directories(Dir(rule) / "sub");
    Drop(rule, "sub/inner.txt", "not taken");
    const size_t before = Prepared().messages.size();
    // Both passes share one log, so the second starts with the two lines of the first. The checks
    // below therefore expect this count plus one, then plus two.
    const long zero_lines = Logged("Файл вложение [empty.txt] имеет размер 0 байт. Сообщение не может быть отправлено.");

    Run();
    ASSERT_EQ(Prepared().messages.size(), before + 1);
    const TRecord& r = *Prepared().messages.back();
    EXPECT_EQ(r.subject, by_name ? "a.txt" : "rule subject");
    EXPECT_EQ(r.errorFlag, 0);
    EXPECT_EQ(Files(rule), (std::vector<std::string>{"empty.txt", "sub"}));
    EXPECT_EQ(testing_support::read_file(Dir(rule) / "sub" / "inner.txt"), "not taken");
    EXPECT_EQ(Logged("Файл вложение [empty.txt] имеет размер 0 байт. Сообщение не может быть отправлено."),
              zero_lines + 1);
    // An absolute count works here because the rule name differs between the passes.
    EXPECT_EQ(Logged("Имя авторассылки [" + rule.name + "]"), 2);  // information and debug
    // The stored copy of the attachment is the file.
    EXPECT_EQ(testing_support::read_file(RegistrationWorld::Disk(r.messageDir) / "a.txt"), "0123456789");
    EXPECT_TRUE(Temp().empty());

    // The empty file gives its line at every run; nothing else happens.
    Run();
    EXPECT_EQ(Prepared().messages.size(), before + 1);
    EXPECT_EQ(Logged("Файл вложение [empty.txt] имеет размер 0 байт. Сообщение не может быть отправлено."),
              zero_lines + 2);
  }
  // Progress and status text are back at rest after the runs.
  EXPECT_EQ(w.reg.ui.transferPosition, 0);
  EXPECT_EQ(w.reg.ui.StatusText(TStatusBar::List, 2), "");
}

TEST_F(AutoDistribution, DisabledRulesAndNamesOf128AreSkipped) {
  Tas& off = Rule("off");
  off.enabled = 0;
  Drop(off, "kept.txt", "x");
  Tas& rule = Rule("long");
  // The limit applies to the whole name with its extension: 123 letters and ".txt" make 127
  // characters and pass, 124 letters and ".txt" make 128 and are refused with one red line.
  const std::string ok(127 - 4, 'n'), bad(128 - 4, 'm');
  Drop(rule, ok + ".txt", "127");
  Drop(rule, bad + ".txt", "128");
  Run();
  EXPECT_EQ(PreparedRows(), (std::vector<std::vector<std::string>>{{"rule subject", "0", ""}}));
  EXPECT_EQ(Files(rule), std::vector<std::string>{bad + ".txt"});
  EXPECT_EQ(Files(off), std::vector<std::string>{"kept.txt"});
  const std::string line = "Имя файла [" + bad + ".txt] имеет длину больше 128 символов. Файл не может быть отправлен!";
  EXPECT_EQ(Paned(line), 1);
  EXPECT_EQ(Logged(line), 1);
  EXPECT_EQ(Logged("Имя авторассылки [rule off]"), 0);
}

TEST_F(AutoDistribution, NameWithoutAnEightBitFormIsLeftWithALine) {
  Tas& rule = Rule("names");
  // "日.txt" as the disk holds it (UTF-8), and a Cyrillic name that has one.
  const fs::path odd = Dir(rule) / std::string("\xe6\x97\xa5.txt");
  testing_support::write_file(odd, "odd");
  // Written without Drop(), so it is aged by hand; otherwise the busy check could be the reason it
  // stays, and not its name.
  fs::last_write_time(odd, fs::file_time_type::clock::now() - std::chrono::seconds(10));
  Drop(rule, "Отчет.txt", "cyrillic");
  Run();
  ASSERT_EQ(Prepared().messages.size(), 1u);
  EXPECT_TRUE(fs::exists(odd));
  EXPECT_FALSE(fs::exists(platform::join_path(Dir(rule), "Отчет.txt")));
  EXPECT_EQ(Logged("не может быть передано"), 1);
}

TEST_F(AutoDistribution, RecipientWithoutCertificateKeepsTheSourceAndLeavesNoPackage) {
  Tas& rule = Rule("nobody");
  rule.recipients = {kNobodyDn};
  Drop(rule, "a.txt", "for nobody");
  Run();
  EXPECT_TRUE(Prepared().messages.empty());
  EXPECT_EQ(Files(rule), std::vector<std::string>{"a.txt"});
  EXPECT_GE(Logged("Ошибка создания сообщения : "), 1);
  // A failed package must leave nothing half done: no open archive handle, no temporary file, no
  // row in Prepared. The failure goes to the log without a message box, so an unattended run is
  // not held up.
  EXPECT_EQ(w.engine().Arch->Handle, nullptr);
  EXPECT_TRUE(Temp().empty());
  EXPECT_TRUE(w.reg.ui.boxes.empty());
}

TEST_F(AutoDistribution, BoardRuleRegistersBoardMessagesTheSendRunDelivers) {
  PReg->LastClientDN = kAliceDn;
  PReg->LastClientCont = "alice";
  PReg->TrafOut = false;
  PReg->MonthTrafficUsed.fill(0);
  int32_t ext = 0;
  ASSERT_EQ(w.engine().Arch->SetVerifyExport("alice", nullptr, 0, 0, &ext), 0) << ext;
  TTraffic journal(w.reg.Work() + "data\\traffic");
  Traffic = &journal;
  send_testing::StoreSendWindow send_window;
  // Send() needs the signing setup, the traffic journal and a window. The journal and the window
  // are locals of this test, handed over as plain pointers.
  w.engine().SendWindow = &send_window;

  Tas& rule = Rule("board");
  rule.toBoard = 1;
  rule.board = "b";
  rule.fileNameSubject = 1;
  Drop(rule, "news.txt", "board news");
  Run();
  // The row has the board mark and the board name although the rule still lists bob as a
  // recipient: with toBoard set, the board is the target.
  EXPECT_EQ(PreparedRows(), (std::vector<std::vector<std::string>>{{"news.txt", "1", "b"}}));
  ASSERT_EQ(Prepared().messages.size(), 1u);
  // Taken before Send(), so the check of the stored file does not depend on where the message is
  // afterwards.
  const std::string ref = Prepared().messages[0]->referens;
  EXPECT_TRUE(w.engine().Send());
  // Both pointers are reset before their objects go out of scope, as the fixture and its engine
  // outlive them.
  w.engine().SendWindow = nullptr;
  Traffic = nullptr;
  std::error_code ec;
  EXPECT_TRUE(fs::exists(w.server().root() / "boards" / "$DESKTOP$#b#upl" / (ref + ".cms"), ec));
  EXPECT_TRUE(Files(rule).empty());
}

TEST_F(AutoDistribution, YieldsAfterElevenFilesWhileAReceiveWaitsAndStopClearsTheFlags) {
  Tas& rule = Rule("twelve");
  // The zero padding makes name order equal to number order, so it is known which file is the last
  // one.
  for (int i = 0; i < 12; ++i) Drop(rule, "f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt", "twelve");
  w.engine().State.RecvPending = true;
  Run();
  // With a receive waiting the run gives way after eleven files: f00 to f10 are registered, f11
  // stays in the folder, and both send flags are up.
  EXPECT_EQ(Prepared().messages.size(), 11u);
  EXPECT_TRUE(w.engine().State.SendYielded);
  EXPECT_TRUE(w.engine().State.SendPending);
  EXPECT_EQ(Files(rule), std::vector<std::string>{"f11.txt"});

  // With the flags down the next run takes the one file left, which brings the total to 12.
  w.engine().State.RecvPending = w.engine().State.SendYielded = w.engine().State.SendPending = false;
  Run();
  EXPECT_EQ(Prepared().messages.size(), 12u);
  EXPECT_TRUE(Files(rule).empty());

  // "Остановить" during the run: the file in hand is not started.
  Tas& more = Rule("stop");
  for (const char* n : {"s1.txt", "s2.txt", "s3.txt"}) Drop(more, n, "stop");
  MainState& st = w.engine().State;
  int registered = 0;
  w.reg.ui.on_pump = [&] {
    // The twelve messages from before plus s1.txt make 13, so the stop arrives right after the
    // first file is registered. The counter lets this happen once; a later pump call would
    // otherwise raise the flags again after the run had cleared them.
    if (Prepared().messages.size() == 13u && registered++ == 0) {
      st.StopRequested = st.RecvPending = st.SendPending = st.SendYielded = st.RecvYielded = true;
    }
  };
  Run();
  // The hook refers to locals of this test and must not outlive it.
  w.reg.ui.on_pump = nullptr;
  EXPECT_EQ(Prepared().messages.size(), 13u);
  EXPECT_EQ(Files(more), (std::vector<std::string>{"s2.txt", "s3.txt"}));
  EXPECT_FALSE(st.StopRequested || st.RecvPending || st.SendPending || st.SendYielded || st.RecvYielded);
}

TEST_F(AutoDistribution, FreeSpaceCountsTheRunsTotalAndTempNamesGoOn) {
  Tas& rule = Rule("space");
  for (const char* n : {"a.bin", "b.bin", "c.bin"}) Drop(rule, n, std::string(40 * 1048576, 'x'));
  fs::create_directories(w.reg.FilesDisk() / "temp");
  testing_support::write_file(w.reg.FilesDisk() / "temp" / "temp.cms", "left over");
  // The free space is a figure set by the test. One file of 40 MiB fits into 300 MiB, but the
  // second brings the run's total to 80 MiB and is refused, as is the third. Judged one by one,
  // all three would have passed.
  w.reg.files.free = 300ull * 1048576;
  Run();
  ASSERT_EQ(Prepared().messages.size(), 1u);
  // The left over temp.cms holds the first name, so the package takes the next one; the old file
  // is still there at the end.
  EXPECT_EQ(Prepared().messages[0]->packageName, "temp1.cms");
  EXPECT_EQ(Files(rule), (std::vector<std::string>{"b.bin", "c.bin"}));
  EXPECT_EQ(Paned("Ошибка создания сообщения : 14"), 2);
  EXPECT_EQ(Logged("Ошибка создания сообщения : 14"), 2);
  EXPECT_EQ(std::count_if(w.reg.ui.boxes.begin(), w.reg.ui.boxes.end(),
                          [](const TPrompt& b) { return b.text == "Недостаточно места на диске."; }),
            2);
  EXPECT_EQ(Temp(), std::vector<std::string>{"temp.cms"});
}

TEST_F(AutoDistribution, StartChecksAndReady) {
  Tas& rule = Rule("start");
  Drop(rule, "a.txt", "x");
  // An engine that is not ready returns without a box or a log line.
  w.engine().State.Ready = false;
  Run();
  EXPECT_TRUE(w.reg.ui.boxes.empty());
  EXPECT_EQ(Logged("Запуск авторассылки"), 0);
  w.engine().State.Ready = true;

  struct Case {
    std::string cont, dn, text;
  } cases[] = {{"", kAliceDn, "Не задан ключевой контейнер пользователя !"}, {"alice", "", "Не задано имя пользователя !"}};
  for (const Case& c : cases) {
    w.engine().GatewayConfig.LastClientCont = c.cont;
    w.engine().GatewayConfig.LastClientDN = c.dn;
    // Boxes are cleared for each case; pane and log are not, but the two texts differ, so one hit
    // each is still exact.
    w.reg.ui.boxes.clear();
    Run();
    ASSERT_EQ(w.reg.ui.boxes.size(), 1u);
    EXPECT_EQ(w.reg.ui.boxes[0].text, c.text);
    EXPECT_EQ(w.reg.ui.boxes[0].caption, "Ошибка");
    EXPECT_EQ(w.reg.ui.boxes[0].flags, mb::kIconError | mb::kSystemModal);
    EXPECT_EQ(Paned(c.text), 1);
    EXPECT_EQ(Logged("Ошибка создания сообщения : " + c.text), 1);
  }
  // Both checks come before the start line is logged and before any file is touched.
  EXPECT_EQ(Logged("Запуск авторассылки"), 0);
  EXPECT_EQ(Files(rule), std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(Prepared().messages.empty());
}

// A process that keeps a file open for appending until it is killed.
class Writer {
 public:
  explicit Writer(const fs::path& file) {
    // The path arrives as $0, so the shell needs no quoting of it. The second exec replaces the
    // shell with sleep, so the process killed later is the very one that holds the descriptor.
    // Opening for append leaves content and time of change as they were.
    const std::string script = "exec 3>>\"$0\"; exec sleep 60";
    const std::string path = file.string();
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawnp(&pid_, "sh", nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~Writer() { Stop(); }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      // Waiting for the end of the process makes sure that its descriptor is closed when Stop()
      // returns. A zero pid makes a second Stop(), such as the one in the destructor, do nothing.
      waitpid(pid_, &status, 0);
      pid_ = 0;
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

TEST_F(AutoDistribution, FileHeldOpenByAWriterWaitsUntilItIsClosed) {
  Tas& rule = Rule("busy");
  const fs::path file = Drop(rule, "growing.txt", "half written");
  Writer writer(file);
  ASSERT_GT(writer.pid(), 0);
  // The writer has opened it once the lease is refused.
  for (int i = 0; i < 100 && !DistributedFileBusy(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The loop above gives the shell up to 100 times 50 ms, five seconds in all. Drop() has aged the
  // file, so only the open descriptor can make it busy here.
  ASSERT_TRUE(DistributedFileBusy(file));
  Run();
  EXPECT_TRUE(Prepared().messages.empty());
  EXPECT_EQ(Files(rule), std::vector<std::string>{"growing.txt"});
  writer.Stop();
  // Just changed: still left alone.
  testing_support::write_file(file, "fully written");
  EXPECT_TRUE(DistributedFileBusy(file));
  Run();
  EXPECT_TRUE(Prepared().messages.empty());
  // With the writer gone and the change ten seconds old, neither reason to wait is left.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(10));
  Run();
  EXPECT_EQ(Prepared().messages.size(), 1u);
  EXPECT_TRUE(Files(rule).empty());
}

TEST_F(AutoDistribution, ReadOnlyFileIsSkipped) {
  Tas& rule = Rule("ro");
  const fs::path file = Drop(rule, "ro.txt", "read only");
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Run();
  EXPECT_TRUE(Prepared().messages.empty());
  EXPECT_EQ(Files(rule), std::vector<std::string>{"ro.txt"});
}

}  // namespace

namespace {

TEST_F(AutoDistribution, WithoutTheFormTheRulesComeFromTheRulesFile) {
  Tas& rule = Rule("file");
  Drop(rule, "a.txt", "from the file");
  ASSERT_TRUE(TAsRules::SaveRules(TAsRules::RulesFile(), rules));
  // Without a list in memory the run loads the rules that were just saved, and takes the file as
  // before.
  w.engine().DistributionRules = nullptr;
  Run();
  EXPECT_EQ(Prepared().messages.size(), 1u);
  EXPECT_TRUE(Files(rule).empty());
}

}  // namespace
