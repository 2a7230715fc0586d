/*
 * Runs the distribution form's rules through TAsEditor, with saves into a work folder. Each test
 * starts with an empty working copy and a known own name, edits through editor_, and compares the
 * returned message with the state left behind. The last test also compares the file and
 * rules_.Rules, to show that a refused save changes neither.
 */
#include "rules/rule_editor.h"

#include <gtest/gtest.h>

#include "rules/testing/ab_testing.h"

namespace {

class RuleEditor : public ::testing::Test {
 protected:
  // Runs after the members are built and before the test body; the own-name refusal and the board
  // address both read this value when called.
  void SetUp() override { work_.reg().LastClientDN = "C=KZ;O=ORG;CN=USER"; }
  ab_testing::WorkFolder work_;
  std::filesystem::path file_ = TAsRules::RulesFile();
  TAsRules rules_;
  TAsEditor editor_{rules_};
};

TEST_F(RuleEditor, NamesDeletionAndEnabling) {
  editor_.Show(file_);
  EXPECT_EQ(editor_.CreateRule("Отчёты"), "");
  EXPECT_EQ(editor_.CreateRule("Отчёты"), "Рассылка с таким именем уже существует !");
  EXPECT_EQ(editor_.CreateRule("ОТЧЁТЫ"), "");

  EXPECT_EQ(editor_.SetEnabled(0, true), "Рассылка не может быть включена, отсутствует список адресов!");
  EXPECT_EQ(editor_.rules()[0].enabled, 0);
  EXPECT_EQ(editor_.AddRecipient(0, "C=KZ;O=B"), "");
  EXPECT_EQ(editor_.SetEnabled(0, true), "Рассылка не может быть включена, отсутствует имя каталога!");
  EXPECT_EQ(editor_.SetDirectory(0, "/out\\"), "");
  EXPECT_EQ(editor_.SetEnabled(0, true), "");
  // Rule 0 is enabled and stays, while rule 1 is still deleted in the same call.
  EXPECT_EQ(editor_.DeleteRules({0, 1}), "Рассылка включена !");
  ASSERT_EQ(editor_.rules().size(), 1u);
  EXPECT_EQ(editor_.rules()[0].name, "Отчёты");

  editor_.RemoveRecipient(0, 0);
  EXPECT_EQ(editor_.rules()[0].enabled, 0);
}

TEST_F(RuleEditor, FolderTakenByAnotherRuleIsClearedAndTheRuleDisabled) {
  ASSERT_EQ(editor_.CreateRule("a"), "");
  ASSERT_EQ(editor_.CreateRule("b"), "");
  ASSERT_EQ(editor_.SetDirectory(0, "/same\\"), "");
  ASSERT_EQ(editor_.AddRecipient(1, "C=KZ;O=B"), "");
  ASSERT_EQ(editor_.SetDirectory(1, "/other\\"), "");
  ASSERT_EQ(editor_.SetEnabled(1, true), "");
  // Rule 1 was complete and enabled with "/other\"; the clash costs it both the folder and the
  // enabled state.
  EXPECT_EQ(editor_.SetDirectory(1, "/same\\"), "Указанный каталог уже используется в другой рассылке");
  EXPECT_EQ(editor_.rules()[1].directory, "");
  EXPECT_EQ(editor_.rules()[1].enabled, 0);
}

TEST_F(RuleEditor, OwnNameAndBoards) {
  ASSERT_EQ(editor_.CreateRule("a"), "");
  // The same attributes as the own name in reverse order; the message shows the ordered form.
  EXPECT_EQ(editor_.AddRecipient(0, "CN=USER;O=ORG;C=KZ"),
            "Невозможно установить получателя с именем отправителя! [C=KZ;O=ORG;CN=USER]");
  EXPECT_TRUE(editor_.rules()[0].recipients.empty());

  editor_.SetSubject(0, "Тема");
  editor_.SetFileNameSubject(0, true);
  editor_.SetToBoard(0, true, "");
  const Tas& r = editor_.rules()[0];
  // Guards the next comparison, since without an address the recipient list would be empty.
  ASSERT_FALSE(TAsEditor::OwnOrgAddress().empty());
  EXPECT_EQ(r.recipients, std::vector<std::string>{TAsEditor::OwnOrgAddress()});
  EXPECT_EQ(r.toBoard, 1);
  EXPECT_EQ(r.subject, "");
  EXPECT_EQ(r.fileNameSubject, 0);
  editor_.SetBoard(0, "Объявления");
  EXPECT_EQ(editor_.rules()[0].board, "Объявления");
}

TEST_F(RuleEditor, IncompleteRulesAreNeverSaved) {
  ASSERT_EQ(editor_.CreateRule("a"), "");
  ASSERT_EQ(editor_.AddRecipient(0, "C=KZ;O=B"), "");
  ASSERT_EQ(editor_.SetDirectory(0, "/a\\"), "");
  ASSERT_EQ(editor_.Save(file_), "");
  ASSERT_EQ(rules_.Rules.size(), 1u);
  const std::string before = ab_testing::read_file(file_);

  ASSERT_EQ(editor_.CreateRule("b"), "");
  // Rule b has no recipients and no folder, and that blocks the whole save, complete rule a
  // included.
  EXPECT_EQ(editor_.Save(file_), "Заполнены не все поля. Сохранение невозможно!");
  editor_.Close(file_, true);  // yes, silently refused
  EXPECT_EQ(ab_testing::read_file(file_), before);
  EXPECT_EQ(rules_.Rules.size(), 1u);
  EXPECT_TRUE(editor_.rules().empty());
  EXPECT_EQ(editor_.Changes, 0);
}

}  // namespace
