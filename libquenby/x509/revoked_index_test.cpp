/*
 * Tests the AVL tree first with plain ints, then the serial comparison, then the two serial sets
 * built on them. The tree tests check structure through a recursive height check and content
 * through an in-order walk, in one case against std::set as a model. The set tests cover result
 * codes, duplicates, ownership of key octets and positions, and compare the bulk build with single
 * inserts. Random data comes from fixed seeds, so a failure repeats.
 */
#include "x509/revoked_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "core/avl_tree.h"

namespace quenby {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Compares instead of subtracting, which could overflow for ints far apart.
int compare_ints(const void* a, const void* b) {
  const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Height of the subtree; fails the test when a stored balance is wrong or
// outside -1..+1.
int checked_height(const AvlNode* n) {
  if (!n) return 0;
  const int l = checked_height(n->left), r = checked_height(n->right);
  EXPECT_EQ(n->balance, r - l);
  EXPECT_LE(std::abs(r - l), 1);
  return 1 + std::max(l, r);
}

// Walk callback that appends to the vector passed as the argument; the 1 it returns lets the walk
// continue.
int collect(void* data, void* arg) {
  static_cast<std::vector<int>*>(arg)->push_back(*static_cast<int*>(data));
  return 1;
}

std::vector<int> inorder(AvlNode* root) {
  std::vector<int> out;
  avl_apply_inorder(root, collect, &out);
  return out;
}

// Owns the ints a test tree points at.
struct IntTree {
  // The tree holds bare pointers into the items. The destructor body frees the nodes with no
  // release callback, and only then does the items member delete the ints.
  AvlNode* root = nullptr;
  std::vector<std::unique_ptr<int>> items;
  int* make(int v) {
    items.push_back(std::make_unique<int>(v));
    return items.back().get();
  }
  // A duplicate value still adds an int to the items; the tree then returns the one it already
  // had.
  void* insert(int v) { return avl_insert(&root, compare_ints, make(v), nullptr); }
  ~IntTree() { avl_free(&root, nullptr); }
};

// Ascending keys are the worst case for an unbalanced tree, which would become a chain 1000 nodes
// deep.
TEST(AvlTree, AscendingInsertStaysBalancedAndInOrder) {
  IntTree t;
  for (int i = 1; i <= 1000; ++i) ASSERT_NE(t.insert(i), nullptr);
  const int h = checked_height(t.root);
  EXPECT_LE(h, 15);  // 1.44 log2(1000) is about 14.4
  std::vector<int> expected(1000);
  for (int i = 0; i < 1000; ++i) expected[i] = i + 1;
  EXPECT_EQ(inorder(t.root), expected);
  EXPECT_EQ(*static_cast<int*>(avl_first(t.root)), 1);
  EXPECT_EQ(*static_cast<int*>(avl_last(t.root)), 1000);
}

// About two steps in three insert. With only 401 possible keys over 6000 steps, duplicates and
// deletions of absent keys come up often.
TEST(AvlTree, RandomInsertsAndDeletesKeepInvariantsAgainstStdSet) {
  IntTree t;
  std::set<int> model;
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> key(0, 400);
  for (int step = 0; step < 6000; ++step) {
    int k = key(rng);
    if (rng() % 3) {
      int* stored = static_cast<int*>(t.insert(k));
      ASSERT_NE(stored, nullptr);
      EXPECT_EQ(*stored, k);
      model.insert(k);
    } else {
      // Both sides give 1 for a key that was there and 0 for one that was not, so the model is
      // updated and compared in one go.
      EXPECT_EQ(avl_delete(&t.root, compare_ints, &k, nullptr), model.erase(k) ? 1 : 0);
    }
    if (step % 500 == 0) checked_height(t.root);
  }
  checked_height(t.root);
  EXPECT_EQ(inorder(t.root), std::vector<int>(model.begin(), model.end()));
  for (int k = 0; k <= 400; ++k) EXPECT_EQ(avl_find(t.root, compare_ints, &k) != nullptr, model.count(k) == 1) << k;
}

TEST(AvlTree, InsertOfPresentKeyReturnsPresentDataAndCallsDuplicate) {
  IntTree t;
  int* first = static_cast<int*>(t.insert(7));
  // Static because a lambda passed as a plain function pointer cannot capture locals. It is reset
  // by hand, since a static keeps its value if the test runs again in the same process.
  static int calls;
  calls = 0;
  int* again = t.make(7);
  void* stored = avl_insert(&t.root, compare_ints, again, [](void* present, void* added) {
    EXPECT_NE(present, added);
    ++calls;
  });
  EXPECT_EQ(stored, first);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(inorder(t.root).size(), 1u);
}

TEST(AvlTree, DeletingTheRootOfThreeLeavesTwoReachableAndBalanced) {
  IntTree t;
  // Inserting 2 first makes it the root with no rotation, so the deletion below hits a node with
  // two children.
  for (int v : {2, 1, 3}) t.insert(v);
  int root_key = *static_cast<int*>(t.root->data);
  ASSERT_EQ(root_key, 2);
  static std::vector<int> released;
  released.clear();
  EXPECT_EQ(avl_delete(&t.root, compare_ints, &root_key, [](void* d) { released.push_back(*static_cast<int*>(d)); }), 1);
  // Only the deleted item may reach the callback, even though a neighbour has to take over the
  // root's place.
  EXPECT_EQ(released, std::vector<int>{2});
  checked_height(t.root);
  EXPECT_EQ(inorder(t.root), (std::vector<int>{1, 3}));
  int missing = 2;
  EXPECT_EQ(avl_delete(&t.root, compare_ints, &missing, nullptr), 0);
}

TEST(AvlTree, FindBelowRangeWalksAndStops) {
  IntTree t;
  for (int v : {1, 3, 5}) t.insert(v);
  int k = 3;
  // The search is strictly below the key: 3 finds 1 although 3 itself is present, and 1 finds
  // nothing.
  EXPECT_EQ(*static_cast<int*>(avl_find_below(t.root, compare_ints, &k)), 1);
  k = 1;
  EXPECT_EQ(avl_find_below(t.root, compare_ints, &k), nullptr);
  k = 100;
  EXPECT_EQ(*static_cast<int*>(avl_find_below(t.root, compare_ints, &k)), 5);

  std::vector<int> got;
  // 2 is not in the tree, so the range walk starts at the next greater key, 3.
  k = 2;
  EXPECT_EQ(avl_apply_range(t.root, compare_ints, &k, collect, &got), 1);
  EXPECT_EQ(got, (std::vector<int>{3, 5}));

  // A callback returning 0 stops every kind of walk at once.
  for (auto walk : {avl_apply_inorder, avl_apply_preorder, avl_apply_postorder}) {
    int seen = 0;
    // The callback returns 1 on its first call and 0 on its second, so the walk must report 0
    // after two of the three nodes.
    EXPECT_EQ(walk(t.root, [](void*, void* arg) { return ++*static_cast<int*>(arg) < 2 ? 1 : 0; }, &seen), 0);
    EXPECT_EQ(seen, 2);
  }
  std::vector<int> post;
  avl_apply_postorder(t.root, collect, &post);
  EXPECT_EQ(post, (std::vector<int>{1, 5, 3}));
  std::vector<int> pre;
  avl_apply_preorder(t.root, collect, &pre);
  EXPECT_EQ(pre, (std::vector<int>{3, 1, 5}));

  // Left uninitialised on purpose: avl_init has to make it a valid empty tree before anything
  // reads it.
  AvlNode* empty;
  avl_init(&empty);
  EXPECT_EQ(avl_first(empty), nullptr);
  EXPECT_EQ(avl_last(empty), nullptr);
  // A walk over nothing counts as completed, so it returns 1 and not the 0 of a stopped walk.
  EXPECT_EQ(avl_apply_inorder(empty, collect, &got), 1);
}

TEST(AvlTree, FreeReleasesEveryItemChildrenFirst) {
  AvlNode* root = nullptr;
  // This order fills the tree level by level without rotations, which is why 4 is known to be the
  // root.
  std::vector<int> values{4, 2, 6, 1, 3, 5, 7};
  for (int& v : values) avl_insert(&root, compare_ints, &v, nullptr);
  static std::vector<int> released;
  released.clear();
  avl_free(&root, [](void* d) { released.push_back(*static_cast<int*>(d)); });
  EXPECT_EQ(root, nullptr);
  ASSERT_EQ(released.size(), 7u);
  EXPECT_EQ(released.back(), 4);  // the root goes last
}

struct CompareCase {
  Bytes a, b;
  int sign;
};

TEST(SerialKeys, ComparisonPadsTheShorterKeyWithZeros) {
  const std::vector<CompareCase> cases = {
      {{0x01}, {0x01}, 0},
      {{0x01}, {0x01, 0x00}, 0},
      {{0x01, 0x00, 0x00, 0x00}, {0x01}, 0},  // native 1 against its octet
      {{0x01}, {0x02, 0x00}, -1},
      {{0x02}, {0x01, 0xFF}, 1},
      {{0x01}, {0x01, 0x01}, -1},
      {{0x80}, {0x7F, 0xFF, 0xFF}, 1},  // octets compare unsigned
      {{}, {0x00}, -1},                 // an empty key is below every other
      {{}, {}, 0},
  };
  for (const auto& c : cases) {
    // Reduced to a sign because memcmp promises only the sign of its result, not its size.
    auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    EXPECT_EQ(sign(compare_serial_octets(c.a.data(), int(c.a.size()), c.b.data(), int(c.b.size()))), c.sign);
    // Swapping the arguments must flip the sign; an ordering that failed this would misplace keys
    // in the tree.
    EXPECT_EQ(sign(compare_serial_octets(c.b.data(), int(c.b.size()), c.a.data(), int(c.a.size()))), -c.sign);
  }
  // Keys beyond the index's fixed area still compare, without copying.
  Bytes long_a(5000, 0x11), long_b(4000, 0x11);
  // The first 4000 octets agree, so the longer key wins by its non-zero tail. Below, the same tail
  // is zeroed and the keys become equal.
  EXPECT_GT(compare_serial_octets(long_a.data(), 5000, long_b.data(), 4000), 0);
  long_a.assign(4000, 0x11);
  long_a.resize(5000, 0);
  EXPECT_EQ(compare_serial_octets(long_a.data(), 5000, long_b.data(), 4000), 0);
}

TEST(SerialKeySet, InsertValidatesKeyLengthAndPosition) {
  for (bool copy : {false, true}) {
    SerialKeySet set(copy);
    // 260 and 261 octets sit on either side of kSerialKeyMax.
    Bytes k260(260, 0x42), k261(261, 0x43), one{0x01};
    EXPECT_EQ(set.Insert(k261.data(), 261, 0), 2);
    EXPECT_EQ(set.Insert(one.data(), 0, 0), 2);
    EXPECT_EQ(set.Insert(k260.data(), 260, 0), 0);
    EXPECT_EQ(set.Insert(one.data(), 1, -1), 1);
    EXPECT_EQ(set.Insert(nullptr, 1, 0), 1);
    EXPECT_EQ(set.Count(), 1);
    int pos = -7;
    EXPECT_EQ(set.Find(k260.data(), 260, &pos), 0);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(set.Find(k261.data(), 261, &pos), 2);
    EXPECT_EQ(set.Find(nullptr, 1, &pos), 1);
    // The position pointer may be null when only presence matters.
    EXPECT_EQ(set.Find(one.data(), 1, nullptr), 3);
    EXPECT_EQ(set.Remove(k261.data(), 261), 2);
    EXPECT_EQ(set.Remove(nullptr, 1), 1);
    EXPECT_EQ(set.Remove(one.data(), 1), 3);
    EXPECT_EQ(set.Remove(k260.data(), 260), 0);
    EXPECT_EQ(set.Count(), 0);
  }
}

TEST(SerialKeySet, DuplicateKeepsFirstPositionAndPaddedKeysAreOne) {
  for (bool copy : {false, true}) {
    SerialKeySet set(copy);
    Bytes a{0x01}, a0{0x01, 0x00}, b{0x05};
    EXPECT_EQ(set.Insert(a.data(), 1, 4), 0);
    EXPECT_EQ(set.Insert(a.data(), 1, 9), 0);
    // 01 00 is the same key as 01 under padding, so this third insert also succeeds without adding
    // an entry, and position 4 survives.
    EXPECT_EQ(set.Insert(a0.data(), 2, 11), 0);
    EXPECT_EQ(set.Count(), 1);
    EXPECT_EQ(set.Insert(b.data(), 1, 2), 0);
    int pos = -1;
    EXPECT_EQ(set.Find(a0.data(), 2, &pos), 0);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(set.Count(), 2);
  }
}

TEST(SerialKeySet, CopiedKeysOutliveTheCallersOctets) {
  SerialKeySet set(true);
  {
    Bytes k{0x0A, 0x0B, 0x0C};
    ASSERT_EQ(set.Insert(k.data(), 3, 5), 0);
    // Overwriting the octets, besides letting them go out of scope, makes a set that kept the
    // caller's pointer fail the lookup below.
    std::fill(k.begin(), k.end(), 0xEE);
  }
  Bytes probe{0x0A, 0x0B, 0x0C};
  int pos = -1;
  EXPECT_EQ(set.Find(probe.data(), 3, &pos), 0);
  EXPECT_EQ(pos, 5);
}

TEST(SerialKeySet, RenumberAfterRemovingAPosition) {
  // Copying is required here: the key octet is a loop variable that is gone after each insert.
  SerialKeySet set(true);
  for (int i = 0; i < 10; ++i) {
    std::uint8_t k = static_cast<std::uint8_t>(0x10 + i);
    ASSERT_EQ(set.Insert(&k, 1, i), 0);
  }
  std::uint8_t third = 0x13;
  ASSERT_EQ(set.Remove(&third, 1), 0);
  // Key 0x13 had position 3, so 0x19 moves from 9 to 8 and 0x14 from 4 to 3, while 0x12 stays at
  // 2.
  EXPECT_EQ(set.Renumber(3), 0);
  EXPECT_EQ(set.Count(), 9);
  int pos = -1;
  std::uint8_t last = 0x19, second = 0x12, fourth = 0x14;
  EXPECT_EQ(set.Find(&last, 1, &pos), 0);
  EXPECT_EQ(pos, 8);
  EXPECT_EQ(set.Find(&second, 1, &pos), 0);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(set.Find(&fourth, 1, &pos), 0);
  EXPECT_EQ(pos, 3);
  checked_height(set.Root());
}

// Borrows the octets. The Bytes must outlive the record and every set that stores a copy of it,
// because the copy keeps the same pointer.
RevokedRecord record_of(const Bytes& serial) {
  RevokedRecord r;
  r.serial = serial.data();
  r.serial_length = static_cast<int>(serial.size());
  return r;
}

TEST(RevokedRecordSet, ListsInKeyOrderAndFindsWithPosition) {
  Bytes s5{0x05}, s1{0x01}, s3{0x03};
  RevokedRecordSet set;
  for (const Bytes* s : {&s5, &s1, &s3}) {
    RevokedRecord r = record_of(*s);
    ASSERT_EQ(set.Insert(&r), 0);
  }
  EXPECT_EQ(set.Insert(nullptr), 1);
  ASSERT_EQ(set.Count(), 3);
  std::vector<RevokedRecord*> list(3);
  // Inserted as 5, 1, 3 and listed as 1, 3, 5; this call also assigns the positions checked below.
  EXPECT_EQ(set.List(list.data()), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i]->serial[0], 1 + 2 * i);
    EXPECT_EQ(list[i]->position, i);
  }
  int pos = -1;
  RevokedRecord* found = set.Find(s3.data(), 1, &pos);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, list[1]);
  EXPECT_EQ(pos, 1);
  Bytes s2{0x02}, big(261, 0x03);
  EXPECT_EQ(set.Find(s2.data(), 1, &pos), nullptr);
  EXPECT_EQ(set.Find(big.data(), 261, &pos), nullptr);
  EXPECT_EQ(set.Find(nullptr, 1, &pos), nullptr);
  EXPECT_EQ(set.Find(s3.data(), 0, &pos), nullptr);
}

