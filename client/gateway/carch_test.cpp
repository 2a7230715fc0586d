#include "gateway/carch.h"

#include <gtest/gtest.h>

#include "gateway/gateway_log.h"
#include "gateway/testing/recording_ui.h"
#include "gateway/transfer_progress.h"
#include "platform/testing/test_support.h"

namespace {

std::string LibraryPath() { return (testing_support::app_dir() / "lib").string() + "\\libquenby.dll"; }

std::string PartialLibrary(const char* missing) {
  return (testing_support::binary_dir() / "testdata" / "gateway" / (std::string("gateway_lacks_") + missing + ".so"))
      .string();
}

TEST(GatewayBinding, AMissingLibraryLeavesTheGatewayUnbound) {
  testing_support::TempDir dir;
  RecordingUi ui;
  RecordedLog log;
  TGatewaySettings settings;
  TCArch arch((dir.path() / "lib").string() + "\\libquenby.dll", &ui, &settings);
  EXPECT_FALSE(arch.Bound());
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0], "error loading libquenby.dll 126");
  EXPECT_EQ(arch.GetModulePath(), "");

  // Every operation fails at once with 300 and its "#300" line.
  uint32_t flags = 0, detail = 0;
  std::vector<std::string> names = {"C=RU;O=X;CN=Y"};
  std::string error_text;
  QcHandle place = nullptr;
  const QcListEntry* list = nullptr;
  int32_t count = 0;
  EXPECT_EQ(arch.Create("a.cms", "subject", 0, 7), 300);
  EXPECT_EQ(arch.Open("a.cms", flags), 300);
  EXPECT_EQ(arch.SetRecipients(names, error_text), 300);
  EXPECT_EQ(error_text, "C=RU;O=X;CN=Y.Установка получателей. Неопознанная ошибка.");
  EXPECT_EQ(arch.Close(), 300);
  EXPECT_EQ(arch.OpenRemote(place, "host", 0, nullptr), 300);
  EXPECT_EQ(arch.OpenLocal(place, "folder"), 300);
  EXPECT_EQ(arch.List(place, list, count), 300);
  EXPECT_EQ(arch.ChangeDir(place, "dwn"), 300);
  EXPECT_EQ(arch.Copy(place, place, "m.cms", detail, true), 300);
  EXPECT_EQ(arch.LastResult, 300);
  const char* const expected[] = {
      "[ERROR] #300 CArch::Create(a.cms, subject)[создание сообщения]",
      "[ERROR] #300 CArch::Open(a.cms)[открыть сообщение]",
      "[ERROR] #300 CArch::SetRecipients()[регистрация получателей]",
      "[ERROR] #300 CArch::Close()[закрыть сессию]",
      "[ERROR] #300 ошибка соединения с сервером: host",
      "[ERROR] #300 ошибка открытия локального каталога: folder",
      "[ERROR] #300 ошибка чтения списка сообщений",
      "[ERROR] #300 ошибка смены каталога: dwn",
      "[ERROR] #300 ошибка отправки/приема сообщения: m.cms",
  };
  for (const char* line : expected) EXPECT_TRUE(log.has(line)) << line;
  EXPECT_TRUE(log.find("CArch::Create(")->notify);
  EXPECT_FALSE(log.find("CArch::Close()")->notify);
}

TEST(GatewayBinding, TheFirstMissingExportIsNumberedWithinItsFamily) {
  const std::pair<const char*, const char*> cases[] = {{"qcSetParam", "error loading libquenby.dll 17"},
                                                       {"CArchAddSign", "error loading libquenby.dll 2"}};
  for (const auto& [missing, text] : cases) {
    RecordingUi ui;
    auto gateway = MakeGateway(PartialLibrary(missing), &ui);
    TCArch& arch = *gateway;
    EXPECT_FALSE(arch.Bound()) << missing;
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], text);
    // The library stays loaded: its path is known.
    EXPECT_NE(arch.GetModulePath().find("gateway_lacks_"), std::string::npos);
  }
}

