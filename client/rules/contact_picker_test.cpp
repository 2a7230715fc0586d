/*
 * Checks how the contact picker turns chosen addressees and groups into names for a receiving
 * dialog. The fixture builds a small address book. Each test fills picker_ from it, and the tests
 * of confirming register fake dialogs in targets_ and read back what Confirm handed over, refused
 * or left alone. The remaining tests cover searching, the sort order at showing and filling from a
 * rule's names. Picker rows refer to entries of book_, and the expected row numbers and captions
 * depend on the order in which SetUp adds them.
 */
#include "rules/contact_picker.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "rules/testing/ab_testing.h"

namespace {

// Stands in for a dialog with a list box. The clears counter lets a test tell a list that was
// never touched from one emptied and filled again, and refused names are matched by exact text
// whether or not they came through a group.
struct ListTarget : IDnTarget {
  bool visible = true;
  std::vector<std::string> items;
  int clears = 0;
  std::vector<std::string> refused;
  bool TargetVisible() const override { return visible; }
  bool TargetHolds(const std::string& dn) const override {
    return std::find(items.begin(), items.end(), dn) != items.end();
  }
  void TargetAdd(const std::string& dn) override { items.push_back(dn); }
  void TargetClear() override {
    ++clears;
    items.clear();
  }
  bool TargetRefuses(const std::string& dn, bool) const override {
    return std::find(refused.begin(), refused.end(), dn) != refused.end();
  }
};

// The request dialog's edit: each name replaces the text.
struct EditTarget : ListTarget {
  // After several adds only the last name remains, which is how a test sees the order in which
  // names arrive.
  void TargetAdd(const std::string& dn) override { items = {dn}; }
};

class ContactPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    // The own name is written in the reverse order of the book's entry C=KZ;O=ORG;CN=ME, so a
    // plain text comparison would not recognise the sender.
    work_.reg().LastClientDN = "CN=ME;O=ORG;C=KZ";
    for (const auto& [name, dn, info] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"Anna", "C=KZ;O=ORG;CN=ANNA", "kassa"},
             {"Boris", "C=KZ;O=ORG;CN=BORIS", "store"},
             {"IVANOV", "C=KZ;O=ORG;CN=IVANOV", "store two"},
             {"Me", "C=KZ;O=ORG;CN=ME", ""},
             {"Dmitri", "C=KZ;O=BANK;CN=DMITRI", "store three"}}) {
      auto a = std::make_unique<TAddrBook>();
      a->name = name;
      a->dn = dn;
      a->info = info;
      book_.addressees.push_back(std::move(a));
    }
    auto g = std::make_unique<TGroupBook>();
    g->name = "Team";
    // The members are Boris, Me and Anna, pointing at entries kept by book_.addressees. The own
    // name sits in the middle, so names on both sides of it must still get through.
    g->members = {book_.addressees[1].get(), book_.addressees[3].get(), book_.addressees[0].get()};
    book_.groups.push_back(std::move(g));
  }
  TAddrBook* A(size_t i) { return book_.addressees[i].get(); }
  std::vector<std::string> Captions(const std::vector<TPickRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.caption);
    return out;
  }

  ab_testing::WorkFolder work_;
  TAddressBook book_;
  TGroupPicker picker_;
  TDnTargetRegistry targets_;
};

TEST_F(ContactPicker, GroupWithOwnNameAddsOthersOnceAndRefusesOwnOnce) {
  ListTarget prepare;
  prepare.items = {"old"};
  targets_.Register(&prepare, TDnTargetRank::PrepareRecipients);
  picker_.AddGroup(book_.groups[0].get(), true);
  picker_.AddAddressee(A(0), true);  // Anna directly and through the group
  // The group yields Boris, Me, Anna, and then Anna comes again as a direct choice. "old" is
  // cleared, Me is refused with one message, and the second Anna is skipped because the target
  // already holds her.
  const auto result = picker_.Confirm(targets_);
  EXPECT_TRUE(result.close);
  EXPECT_EQ(prepare.items, (std::vector<std::string>{"C=KZ;O=ORG;CN=BORIS", "C=KZ;O=ORG;CN=ANNA"}));
  ASSERT_EQ(result.messages.size(), 1u);
  EXPECT_EQ(result.messages[0], "Невозможно установить получателя с именем отправителя! [C=KZ;O=ORG;CN=ME]");
}

TEST_F(ContactPicker, NoVisibleTargetKeepsThePickerOpen) {
  ListTarget hidden;
  hidden.visible = false;
  targets_.Register(&hidden, TDnTargetRank::FilterSenders);
  picker_.AddAddressee(A(0), true);
  EXPECT_FALSE(picker_.Confirm(targets_).close);
  // With no dialog to receive the names, the hidden one must not lose its list either.
  EXPECT_EQ(hidden.clears, 0);
}