TEST(RevokedRecordSet, DuplicateSerialKeepsTheFirstRecord) {
  Bytes s{0x07};
  RevokedRecordSet set;
  RevokedRecord a = record_of(s), b = record_of(s);
  // The date lengths only mark which record was kept; no date is attached.
  a.date_length = 13;
  b.date_length = 15;
  ASSERT_EQ(set.Insert(&a), 0);
  ASSERT_EQ(set.Insert(&b), 0);
  EXPECT_EQ(set.Count(), 1);
  EXPECT_EQ(set.Find(s.data(), 1, nullptr)->date_length, 13);
}

TEST(RevokedRecordSet, NativeSerialTravelsWithTheStoredCopy) {
  RevokedRecordSet set;
  {
    RevokedRecord r;
    r.SetNativeSerial(0x01020304);
    EXPECT_EQ(r.serial, r.native);
    EXPECT_EQ(r.native[0], 0x04);  // little-endian
    EXPECT_EQ(r.native[3], 0x01);
    ASSERT_EQ(set.Insert(&r), 0);
    // Were the stored copy still pointing at this record's array, its serial would now read as
    // zero.
    r.SetNativeSerial(0);  // the original's octets change; the copy keeps its own
  }
  const std::uint32_t value = 0x01020304;
  const std::uint8_t key[4] = {0x04, 0x03, 0x02, 0x01};
  RevokedRecord* found = set.Find(key, 4, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->serial, found->native);
  std::uint8_t host[4];
  // Copies the integer's bytes in host order, which equals the stored 04 03 02 01 only on a
  // little-endian host.
  std::memcpy(host, &value, 4);
  EXPECT_EQ(set.Find(host, 4, nullptr), found);  // the tree's native form on this host
}

