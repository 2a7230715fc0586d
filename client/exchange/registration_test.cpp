/*
 * Pins down which names are accepted for files, how a filter builds its target path, and when its
 * masks and sender match. The target-path test answers whether a path is taken from a set in
 * memory, so it needs no real folder. Cyrillic samples check that case is ignored beyond ASCII.
 */
#include "exchange/registration.h"

#include <gtest/gtest.h>

#include <set>

#include "foundation/message_path.h"

namespace {

TEST(RegistrationNames, MemberNamesAndReferencesThatMayReachTheDisk) {
  EXPECT_TRUE(IsMemberFileName("Отчёт за год.txt"));
  EXPECT_TRUE(IsMemberFileName(std::string(255, 'a')));
  // The length limit lies between 255, accepted above, and 256. The explicit length 3 keeps the
  // embedded zero byte; a plain literal would be cut to "a".
  for (const std::string& bad : {std::string(256, 'a'), std::string(), std::string("."), std::string(".."),
                                 std::string("..\\x"), std::string("../x"), std::string("a/b"), std::string("C:x"),
                                 std::string("a\nb"), std::string("a\0b", 3)})
    EXPECT_FALSE(IsMemberFileName(bad)) << bad;
  EXPECT_TRUE(IsPathReferens("0123456789ABCDEFGHJKMNPRSTUVWXYZ"));
  // In turn: empty, 31 characters, 32 with the letter I, 32 ending in a backslash and a dot, and a
  // 32-character relative path, so the right length alone does not pass.
  for (const char* bad : {"", "0123456789ABCDEFGHJKMNPRSTUVWXY", "0123456789ABCDEFGHJKMNPRSTUVWXYI",
                          "0123456789ABCDEFGHJKMNPRSTUVWX\\.", "..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\.."})
    EXPECT_FALSE(IsPathReferens(bad)) << bad;
}

TEST(RegistrationFilters, TargetNameTakesTheReferenceOnAClash) {
  const std::string ref = "0123456789ABCDEFGHJKMNPRSTUVWXYZ";
  std::set<std::string> taken;
  // Captures the set by reference, so reassigning taken changes what the next call sees.
  auto is_taken = [&](const std::string& p) { return taken.count(p) > 0; };
  EXPECT_EQ(FilterTargetPath("D\\", "report.v2.txt", ref, is_taken), "D\\report.v2.txt");
  taken = {"D\\report.v2.txt", "D\\README"};
  // The reference goes before the last dot, leaving "report.v2" whole; without a dot it goes at
  // the end.
  EXPECT_EQ(FilterTargetPath("D\\", "report.v2.txt", ref, is_taken), "D\\report.v2(" + ref + ").txt");
  EXPECT_EQ(FilterTargetPath("D\\", "README", ref, is_taken), "D\\README(" + ref + ")");
}

TEST(RegistrationFilters, ItemsFireByTheirMasksAndCombination) {
  // With combination 0 both masks must be given and match; with 1 a single matching mask is
  // enough.
  struct Case {
    const char* file_mask;
    const char* subject_mask;
    int combination;
    bool fires;
  } cases[] = {
      {"*.TXT", "", 0, false},        // one empty mask with 0: never
      {"", "*ОТЧЁТ*", 0, false},
      {"*.txt", "", 1, true},         // upper-cased on both sides
      {"", "*отчёт*", 1, true},       // Cyrillic upper case
      {"*.txt", "*год*", 0, false},   // both needed
      {"*.txt", "*отчёт*", 0, true},
      {"*.csv", "*год*", 1, false},
      {"!*.csv", "", 1, true},        // inverted mask
      {"", "", 1, false},
  };
  for (const Case& c : cases) {
    Tfiltr_item item;
    item.fileMask = c.file_mask;
    item.subjectMask = c.subject_mask;
    item.combination = c.combination;
    EXPECT_EQ(FilterItemFires(item, "Data.Txt", "Квартальный Отчёт"), c.fires)
        << c.file_mask << " | " << c.subject_mask << " | " << c.combination;
  }
}

TEST(RegistrationFilters, SenderMatchesInCanonicalFormOnly) {
  const std::string sender = "C=RU;O=Сеть;CN=Алиса";
  EXPECT_TRUE(FilterSenderMatches(sender, "cn=алиса;o=сеть;c=ru;"));
  EXPECT_TRUE(FilterSenderMatches(sender + ";", "C=RU;O=Сеть;CN=Алиса"));
  EXPECT_FALSE(FilterSenderMatches(sender, "C=RU;O=Сеть;CN=Борис"));
  // Names that cannot be parsed match nothing, not each other.
  EXPECT_FALSE(FilterSenderMatches("", ""));
  EXPECT_FALSE(FilterSenderMatches("garbage", "other garbage"));
}

}  // namespace
