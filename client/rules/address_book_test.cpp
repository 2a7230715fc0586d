#include "rules/address_book.h"

#include <gtest/gtest.h>

#include <sstream>

#include "foundation/testing/logger_testing.h"
#include "rules/testing/ab_testing.h"

using ab_testing::abrec;
using ab_testing::i32;
using ab_testing::read_file;
using ab_testing::str;
using ab_testing::write_file;

namespace {

class ExportState : public IAddressBookView {
 public:
  void AddressBookAboutToReset() override {}
  void AddressBookReset() override { ++resets; }
  void SetExportEnabled(bool enabled) override { export_enabled = enabled; }
  int resets = 0;
  bool export_enabled = true;
};

class AddressBookFiles : public ::testing::Test {
 protected:
  logger_testing::FixedLogWorld world_;
  logger_testing::CapturingLogger log_;
  ab_testing::WorkFolder work_;
  TAddressBook book_;

  void SetUp() override { log_.clear(); }
  bool logged(char level, const std::string& part) const {
    for (const auto& v : log_.views())
      if (v.level == level && std::string(v.text).find(part) != std::string::npos) return true;
    return false;
  }
};

TEST(StreamString, RoundTripAndCountsBeyondTheData) {
  std::stringstream s;
  WriteStreamString(s, "abc");
  WriteStreamString(s, "");
  EXPECT_EQ(s.str(), str("abc") + i32(0));
  EXPECT_EQ(ReadStreamString(s), "abc");
  EXPECT_EQ(ReadStreamString(s), "");
  EXPECT_TRUE(s.good());

  std::stringstream huge(i32(-1) + "xy");  // 4 GiB declared, 2 bytes there
  EXPECT_EQ(ReadStreamString(huge), "");
  EXPECT_TRUE(huge.fail());
}

TEST_F(AddressBookFiles, EmptyOrMissingFilesGiveAnEmptyBookAndNoExport) {
  ExportState view;
  book_.SetView(&view);
  book_.LoadAB();
  EXPECT_TRUE(book_.addressees.empty());
  write_file(work_.data("ab.tbl"), "");
  book_.LoadAB();
  EXPECT_TRUE(book_.addressees.empty());
  EXPECT_FALSE(view.export_enabled);
  EXPECT_TRUE(log_.views().empty());
}

TEST_F(AddressBookFiles, NegativeIdsAreRenumberedFromTheLargest) {
  write_file(work_.data("ab.tbl"), abrec("a", "C=KZ;O=A", "", -1, 5) + abrec("b", "C=KZ;O=B", "", -1, -1) +
                                       abrec("c", "C=KZ;O=C", "i", -1, -1, 2));
  book_.LoadAB();
  ASSERT_EQ(book_.addressees.size(), 3u);
  EXPECT_EQ(book_.addressees[0]->id, 5);
  EXPECT_EQ(book_.addressees[1]->id, 6);
  EXPECT_EQ(book_.addressees[2]->id, 7);
  EXPECT_EQ(book_.addressees[2]->state, 2);
  EXPECT_EQ(book_.addressees[2]->info, "i");
}

TEST_F(AddressBookFiles, SharedIdsJoinGroupsAndMissingMembersAreDropped) {
  write_file(work_.data("ab.tbl"),
             abrec("a", "C=KZ;O=A", "", -1, 4) + abrec("b", "C=KZ;O=B", "", -1, 4) + abrec("c", "C=KZ;O=C", "", -1, 3));
  write_file(work_.data("group.tbl"), str("G") + i32(0) + i32(3) + i32(4) + i32(9) + i32(3));
  book_.LoadAB();
  ASSERT_EQ(book_.groups.size(), 1u);
  const auto& members = book_.groups[0]->members;
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0]->name, "a");
  EXPECT_EQ(members[1]->name, "b");
  EXPECT_EQ(members[2]->name, "c");

  ASSERT_TRUE(book_.SaveAB());
  EXPECT_EQ(read_file(work_.data("group.tbl")), str("G") + i32(0) + i32(3) + i32(4) + i32(4) + i32(3));
}

TEST_F(AddressBookFiles, SaveWritesTheRecordFormatWithEmptyTextsOfLengthZero) {
  auto a = std::make_unique<TAddrBook>();
  a->name = "Иванов";
  a->dn = "C=KZ;O=ORG;CN=IVANOV";
  a->state = 1;
  book_.addressees.push_back(std::move(a));
  ASSERT_TRUE(book_.SaveAB());
  EXPECT_EQ(read_file(work_.data("ab.tbl")), abrec("Иванов", "C=KZ;O=ORG;CN=IVANOV", "", -1, 0, 1));
  EXPECT_EQ(read_file(work_.data("group.tbl")), "");
  EXPECT_FALSE(std::filesystem::exists(work_.data("ab.tbl.tmp")));
}