TEST(GatewayBinding, TheRealLibraryBindsAndNamesItsPath) {
  RecordingUi ui;
  auto gateway = MakeGateway(LibraryPath(), &ui);
  TCArch& arch = *gateway;
  ASSERT_TRUE(arch.Bound());
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_NE(arch.GetModulePath().find("/lib/libquenby.so"), std::string::npos);
  EXPECT_NE(arch.qcSetParam, nullptr);
  EXPECT_NE(arch.SetVerifyExport, nullptr);
}

TEST(GatewayBinding, DestructionClosesOnlyConnectionsThatAreSet) {
  testing_support::TempDir dir;
  RecordingUi ui;
  TGatewaySettings settings;
  settings.workDir = dir.path().string() + "\\";
  auto gateway = MakeGateway(LibraryPath(), &ui, &settings);
  TCArch& arch = *gateway;
  ASSERT_TRUE(arch.Bound());
  ASSERT_EQ(arch.OpenLocal(arch.RecvLocal, dir.path().string()), 0);
  QcHandle kept = arch.RecvLocal;
  arch.CloseConnections();
  EXPECT_EQ(arch.RecvLocal, nullptr);
  EXPECT_EQ(arch.qcClose(kept), 2026);  // closed once, now unknown
  arch.CloseConnections();              // nothing set: nothing happens
}

TEST(GatewayErrors, FailedOperationsWriteTheirErrorLines) {
  testing_support::TempDir dir;
  RecordingUi ui;
  RecordedLog log;
  TGatewaySettings settings;
  settings.workDir = dir.path().string() + "\\";
  auto gateway = MakeGateway(LibraryPath(), &ui, &settings);
  TCArch& arch = *gateway;
  ASSERT_TRUE(arch.Bound());
  // No package is open: the library refuses each call on the null handle.
  char reference[33] = {};
  CArchMainInfo info{};
  const CArchFileEntry* files = nullptr;
  uint32_t count = 0;
  std::string sender;
  std::vector<std::string> recipients;
  struct Case {
    std::function<int()> run;
    const char* line_start;
    const char* line_end;
    bool notify;
  } cases[] = {
      {[&] { return arch.SetStore("ldap.host", 389, 600); }, "[ERROR] H[00000000]1[", "] CArch::SetStore(ldap.host, 389, 600)[регистрация хранилища]", false},
      {[&] { return arch.RegCallbacker(&ui, &MyProgress); }, "[ERROR] H[00000000]1[", "] CArch::RegCallbacker()[визуализация]", false},
      {[&] { return arch.InitCrypt("alice", "C=RU"); }, "[ERROR] H[00000000]1[", "] CArch::InitCrypt(alice, C=RU)[инициализация криптомодуля]", false},
      {[&] { arch.GetReferens(reference); return arch.LastResult; }, "[ERROR] H[00000000]1[", "] CArch::GetReferens()[извлечь референс]", true},
      {[&] { return arch.GetMainInfo(info); }, "[ERROR] H[00000000]1[", "] CArch::GetMainInfo()[информация о сообщении]", false},
      {[&] { return arch.ListArchFile(files, count); }, "[ERROR] H[00000000]1[", "] CArch::ListArchFile()[список файлов]", true},
      {[&] { return arch.GetEnvelopInfo(sender, recipients); }, "[ERROR] H[00000000]1[", "] CArch::GetEnvelopInfo()[извлечь получателей]", false},
      {[&] { arch.GetComment(); return arch.LastResult; }, "[ERROR] H[00000000]1[", "] CArch::GetComment()[извлечь комментарий]", false},
      {[&] { return arch.Close(); }, "[ERROR] H[00000000]1[", "] CArch::Close()[закрыть сессию]", false},
      {[&] { return arch.AttachFiles({"C:\\in\\a.txt"}); }, "[ERROR] H[00000000]1[", "] CArch::ListDir(C:\\in)[список директорий]", true},
  };
  for (const Case& c : cases) {
    log.lines.clear();
    EXPECT_EQ(c.run(), 1) << c.line_end;
    ASSERT_FALSE(log.lines.empty()) << c.line_end;
    const LogLine& l = log.lines.back();
    EXPECT_EQ(l.level, 'E');
    EXPECT_EQ(l.notify, c.notify) << c.line_end;
    EXPECT_TRUE(l.text.starts_with(c.line_start)) << l.text;
    EXPECT_TRUE(l.text.ends_with(c.line_end)) << l.text;
  }
  // Without DBG no timing line was written.
  EXPECT_FALSE(log.has_part("[DEBUG]"));
}

