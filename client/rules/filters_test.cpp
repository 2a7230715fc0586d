/*
 * Tests the mask matcher on its own and the filter file through real files in a work folder. File
 * tests either save lists and load them back, or build the bytes by hand with field() and i32() to
 * get forms the writer does not produce: the older layout, cut lists, impossible counts and a name
 * without a terminator. Loading is expected to succeed for damaged contents too, so these tests
 * look at which lists remain and not only at the result.
 */
#include "rules/filters.h"

#include <gtest/gtest.h>

#include "rules/testing/ab_testing.h"
#include "rules/testing/rule_file_testing.h"

using ab_testing::i32;
using ab_testing::read_file;
using ab_testing::write_file;
using rule_file_testing::field;

namespace {

struct MaskCase {
  const char* text;
  const char* mask;
  bool expected;
};

TEST(MatchMask, Table) {
  const MaskCase cases[] = {
      {"ABC.DOC", "*.DOC", true},   {"ABC.DOC", "A?C.*", true},  {"ABC.DOC", "*", true},
      {"ABC.DOC", "ABC.DOC", true}, {"ABC.DOC", "*.PDF", false}, {"ABC.DOC", "?.DOC", false},
      {"ABC.PDF", "!*.DOC", true},  {"ABC.DOC", "!*.DOC", false}, {"ABC", "!*.DOC", true},
      {"A", "!A?", true},           {"", "", true},              {"A", "", false},
      {"", "*", true},              {"", "?", false},            {"abc.doc", "*.DOC", false},
      // Only a leading "!" inverts; later ones are characters.
      {"A!B", "A!B", true},         {"AXB", "*!B", false},       {"A!B", "*!B", true},
      {"", "!", false},             {"X", "!", true},
      // A "*" must be able to give back what it took.
      {"AAB.DOC.DOC", "*.DOC", true}, {"XAYAZ", "*A*A?", true}, {"MISSISSIPPI", "M*ISS*PI", true},
      {"MISSISSIPPI", "M*ISS*PIX", false}, {"ABCABD", "*ABD", true}, {"AB", "A**B**", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TFiltrRules::MatchMask(c.text, c.mask), c.expected) << c.text << " ~ " << c.mask;
}

TEST(MatchMask, ManyStarsAgainstALongTextStayFast) {
  std::string mask;
  // Builds "*A*B" and so on up to "*Z", then "*!". The mask does not begin with "!", so the last
  // character is an ordinary one and nothing is inverted.
  for (char c = 'A'; c < 'A' + 26; ++c) (mask += '*') += c;
  mask += "*!";
  const std::string text(10000, 'A');
  // Exponential backtracking would not finish; the answer is plain no.
  EXPECT_FALSE(TFiltrRules::MatchMask(text, mask));
}

class FiltrFile : public ::testing::Test {
 protected:
  // Declared before file_, whose path is taken from the work folder.
  ab_testing::WorkFolder work_;
  std::filesystem::path file_ = TFiltrRules::FiltersFile();
};

TEST_F(FiltrFile, RoundTripKeepsEverythingInOrder) {
  Tfiltr list;
  list.name = "Бухгалтерия";
  list.enabled = 1;
  // The senders are deliberately out of alphabetical order, so a load that sorted them would fail
  // the comparison.
  list.senders = {"C=KZ;O=ORG;CN=B", "C=KZ;O=ORG;CN=A", "C=KZ;O=OTHER"};
  list.filters = {{"Счета", "/tmp/in\\", "*.PDF", "", 1}, {"Акты", "/tmp/acts\\", "*.DOC", "АКТ*", 0}};
  Tfiltr second;
  second.name = "empty";
  const TfiltrList lists{list, second};
  ASSERT_TRUE(TFiltrRules::SaveFilters(file_, lists));
  // Header 11 and list count 4; then for each list a 256-byte name, 8 bytes for the enabled flag
  // and filter count, 1028 for each filter, 4 for the sender count and 256 for each sender. That
  // makes 15 + 3092 + 268 = 3375.
  EXPECT_EQ(std::filesystem::file_size(file_), 11u + 4 + (256 + 8 + 2 * 1028 + 4 + 3 * 256) + (256 + 8 + 4));

  TfiltrList loaded{Tfiltr{}};  // replaced, not appended to
  ASSERT_TRUE(TFiltrRules::LoadFilters(file_, loaded));
  EXPECT_EQ(loaded, lists);
}

TEST_F(FiltrFile, MissingShortAndOldFiles) {
  TfiltrList lists{Tfiltr{"kept", 1, {}, {}}};
  EXPECT_TRUE(TFiltrRules::LoadFilters(file_, lists));
  EXPECT_EQ(lists.size(), 1u);  // no file: unchanged

  // One byte short of the full header, so the load ends at the size check, before the header is
  // looked at. Unlike a missing file, it empties the target.
  write_file(file_, "Version:00");  // 10 bytes
  EXPECT_TRUE(TFiltrRules::LoadFilters(file_, lists));
  EXPECT_TRUE(lists.empty());

  // The older form: no header, three-field filters; directories get "\".
  const std::string old = i32(1) + field("Old") + i32(1) + i32(1) + field("F") + field("/tmp/x") + field("*.TXT") +
                          i32(1) + field("C=KZ;O=ORG");
  write_file(file_, old);
  ASSERT_TRUE(TFiltrRules::LoadFilters(file_, lists));
  ASSERT_EQ(lists.size(), 1u);
  // What the older form lacks comes from the defaults of Tfiltr_item: an empty subject mask and
  // combination 1.
  const Tfiltr_item expected{"F", "/tmp/x\\", "*.TXT", "", 1};
  EXPECT_EQ(lists[0].filters, std::vector<Tfiltr_item>{expected});
  EXPECT_EQ(lists[0].senders, std::vector<std::string>{"C=KZ;O=ORG"});
  EXPECT_EQ(lists[0].enabled, 1);

  // Saved back in the current form.
  ASSERT_TRUE(TFiltrRules::SaveFilters(file_, lists));
  EXPECT_EQ(read_file(file_).substr(0, 11), "Version:000");
  TfiltrList again;
  ASSERT_TRUE(TFiltrRules::LoadFilters(file_, again));
  // Equality also shows that loading does not add a second backslash to a directory that already
  // ends with one.
  EXPECT_EQ(again, lists);
}

TEST_F(FiltrFile, CutFilesAndHugeCountsLoadWhatIsComplete) {
  // A complete list with one filter and no senders, used below as the part that must survive
  // whatever follows it.
  const std::string one = field("A") + i32(0) + i32(1) + field("F") + field("D\\") + field("*") + field("") + i32(1) +
                          i32(0);
  const std::string header = std::string("Version:000");
  // Count of lists beyond the data, second list cut inside its filters.
  write_file(file_, header + i32(1000000) + one + field("B") + i32(0) + i32(2) + field("F"));
  TfiltrList lists;
  ASSERT_TRUE(TFiltrRules::LoadFilters(file_, lists));
  // B announces two filters, 2056 bytes, but only one 256-byte field follows. It is dropped whole,
  // name included.
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].name, "A");