TEST_F(AddressBookFiles, GroupFileAtTheLimitLoadsAndOneByteMoreIsPutAside) {
  write_file(work_.data("ab.tbl"), abrec("a", "C=KZ;O=A", "", -1, 0));
  const std::string first = str("G") + i32(0) + i32(1) + i32(0);
  const size_t filler = TAddressBook::kGroupFileLimit - first.size() - 12;
  std::string bytes = first + str(std::string(filler, 'x')) + i32(1) + i32(0);
  ASSERT_EQ(bytes.size(), TAddressBook::kGroupFileLimit);
  write_file(work_.data("group.tbl"), bytes);
  book_.LoadAB();
  EXPECT_EQ(book_.groups.size(), 2u);

  bytes = first + str(std::string(filler + 1, 'x')) + i32(1) + i32(0);
  write_file(work_.data("group.tbl"), bytes);
  book_.LoadAB();
  EXPECT_TRUE(book_.groups.empty());
  EXPECT_FALSE(std::filesystem::exists(work_.data("group.tbl")));
  EXPECT_EQ(book_.addressees.size(), 1u);
}

TEST_F(AddressBookFiles, CutRecordsAndHugeCountsEndTheLoadKeepingEarlierRecords) {
  const std::string good = abrec("a", "C=KZ;O=A", "", -1, 0);
  const struct {
    std::string tail;
  } ab_cases[] = {{i32(-1) + "x"}, {str("b") + str("C=KZ")}, {str("b") + str("C") + str("") + i32(1)}, {"\x01"}};
  for (const auto& c : ab_cases) {
    write_file(work_.data("ab.tbl"), good + c.tail);
    book_.LoadAB();
    ASSERT_EQ(book_.addressees.size(), 1u);
    EXPECT_EQ(book_.addressees[0]->name, "a");
  }
  const std::string g1 = str("G1") + i32(1) + i32(1) + i32(0);
  const std::string group_tails[] = {str("G2") + i32(2) + i32(0x7FFFFFFF) + i32(0) + i32(0), str("G2") + i32(2),
                                     i32(0x7FFFFFF0)};
  for (const auto& tail : group_tails) {
    write_file(work_.data("group.tbl"), g1 + tail);
    book_.LoadAB();
    ASSERT_EQ(book_.groups.size(), 1u);
    EXPECT_EQ(book_.groups[0]->name, "G1");
    EXPECT_EQ(book_.groups[0]->members.size(), 1u);
  }
}

TEST_F(AddressBookFiles, AFailedSaveKeepsTheOldFilesAndLogs) {
  write_file(work_.data("ab.tbl"), abrec("a", "C=KZ;O=A", "", -1, 0));
  write_file(work_.data("group.tbl"), str("G") + i32(0) + i32(1) + i32(0));
  book_.LoadAB();
  const std::string old_ab = read_file(work_.data("ab.tbl"));
  const std::string old_group = read_file(work_.data("group.tbl"));
  book_.addressees[0]->name = "changed";
  book_.groups.clear();
  // The group file's temporary name is taken by a folder: its write fails
  // after the address file's was made.
  std::filesystem::create_directories(work_.data("group.tbl.tmp"));
  EXPECT_FALSE(book_.SaveAB());
  EXPECT_EQ(read_file(work_.data("ab.tbl")), old_ab);
  EXPECT_EQ(read_file(work_.data("group.tbl")), old_group);
  EXPECT_FALSE(std::filesystem::exists(work_.data("ab.tbl.tmp")));
  EXPECT_TRUE(logged('E', "SaveAB()"));
}

TEST_F(AddressBookFiles, AnUnreadableFileIsLoggedAndKeepsWhatWasLoaded) {
  write_file(work_.data("ab.tbl"), abrec("a", "C=KZ;O=A", "", -1, 0));
  std::filesystem::create_directories(work_.data("group.tbl"));
  book_.LoadAB();
  EXPECT_EQ(book_.addressees.size(), 1u);
  EXPECT_TRUE(book_.groups.empty());
  EXPECT_TRUE(logged('E', "LoadAB()"));
}

