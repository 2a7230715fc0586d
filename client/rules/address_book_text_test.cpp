/*
 * Runs the address book's text export and import on files in a work folder and checks the bytes
 * written, the merged entries and the log lines. A shared fixture holds the book, the folder and a
 * capturing logger; the tests fill the book by hand, export it or import a literal text, then
 * inspect the result. An import ends by saving and reloading, so tests that count on earlier
 * entries save them or write the tables first, and look entries up anew afterwards. The field
 * reader is tested alone on string streams.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "foundation/testing/logger_testing.h"
#include "rules/address_book.h"
#include "rules/testing/ab_testing.h"

using ab_testing::read_file;
using ab_testing::write_file;

namespace {

class AddressBookText : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the book goes first, while the
  // folder, the logger and the log world still exist.
  logger_testing::FixedLogWorld world_;
  logger_testing::CapturingLogger log_;
  ab_testing::WorkFolder work_;
  TAddressBook book_;

  // The reference stays valid while more addressees are added, because the vector holds pointers.
  // groupId keeps its default, which the export tests see as -1.
  TAddrBook& add(const std::string& name, const std::string& dn, int32_t id, const std::string& info = "") {
    auto a = std::make_unique<TAddrBook>();
    a->name = name;
    a->dn = dn;
    a->id = id;
    a->info = info;
    book_.addressees.push_back(std::move(a));
    return *book_.addressees.back();
  }
  // Each call uses the same path, so a test has one import text at a time.
  std::filesystem::path qab(const std::string& text) {
    const auto p = work_.path() / "in.qab";
    write_file(p, text);
    return p;
  }
  std::vector<std::string> dns() const {
    std::vector<std::string> out;
    for (const auto& a : book_.addressees) out.push_back(a->dn);
    return out;
  }
  bool logged(char level, const std::string& part) const {
    for (const auto& v : log_.views())
      if (v.level == level && std::string(v.text).find(part) != std::string::npos) return true;
    return false;
  }
};

// Pins the exact bytes, including the blank that stands for an empty info and the line for an
// empty group list.
TEST_F(AddressBookText, ExportOfOneAddresseeByteForByte) {
  add("NAME", "C=KZ;O=ORG", 0);
  const auto out = work_.path() / "out.qab";
  ASSERT_TRUE(book_.ExportAB(out));
  EXPECT_EQ(read_file(out), "[ADDRESS LIST][1]\r\n[NAME][C=KZ;O=ORG][ ][-1][0]\r\n[GROUP LIST][0]\r\n");
  EXPECT_EQ(book_.addressees[0]->info, " ");
}

TEST_F(AddressBookText, ExportWritesGroupsAndReplacesClosingBrackets) {
  TAddrBook& a = add("A]x", "C=KZ;O=A", 0, "i");
  auto g = std::make_unique<TGroupBook>();
  g->name = "G";
  g->id = 3;
  g->members.push_back(&a);
  book_.groups.push_back(std::move(g));
  const auto out = work_.path() / "out.qab";
  ASSERT_TRUE(book_.ExportAB(out));
  EXPECT_EQ(read_file(out),
            "[ADDRESS LIST][1]\r\n[A)x][C=KZ;O=A][i][-1][0]\r\n[GROUP LIST][1]\r\n[G][3][1][C=KZ;O=A]\r\n");
  // The bracket is replaced in the written copy only; the book keeps the original name.
  EXPECT_EQ(a.name, "A]x");
  EXPECT_TRUE(logged('I', "]"));
  // The folder "missing" does not exist and opening a file does not create it, so the export
  // returns false.
  EXPECT_FALSE(book_.ExportAB(work_.path() / "missing" / "out.qab"));
}

TEST_F(AddressBookText, ReimportingAnExportAddsNothing) {
  TAddrBook& a = add("A", "C=KZ;O=A", 0);
  add("B", "C=KZ;O=B;CN=B", 1, "info");
  auto g = std::make_unique<TGroupBook>();
  g->name = "G";
  g->id = 0;
  g->members.push_back(&a);
  book_.groups.push_back(std::move(g));
  ASSERT_TRUE(book_.SaveAB());
  const auto file = work_.path() / "book.qab";
  ASSERT_TRUE(book_.ExportAB(file));
  // The export has just turned A's empty info into a blank, so the book is saved and loaded again
  // before the same file is imported over it.
  book_.SaveAB();
  book_.LoadAB();
  EXPECT_EQ(book_.ImportABFile(file), 0);
  EXPECT_EQ(book_.addressees.size(), 2u);
  EXPECT_EQ(book_.groups.size(), 1u);
}

TEST_F(AddressBookText, ImportMergeRules) {
  add("Old", "C=KZ;O=ORG", 0);
  add("Old2", "C=KZ;O=TAKEN", 1);
  ASSERT_TRUE(book_.SaveAB());
  book_.LoadAB();
  const int added = book_.ImportABFile(
      qab("[ADDRESS LIST][4]\r\n"
          "[Dup][C=KZ;O=ORG;][ ][-1][7]\r\n"    // the existing DN plus ";"
          "[New][C=KZ;O=NEW][x][-1][0]\r\n"     // ids 0 and 1 taken: 2
          "[Twice][C=KZ;O=NEW;][x][-1][9]\r\n"  // a duplicate inside the file
          "[Z][C=KZ;O=Z][ ][5][1]\r\n"          // 1 taken, 2 taken after New: 3
          "[GROUP LIST][2]\r\n"
          "[G][4][2][C=KZ;O=Z][C=KZ;O=NOBODY]\r\n"
          "[H][0][1][C=KZ;O=ORG;]\r\n"));
  EXPECT_EQ(added, 2);
  // Keyed by DN, so the check does not depend on the order of addressees after the reload.
  std::map<std::string, int32_t> ids;
  for (const auto& a : book_.addressees) ids[a->dn] = a->id;
  EXPECT_EQ(ids, (std::map<std::string, int32_t>{{"C=KZ;O=ORG", 0}, {"C=KZ;O=TAKEN", 1}, {"C=KZ;O=NEW", 2},
                                                 {"C=KZ;O=Z", 3}}));
  ASSERT_EQ(book_.groups.size(), 2u);
  EXPECT_EQ(book_.groups[0]->name, "G");
  ASSERT_EQ(book_.groups[0]->members.size(), 1u);  // no addressee for NOBODY
  EXPECT_EQ(book_.groups[0]->members[0]->dn, "C=KZ;O=Z");
  // The file gives Z group 5, but being listed as a member of G sets it to 4.
  EXPECT_EQ(book_.groups[0]->members[0]->groupId, 4);
  EXPECT_TRUE(book_.groups[1]->members.empty());  // DNs match exactly, ";" included
}

TEST_F(AddressBookText, GroupIdsAndNamesAgainstTheBook) {
  // The order matters: id 2 is walked before id 1.
  for (auto [name, id] : {std::pair{"A", 2}, std::pair{"B", 1}}) {
    auto g = std::make_unique<TGroupBook>();
    g->name = name;
    g->id = id;
    book_.groups.push_back(std::move(g));
  }
  TGroupBook same;
  same.name = "A";
  EXPECT_TRUE(book_.CheckDuplicateGroup(same));
  TGroupBook fresh;
  fresh.name = "C";
  // The walk passes A (2) without a match, meets B (1) and raises the id to 2.
  fresh.id = 1;
  EXPECT_FALSE(book_.CheckDuplicateGroup(fresh));
  EXPECT_EQ(fresh.id, 2);  // one walk: the id passed is not looked at again
}

TEST_F(AddressBookText, ShortAndBrokenFilesStopCleanly) {
  add("Old", "C=KZ;O=ORG", 0);
  ASSERT_TRUE(book_.SaveAB());
  // The error flag is true only for a number that is malformed or out of range: "x1", -1 as a
  // count, or 4000000000, which is above INT32_MAX. A file that merely ends early logs nothing and
  // keeps its complete entries.
  const struct {
    const char* text;
    std::vector<std::string> dns;
    size_t groups;
    bool error;
  } cases[] = {
      {"[ADDRESS LIST][1]\r\n[A][C=KZ;O=A][ ][-1][0]\r\n", {"C=KZ;O=A", "C=KZ;O=ORG"}, 0, false},
      {"[ADDRESS LIST][2]\r\n[A][C=KZ;O=A][ ][-1][0]\r\n[B][C=KZ;O=B", {"C=KZ;O=A", "C=KZ;O=ORG"}, 0, false},
      {"[ADDRESS LIST][99999999]\r\n[A][C=KZ;O=A][ ][-1][0]", {"C=KZ;O=A", "C=KZ;O=ORG"}, 0, false},
      {"[ADDRESS LIST][2]\r\n[A][C=KZ;O=A][ ][-1][0]\r\n[B][C=KZ;O=B][ ][-1][x1]\r\n[GROUP LIST][0]",
       {"C=KZ;O=A", "C=KZ;O=ORG"},
       0,
       true},
      {"[ADDRESS LIST][0]\r\n[GROUP LIST][2]\r\n[G][0][0]\r\n[H][1][4000000000]", {"C=KZ;O=ORG"}, 1, true},
      {"[ADDRESS LIST][-1]", {"C=KZ;O=ORG"}, 0, true},
      {"no brackets at all", {"C=KZ;O=ORG"}, 0, false},
  };
  for (const auto& c : cases) {
    // The previous import saved its result, so both tables are written afresh and loaded to give
    // each case the same starting book.
    write_file(work_.data("ab.tbl"), ab_testing::abrec("Old", "C=KZ;O=ORG", "", -1, 0));
    write_file(work_.data("group.tbl"), "");
    book_.LoadAB();
    log_.clear();
    book_.ImportABFile(qab(c.text));
    // Sorted because the cases state which DNs remain, not their order.
    auto got = dns();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.dns) << c.text;
    EXPECT_EQ(book_.groups.size(), c.groups) << c.text;
    EXPECT_EQ(logged('E', "ImportABFile()"), c.error) << c.text;
  }
  book_.ImportABFile(work_.path() / "none.qab");  // saves and reloads only
  EXPECT_EQ(dns(), (std::vector<std::string>{"C=KZ;O=ORG"}));
}

TEST(AddressBookReadField, SkipsTextBetweenValuesAndKeepsOpeningBrackets) {
  // The first "[" opens the value and the second belongs to it; the line break and "x" before
  // "[c]" are skipped.
  std::istringstream in("junk[a[b]\r\n x [c]");
  EXPECT_EQ(TAddressBook::ReadField(in), "a[b");
  EXPECT_EQ(TAddressBook::ReadField(in), "c");
  EXPECT_EQ(TAddressBook::ReadField(in), std::nullopt);
  // A value without its closing bracket counts as no value, so "abc" is not returned.
  std::istringstream cut("[abc");
  EXPECT_EQ(TAddressBook::ReadField(cut), std::nullopt);
}

}  // namespace