TEST_F(ContactPicker, RequestDialogTakesOneSenderAndSkipsGroups) {
  EditTarget request;
  ListTarget filter;
  filter.visible = false;
  targets_.Register(&request, TDnTargetRank::ServiceRequest);
  targets_.Register(&filter, TDnTargetRank::FilterSenders);
  for (size_t i = 0; i < 4; ++i) picker_.AddAddressee(A(i));
  // Anna moves over, leaving Boris, IVANOV and Me as available rows 0 to 2. The next move
  // therefore takes Boris and IVANOV, while Anna returns to the end of the available list.
  picker_.MoveToChosen({0}, true);
  // ">" with two rows selected: only the earlier chosen row goes back.
  picker_.MoveToChosen({0, 1}, true);
  EXPECT_EQ(Captions(picker_.chosen), (std::vector<std::string>{"Boris", "IVANOV"}));
  EXPECT_EQ(Captions(picker_.available), (std::vector<std::string>{"Me", "Anna"}));
  EXPECT_TRUE(picker_.Confirm(targets_).close);
  // Both chosen names are delivered, Boris first, and the edit keeps the later one.
  EXPECT_EQ(request.items, std::vector<std::string>{"C=KZ;O=ORG;CN=IVANOV"});

  picker_.MoveAllToAvailable();
  picker_.AddGroup(book_.groups[0].get(), true);
  EXPECT_TRUE(picker_.Confirm(targets_).close);
  // A chosen group gives this dialog no name, yet the picker closes and the earlier IVANOV is
  // gone.
  EXPECT_TRUE(request.items.empty());
}

TEST_F(ContactPicker, SortingConflictRefusesBeforeAnythingChanges) {
  ListTarget sort;
  sort.items = {"C=KZ;O=X"};
  sort.refused = {"C=KZ;O=ORG;CN=BORIS"};
  targets_.Register(&sort, TDnTargetRank::SortRuleAddresses);
  picker_.AddAddressee(A(0), true);
  picker_.AddAddressee(A(1), true);
  // Anna is acceptable and stands before Boris, but she must not be added either: refusals are
  // settled for all names before the list is cleared.
  const auto refused = picker_.Confirm(targets_);
  EXPECT_FALSE(refused.close);
  EXPECT_EQ(refused.messages, std::vector<std::string>{"Пользователь с таким именем уже задействован в сортировке"});
  EXPECT_EQ(sort.clears, 0);
  EXPECT_EQ(sort.items, std::vector<std::string>{"C=KZ;O=X"});
  sort.refused.clear();
  picker_.AddAddressee(A(3), true);  // the own name is no refusal for a list box
  EXPECT_TRUE(picker_.Confirm(targets_).close);
  EXPECT_EQ(sort.items,
            (std::vector<std::string>{"C=KZ;O=ORG;CN=ANNA", "C=KZ;O=ORG;CN=BORIS", "C=KZ;O=ORG;CN=ME"}));
}

TEST_F(ContactPicker, SearchIsCaseSensitiveFindsNextDownwardAndDoesNotWrap) {
  for (size_t i = 0; i < 5; ++i) picker_.AddAddressee(A(i));
  // "store" is only in the info of rows 2, 3 and 5 (Boris's first).
  EXPECT_EQ(picker_.Search("two"), std::optional<size_t>(2));
  // Search starts again from the top, so it finds Boris at row 1 although the previous hit was row
  // 2. FindNext goes on below the last hit.
  EXPECT_EQ(picker_.Search("store"), std::optional<size_t>(1));
  EXPECT_EQ(picker_.FindNext("store"), std::optional<size_t>(2));
  EXPECT_EQ(picker_.FindNext("store"), std::optional<size_t>(4));
  EXPECT_EQ(picker_.FindNext("store"), std::nullopt);
  // A failed FindNext leaves the position on the last hit, whereas the empty search below sets it
  // back to 0.
  EXPECT_EQ(picker_.lastFound, 4);
  EXPECT_EQ(picker_.Search("iv"), std::nullopt);  // IVANOV is in capitals
  EXPECT_EQ(picker_.Search("IV"), std::optional<size_t>(2));
  EXPECT_EQ(picker_.Search(""), std::nullopt);
  EXPECT_EQ(picker_.lastFound, 0);
}

TEST_F(ContactPicker, EveryShowingSortsByNameDescending) {
  picker_.FormCreate();
  EXPECT_EQ(picker_.listTag, 0);
  EXPECT_EQ(picker_.sortDirection, 0);
  // The second pass starts with the direction left by the first. If showing the form toggled the
  // direction instead of setting it, the passes would differ.
  for (int showing = 0; showing < 2; ++showing) {
    picker_.Clear();
    for (size_t i = 0; i < 5; ++i) picker_.AddAddressee(A(i));
    picker_.AddGroup(book_.groups[0].get());
    picker_.SortByColumn(1);  // a sort by DN between showings
    picker_.FormShow();
    EXPECT_EQ(picker_.sortColumn, 0);
    EXPECT_EQ(picker_.sortDirection, 1);
    EXPECT_EQ(Captions(picker_.available),
              (std::vector<std::string>{"Team", "Me", "IVANOV", "Dmitri", "Boris", "Anna"}));
  }
}

TEST_F(ContactPicker, RuleFillingMovesKnownNamesAndAddsUnknownOnes) {
  picker_.FillForNames(book_, {"C=KZ;O=ORG;CN=BORIS", "C=KZ;O=NEW"}, " ");
  ASSERT_EQ(picker_.chosen.size(), 2u);
  EXPECT_EQ(picker_.chosen[0].addressee, A(1));
  EXPECT_EQ(picker_.chosen[1].dn, "C=KZ;O=NEW");
  // A name not in the book gets a row of its own with the caption passed as the last argument,
  // here a space.
  EXPECT_EQ(picker_.chosen[1].caption, " ");
  EXPECT_EQ(picker_.available.size(), 5u);  // the group and four addressees
  EXPECT_EQ(picker_.available[0].image, TGroupPicker::kImageGroup);
}

}  // namespace
