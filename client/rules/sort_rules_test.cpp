/*
 * Checks the rule file's byte layout with hand-built files, then drives one editor against a test
 * message store. The SortFile tests cover both forms of the file and input that is cut short or
 * overstates its counts. The SortRules tests share a fixture whose editor works on the fixture's
 * own tree, so a save can be checked in four places: the editor's lists, the file, folders_tbl and
 * the tree.
 */
#include "rules/sort_rules.h"

#include <gtest/gtest.h>

#include "store/testing/store_world.h"
#include "rules/testing/ab_testing.h"
#include "rules/testing/folder_testing.h"
#include "rules/user_folders.h"

using ab_testing::i32;
using ab_testing::read_file;
using ab_testing::str;
using ab_testing::write_file;

namespace {

// Padded by hand and not with put_text, so the reader is tested on bytes its own writer did not
// make. The text must not exceed 256 bytes, or the subtraction wraps.
std::string field(const std::string& text) { return text + std::string(256 - text.size(), '\0'); }

class SortRules : public ::testing::Test {
 protected:
  tree_fakes::StoreWorld w_;
  TSortEditor editor_{&w_.tree};
  std::filesystem::path file_ = TSortEditor::SortFile();

  TVectorTreeStruct* Inbox() { return w_.tree.FindByTreeId(kRoleInbox); }
  std::string One(const std::string& sql, SqlValues values = {}) { return folder_testing::QueryOne(w_, sql, values); }
  // A rule with one sender, enabled and saved: its folder exists.
  TSort& SavedRule(const std::string& name, const std::string& sender) {
    EXPECT_EQ(editor_.CreateRule(name), "");
    const size_t at = editor_.EditSorts.size() - 1;
    EXPECT_EQ(editor_.AddSender({at}, sender), "");
    EXPECT_EQ(editor_.SetEnabled(at, true), "");
    EXPECT_TRUE(editor_.Save(file_));
    // The reference points into EditSorts, so the next rule created may leave it dangling; copy
    // what is needed first.
    return editor_.EditSorts[at];
  }
};

TEST(SortFile, OldFormIsReadAndSavedInTheNewForm) {
  ab_testing::WorkFolder work;
  // Old form: no header, and each sender carries its own length. The three numbers closing a rule
  // are enabled, creationIndex and folderId.
  const std::string old_form = i32(2) + field("Банк") + i32(2) + str("C=KZ;O=BANK") + str("C=KZ;O=BANK;CN=A") +
                               field("") + i32(1) + i32(0) + i32(12) +  //
                               field("Второе") + i32(0) + field("f") + i32(0) + i32(1) + i32(-1);
  write_file(work.data("sort.dat"), old_form);
  TSortList rules;
  ASSERT_TRUE(TSortEditor::LoadSorts(TSortEditor::SortFile(), rules));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].name, "Банк");
  EXPECT_EQ(rules[0].senders, (std::vector<std::string>{"C=KZ;O=BANK", "C=KZ;O=BANK;CN=A"}));
  EXPECT_EQ(rules[0].enabled, 1u);
  EXPECT_EQ(rules[0].folderId, 12);
  EXPECT_EQ(rules[1].folderName, "f");
  EXPECT_EQ(rules[1].creationIndex, 1u);
  EXPECT_EQ(rules[1].folderId, -1);

  ASSERT_TRUE(TSortEditor::SaveSorts(TSortEditor::SortFile(), rules));
  const std::string saved = read_file(work.data("sort.dat"));
  EXPECT_EQ(saved.substr(0, 10), "version 01");
  // 14 + 1040 + 528 = 1582 bytes: the first rule's two senders now take a full field each.
  EXPECT_EQ(saved.size(), 10 + 4 + (256 + 4 + 2 * 256 + 256 + 12) + (256 + 4 + 256 + 12));
  EXPECT_EQ(sort_file::Read(saved), rules);

  // A missing file leaves the list as it was.
  TSortList kept = rules;
  EXPECT_FALSE(TSortEditor::LoadSorts(work.data("none.dat"), kept));
  EXPECT_EQ(kept, rules);
}

