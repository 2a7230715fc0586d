/*
 * Checks the rule file by building its bytes by hand, loading them and comparing the resulting
 * rules, and by saving rules and reading the bytes back. The tests cover the three layouts, files
 * that end early or carry impossible counts, the disabling of rules that name the sender, and
 * saves that must leave the old file alone. The fixture supplies a work folder with its own
 * settings, so each test sets the own name and the remote flag through work_.reg() before it
 * loads.
 */
#include "rules/distribution_rules.h"

#include <gtest/gtest.h>

#include "foundation/dn_helpers.h"
#include "rules/rule_file_io.h"
#include "rules/testing/ab_testing.h"
#include "rules/testing/rule_file_testing.h"

using ab_testing::i32;
using ab_testing::read_file;
using ab_testing::write_file;
using rule_file_testing::field;

namespace {

// The part of a rule every version has.
std::string rule_head(std::string_view name, std::string_view dir, int32_t enabled,
                      std::initializer_list<std::string_view> recipients) {
  // The recipient count is taken from the list, so a test that needs a wrong count has to put the
  // head together itself.
  std::string out = field(name) + field(dir) + field("Тема") + i32(enabled) + i32(static_cast<int32_t>(recipients.size()));
  for (auto r : recipients) out += field(r);
  return out;
}

class AsFile : public ::testing::Test {
 protected:
  ab_testing::WorkFolder work_;
  // RulesFile() depends on the work folder, so work_ must be declared, and thereby constructed,
  // before this member.
  std::filesystem::path file_ = TAsRules::RulesFile();
  std::vector<std::string> notices_;
  TAsRules::Notice notice_ = [this](const std::string& text) { notices_.push_back(text); };
};

TEST_F(AsFile, TheThreeVersions) {
  TasList rules;
  // Oldest: N first, rules end after their recipients.
  write_file(file_, i32(1) + rule_head("old", "/in", 1, {"C=KZ;O=A"}));
  ASSERT_TRUE(TAsRules::LoadRules(file_, rules));
  ASSERT_EQ(rules.size(), 1u);
  // The loader adds the missing backslash, while "/a\" below already ends with one.
  EXPECT_EQ(rules[0].directory, "/in\\");
  EXPECT_EQ(rules[0].subject, "Тема");
  EXPECT_EQ(rules[0].enabled, 1);
  EXPECT_EQ(rules[0].fileNameSubject, 0);
  EXPECT_EQ(rules[0].toBoard, 0);
  EXPECT_EQ(rules[0].board, "");

  // 1000000: file-name subject, no board; saved again as 1000001.
  write_file(file_, i32(1000000) + i32(2) + rule_head("a", "/a\\", 0, {"C=KZ;O=A", "C=KZ;O=B"}) + i32(1) +
                        rule_head("b", "/b\\", 1, {"C=KZ;O=B"}) + i32(0));
  ASSERT_TRUE(TAsRules::LoadRules(file_, rules));
  ASSERT_EQ(rules.size(), 2u);
  // In this version one number follows the recipients of each rule: 1 for "a" and 0 for "b". Were
  // it not consumed, rule "b" would be read four bytes off.
  EXPECT_EQ(rules[0].fileNameSubject, 1);
  EXPECT_EQ(rules[0].recipients, (std::vector<std::string>{"C=KZ;O=A", "C=KZ;O=B"}));
  EXPECT_EQ(rules[1].name, "b");
  EXPECT_EQ(rules[1].board, "");
  ASSERT_TRUE(TAsRules::SaveRules(file_, rules));
  EXPECT_EQ(read_file(file_).substr(0, 4), i32(1000001));

  // Current: a round trip keeps every field; a later version reads alike.
  rules[1].toBoard = 1;
  rules[1].board = "Объявления";
  ASSERT_TRUE(TAsRules::SaveRules(file_, rules));
  TasList loaded;
  ASSERT_TRUE(TAsRules::LoadRules(file_, loaded));
  EXPECT_EQ(loaded, rules);
  // Only the version number is replaced. Any version above 1000000 is read with the board fields,
  // so 1000002 must give the same rules.
  std::string later = read_file(file_);
  later.replace(0, 4, i32(1000002));
  write_file(file_, later);
  ASSERT_TRUE(TAsRules::LoadRules(file_, loaded));
  EXPECT_EQ(loaded, rules);
}

TEST_F(AsFile, MissingCutAndHugeFiles) {
  TasList rules{Tas{.name = "kept"}};
  ASSERT_TRUE(TAsRules::LoadRules(file_, rules));
  EXPECT_EQ(rules.size(), 1u);  // no file: unchanged

  // One whole rule in the current layout. The files below claim 1000 rules, so the load has to
  // stop at the broken second one and still return true with the first.
  const std::string good = rule_head("a", "/a\\", 0, {"C=KZ;O=A"}) + i32(0) + i32(0) + field("");
  // Each tail fails at another step. The first announces a board but has no text for it, the
  // second has 700 of the 776 bytes of a head, and the last two are stopped by the recipient count
  // before any recipient is read.
  for (const std::string& tail :
       {rule_head("b", "/b\\", 0, {"C=KZ;O=A"}) + i32(0) + i32(1),   // board missing
        rule_head("b", "/b\\", 0, {}).substr(0, 700),                // cut inside the head
        field("b") + field("/b") + field("") + i32(0) + i32(INT32_MAX),  // huge recipient count
        field("b") + field("/b") + field("") + i32(0) + i32(-5)}) {
    write_file(file_, i32(TAsRules::kVersion) + i32(1000) + good + tail);
    ASSERT_TRUE(TAsRules::LoadRules(file_, rules));
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].name, "a");
  }
  // -3 is not above 999999, so it is taken as a rule count. No rule is read, but the list from the
  // previous load is still emptied.
  write_file(file_, i32(-3));
  ASSERT_TRUE(TAsRules::LoadRules(file_, rules));
  EXPECT_TRUE(rules.empty());
}

