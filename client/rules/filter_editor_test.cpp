/*
 * Runs the filter form's rules through TFiltrEditor, with real saves into a work folder. The
 * fixture puts one editor over one TFiltrRules, so a test edits through editor_, then looks at the
 * working copy in lists() and at the lists in force in rules_.Filters. GoogleTest builds a new
 * fixture for each test, so no edit carries over. The last test needs no fixture, as it calls only
 * static checks and a free function.
 */
#include "rules/filter_editor.h"

#include <gtest/gtest.h>

#include "rules/testing/ab_testing.h"

namespace {

class FilterEditor : public ::testing::Test {
 protected:
  // The order of these members matters: the work folder must exist before FiltersFile() asks for
  // its path, and rules_ before editor_, which keeps a reference to it.
  ab_testing::WorkFolder work_;
  std::filesystem::path file_ = TFiltrRules::FiltersFile();
  TFiltrRules rules_;
  TFiltrEditor editor_{rules_};

  static Tfiltr_item item(const char* mask) { return {"F", "/out\\", mask, "", 1}; }
  // A list that may be enabled: one sender, one filter.
  size_t ready_list(const std::string& name, const std::string& sender, const char* mask) {
    // EXPECT_ and not ASSERT_, because GoogleTest's fatal assertions need a function returning
    // void and this one returns the index.
    EXPECT_EQ(editor_.CreateList(name), "");
    const size_t i = editor_.lists().size() - 1;
    EXPECT_EQ(editor_.AddSender(i, sender), "");
    EXPECT_EQ(editor_.AddFilter(i, item(mask)), "");
    return i;
  }
};

TEST_F(FilterEditor, ListNamesDeletionAndEnabling) {
  editor_.Show(file_);
  EXPECT_EQ(editor_.CreateList("Входящие"), "");
  EXPECT_EQ(editor_.CreateList("Входящие"), "Такое имя уже существует!");
  EXPECT_EQ(editor_.CreateList("ВХОДЯЩИЕ"), "");
  ASSERT_EQ(editor_.lists().size(), 2u);

  EXPECT_EQ(editor_.SetEnabled(0, true), "Фильтр не может быть включен, отсутствует список адресов!");
  EXPECT_EQ(editor_.AddSender(0, "C=KZ;O=A"), "");
  EXPECT_EQ(editor_.SetEnabled(0, true), "Фильтр не может быть включен, отсутствует список фильтров!");
  EXPECT_EQ(editor_.lists()[0].enabled, 0);
  ASSERT_TRUE(editor_.Save(file_));
  EXPECT_EQ(rules_.Filters[0].enabled, 0);  // saved disabled

  EXPECT_EQ(editor_.AddFilter(0, item("*.DOC")), "");
  EXPECT_EQ(editor_.SetEnabled(0, true), "");
  // List 0 is enabled and stays, list 1 is disabled and goes: one refusal does not stop the rest
  // of the selection.
  EXPECT_EQ(editor_.DeleteLists({0, 1}), "Фильтр включен !");
  ASSERT_EQ(editor_.lists().size(), 1u);
  EXPECT_EQ(editor_.lists()[0].name, "Входящие");

  // Removing the last sender, or the last filter, disables the list.
  editor_.RemoveSenders(0, {0});
  EXPECT_EQ(editor_.lists()[0].enabled, 0);
  // The filter is still in place, so putting one sender back is enough to enable the list again.
  EXPECT_EQ(editor_.AddSender(0, "C=KZ;O=A"), "");
  EXPECT_EQ(editor_.SetEnabled(0, true), "");
  editor_.RemoveFilters(0, {0});
  EXPECT_EQ(editor_.lists()[0].enabled, 0);
}

TEST_F(FilterEditor, MaskAndSenderConflicts) {
  const size_t a = ready_list("A", "X", "*.PDF");
  EXPECT_EQ(editor_.AddFilter(a, item("*.pdf")), "Такой фильтр уже существует!");
  EXPECT_EQ(editor_.ChangeFilter(a, 0, item("*.pdf")), "");  // itself does not count

  ASSERT_EQ(editor_.CreateList("B"), "");
  const size_t b = 1;
  ASSERT_EQ(editor_.AddSender(b, "X"), "");
  // List A already pairs X with this mask and B holds X too, so the filter is refused although B
  // has no filter of its own yet.
  EXPECT_EQ(editor_.AddFilter(b, item("*.PDF")), "Такая комбинация фильтра и пользователя уже существует в одном из фильтров!");

  // With another sender only, the same mask is accepted.
  editor_.RemoveSenders(b, {0});
  ASSERT_EQ(editor_.AddSender(b, "Y"), "");
  EXPECT_EQ(editor_.AddFilter(b, item("*.PDF")), "");
  // Now X cannot join B, and the picker's X is dropped with its message.
  EXPECT_EQ(editor_.AddSender(b, "X"), "Такая комбинация фильтра и пользователя уже существует в одном из фильтров!");
  EXPECT_EQ(editor_.ReplaceSenders(b, {"X", "Z"}), "Такая комбинация маски и пользователя уже существует в одном из фильтров!");
  // Y is gone as well, since the picker's result replaces the senders and does not add to them.
  EXPECT_EQ(editor_.lists()[b].senders, std::vector<std::string>{"Z"});
}

TEST_F(FilterEditor, ClosingWithNoKeepsFileAndListsInForce) {
  ready_list("A", "X", "*.PDF");
  ASSERT_TRUE(editor_.Save(file_));
  const std::string before = ab_testing::read_file(file_);
  const TfiltrList in_force = rules_.Filters;

  editor_.Show(file_);
  ASSERT_EQ(editor_.CreateList("B"), "");
  editor_.Close(file_, false);
  EXPECT_EQ(ab_testing::read_file(file_), before);
  EXPECT_EQ(rules_.Filters, in_force);
  EXPECT_TRUE(editor_.lists().empty());
  EXPECT_EQ(editor_.Changes, 0);
}

TEST(FilterItem, ChecksAndNameCharacters) {
  struct Case {
    Tfiltr_item item;
    const char* message;
  } cases[] = {
      {{"", "/d\\", "*", "", 1}, "Укажите назване фильтра !"},
      {{"n", "/d\\", "*", "", 0}, "Укажите тему сообщения и маску файла !"},
      {{"n", "/d\\", "", "", 1}, "Укажите тему сообщения или маску файла !"},
      {{"n", "", "*", "", 1}, "Укажите каталог для сохранения !"},
      {{"n", "/d\\", "", "Т*", 1}, ""},
      {{"n", "/d\\", "*", "Т*", 0}, ""},
  };
  // Combination 0 needs both masks, so "*" without a subject mask fails; combination 1 takes
  // either, so "Т*" without a file mask passes.
  for (const auto& c : cases) EXPECT_EQ(TFiltrEditor::CheckItem(c.item), c.message);
  EXPECT_EQ(TFiltrEditor::FilterItemName("Счёт №5/a_b.c d!"), "Счёт 5a_b.c d");
  EXPECT_EQ(UpperCp1251("abc.doc ёжик"), "ABC.DOC ЁЖИК");
}

}  // namespace