TEST(SortFile, CutOrOverstatedFilesKeepOnlyWholeRules) {
  TSortList one(1);
  one[0].name = "A";
  one[0].senders = {"C=KZ;O=X"};
  const std::string whole = sort_file::Bytes(one);
  // One byte less leaves three bytes for folderId, so the rule is dropped. With field("B")
  // appended the count still says 1, so the extra bytes are not read. In the old form with count
  // -1, the three zeros are read as lengths of three empty senders, and the fourth length finds no
  // bytes. A length of 1 << 30 fails against the two bytes left.
  struct Case {
    std::string bytes;
    size_t rules;
  } cases[] = {
      {whole, 1},
      {whole.substr(0, whole.size() - 1), 0},
      {whole + field("B"), 1},                                           // a second rule cut short
      {"version 01" + i32(-1) + field("A") + i32(0x7FFFFFFF), 0},        // huge sender count, new form
      {i32(-1) + field("A") + i32(-1) + i32(0) + i32(0) + i32(0), 0},    // huge count, old form
      {i32(1) + field("A") + i32(1) + i32(1 << 30) + "xx", 0},           // sender longer than the file
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(sort_file::Read(c.bytes).size(), c.rules) << c.bytes.size();
  // A sender field keeps at most 255 characters and stops at its zero.
  const TSortList read = sort_file::Read(i32(1) + field("A") + i32(1) + str(std::string(300, 'x')) + field("") +
                                         i32(0) + i32(0) + i32(0));
  // The rule is whole only if the cursor skipped all 300 sender bytes, not just the 255 it kept.
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].senders[0].size(), 255u);
}

TEST_F(SortRules, SavedRuleGetsItsRoleEightFolderUnderTheInbox) {
  editor_.Create(file_);
  editor_.Show(file_);
  // Neither enabled nor given a sender, yet the save inside SavedRule makes its folder too: Save
  // looks at names, not at the enabled state.
  EXPECT_EQ(editor_.CreateRule("Первая"), "");
  TSort& rule = SavedRule("Банк", "C=KZ;O=BANK");
  ASSERT_GT(rule.folderId, 0);
  EXPECT_EQ(rule.creationIndex, 1u);
  EXPECT_EQ(One("select treeid from folders_tbl where id=?", {rule.folderId}), "8");
  EXPECT_EQ(One("select parentid from folders_tbl where id=?", {rule.folderId}), std::to_string(tree_fakes::kInbox));
  EXPECT_EQ(One("select name from folders_tbl where id=?", {rule.folderId}), "Банк");
  TVectorTreeStruct* node = w_.tree.FindById(static_cast<uint32_t>(rule.folderId));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->treeid, 8);
  EXPECT_EQ(node->imgid, Inbox()->imgid);
  EXPECT_EQ(Inbox()->children.back().get(), node);
  EXPECT_EQ(editor_.Changes, 0);
  // The rule saved first got a folder too; both are in force and on disk.
  EXPECT_GT(editor_.EditSorts[0].folderId, 0);
  // Sorts was read back from the file, so equality also shows that the new folder ids were set
  // before the file was written.
  EXPECT_EQ(editor_.Sorts, editor_.EditSorts);
  EXPECT_EQ(sort_file::Read(read_file(file_))[1].creationIndex, 1u);
  // A second save makes no second folder.
  editor_.Changes = 1;
  // Changes is raised by hand because Save returns at once on zero. The name is now found in the
  // table, so the insert is skipped.
  ASSERT_TRUE(editor_.Save(file_));
  EXPECT_EQ(One("select count() from folders_tbl where name=?", {"Банк"}), "1");
}

TEST_F(SortRules, RuleNamedLikeAFolderGetsNoFolder) {
  editor_.Show(file_);
  // CreateRule compares names with other rules, not with folders, so the clash first shows at the
  // save.
  ASSERT_EQ(editor_.CreateRule("Входящие"), "");
  ASSERT_TRUE(editor_.Save(file_));
  EXPECT_EQ(editor_.EditSorts[0].folderId, -1);
}

TEST_F(SortRules, RemovalRefusesEnabledRulesAndFoldersWithUnloadedMessages) {
  editor_.Show(file_);
  // The id is copied at once, since the next SavedRule can move the rules in memory.
  const int32_t full = SavedRule("Полная", "C=KZ;O=A").folderId;
  const int32_t empty = SavedRule("Пустая", "C=KZ;O=B").folderId;
  // Of the 150 messages the node loads 100, so the node's own list does not give the full number;
  // the refusal has to rest on the database count.
  w_.AddMany(static_cast<uint32_t>(full), 150);
  TVectorTreeStruct* node = w_.tree.FindById(static_cast<uint32_t>(full));
  w_.tree.ReloadNode(node, -1, 1, 1);
  ASSERT_EQ(node->messages.size(), 100u);

  auto r = editor_.RemoveRules({0, 1});
  EXPECT_EQ(r.messages, (std::vector<std::string>{TSortEditor::kEnabled, TSortEditor::kEnabled}));
  EXPECT_EQ(r.kept, (std::vector<size_t>{0, 1}));

  ASSERT_EQ(editor_.SetEnabled(0, false), "");
  ASSERT_EQ(editor_.SetEnabled(1, false), "");
  // Row 0 is kept for its messages and row 1 goes. One rule is left, so select is min(1, 0) = 0.
  r = editor_.RemoveRules({0, 1});
  EXPECT_EQ(r.messages, std::vector<std::string>{TSortEditor::kNotEmpty});
  ASSERT_EQ(editor_.EditSorts.size(), 1u);
  EXPECT_EQ(editor_.EditSorts[0].name, "Полная");
  EXPECT_EQ(r.select, 0);

  // The empty rule's folder goes at the save, from the table and the tree.
  ASSERT_TRUE(editor_.Save(file_));
  EXPECT_EQ(One("select count() from folders_tbl where id=?", {empty}), "0");
  EXPECT_EQ(w_.tree.FindById(static_cast<uint32_t>(empty)), nullptr);
  EXPECT_NE(w_.tree.FindById(static_cast<uint32_t>(full)), nullptr);
  for (size_t i = 0; i < Inbox()->children.size(); ++i) EXPECT_EQ(Inbox()->children[i]->index, static_cast<int>(i));
  EXPECT_TRUE(editor_.RemovedSorts.empty());
}

