/*
 * Pins down the parsing and checking rules of the archiver link with literal inputs. The first
 * tests cover command text, its cut and its values, then the name and path checks; the last two
 * feed whole clear-job texts to ParseClearJob, well-formed ones first and then ones that must
 * yield only invalid records. The tests share just the two reference constants.
 */
#include "exchange/arch_link_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ArchLinkText, CommandsBySubstringAndTheReceiversCut) {
  const TArchCommands both = RecogniseArchCommands("arch:start arch:end");
  EXPECT_TRUE(both.archStart);
  EXPECT_TRUE(both.archEnd);
  EXPECT_FALSE(both.archLoad);
  const TArchCommands none = RecogniseArchCommands("state:activ");
  EXPECT_FALSE(none.archDelete || none.archLoad || none.archSync || none.archStart || none.archEnd ||
               none.errorMessage);
  // "arch:load:ok" is the client's own reply word, still holding "arch:load".
  EXPECT_TRUE(RecogniseArchCommands("x arch:load:ok").archLoad);

  std::string long_text(300, 'a');
  // The word fills bytes 250 to 259, so the cut at 255 leaves only "arch:" and the command must
  // not be recognised.
  long_text.replace(250, 10, "arch:start");  // crosses byte 255
  EXPECT_EQ(ReceivedArchText(long_text).size(), 255u);
  EXPECT_FALSE(RecogniseArchCommands(ReceivedArchText(long_text)).archStart);
  // The explicit length 19 (8 + 1 + 10) keeps the NUL and the text behind it in the string;
  // without it the constructor would stop at the NUL and the cut would go untested.
  EXPECT_EQ(ReceivedArchText(std::string("arch:end\0arch:start", 19)), "arch:end");
}

TEST(ArchLinkText, ValuesByPosition) {
  struct Case {
    std::string text, first, second;
  } cases[] = {
      {"arch:load\narchname:A1\ntreename:\\data\\arch\\a.qdb\n", "A1", "\\data\\arch\\a.qdb"},
      {"arch:delete\nx:first\ny:second", "first", "second"},  // labels do not count; no last LF
      {"arch:load\nname:a:b\nt:c\n", "a:b", "c"},              // the first ":" of each line
      {"arch:load", "", ""},
      {"arch:load\nnocolon", "", ""},
      {"arch:load\nn:only\n", "only", ""},
  };
  for (const Case& c : cases) {
    const TArchValues v = ArchCommandValues(c.text);
    EXPECT_EQ(v.first, c.first) << c.text;
    EXPECT_EQ(v.second, c.second) << c.text;
  }
  EXPECT_EQ(ArchErrorText("error_message:Ошибка в архиваторе"), "Ошибка в архиваторе");
}

TEST(ArchLinkText, ArchiveNamesPathsAndJobNames) {
  EXPECT_TRUE(IsArchiveDbPath("\\data\\arch\\pelmora_arch_0001.qdb"));
  // Each entry breaks a rule of its own: a wrong folder, a parent step, a second component, an
  // empty stem, another extension or a missing leading backslash.
  for (const char* bad : {"..\\..\\x", "\\data\\db_pelmora.qdb", "/etc/x", "\\data\\arch\\..\\x.qdb",
                          "\\data\\arch\\a\\b.qdb", "\\data\\arch\\.qdb", "\\data\\arch\\a.txt", "data\\arch\\a.qdb",
                          "\\data\\arch\\a/b.qdb", ""})
    EXPECT_FALSE(IsArchiveDbPath(bad)) << bad;
  EXPECT_TRUE(IsArchiveName("Архив 2025"));
  for (const char* bad : {"..", ".", "", "a\\b", "a/b", "c:"}) EXPECT_FALSE(IsArchiveName(bad)) << bad;
  EXPECT_TRUE(IsClearJobName("jobv2_0001.txt"));
  // "jobv2_00a1.txt" has the right length of 14 and fails only in the digit loop; the others
  // already fail on length.
  for (const char* bad : {"jobv2_1.txt", "jobv2_00a1.txt", "jobv2_0001.txt.part", ".clearjob.1.part", "jobv2_00001.txt"})
    EXPECT_FALSE(IsClearJobName(bad)) << bad;
}

// Both references have 32 characters, below kClearJobReferensMax, so the length limit plays no
// part in the tests that use them.
const std::string kRef1 = "0123456789ABCDEFGHJKMNPRSTUVWXYZ";
const std::string kRef2 = "ZYXWVUTSRPNMKJHGFEDCBA9876543210";

TEST(ArchLinkText, ClearJobIsReadFromTheEnd) {
  // The leading CR LF matters: a line is taken only from behind an LF, so without it the id 7
  // would not be found and the first record would be invalid.
  const std::string job = "\r\n7\r\n6\r\n1700000000\r\n" + kRef1 + "\r\nДокументы\r\n9\r\n12\r\n1700000100\r\n" + kRef2 +
                          "\r\nОтчёты\r\n";
  const auto records = ParseClearJob(job);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, 9u);  // the second record first
  EXPECT_EQ(records[0].folderId, 12u);
  EXPECT_EQ(records[0].dateCreate, 1700000100);
  EXPECT_EQ(records[0].referens, kRef2);
  EXPECT_EQ(records[0].folder, "Отчёты");
  EXPECT_TRUE(records[0].valid);
  EXPECT_EQ(records[1].id, 7u);
  EXPECT_TRUE(records[1].valid);

  EXPECT_TRUE(ParseClearJob("\r\n").empty());
  EXPECT_TRUE(ParseClearJob("").empty());
  // An empty reference removes the rows only; it is still a record.
  const auto empty_ref = ParseClearJob("\r\n1\r\n2\r\n3\r\n\r\nF\r\n");
  ASSERT_EQ(empty_ref.size(), 1u);
  EXPECT_TRUE(empty_ref[0].valid);
}

TEST(ArchLinkText, HostileClearJobRecordsAreNotValid) {
  const std::string cases[] = {
      "\r\n1\r\n2\r\n3\r\n" + kRef1 + "\r\n..\r\n",             // folder leaves its base
      "\r\n1\r\n2\r\n3\r\n" + kRef1 + "\r\na\\b\r\n",           // two components
      "\r\n1\r\n2\r\n3\r\n..\\..\\x\r\nF\r\n",                  // reference as a path
      "\r\n1\r\n2\r\n-3\r\n" + kRef1 + "\r\nF\r\n",             // not plain decimal
      "\r\n1x\r\n2\r\n3\r\n" + kRef1 + "\r\nF\r\n",
      "\r\n99999999999\r\n2\r\n3\r\n" + kRef1 + "\r\nF\r\n",    // past 32 bits
      "\r\n1\r\n2\r\n3\r\n" + kRef1 + "\r\n" + std::string(132, 'a') + "\r\n",  // folder too long
      "2\r\n3\r\n" + kRef1 + "\r\nF\r\n",                       // cut short at the start
  };
  for (const std::string& c : cases) {
    const auto records = ParseClearJob(c);
    // Without this check an empty result would pass the loop below without testing anything.
    ASSERT_FALSE(records.empty()) << c;
    for (const auto& r : records) EXPECT_FALSE(r.valid) << c;
  }
}

}  // namespace