  // Huge or negative filter and sender counts end the load at once.
  for (const std::string& bad : {field("B") + i32(0) + i32(INT32_MAX), field("B") + i32(0) + i32(-1),
                                 field("B") + i32(0) + i32(0) + i32(0x7FFFFF00)}) {
    // The first two bad lists fail at the filter count; the third has no filters and fails at the
    // sender count, so both checks are reached.
    write_file(file_, header + i32(2) + one + bad);
    ASSERT_TRUE(TFiltrRules::LoadFilters(file_, lists));
    EXPECT_EQ(lists.size(), 1u);
  }

  // A 256-byte field without a zero keeps 255 characters.
  write_file(file_, header + i32(1) + std::string(256, 'N') + i32(0) + i32(0) + i32(0));
  ASSERT_TRUE(TFiltrRules::LoadFilters(file_, lists));
  ASSERT_EQ(lists.size(), 1u);
  // The reader still moves on by the full 256 bytes, which keeps the three numbers after the name
  // in step.
  EXPECT_EQ(lists[0].name, std::string(255, 'N'));
}

TEST_F(FiltrFile, AFailedSaveReportsItAndLeavesNoTemporaryFile) {
  // A folder in the file's place cannot be replaced by a file.
  std::filesystem::create_directories(file_ / "inside");
  // The target is a folder with something in it, so putting a file in its place fails on any
  // platform.
  EXPECT_FALSE(TFiltrRules::SaveFilters(file_, {Tfiltr{"one", 0, {}, {}}}));
  EXPECT_TRUE(std::filesystem::is_directory(file_ / "inside"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(file_.parent_path())) ++entries;
  // The one entry is the folder itself; a temporary file left behind would make it two.
  EXPECT_EQ(entries, 1u);
}

}  // namespace
