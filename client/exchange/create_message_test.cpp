// The preparation rules without the library: attachments, recipients, the
// subject filter, the free-space check and the "Подготовить" sequence.
#include "exchange/create_message.h"

#include <gtest/gtest.h>

#include "exchange/exchange_engine.h"
#include "exchange/headless_ui.h"
#include "foundation/dn_helpers.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

struct SpaceFiles : IFileSystem {
  uint64_t FreeSpace(const std::string&) const override { return free; }
  std::string WorkDir() const override { return work; }
  uint64_t free = uint64_t{1} << 40;
  std::string work;
};

class Preparation : public ::testing::Test {
 protected:
  Preparation() { files.work = platform::program_folder(dir.path()); }

  fs::path File(const std::string& cp1251_name, size_t size, const std::string& sub = "in") {
    const fs::path folder = dir.path() / sub;
    fs::create_directories(folder);
    const fs::path p = platform::join_path(folder, cp1251_name);
    testing_support::write_file(p, std::string(size, 'x'));
    return p;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& a : prep.Attachments) out.push_back(a.name);
    return out;
  }

  testing_support::TempDir dir;
  MainState state;
  THeadlessUi ui{state};
  SpaceFiles files;
  TExchangeEngine engine{state, ui, files};
  TMessagePreparation prep{engine};
};

TEST_F(Preparation, ButtonsNeedBothLists) {
  EXPECT_FALSE(prep.CanPrepare());
  prep.Recipients = {"C=RU;O=A"};
  EXPECT_FALSE(prep.CanPrepare());
  prep.Recipients.clear();
  prep.Attachments = {{"\\x\\", "a.txt", 1}};
  EXPECT_FALSE(prep.CanPrepare());
  prep.Recipients = {"C=RU;O=A"};
  EXPECT_TRUE(prep.CanPrepare());
}

TEST_F(Preparation, AddingFilesSkipsListedNamesAndStopsAtTheFirstRefusal) {
  const fs::path a = File("a.txt", 3);
  EXPECT_EQ(prep.AddFiles({a, a, File("a.txt", 5, "other"), dir.path() / "missing.txt"}), "");
  ASSERT_EQ(Names(), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(prep.Attachments[0].folder, platform::program_folder(dir.path() / "in"));
  EXPECT_EQ(prep.Attachments[0].size, 3u);

  // The empty second file stops the run: the third is not looked at.
  EXPECT_EQ(prep.AddFiles({File("b.txt", 1), File("empty.txt", 0), File("c.txt", 1)}),
            "Вложение [empty.txt] имеет размер 0 байт и не может быть отправлено!");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.txt"}));

  struct Case {
    std::string name;
    std::string refusal;  // empty: accepted
  };
  const std::string n127 = std::string(123, 'n') + ".txt";
  const std::string n128 = std::string(124, 'n') + ".txt";
  const std::string cyr127 = std::string(123, '\xE6') + ".txt";  // "ж": one character, one byte
  const Case cases[] = {
      {n127, ""},
      {cyr127, ""},
      {n128, "Имя файла [" + n128 + "] имеет длину больше 128 символов. Файл не может быть отправлен!"},
      {"a%b.txt", "Имя файла [a%b.txt] содержит недопустимые символы. Файл не может быть отправлен!"},
      {"a<b.txt", "Имя файла [a<b.txt] содержит недопустимые символы. Файл не может быть отправлен!"},
      {"a|b?.txt", "Имя файла [a|b?.txt] содержит недопустимые символы. Файл не может быть отправлен!"},
      {"Отчёт (1).txt", ""},
  };
  for (const Case& c : cases) {
    const size_t before = prep.Attachments.size();
    EXPECT_EQ(prep.AddFiles({File(c.name, 2)}), c.refusal) << c.name;
    EXPECT_EQ(prep.Attachments.size(), before + (c.refusal.empty() ? 1 : 0)) << c.name;
  }
  prep.RemoveAttachments({0, 2, 2});
  EXPECT_EQ(Names(), (std::vector<std::string>{"b.txt", cyr127, "Отчёт (1).txt"}));
}

TEST_F(Preparation, RecipientsByName) {
  engine.GatewayConfig.LastClientDN = "C=RU;O=Test Network;CN=Алиса Иванова";
  EXPECT_EQ(prep.AddRecipient("RU", "Test Network", "Борис"), "");
  EXPECT_EQ(prep.AddRecipient("RU", "Test Network", ""), "");
  EXPECT_EQ(prep.Recipients, (std::vector<std::string>{"C=RU;O=Test Network;CN=Борис", "C=RU;O=Test Network"}));
  EXPECT_EQ(prep.AddRecipient("RU", "Test Network", "Борис"), "Пользователь уже указан в списке получателей!");
  // The own name in another letter case is refused, with the canonical form.
  const std::string refusal = "Невозможно установить получателя с именем отправителя! [" +
                              OrderDN(engine.GatewayConfig.LastClientDN) + "]";
  EXPECT_EQ(prep.AddRecipient("ru", "TEST NETWORK", "АЛИСА ИВАНОВА"), refusal);
  EXPECT_EQ(prep.Recipients.size(), 2u);
  prep.RemoveRecipient(0);
  EXPECT_EQ(prep.Recipients, std::vector<std::string>{"C=RU;O=Test Network"});
}

TEST_F(Preparation, SubjectFilterKeepsExactlyTheAllowedCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"a#b", "ab"},
      {"Отчёт, план: итоги", "Отчёт, план: итоги"},
      {"x\r\ny\tz", "xyz"},
      {"A&B*C!D\"E'F%G", "ABCDEFG"},
      {"_.-=,?@()[]+;: 09", "_.-=,?@()[]+;: 09"},
      {"«Ёё»№", "Ёё"},
      {std::string("a\0b", 3), "ab"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TMessagePreparation::FilterSubject(in), out) << in;
}