TEST(GatewayErrors, TimingLinesOnlyWithDebug) {
  testing_support::TempDir dir;
  RecordingUi ui;
  RecordedLog log;
  TGatewaySettings settings;
  settings.DBG = true;
  auto gateway = MakeGateway(LibraryPath(), &ui, &settings);
  TCArch& arch = *gateway;
  ASSERT_TRUE(arch.Bound());
  arch.SetStore("ldap.host", 389, 600);
  const LogLine* timing = log.find("[DEBUG] CArchSetStore, Time=[");
  ASSERT_NE(timing, nullptr);
  EXPECT_EQ(timing->level, 'D');
  EXPECT_EQ(timing->text.size(), std::string("[DEBUG] CArchSetStore, Time=[00:00:00.000]").size());
  EXPECT_EQ(ElapsedText(3723004), "01:02:03.004");
}

TEST(ProxyUrl, BuiltFromTheSettings) {
  struct Case {
    int type;
    const char *server, *user, *password, *exclude, *url;
  } cases[] = {
      {0, "proxy.local", "", "", "", ""},
      {5, "proxy.local", "", "", "", ""},
      {1, "", "u", "p", "", ""},
      {1, "proxy.local", "", "", "", "http://proxy.local:3128"},
      {2, "proxy.local", "user", "", "", "socks4://user@proxy.local:3128"},
      {3, "proxy.local", "user", "secret", "", "socks5://user:secret@proxy.local:3128"},
      {4, "proxy.local", "", "", "*.local", "telnet://proxy.local:3128/?exclude=*.local"},
      {1, "proxy.local", "us@r", "p@ss:w/rd", "", "http://us%40r:p%40ss%3Aw%2Frd@proxy.local:3128"},
  };
  for (const Case& c : cases) {
    TGatewaySettings s;
    s.UsingProxy = c.type;
    s.ProxyServer = c.server;
    s.ProxyPort = 3128;
    s.ProxyUser = c.user;
    s.ProxyPWD = c.password;
    s.NotInProxy = c.exclude;
    EXPECT_EQ(BuildProxyUrl(s), c.url);
  }
}

TEST(TransferProgress, PercentTextAndGauge) {
  RecordingUi ui;
  ui.gauge_max = 100;
  for (uint32_t done : {4096u, 500u}) MyQProgress(&ui, 1, done, 500, "m");
  EXPECT_EQ(ui.gauge, (std::vector<int>{0, 0}));  // below 1024 bytes, complete or not
  EXPECT_EQ(ui.transfer_text.back(), "(0%/100%) 500 / 500 (байт)");

  ui.gauge.clear();
  ui.transfer_text.clear();
  for (uint32_t done : {4096u, 8192u, 10000u}) MyQProgress(&ui, 1, done, 10000, "m");
  EXPECT_EQ(ui.gauge, (std::vector<int>{44, 88, 100}));
  EXPECT_EQ(ui.transfer_text[0], "(44%/100%) 4096 / 10000 (байт)");
  EXPECT_EQ(ui.transfer_text[1], "(89%/100%) 8192 / 10000 (байт)");
  EXPECT_EQ(ui.transfer_text[2], "(100%/100%) 10000 / 10000 (байт)");
  EXPECT_EQ(ui.pumps, 5);

  // The package shape: (member name, member size, done).
  ui.gauge.clear();
  MyProgress(&ui, "a.txt", 2048, 1024);
  EXPECT_EQ(ui.gauge, (std::vector<int>{50}));
  // Large totals: the product is formed in 64 bits.
  EXPECT_DOUBLE_EQ(TransferPercent(4000000000u, 4294966272u), 3906250.0 * 100 / 4194303);
}

}  // namespace
