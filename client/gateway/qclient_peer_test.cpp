// The store-connection operations against build/bin/teststore, reached under
// the organisation address "Test Network.RU" through the host alias file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include "gateway/carch.h"
#include "gateway/testing/recording_ui.h"
#include "gateway/testing/store_peer.h"
#include "gateway/transfer_progress.h"
#include "platform/clock.h"
#include "provider/testing/test_pki.h"
#include "session/testing/teststore_process.h"

namespace {

namespace fs = std::filesystem;
using store_testing::kAliceDn;
using store_testing::kBobDn;

// The library's text of a store code, as the gateway fetches it.
std::string ErrorText(TCArch& arch, int code, uint32_t detail) {
  // Makes the same library call as TCArch::StoreText with the same buffer size, so its result can
  // be compared whole with pane and log texts.
  char buffer[256] = {};
  arch.qcGetErrorString(code, detail, buffer, sizeof buffer, 0);
  return buffer;
}

// Each test that needs a server starts its own TestStore, because the options differ, and then
// puts its port into settings_. OpenRemote reads the settings at every call, so a change made
// between two calls applies to the next connection.
class QClientPeer : public ::testing::Test, protected gateway_testing::StorePeer {
 protected:
  // These two folders are the local ends of the transfers, so they must exist before Pack writes
  // into one or OpenLocal opens it.
  void SetUp() override {
    StartStorePeer();
    for (const char* d : {"alice", "bob"}) fs::create_directories(dir_ / d);
  }

  // alice's signed package for bob, made with the bob certificate given.
  void Pack(const fs::path& package, const std::string& body) {
    // The input file is overwritten by each call. An ASSERT that fails in here ends only this
    // helper; the failure is recorded and the calling test continues.
    testing_support::write_file(dir_ / "letter.txt", body);
    TCArch& a = *gateway_;
    CArchHandle h = nullptr;
    ASSERT_EQ(a.CArchCreate(&h, 3, package.c_str(), nullptr, 0), 0);
    const auto bob = pki_testing::file_bytes(pki_ / "bob-exch.der");
    ASSERT_EQ(a.CArchSetParam(h, 15, bob.data(), static_cast<uint32_t>(bob.size()), nullptr), 0);
    ASSERT_EQ(a.CArchInitCrypt(h, "alice", kAliceDn), 0);
    const char* names[] = {kBobDn, kAliceDn};
    ASSERT_EQ(a.CArchSetRecipients(h, names, 2), 0);
    const CArchFileEntry* list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(a.CArchListDir(h, (dir_ / "letter.txt").c_str(), 0, &list, &count), 0);
    ASSERT_EQ(a.CArchAddListFile(h, &list[0]), 0);
    // The tests read the package as a file, so the archive has to be closed before Pack returns.
    ASSERT_EQ(a.CArchClose(h), 0);
  }

  // A package waiting for bob on the server, put there as the server's
  // delivery would; the inbox folder.
  static fs::path ServeToBob(const store_testing::TestStore& server, const std::string& bytes) {
    // The folder is created here so that the test does not depend on the server having made it.
    // Call this before the copy that is to fetch the package.
    const fs::path inbox = server.user_folder(kBobDn, "dwn");
    fs::create_directories(inbox);
    testing_support::write_file(inbox / "letter.cms", bytes);
    return inbox;
  }

  // bob's connections to the server and to his folder.
  void OpenBob() {
    // The identity must be changed before OpenRemote, which reads container and name from the
    // settings when called.
    settings_.LastClientCont = "bob";
    settings_.LastClientDN = kBobDn;
    TCArch& arch = *gateway_;
    ASSERT_EQ(arch.OpenRemote(arch.RecvRemote, "Test Network.RU", 0, nullptr), 0);
    ASSERT_EQ(arch.OpenLocal(arch.RecvLocal, (dir_ / "bob").string()), 0);
  }

  // The "done" number of a status text "(p%/max%) done / total (байт)".
  static uint64_t DoneOf(const std::string& text) {
    // In "(50%/100%) 2048 / 4096 (байт)" the first ") " ends the percentages, and stoull reads
    // 2048 and stops at the space. A text of another form gives 0, which fails the callers'
    // comparisons.
    const size_t close = text.find(") ");
    return close == std::string::npos ? 0 : std::stoull(text.substr(close + 2));
  }