TEST_F(Preparation, FreeSpaceBoundary) {
  prep.Recipients = {"C=RU;O=Test Network;CN=Борис"};
  engine.GatewayConfig.LastClientDN = "C=RU;O=Test Network;CN=Алиса";
  engine.GatewayConfig.LastClientCont = "alice";
  prep.AddFiles({File("big.bin", 10 * 1048576)});
  files.free = 130ull * 1048576;
  EXPECT_EQ(prep.CreateMessage(), kPrepareNoSpace);
  ASSERT_EQ(ui.boxes.size() + ui.pane.size() > 0, true);
  EXPECT_NE(std::find(ui.PaneTexts().begin(), ui.PaneTexts().end(), "Создание пакета"), ui.PaneTexts().end());
  // One byte more: the check passes and the build goes on to the gateway,
  // which is missing here.
  files.free += 1;
  EXPECT_EQ(prep.CreateMessage(), kPrepareFailed);
  EXPECT_EQ(ui.PaneTexts().back(), "Ошибка создания сообщения : 300");
  EXPECT_EQ(prep.FreeSpaceText(), "Доступно : " + std::to_string((130ull * 1048576 + 1) / 1024) + "Кб");
}

TEST_F(Preparation, MissingIdentityAndNothingToAttach) {
  EXPECT_EQ(prep.CreateMessage(), 0);  // no attachment
  prep.AddFiles({File("a.txt", 1)});
  EXPECT_EQ(prep.CreateMessage(), kPrepareNoIdentity);
  EXPECT_EQ(ui.PaneTexts().back(), "Не задан ключевой контейнер пользователя !");
  engine.GatewayConfig.LastClientCont = "alice";
  EXPECT_EQ(prep.CreateMessage(), kPrepareNoIdentity);
  EXPECT_EQ(ui.PaneTexts().back(), "Не задано имя пользователя !");
}

struct FakeWindow : IPrepareWindow {
  bool PreparedSelected() const override { return prepared_selected; }
  void UpdateListView(int page) override { calls.push_back("list " + std::to_string(page)); }
  void SetDialogVisible(bool visible) override { calls.push_back(visible ? "show" : "hide"); }
  bool prepared_selected = true;
  std::vector<std::string> calls;
};

TEST_F(Preparation, FailedBuildKeepsTheDialogOpenAndTheListHidden) {
  FakeWindow window;
  prep.Recipients = {"C=RU;O=A"};
  prep.AddFiles({File("a.txt", 1)});
  EXPECT_FALSE(prep.Prepare(window, false));
  EXPECT_EQ(window.calls, (std::vector<std::string>{"hide", "show"}));
  EXPECT_EQ(ui.currentPage, kPageSessionLog);
  EXPECT_FALSE(ui.listTabVisible);
  EXPECT_TRUE(ui.controlsEnabled);
  EXPECT_EQ(prep.Recipients.size(), 1u);
}

}  // namespace
