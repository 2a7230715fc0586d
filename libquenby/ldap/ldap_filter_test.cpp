/*
 * Checks the filter encodings byte by byte, then the combining operations, then the refusals. The
 * expected texts are written out by hand, while the combined ones are put together from the
 * encodings of their parts. The list behind head and tail is checked too, for order, for
 * completeness and for staying unchanged after a refused call.
 */
#include "ldap/ldap_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace quenby {
namespace {

// Takes length bytes, so zero bytes inside a value are kept and the zero byte after the item is
// left out.
std::string bytes(const FilterNode* n) { return std::string(reinterpret_cast<const char*>(n->bytes), n->length); }

TEST(LdapFilter, ItemEncodings) {
  TFILTER f;
  const unsigned char serial[] = {0x01, 0x02};
  struct Case {
    FilterNode* node;
    // The literals are split after a hex escape because letters such as "c" or "a" would otherwise
    // be read as further hex digits. For serialNumber the length 0x12 is 18: 2 + 12 for the name
    // and 2 + 2 for the value.
    std::string want;
  } cases[] = {
      {f.Present("objectClass"), std::string("\x87\x0B" "objectClass", 13)},
      {f.EqualityMatch("serialNumber", serial, 2),
       std::string("\xA3\x12\x04\x0C" "serialNumber" "\x04\x02\x01\x02", 20)},
      {f.GreaterOrEqual("rank", "3", 1), std::string("\xA5\x09\x04\x04" "rank" "\x04\x01" "3", 11)},
      {f.LessOrEqual("rank", "3", 1), std::string("\xA6\x09\x04\x04" "rank" "\x04\x01" "3", 11)},
      {f.SubstringInitial("cn", "ab", 2), std::string("\xA4\x0A\x04\x02" "cn" "\x30\x04\x80\x02" "ab", 12)},
      {f.SubstringAny("cn", "ab", 2), std::string("\xA4\x0A\x04\x02" "cn" "\x30\x04\x81\x02" "ab", 12)},
      {f.SubstringFinal("cn", "ab", 2), std::string("\xA4\x0A\x04\x02" "cn" "\x30\x04\x82\x02" "ab", 12)},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.node, nullptr);
    EXPECT_EQ(bytes(c.node), c.want);
    EXPECT_EQ(c.node->bytes[c.node->length], 0);  // a zero byte follows
  }
  // Values are any bytes, a zero byte included.
  FilterNode* z = f.EqualityMatch("a", "\0\x01", 2);
  EXPECT_EQ(bytes(z), std::string("\xA3\x07\x04\x01" "a" "\x04\x02\x00\x01", 9));
  // Long items take the long length form.
  const std::string long_name(200, 'x');
  FilterNode* p = f.Present(long_name.c_str());
  EXPECT_EQ(bytes(p), std::string("\x87\x81\xC8", 3) + long_name);
  const std::string big(300, 'v');
  FilterNode* e = f.EqualityMatch("cn", big.data(), 300);
  // The name takes 2 + 2 bytes and the value 4 + 300, since its own length needs the long form as
  // well: 308 is 0x134.
  EXPECT_EQ(bytes(e).substr(0, 4), std::string("\xA3\x82\x01\x34", 4));
  EXPECT_EQ(filter_encoded_size(e->bytes), e->length);
}

TEST(LdapFilter, CombiningKeepsNodesAndOrder) {
  TFILTER f;
  FilterNode* a = f.Present("cn");
  FilterNode* b = f.EqualityMatch("sn", "x", 1);
  const std::string ea = bytes(a), eb = bytes(b);
  FilterNode* both[] = {a, b};
  FilterNode* n = f.And(both, 2);
  ASSERT_NE(n, nullptr);
  // One length byte is enough because the content is short: 4 + 9 = 13 bytes.
  EXPECT_EQ(bytes(n), std::string("\xA0") + char(ea.size() + eb.size()) + ea + eb);
  FilterNode* reversed[] = {b, a};
  EXPECT_EQ(bytes(f.Or(reversed, 2)), std::string("\xA1") + char(ea.size() + eb.size()) + eb + ea);
  FilterNode* neg = f.Not(a);
  EXPECT_EQ(bytes(neg), std::string("\xA2") + char(ea.size()) + ea);
  // The same node twice, and nested combinations.
  FilterNode* twice[] = {a, a};
  EXPECT_EQ(bytes(f.And(twice, 2)), std::string("\xA0") + char(2 * ea.size()) + ea + ea);
  FilterNode* nested[] = {neg, n};
  EXPECT_EQ(bytes(f.Or(nested, 2)), std::string("\xA1") + char(neg->length + n->length) + bytes(neg) + bytes(n));
  // Combined nodes are unchanged.
  EXPECT_EQ(bytes(a), ea);
  EXPECT_EQ(bytes(b), eb);
  // Every node is in the list, in the order made.
  int count = 0;
  for (FilterNode* p = f.head; p; p = p->next) ++count;
  // Two single items and five combinations make seven nodes; a node used twice is still listed
  // once.
  EXPECT_EQ(count, 7);
  EXPECT_EQ(f.head, a);
}

TEST(LdapFilter, RefusalsLeaveTheListAlone) {
  TFILTER f, other;
  FilterNode* mine = f.Present("cn");
  // This node has the same bytes as mine, so only the ownership test can refuse it.
  FilterNode* theirs = other.Present("cn");
  FilterNode* mixed[] = {mine, theirs};
  FilterNode* none = nullptr;
  EXPECT_EQ(f.Not(theirs), nullptr);
  EXPECT_EQ(f.And(mixed, 2), nullptr);
  EXPECT_EQ(f.And(mixed, 0), nullptr);
  EXPECT_EQ(f.Or(nullptr, 1), nullptr);
  EXPECT_EQ(f.Not(none), nullptr);
  EXPECT_EQ(f.Present(nullptr), nullptr);
  EXPECT_EQ(f.EqualityMatch("cn", "x", 0), nullptr);
  EXPECT_EQ(f.EqualityMatch(nullptr, "x", 1), nullptr);
  EXPECT_EQ(f.SubstringAny("cn", nullptr, 1), nullptr);
  EXPECT_EQ(f.LessOrEqual("cn", "x", -1), nullptr);
  // Head and tail both still point to the one node made before the refusals.
  EXPECT_EQ(f.head, mine);
  EXPECT_EQ(f.tail, mine);
  EXPECT_EQ(mine->next, nullptr);
}

}  // namespace
}  // namespace quenby
