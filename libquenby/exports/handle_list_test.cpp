// The live-handle registries.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "exports/handle_list.h"

namespace {

using quenby::THandleList;

TEST(HandleList, AddRemoveContains) {
  THandleList list;
  int a = 0, b = 0, c = 0, never = 0;
  EXPECT_FALSE(list.Contains(nullptr));
  EXPECT_EQ(list.Remove(&a), 1);
  ASSERT_EQ(list.Add(&a), 0);
  ASSERT_EQ(list.Add(&b), 0);
  ASSERT_EQ(list.Add(&c), 0);
  EXPECT_FALSE(list.Contains(&never));
  EXPECT_EQ(list.Remove(&never), 1);
  EXPECT_EQ(list.Count(), 3);

  // Removing the first, a middle or the last keeps the other two.
  int* all[] = {&a, &b, &c};
  // A fresh list for each round puts the removed handle first, in the middle and last in turn; the
  // second Remove must return 1 and leave the other two alone.
  for (int removed = 0; removed < 3; ++removed) {
    THandleList l;
    for (int* p : all) ASSERT_EQ(l.Add(p), 0);
    EXPECT_EQ(l.Remove(all[removed]), 0);
    EXPECT_EQ(l.Remove(all[removed]), 1);  // already closed
    for (int i = 0; i < 3; ++i) EXPECT_EQ(l.Contains(all[i]), i != removed) << removed << i;
    EXPECT_EQ(l.Count(), 2);
  }
}

TEST(HandleList, FailedAddLeavesHandleUnregistered) {
  // A limit of 1 reaches both failure codes: null is refused while the list is empty, and &b is
  // refused once &a fills it.
  THandleList list(1);
  int a = 0, b = 0;
  EXPECT_EQ(list.Add(nullptr), THandleList::kNoNodeFirst);
  EXPECT_FALSE(list.Contains(nullptr));
  ASSERT_EQ(list.Add(&a), 0);
  EXPECT_EQ(list.Add(&b), THandleList::kNoNode);
  EXPECT_FALSE(list.Contains(&b));
  EXPECT_TRUE(list.Contains(&a));
}

TEST(HandleList, TwoRegistriesAreSeparateAndThreadSafe) {
  THandleList& arch = quenby::archive_handles();
  THandleList& store = quenby::store_handles();
  ASSERT_NE(&arch, &store);
  constexpr int kPerThread = 500;
  // The addresses of these ints serve as the handles. The vectors get their full size here and
  // never grow, so 2000 distinct addresses stay fixed while the threads run.
  std::vector<std::vector<int>> cells(4, std::vector<int>(kPerThread));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Two threads share each registry: 0 and 2 the archive one, 1 and 3 the store one.
      THandleList& list = t % 2 ? store : arch;
      for (int& cell : cells[t]) {
        ASSERT_EQ(list.Add(&cell), 0);
        ASSERT_TRUE(list.Contains(&cell));
        ASSERT_FALSE((t % 2 ? arch : store).Contains(&cell));
      }
      for (int& cell : cells[t]) ASSERT_EQ(list.Remove(&cell), 0);
    });
  }
  for (auto& th : threads) th.join();
  // Zero is right only if every other test in the process also removes what it adds to these
  // registries.
  EXPECT_EQ(arch.Count(), 0);
  EXPECT_EQ(store.Count(), 0);
}

}  // namespace