// Building the set at once gives what inserting one by one gives: the same
// records in the same order, the first of equal serials kept, balanced.
TEST(RevokedRecordSet, InsertAllMatchesInsertingOneByOne) {
  std::mt19937 rng(99);
  std::vector<Bytes> serials;
  for (int i = 0; i < 3000; ++i) {
    Bytes s(1 + rng() % 12);
    // Four possible octet values make shared prefixes common, and the lengths of 1 to 13 fall on
    // both sides of the eight octets the bulk sort looks at first.
    for (auto& b : s) b = static_cast<std::uint8_t>(rng() % 4);  // many equal prefixes
    if (i % 7 == 0) s.push_back(0);                              // equal under padding
    serials.push_back(s);
  }
  std::vector<RevokedRecord> records;
  for (size_t i = 0; i < serials.size(); ++i) {
    RevokedRecord r = record_of(serials[i]);
    r.date_length = static_cast<int>(i);  // tells which record was kept
    // Small native values are zero-padded to four octets, so a native 2 is the same key as the
    // one-octet serial 02.
    if (i % 5 == 0) r.SetNativeSerial(static_cast<std::uint32_t>(rng() % 50));
    // When the vector grows, its records are copied by their own copy constructor, so native
    // serials keep pointing into their own record.
    records.push_back(r);
  }
  RevokedRecordSet one_by_one, at_once;
  for (const RevokedRecord& r : records) ASSERT_EQ(one_by_one.Insert(&r), 0);
  ASSERT_EQ(at_once.InsertAll(records.data(), static_cast<int>(records.size())), 0);
  ASSERT_EQ(at_once.Count(), one_by_one.Count());
  std::vector<RevokedRecord*> a(static_cast<size_t>(at_once.Count())), b(a.size());
  at_once.List(a.data());
  one_by_one.List(b.data());
  for (size_t i = 0; i < a.size(); ++i) {
    // Equal markers at each place show that both ways kept the same record of every group of
    // duplicates.
    EXPECT_EQ(a[i]->date_length, b[i]->date_length) << i;
    EXPECT_EQ(a[i]->position, static_cast<int>(i));
    const RevokedRecord& source = records[static_cast<size_t>(a[i]->date_length)];
    if (source.serial == source.native) {
      EXPECT_EQ(a[i]->serial, a[i]->native);  // the copy holds its own small serial
    }
  }
  // Goes through all the inputs, dropped duplicates included: each serial must still lead to a
  // kept record.
  for (const RevokedRecord& r : records) {
    int pos = -1;
    RevokedRecord* found = at_once.Find(r.serial, r.serial_length, &pos);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->position, pos);
  }
  // Adding to a built set goes on one by one.
  Bytes extra{0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09};
  RevokedRecord r = record_of(extra);
  // The tree is no longer empty, so this takes the one-by-one branch. No earlier serial matches
  // nine octets of 09.
  ASSERT_EQ(at_once.InsertAll(&r, 1), 0);
  EXPECT_NE(at_once.Find(extra.data(), 9, nullptr), nullptr);
}

TEST(AvlTree, BuildSortedIsBalanced) {
  // Covers empty, full (1, 3, 7) and partly filled bottom levels (2, 8, 1000).
  for (int n : {0, 1, 2, 3, 7, 8, 1000}) {
    std::vector<int> values(static_cast<size_t>(n));
    std::vector<void*> items;
    for (int i = 0; i < n; ++i) {
      values[static_cast<size_t>(i)] = i;
      items.push_back(&values[static_cast<size_t>(i)]);
    }
    AvlNode* root = nullptr;
    ASSERT_EQ(avl_build_sorted(&root, items.data(), n), 1);
    checked_height(root);
    EXPECT_EQ(inorder(root), values);
    // n is greater than every stored value, so the insert goes to the far right. The tree points
    // at this local, so it is freed before the iteration ends.
    int k = n;  // and it keeps working as an AVL tree
    ASSERT_NE(avl_insert(&root, compare_ints, &k, nullptr), nullptr);
    checked_height(root);
    avl_free(&root, nullptr);
  }
}

}  // namespace
}  // namespace quenby
