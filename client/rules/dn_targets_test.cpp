/*
 * Checks that names go to the visible target of the lowest rank, whatever the order of
 * registration, and that names already held are not added twice.
 */
#include "rules/dn_targets.h"

#include <gtest/gtest.h>

namespace {

struct ListTarget : IDnTarget {
  bool visible = false;
  std::vector<std::string> items;
  bool TargetVisible() const override { return visible; }
  bool TargetHolds(const std::string& dn) const override {
    return std::find(items.begin(), items.end(), dn) != items.end();
  }
  void TargetAdd(const std::string& dn) override { items.push_back(dn); }
};

TEST(DnTargets, FirstVisibleInRankOrderGetsTheNamesItLacks) {
  TDnTargetRegistry reg;
  ListTarget filter, prepare;
  reg.Register(&filter, TDnTargetRank::FilterSenders);
  reg.Register(&prepare, TDnTargetRank::PrepareRecipients);
  EXPECT_FALSE(reg.Deliver({"C=KZ;O=A"}));
  filter.visible = prepare.visible = true;
  prepare.items = {"C=KZ;O=A"};
  // The first name is skipped as already held. The lower-case one is added, because this target
  // compares names by exact text.
  EXPECT_TRUE(reg.Deliver({"C=KZ;O=A", "C=KZ;O=B", "c=kz;o=a"}));
  EXPECT_EQ(prepare.items, (std::vector<std::string>{"C=KZ;O=A", "C=KZ;O=B", "c=kz;o=a"}));
  EXPECT_TRUE(filter.items.empty());
  reg.Unregister(&prepare);
  EXPECT_EQ(reg.FirstVisible(), &filter);
}

}  // namespace