TEST_F(AddressBookFiles, ColumnOrderFile) {
  book_.LoadColumns();
  EXPECT_EQ(book_.columnOrder, (std::array<int32_t, 3>{0, 1, 2}));
  write_file(work_.data("ctag.dat"), i32(2) + i32(0) + i32(1));
  book_.LoadColumns();
  EXPECT_EQ(book_.columnOrder, (std::array<int32_t, 3>{2, 0, 1}));
  book_.columnOrder = {1, 2, 0};
  ASSERT_TRUE(book_.SaveColumns());
  EXPECT_EQ(read_file(work_.data("ctag.dat")), i32(1) + i32(2) + i32(0));
}

TEST_F(AddressBookFiles, DeletingByIdRemovesEveryAddresseeOfThatIdFromBookAndGroups) {
  write_file(work_.data("ab.tbl"),
             abrec("a", "C=KZ;O=A", "", -1, 4) + abrec("b", "C=KZ;O=B", "", -1, 4) + abrec("c", "C=KZ;O=C", "", -1, 3));
  write_file(work_.data("group.tbl"), str("G") + i32(0) + i32(2) + i32(4) + i32(3));
  book_.LoadAB();
  book_.DeleteAddresseesById({book_.addressees[0]->id});
  ASSERT_EQ(book_.addressees.size(), 1u);
  EXPECT_EQ(book_.addressees[0]->name, "c");
  ASSERT_EQ(book_.groups[0]->members.size(), 1u);
  EXPECT_EQ(book_.groups[0]->members[0]->name, "c");
}

TEST(AddressBookSort, ComparisonFoldsOnlyLatinLetters) {
  EXPECT_EQ(AbCompareText("abc", "ABC"), 0);
  EXPECT_LT(AbCompareText("\xC1", "\xE1"), 0);  // Be before be
  EXPECT_LT(AbCompareText("AB", "ABC"), 0);
  EXPECT_GT(AbCompareText("\xC0", "z"), 0);

  TAddressBook book;
  for (const char* n : {"\xE1x", "abc", "\xC1x", "ABD", "ABC"}) {
    auto a = std::make_unique<TAddrBook>();
    a->name = n;
    book.addressees.push_back(std::move(a));
  }
  book.ReSortByName();  // name was the sort column: ascending
  EXPECT_EQ(book.sortDirection, 0);
  std::vector<std::string> names;
  for (const auto& a : book.addressees) names.push_back(a->name);
  EXPECT_EQ(names, (std::vector<std::string>{"abc", "ABC", "ABD", "\xC1x", "\xE1x"}));
  book.SortByColumn(0);
  EXPECT_EQ(book.sortDirection, 1);
  EXPECT_EQ(book.addressees.front()->name, "\xE1x");
  book.SortByColumn(2);  // another column keeps the direction
  EXPECT_EQ(book.sortColumn, 2);
  EXPECT_EQ(book.sortDirection, 1);
}

TEST(AddressBookDialogRules, DnPartsNamesAndFilter) {
  EXPECT_EQ(BuildAbDN("KZ", "ORG", ""), "C=KZ;O=ORG");
  EXPECT_EQ(BuildAbDN("KZ", "ORG", "IVANOV"), "C=KZ;O=ORG;CN=IVANOV");
  const struct {
    const char* dn;
    const char* c;
    const char* o;
    const char* cn;
  } cases[] = {
      {"C=KZ;O=ORG;CN=IVANOV;", "KZ", "ORG", "IVANOV"},
      {"CN=A;O=B", "CN=A;O=B", "B", "AO=B"},
      {"X=1", "X=1", "X=1", "X=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetDNC(c.dn), c.c) << c.dn;
    EXPECT_EQ(GetDNO(c.dn), c.o) << c.dn;
    EXPECT_EQ(GetDNCN(c.dn), c.cn) << c.dn;
  }
  EXPECT_EQ(FilterAbDnPart("ivanov-1"), "IVANOV-1");
  EXPECT_EQ(FilterAbDnPart("AB\xE0\xC0_. "), "AB_.");

  TAddressBook book;
  auto g = std::make_unique<TGroupBook>();
  g->name = "Work";
  book.groups.push_back(std::move(g));
  EXPECT_EQ(CheckNewGroupName(book, std::string(128, 'x')), "");
  EXPECT_EQ(CheckNewGroupName(book, "tail "), "");
  for (const std::string& bad : {std::string(129, 'x'), std::string(" lead"), std::string()})
    EXPECT_EQ(CheckNewGroupName(book, bad), "Ведено недопустимое значение!");
  EXPECT_EQ(CheckNewGroupName(book, "Work"), "Такая группа уже существует!");
}

}  // namespace