  // A new fixture object is made for each test, so no lines carry over from one test to the next.
  RecordedLog log_;
};

// The stages share one server and depend on their order: bob has something to list only after
// alice's copy, and the refused directory change and the closed handle come last because they use
// up his connection.
TEST_F(QClientPeer, SendAndReceiveUnderTheOrganisationAddress) {
  store_testing::TestStore server(dir_.path(), pki_, {}, "127.0.0.1", 30, party_.container);
  ASSERT_NE(server.port(), 0);
  // The port is known only once the server runs, so it is set after the start and before the first
  // open.
  settings_.LastSPort = server.port();
  TCArch& arch = *gateway_;
  const std::string body(10000, 'b');
  Pack(dir_ / "alice" / "letter.cms", body);
  const std::string message = testing_support::read_file(dir_ / "alice" / "letter.cms");

  char banner[QC_BANNER_SIZE] = {};
  ASSERT_EQ(arch.OpenRemote(arch.SendRemote, "Test Network.RU", 0, banner), 0) << server.transcript();
  EXPECT_EQ(std::string(banner), party_.dn);
  EXPECT_EQ(ui_.pane_texts().front(), "Соединение с сервером : Test Network.RU");
  EXPECT_TRUE(log_.has_part("[OK] H["));
  // The places follow OpenRemote's log format: host, container, name, SSAdress and SSPort, which
  // makes 389 the SSPort of these settings.
  EXPECT_TRUE(log_.has_part(std::string("] QClient::OpenRemote(Test Network.RU, alice, ") + kAliceDn + ", , 389)"));
  ASSERT_EQ(arch.OpenLocal(arch.SendLocal, (dir_ / "alice").string()), 0);
  // Fails only when the "files" folder exists without "temp" in it; if "files" was not made at
  // all, there is nothing to check.
  EXPECT_TRUE(fs::is_directory(dir_ / "work" / "data" / "files" / "temp") ||
              !fs::exists(dir_ / "work" / "data" / "files"));
  // Starts at 7 so that the 0 expected after the copy proves that Copy itself resets it.
  uint32_t detail = 7;
  // Earlier gauge values are dropped, so the final 100 must come from this copy.
  ui_.gauge.clear();
  ASSERT_EQ(arch.Copy(arch.SendRemote, arch.SendLocal, "letter.cms", detail, true), 0) << server.transcript();
  EXPECT_EQ(detail, 0u);
  EXPECT_EQ(ui_.gauge_max, 100);
  ASSERT_FALSE(ui_.gauge.empty());
  EXPECT_EQ(ui_.gauge.back(), 100);
  EXPECT_TRUE(log_.has_part("] QClient::Copy(letter.cms)"));

  // bob receives it.
  settings_.LastClientCont = "bob";
  // Alice's open connections keep her identity; only those opened from here on are bob's.
  settings_.LastClientDN = kBobDn;
  ASSERT_EQ(arch.OpenRemote(arch.RecvRemote, "Test Network.RU", 0, nullptr), 0) << server.transcript();
  ASSERT_EQ(arch.OpenLocal(arch.RecvLocal, (dir_ / "bob").string()), 0);
  const QcListEntry* list = nullptr;
  int32_t count = 0;
  ASSERT_EQ(arch.List(arch.RecvRemote, list, count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(list[0].name, "letter.cms");
  EXPECT_TRUE(log_.has("Чтение списка файлов [1]"));
  ui_.gauge.clear();
  // The local folder comes first now because it is the destination. The comparison below shows
  // that the package arrives byte for byte as alice sent it.
  ASSERT_EQ(arch.Copy(arch.RecvLocal, arch.RecvRemote, "letter.cms", detail, false), 0) << server.transcript();
  EXPECT_EQ(detail, 0u);
  EXPECT_EQ(testing_support::read_file(dir_ / "bob" / "letter.cms"), message);
  EXPECT_FALSE(ui_.gauge.empty());

  // A refused directory change writes no "[OK]".
  log_.lines.clear();
  // The lines were cleared just before, otherwise the "[OK]" entries of the earlier steps would
  // break the next check.
  EXPECT_NE(arch.ChangeDir(arch.RecvRemote, "elsewhere"), 0);
  EXPECT_FALSE(log_.has_part("[OK]"));
  EXPECT_TRUE(log_.has_part("] ошибка смены каталога [elsewhere]"));
  EXPECT_EQ(ui_.pane_texts().back(), "Ошибка смены каталога :elsewhere");

  // A connection the library no longer knows: the detailed code 2026.
  QcHandle closed = arch.RecvRemote;
  // Closed through the library and not through CloseConnection, which would null the handle; the
  // copy is needed to present a dead connection to List. The member is nulled so that it no longer
  // names the closed connection.
  EXPECT_EQ(arch.qcClose(closed), 0);
  arch.RecvRemote = nullptr;
  EXPECT_EQ(arch.List(closed, list, count), 2026);
}

// The refusal does not end in remainder 2, so the retry loop must be left after the first attempt,
// and the library's code must reach the caller as plain 1000.
TEST_F(QClientPeer, RefusedLoginIsOneAttemptAndThousand) {
  store_testing::TestStore server(dir_.path(), pki_, {}, "127.0.0.1", 30, party_.container);
  ASSERT_NE(server.port(), 0);
  settings_.LastSPort = server.port();
  settings_.LastClientDN = "C=RU;O=Test Network;CN=Nobody";
  QcHandle place = nullptr;
  EXPECT_EQ(gateway_->OpenRemote(place, "Test Network.RU", 0, nullptr), 1000);
  EXPECT_EQ(place, nullptr);
  int starts = 0;
  // Each comparison adds 1 or 0, which counts the START lines and so the attempts.
  for (const auto& l : log_.lines) starts += l.text.starts_with("START H[");
  EXPECT_EQ(starts, 1);
  const auto pane = ui_.pane_texts();
  // Exactly three lines: the opening announcement, the red heading and the store's text in red. A
  // waiting line would make it more.
  ASSERT_EQ(pane.size(), 3u);
  EXPECT_EQ(pane[1], "Ошибка соединения с сервером");
  EXPECT_EQ(ui_.pane[1].color, clRed);
  EXPECT_EQ(ui_.pane[2].color, clRed);
  const LogLine* error = log_.find("] ошибка соединения с сервером : Test Network.RU : alice : ");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->text.starts_with("[ERROR][1000]["));
}

// A name that cannot be resolved must end as an ordinary failed open with 1000, not as the 300 of
// an exception. No server is needed for this.
TEST_F(QClientPeer, AnUnlistedNameUsesTheSystemResolver) {
  settings_.LastSPort = testing_support::free_port();
  QcHandle place = nullptr;
  EXPECT_EQ(gateway_->OpenRemote(place, "no-such-host.invalid", 0, nullptr), 1000);
  EXPECT_EQ(place, nullptr);
}


// The connection's directory wait as the gateway hands it to the library.
struct SetParamSpy {
  // Everything is static because the gateway's library pointer is a plain function pointer and
  // cannot carry an object. The recorded calls therefore outlive a test and have to be cleared
  // before use.
  static inline decltype(&::qcSetParam) real = nullptr;
  static inline std::vector<std::pair<int32_t, int32_t>> calls;  // id, first word of the value
  static inline QcHandle handle = nullptr;
  static int32_t Call(QcHandle h, int32_t id, const void* value, int32_t length, int32_t reserved) {
    // Stays 0 for a null or short value, so the spy reads no more than it was given. memcpy makes
    // the read independent of the pointer's alignment.
    int32_t word = 0;
    if (value && length >= 4) std::memcpy(&word, value, 4);
    calls.emplace_back(id, word);
    handle = h;
    // The call still goes to the library, so the connection behaves as it would without the spy.
    return real(h, id, value, length, reserved);
  }
};

TEST_F(QClientPeer, OpenRemoteSetsTheDirectoryWaitOnTheNewConnection) {
  store_testing::TestStore server(dir_.path(), pki_, {}, "127.0.0.1", 30, party_.container);
  ASSERT_NE(server.port(), 0);
  settings_.LastSPort = server.port();
  // The value must reach the library as 37, in the unit of the setting; only OpenRemote's own
  // retry limit multiplies it by 1000.
  settings_.CAServerWait = 37;
  TCArch& arch = *gateway_;
  // The real pointer has to be saved before it is replaced below, since Call forwards through it.
  SetParamSpy::real = arch.qcSetParam;
  SetParamSpy::calls.clear();
  arch.qcSetParam = &SetParamSpy::Call;
  ASSERT_EQ(arch.OpenRemote(arch.SendRemote, "Test Network.RU", 1, nullptr), 0) << server.transcript();
  arch.qcSetParam = SetParamSpy::real;
  ASSERT_EQ(SetParamSpy::calls.size(), 1u);
  EXPECT_EQ(SetParamSpy::calls[0], std::make_pair(int32_t{12}, int32_t{37}));
  // Shows that the parameter went to the very handle that the open stored for the caller.
  EXPECT_EQ(SetParamSpy::handle, arch.SendRemote);

  // A failed open sets nothing.
  SetParamSpy::calls.clear();
  arch.qcSetParam = &SetParamSpy::Call;
  settings_.LastClientDN = "C=RU;O=Test Network;CN=Nobody";
  QcHandle refused = nullptr;
  EXPECT_EQ(arch.OpenRemote(refused, "Test Network.RU", 0, nullptr), 1000);
  arch.qcSetParam = SetParamSpy::real;
  EXPECT_TRUE(SetParamSpy::calls.empty());
}

// The transfer itself succeeds here, so Copy returns 0 and the damage shows only as detail 101,
// the caption, the hint and two pane lines.
TEST_F(QClientPeer, DamagedPackageReceivedIsReportedAsAFailedCheck) {
  store_testing::TestStore server(dir_.path(), pki_, {}, "127.0.0.1", 30, party_.container);
  ASSERT_NE(server.port(), 0);
  settings_.LastSPort = server.port();
  Pack(dir_ / "alice" / "letter.cms", std::string(20000, 'd'));
  // The server holds for bob a copy with one byte of its body changed.
  std::string damaged = testing_support::read_file(dir_ / "alice" / "letter.cms");
  // XOR with a nonzero value always changes the byte, and the length stays the same, so only the
  // content check can notice it.
  damaged[damaged.size() / 2] ^= 0x5A;
  const fs::path inbox = ServeToBob(server, damaged);

  OpenBob();
  TCArch& arch = *gateway_;
  // Cleared after OpenBob, whose successful opens write "[OK] H[" lines that the check near the
  // end must not find.
  log_.lines.clear();
  ui_.pane.clear();
  uint32_t detail = 0;
  EXPECT_EQ(arch.Copy(arch.RecvLocal, arch.RecvRemote, "letter.cms", detail, false), 0) << server.transcript();
  EXPECT_EQ(detail, 101u);
  EXPECT_TRUE(ui_.error_caption.starts_with("Ошибка приема (")) << ui_.error_caption;
  // The time itself cannot be predicted, but it always takes eight characters, so the length is
  // compared with a sample.
  EXPECT_EQ(ui_.error_caption.size(), std::string("Ошибка приема (hh:nn:ss)").size());
  EXPECT_TRUE(ui_.error_hint.starts_with("QClient::Copy() Ошибка проверки сообщения [ERROR=")) << ui_.error_hint;
  const auto pane = ui_.pane_texts();
  ASSERT_GE(pane.size(), 2u);
  // Counted from the end, because other lines may come before the two that report the failed
  // check.
  EXPECT_EQ(pane[pane.size() - 2], "Ошибка проверки сообщения");
  EXPECT_TRUE(pane.back().starts_with("ERROR=")) << pane.back();
  EXPECT_EQ(ui_.pane.back().color, clRed);
  EXPECT_TRUE(log_.has_part("] QClient::Copy() Ошибка проверки сообщения [ERROR="));
  EXPECT_FALSE(log_.has_part("[OK] H["));
  // bob's signed answer on the server says so too.
  EXPECT_TRUE(fs::exists(inbox / "CONFIRMATION::letter.cms"));
}

TEST_F(QClientPeer, AccessDeniedOnSendingAddsItsOwnLine) {
  // The server is set to answer the upload with 550, which must reach the caller as detail 132.
  store_testing::TestStore server(dir_.path(), pki_, "stor 550\n", "127.0.0.1", 30, party_.container);
  ASSERT_NE(server.port(), 0);
  settings_.LastSPort = server.port();
  Pack(dir_ / "alice" / "letter.cms", "refused");
  TCArch& arch = *gateway_;
  ASSERT_EQ(arch.OpenRemote(arch.SendRemote, "Test Network.RU", 1, nullptr), 0) << server.transcript();
  ASSERT_EQ(arch.OpenLocal(arch.SendLocal, (dir_ / "alice").string()), 0);
  ui_.pane.clear();
  uint32_t detail = 0;
  // The direct code is kept rather than fixed in the test; it is needed below to fetch the
  // expected text and to match the log line.
  const int r = arch.Copy(arch.SendRemote, arch.SendLocal, "letter.cms", detail, true);
  EXPECT_NE(r, 0);
  EXPECT_EQ(detail, 132u) << server.transcript();
  const std::string text = ErrorText(arch, r, 132);
  const auto pane = ui_.pane_texts();
  // Only these two lines may appear: the general failure with the store's text, then the refusal
  // that belongs to detail 132 alone.
  ASSERT_EQ(pane.size(), 2u);
  EXPECT_EQ(pane[0], "Ошибка отправки/приема пакета :" + text);
  EXPECT_EQ(pane[1], "Отказано в доступе!");
  EXPECT_EQ(ui_.pane[1].color, clRed);
  EXPECT_EQ(ui_.pane[1].style, kLogPaneBold);
  EXPECT_TRUE(ui_.error_caption.starts_with("Ошибка отправки (")) << ui_.error_caption;
  EXPECT_TRUE(log_.has_part("] QClient::Copy(letter.cms) [" + std::to_string(r) + "][132][" + text));
}

TEST_F(QClientPeer, ResumedCopyReportsFromTheBytesPresent) {
  store_testing::TestStore server(dir_.path(), pki_, {}, "127.0.0.1", 30, party_.container);
  ASSERT_NE(server.port(), 0);
  settings_.LastSPort = server.port();
  // Bytes that do not compress, so the package is about as large.
  std::mt19937 random(7);
  // The generator has a fixed seed, so the body is the same in every run.
  std::string body(100000, '\0');
  for (char& c : body) c = static_cast<char>(random());
  Pack(dir_ / "alice" / "letter.cms", body);
  const std::string message = testing_support::read_file(dir_ / "alice" / "letter.cms");
  ServeToBob(server, message);
  // An earlier receive broke off after 50000 bytes.
  const size_t present = 50000;
  // Leaves more than two blocks of 4096 to fetch, so there are several reports to examine.
  ASSERT_GT(message.size(), present + 8192);
  // The partial file is a true prefix of the message; only then can the resumed result equal the
  // whole.
  testing_support::write_file(dir_ / "bob" / "letter.cms", message.substr(0, present));

  OpenBob();
  TCArch& arch = *gateway_;
  ui_.transfer_text.clear();
  ui_.gauge.clear();
  uint32_t detail = 7;
  ASSERT_EQ(arch.Copy(arch.RecvLocal, arch.RecvRemote, "letter.cms", detail, false), 0) << server.transcript();
  EXPECT_EQ(detail, 0u);
  EXPECT_EQ(testing_support::read_file(dir_ / "bob" / "letter.cms"), message);
  ASSERT_FALSE(ui_.transfer_text.empty());
  // The first report is the first block after the bytes present, with its
  // percentage; none goes below them.
  const std::string total = std::to_string(message.size());
  // With 50000 bytes present the first report must say 54096. A copy that started again from zero
  // would say 4096.
  EXPECT_EQ(DoneOf(ui_.transfer_text.front()), present + 4096) << ui_.transfer_text.front();
  const int first = static_cast<int>(TransferPercent(present + 4096, static_cast<uint32_t>(message.size())));
  EXPECT_EQ(ui_.gauge.front(), first);
  EXPECT_GE(first, 40);
  for (const auto& t : ui_.transfer_text) EXPECT_GT(DoneOf(t), present) << t;
  EXPECT_EQ(ui_.transfer_text.back(), "(100%/100%) " + total + " / " + total + " (байт)");
  // One report per block, rounded up: a message of 100100 bytes leaves 50100, and (50100 + 4095) /
  // 4096 is 13, twelve full blocks and a short one.
  EXPECT_EQ(ui_.transfer_text.size(), (message.size() - present + 4095) / 4096);
}

// Two ways out of the wait are tried against the same server: first the time limit, then a stop by
// the user.
TEST_F(QClientPeer, OpenRemoteWaitsForTheCertificationCentreUntilStopped) {
  // A server whose certificate neither the directory (a closed port) nor the
  // store can give: every attempt ends with remainder 2.
  fs::create_directories(dir_ / "no-certs");
  store_testing::TestStore server(dir_.path(), dir_ / "no-certs", {}, "127.0.0.1", 30, "directory");
  ASSERT_NE(server.port(), 0);
  settings_.LastSPort = server.port();
  settings_.SSAdress = "127.0.0.1";
  settings_.SSPort = testing_support::free_port();
  settings_.CAServerWait = 60;
  TCArch& arch = *gateway_;
  auto attempts = [&] {
    int n = 0;
    for (const auto& l : log_.lines) n += l.text.starts_with("START H[");
    return n;
  };

  // The clock moves 20 s at every reading: the wait ends after a few tries,
  // each after a pause with the window served.
  static int64_t fake_now;
  fake_now = 1'700'000'000'000;
  // The hook takes a lambda without captures, which can still use the static variable. With a
  // limit of 60 s and one reading per check, the elapsed time is 20, 40 and then 60 s, which ends
  // the loop after three tries; the range accepted below leaves room for other readings.
  platform::set_clock_for_tests([] { return fake_now += 20'000; });
  QcHandle place = nullptr;
  // The steady clock is not replaced, so it measures the real pauses while the gateway's clock is
  // driven by the test.
  const auto started = std::chrono::steady_clock::now();
  const int r = arch.OpenRemote(place, "Test Network.RU", 0, nullptr);
  const auto waited = std::chrono::steady_clock::now() - started;
  // The real clock is put back before the checks, so a failed one cannot leave the false clock in
  // place.
  platform::set_clock_for_tests(nullptr);
  EXPECT_EQ(r, 1000) << server.transcript();
  EXPECT_EQ(place, nullptr);
  const int tries = attempts();
  EXPECT_GE(tries, 2);
  EXPECT_LE(tries, 4);
  // Every retry follows a sleep of 200 ms and two pumps, so three tries mean at least 400 ms and
  // four pumps.
  EXPECT_GE(waited, std::chrono::milliseconds(200) * (tries - 1));
  EXPECT_GE(ui_.pumps, 2 * (tries - 1));
  int waiting_lines = 0;
  for (const auto& l : ui_.pane) waiting_lines += l.text == "Нет соединения с сервером УЦ." && l.color == clRed;
  EXPECT_GE(waiting_lines, tries - 1);
  const LogLine* error = log_.find("] ошибка соединения с сервером : Test Network.RU : alice : ");
  ASSERT_NE(error, nullptr);
  // After the limit the caller sees 1000, and the log keeps the remainder 2 as the second number.
  EXPECT_TRUE(error->text.starts_with("[ERROR][1000][2][")) << error->text;
  EXPECT_EQ(ui_.pane_texts().back(), ErrorText(arch, 1000, 2));

  // A stop pressed while it waits ends it after that attempt, with the
  // library's own code, and the stop is taken.
  log_.lines.clear();
  ui_.pane.clear();
  // The first pump inside the loop raises the stop, so it is seen in the same attempt. The real
  // clock is running again, and the limit of 60 s plays no part.
  ui_.on_pump = [this] { ui_.stop = true; };
  EXPECT_EQ(arch.OpenRemote(place, "Test Network.RU", 0, nullptr), 1002);
  EXPECT_EQ(place, nullptr);
  EXPECT_EQ(attempts(), 1);
  EXPECT_FALSE(ui_.stop);
  EXPECT_FALSE(log_.has_part("ошибка соединения с сервером"));
  // The exact list shows that a stop returns before the red failure lines are written.
  EXPECT_EQ(ui_.pane_texts(), (std::vector<std::string>{"Соединение с сервером : Test Network.RU",
                                                        "Нет соединения с сервером УЦ.",
                                                        "Дождитесь завершения операции."}));
}

}  // namespace
