/*
 * Checks list building against a fixture folder with three ini sections and two attached rows, and
 * the two helpers for paths and texts on their own. The log folder is set before each load because
 * loading logs. One attached archive is also listed in archs.ini and the other is not, so both
 * ways of filling an attached record are covered.
 */
#include "archiver/engine/arch_list.h"
#include "platform/cp1251.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "archiver/engine/arch_log.h"
#include "archiver/engine/arch_ui.h"
#include "archiver/engine/arch_ui_text.h"
#include "archiver/testing/arch_fixtures.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace archiver {
namespace {

// Keeps each text as a separate entry, since the test checks how single messages begin. It has no
// lock, as loading calls it on the test's own thread.
class RecordingWindow : public ArchWindow {
 public:
  bool SendText(std::string_view text) override {
    texts.emplace_back(text);
    return true;
  }
  std::vector<std::string> texts;
};

TEST(ArchList, BuildsBothListsFromArchsIniAndTheClientsTable) {
  testing_support::TempDir dir;
  const arch_testing::ArchFixture fx(dir.path());
  ArchLogSetFolder(fx.program);
  RecordingWindow window;
  const ArchLists lists = LoadArchLists(fx.program, &window);

  ASSERT_EQ(lists.all.size(), 3u);
  const TArchItem& one = lists.all[0];
  EXPECT_EQ(one.name, "Архив 1");
  EXPECT_EQ(one.start, "2026.04.01 18:00:00");
  EXPECT_EQ(one.count, 12);
  EXPECT_TRUE(one.present);
  EXPECT_EQ(one.size, 2048u);
  EXPECT_TRUE(one.connected);  // attached in the client's table
  EXPECT_EQ(one.section, 1);
  const TArchItem& gone = lists.all[1];
  EXPECT_FALSE(gone.present);
  EXPECT_EQ(gone.size, 0u);
  EXPECT_FALSE(gone.connected);
  const TArchItem& bare = lists.all[2];
  EXPECT_EQ(bare.start, "Не определено");
  EXPECT_EQ(bare.end, "2026.06.01 18:30:00");
  EXPECT_EQ(bare.section, 7);

  ASSERT_EQ(lists.attached.size(), 2u);
  EXPECT_EQ(lists.attached[0].name, "Архив 1");
  EXPECT_EQ(lists.attached[0].path, one.path);  // the listed archive's record
  EXPECT_EQ(lists.attached[0].count, 12);
  EXPECT_TRUE(lists.attached[0].connected);
  EXPECT_EQ(lists.attached[1].name, "Чужой");
  EXPECT_EQ(lists.attached[1].count, -1);
  EXPECT_EQ(lists.attached[1].start, "Не определено");
  EXPECT_TRUE(lists.attached[1].present);  // "\data\arch\..." below the client's folder
  EXPECT_FALSE(lists.attached[1].connected);

  // The missing containers are shown in black.
  int missing = 0;
  for (const auto& t : window.texts)
    if (t.find("не обнаружен") != std::string::npos) {
      ++missing;
      // rfind from position 0 tests for a prefix: the message must open with this colour and style
      // header.
      EXPECT_EQ(t.rfind("message:\ncolor:0\nstyle:0\n", 0), 0u);
    }
  // Both attached archives have their files, so the second pass over the client's table adds no
  // message.
  EXPECT_EQ(missing, 2);  // sections 2 and 7
}

TEST(ArchList, WithoutTheClientsDatabaseOnlyTheOwnList) {
  testing_support::TempDir dir;
  const arch_testing::ArchFixture fx(dir.path(), /*with_database=*/false);
  ArchLogSetFolder(fx.program);
  // A null window is allowed here; the lists are built all the same.
  const ArchLists lists = LoadArchLists(fx.program, nullptr);
  EXPECT_EQ(lists.all.size(), 3u);
  EXPECT_TRUE(lists.attached.empty());
  EXPECT_FALSE(std::filesystem::exists(fx.client / "data" / "db_pelmora.qdb"));  // never created
}

TEST(ArchList, ProgramPathsResolveBelowTheBaseNeverTheCurrentFolder) {
  const std::filesystem::path base = "/base/am";
  // A leading separator makes the path absolute, so the base plays no part.
  EXPECT_EQ(ResolveProgramPath(base, "\\srv\\a.dat"), std::filesystem::path("/srv/a.dat"));
  EXPECT_EQ(ResolveProgramPath(base, "a.dat"), std::filesystem::path("/base/am/a.dat"));
  EXPECT_EQ(ResolveProgramPath(base, "C:\\"), base);
}

}  // namespace
}  // namespace archiver

namespace archiver {
namespace {

// The client's binding stores 8-bit texts as they are; other writers UTF-8.
TEST(ArchList, DatabaseTextsInEitherForm) {
  // The literal is 8-bit Windows-1251, which fails the UTF-8 check and comes back unchanged; the
  // next line takes the decoding branch to the same result.
  EXPECT_EQ(DbTextToProgram("Архив июня"), "Архив июня");
  EXPECT_EQ(DbTextToProgram(platform::cp1251_to_utf8("Архив июня")), "Архив июня");
  EXPECT_EQ(DbTextToProgram("plain"), "plain");
  EXPECT_EQ(DbTextToProgram(""), "");
  EXPECT_EQ(DbTextToProgram("\xC0"), "\xC0");  // a lone lead byte
}

}  // namespace
}  // namespace archiver