TEST_F(SortRules, UnsavedRuleGoesWithoutTheDatabase) {
  editor_.Show(file_);
  ASSERT_EQ(editor_.CreateRule("Новая"), "");
  // With folderId still -1 the rule skips the message count and RemovedSorts; the emptied list
  // gives select -1.
  const auto r = editor_.RemoveRules({0});
  EXPECT_TRUE(r.messages.empty());
  EXPECT_TRUE(editor_.EditSorts.empty());
  EXPECT_TRUE(editor_.RemovedSorts.empty());
  EXPECT_EQ(r.select, -1);
}

TEST_F(SortRules, SendersBelongToOneRuleAndTheLastOneGoneDisables) {
  editor_.Show(file_);
  ASSERT_EQ(editor_.CreateRule("A"), "");
  ASSERT_EQ(editor_.CreateRule("B"), "");
  EXPECT_EQ(editor_.CreateRule("A"), TSortEditor::kExists);
  EXPECT_EQ(editor_.SetEnabled(0, true), TSortEditor::kNoSenders);
  ASSERT_EQ(editor_.AddSender({0}, "C=KZ;O=X"), "");
  EXPECT_EQ(editor_.AddSender({1}, "C=KZ;O=X"), TSortEditor::kSenderUsed);
  ASSERT_EQ(editor_.AddSender({0}, "C=KZ;O=Y"), "");
  ASSERT_EQ(editor_.SetEnabled(0, true), "");
  // The picker: X chosen as a row for B is taken by A; as a member of a
  // group for A itself it is not, once A's shown names are dropped.
  EXPECT_TRUE(editor_.SenderTaken("C=KZ;O=X", false, {1}, 1, 0));
  // A holds {X, Y}. Dropping two leaves nothing to search, while dropping one leaves Y, which the
  // next check finds.
  EXPECT_FALSE(editor_.SenderTaken("C=KZ;O=X", true, {0}, 0, 2));
  EXPECT_TRUE(editor_.SenderTaken("C=KZ;O=Y", true, {0}, 0, 1));

  EXPECT_FALSE(editor_.RemoveSenders(0, {0}));
  EXPECT_EQ(editor_.EditSorts[0].enabled, 1u);
  EXPECT_TRUE(editor_.RemoveSenders(0, {0}));
  EXPECT_EQ(editor_.EditSorts[0].enabled, 0u);
}

TEST_F(SortRules, NamesThatCannotBeFoldersAreRefused) {
  editor_.Show(file_);
  for (const char* name : {"..", ".", "a\\b", "a/b", "c:d", "", "a\tb"})
    EXPECT_EQ(editor_.CreateRule(name), kBadFolderName) << name;
  EXPECT_EQ(editor_.CreateRule("a.b c_1"), "");
  // 200 characters are accepted because the name is cut to 127 before it is checked.
  EXPECT_EQ(editor_.CreateRule(std::string(200, 'x')), "");
  EXPECT_EQ(editor_.EditSorts.back().name.size(), 127u);
}

TEST_F(SortRules, ClosingWithoutSavingKeepsTheFile) {
  editor_.Show(file_);
  SavedRule("A", "C=KZ;O=X");
  const std::string before = read_file(file_);
  // Showing again reloads EditSorts from the file, so B below is the one unsaved change.
  editor_.Show(file_);
  ASSERT_EQ(editor_.CreateRule("B"), "");
  editor_.Close(file_, false);
  EXPECT_EQ(read_file(file_), before);
  EXPECT_TRUE(editor_.EditSorts.empty());
  EXPECT_EQ(editor_.Changes, 0);
  // Closing leaves the working rules alone: A is still in force from its save.
  EXPECT_EQ(editor_.Sorts.size(), 1u);
  editor_.Show(file_);
  EXPECT_EQ(editor_.EditSorts.size(), 1u);
}

}  // namespace