TEST_F(AsFile, OwnNameDisablesTheRule) {
  work_.reg().LastClientDN = "C=KZ;O=ORG;CN=USER";
  const std::string reordered = "CN=USER;O=ORG;C=KZ";
  ASSERT_EQ(OrderDN(reordered), OrderDN(work_.reg().LastClientDN));
  // "mine" names the sender twice, in two spellings, and must give one notice. "off" names the
  // sender too but is already disabled, so it gives none. "other" must stay enabled.
  const std::string bytes = i32(TAsRules::kVersion) + i32(3) +
                            rule_head("mine", "/a\\", 1, {"C=KZ;O=B", reordered, work_.reg().LastClientDN}) +
                            i32(0) + i32(0) + field("") +
                            rule_head("off", "/b\\", 0, {reordered}) + i32(0) + i32(0) + field("") +
                            rule_head("other", "/c\\", 1, {"C=KZ;O=B"}) + i32(0) + i32(0) + field("");
  write_file(file_, bytes);
  TasList rules;
  ASSERT_TRUE(TAsRules::LoadRules(file_, rules, notice_));
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].enabled, 0);
  EXPECT_EQ(rules[1].enabled, 0);
  EXPECT_EQ(rules[2].enabled, 1);
  EXPECT_EQ(notices_, std::vector<std::string>{"Рассылка mine содержит имя отправителя и будет отключена."});

  // Started with "--remote": disabled all the same, without a word.
  notices_.clear();
  work_.reg().Remote = true;
  ASSERT_TRUE(TAsRules::LoadRules(file_, rules, notice_));
  EXPECT_EQ(rules[0].enabled, 0);
  EXPECT_TRUE(notices_.empty());

  // No own name: nobody is the sender, even recipients that do not parse.
  work_.reg().Remote = false;
  work_.reg().LastClientDN.clear();
  // A recipient that does not parse must not be equated with an empty own name.
  write_file(file_, i32(1) + rule_head("x", "/x\\", 1, {"garbage"}));
  ASSERT_TRUE(TAsRules::LoadRules(file_, rules, notice_));
  EXPECT_EQ(rules[0].enabled, 1);
  EXPECT_TRUE(notices_.empty());
}

TEST_F(AsFile, SaveIsAllOrNothing) {
  // An empty list has no incomplete rule, so it is saved as just the version and a count of zero.
  ASSERT_TRUE(TAsRules::SaveRules(file_, {}));
  EXPECT_EQ(read_file(file_), i32(1000001) + i32(0));

  const Tas complete{.name = "a", .directory = "/a\\", .recipients = {"C=KZ;O=A"}};
  ASSERT_TRUE(TAsRules::SaveRules(file_, {complete}));
  const std::string before = read_file(file_);
  // Each copy lacks one required part. The complete rule goes first in the list, which shows that
  // nothing is written before every rule has been checked.
  Tas no_name = complete, no_directory = complete, no_recipients = complete;
  no_name.name.clear();
  no_directory.directory.clear();
  no_recipients.recipients.clear();
  for (const Tas& broken : {no_name, no_directory, no_recipients}) {
    EXPECT_FALSE(TAsRules::SaveRules(file_, {complete, broken}));
    EXPECT_EQ(read_file(file_), before);
  }

  // Texts are cut to 255 characters in their 256-byte fields.
  Tas longer = complete;
  // 300 characters go in and 255 come back; the save itself still succeeds.
  longer.subject = std::string(300, 'S');
  ASSERT_TRUE(TAsRules::SaveRules(file_, {longer}));
  TasList loaded;
  ASSERT_TRUE(TAsRules::LoadRules(file_, loaded));
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].subject, std::string(255, 'S'));
}

}  // namespace
