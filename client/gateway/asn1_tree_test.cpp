/*
 * Exercises the ASN.1 tree through its variadic C-style calls and compares the results with octets
 * written out by hand. A typical test builds a TASN1 from a root tag, changes it with asn1_add,
 * asn1_parse, asn1_attach_der, asn1_set_tag or asn1_delete, then encodes it and reads values back
 * with asn1_get. Paths are child indexes counted from 0 and closed by ASN1_PATH_END, so an empty
 * path means the root. Refused calls are checked twice, by their nonzero code and by the encoding
 * they leave behind. Each test owns its trees, so the order of tests does not matter.
 */
#include "gateway/asn1_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
// Closes every variable argument list of path indexes. The callee cannot know how many indexes
// were passed, so a call without it would read past its arguments.
constexpr int E = ASN1_PATH_END;

Bytes Der(TASN1& tree) { return tree.Encoded(); }

// Each length is checked twice: in the header written directly, and in the header the tree
// produces for a child of that size. The cases sit on both sides of each step, such as 127 in one
// octet and 128 as 81 80.
TEST(ClientAsn1, LengthsAreMinimal) {
  struct Case {
    std::int64_t length;
    Bytes header;
  } cases[] = {
      {0, {0x04, 0x00}},
      {127, {0x04, 0x7F}},
      {128, {0x04, 0x81, 0x80}},
      {255, {0x04, 0x81, 0xFF}},
      {256, {0x04, 0x82, 0x01, 0x00}},
      {65535, {0x04, 0x82, 0xFF, 0xFF}},
      {65536, {0x04, 0x83, 0x01, 0x00, 0x00}},
      {0x1000000, {0x04, 0x84, 0x01, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    // Six octets hold the longest case: one tag, the 0x84 octet and four length octets.
    std::uint8_t header[6];
    const int n = asn1_write_header(0x04, c.length, header);
    EXPECT_EQ(Bytes(header, header + n), c.header) << c.length;
    // Leaves out the 0x1000000 case, which would need a 16 MiB value; its header has been compared
    // already.
    if (c.length > 70000) continue;
    TASN1 tree(0x30);
    Bytes value(static_cast<std::size_t>(c.length), 0x5A);
    ASSERT_EQ(asn1_add(&tree, 0x04, static_cast<int>(c.length), value.data(), E), 0);
    Bytes der = Der(tree);
    // The child is last in the encoding, so its header is the n octets just before the final
    // c.length octets. For length 128 that is the three octets 04 81 80 before the value.
    Bytes child(der.end() - c.length - n, der.end() - c.length);
    EXPECT_EQ(child, c.header) << c.length;
    EXPECT_EQ(tree.CheckDer(der.data(), static_cast<int>(der.size())), 0);
  }
}

// A four-octet native value goes in and minimal two's complement comes out. 128 needs a leading
// 00, because 80 alone would read as a negative number, and 0xFFFFFFFF therefore takes five
// octets.
TEST(ClientAsn1, EmptyTreeAndIntegers) {
  TASN1 tree(0x31);
  EXPECT_EQ(Der(tree), (Bytes{0x31, 0x00}));
  struct Case {
    std::uint32_t value;
    Bytes der;
  } cases[] = {
      {0, {0x02, 0x01, 0x00}},
      {127, {0x02, 0x01, 0x7F}},
      {128, {0x02, 0x02, 0x00, 0x80}},
      {0x10000, {0x02, 0x03, 0x01, 0x00, 0x00}},
      {0xFFFFFFFF, {0x02, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    TASN1 t(0x30);
    ASSERT_EQ(asn1_add(&t, 0x02, 4, &c.value, E), 0);
    // The path {0} encodes child 0 alone, without the root's header.
    EXPECT_EQ(t.Encoded(std::vector<int>{0}), c.der);
    int tag = 0, count = -1, length = 0;
    const void* value = nullptr;
    ASSERT_EQ(asn1_get(&t, &tag, &count, &length, &value, 0, E), 0);
    // The length read back is that of the native integer, 4, even where the encoding holds a
    // single octet.
    EXPECT_EQ(length, 4);
    EXPECT_EQ(*static_cast<const std::uint32_t*>(value), c.value);
  }
}

// An INTEGER that is not negative and fits 32 bits is read as a native four-octet number, after a
// leading 00 is dropped. Others keep their content octets and their own length: 01 00 00 00 00
// needs 33 bits and stays at 5.
TEST(ClientAsn1, IntegerReads) {
  struct Case {
    Bytes der;
    int length;
    std::uint32_t native;  // when length is 4 and native
    bool isNative;
  } cases[] = {
      {{0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}, 4, 0x80000000u, true},
      {{0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}, 5, 0, false},
      {{0x02, 0x01, 0x80}, 1, 0, false},  // negative: its octets
      {{0x02, 0x00}, 0, 0, false},
      {{0x02, 0x03, 0x01, 0x02, 0x03}, 4, 0x010203, true},
  };
  for (const auto& c : cases) {
    TASN1 tree(0x30);
    ASSERT_EQ(asn1_attach_der(&tree, c.der.data(), static_cast<int>(c.der.size()), E), 0);
    int length = -1;
    const void* value = nullptr;
    ASSERT_EQ(asn1_get(&tree, nullptr, nullptr, &length, &value, 0, E), 0);
    EXPECT_EQ(length, c.length);
    if (c.isNative) {
      EXPECT_EQ(*static_cast<const std::uint32_t*>(value), c.native);
    } else if (c.length > 0) {
      // Skips the tag and the single length octet, so the raw content is compared.
      EXPECT_EQ(std::memcmp(value, c.der.data() + 2, static_cast<std::size_t>(c.length)), 0);
    }
  }
}

// Lengths are chosen so that a small addition makes the inner header grow, which must in turn
// change the root's length. Adding a NULL (05 00) costs two octets each time.
TEST(ClientAsn1, GrowingLengthIsCarriedToTheRoot) {
  TASN1 tree(0x30);
  ASSERT_EQ(asn1_add(&tree, 0x30, 0, nullptr, E), 0);
  Bytes value(123, 1);  // 04 7B + 123: 125 octets in the inner SEQUENCE
  ASSERT_EQ(asn1_add(&tree, 0x04, 123, value.data(), 0, E), 0);
  int size = 0;
  ASSERT_EQ(asn1_size(&tree, &size, 0, E), 0);
  // 125 content octets plus a two-octet header. The root adds two more, giving the 129 expected
  // below.
  EXPECT_EQ(size, 127);
  ASSERT_EQ(asn1_size(&tree, &size, E), 0);
  EXPECT_EQ(size, 129);
  // Two more octets: the inner content goes from 125 to 127, then 129.
  ASSERT_EQ(asn1_add(&tree, 0x05, 0, nullptr, 0, E), 0);
  Bytes der = Der(tree);
  EXPECT_EQ(der[1], 0x81);  // root content 129
  EXPECT_EQ(der[2], 129);
  EXPECT_EQ(der[3], 0x30);
  EXPECT_EQ(der[4], 0x7F);  // inner content 127
  ASSERT_EQ(asn1_add(&tree, 0x05, 0, nullptr, 0, E), 0);
  der = Der(tree);
  // Inner content 129 now needs the header 30 81 81, so the inner element takes 3 + 129 = 132
  // octets, which is 0x84 in the root's length.
  EXPECT_EQ((Bytes{der[0], der[1], der[2], der[3], der[4], der[5]}), (Bytes{0x30, 0x81, 0x84, 0x30, 0x81, 0x81}));
  ASSERT_EQ(asn1_size(&tree, &size, E), 0);
  EXPECT_EQ(size, static_cast<int>(der.size()));
  EXPECT_EQ(tree.CheckDer(der.data(), static_cast<int>(der.size())), 0);
  // And back down when the child goes.
  ASSERT_EQ(asn1_delete(&tree, 0, 1, E), 0);
  ASSERT_EQ(asn1_delete(&tree, 0, 1, E), 0);
  der = Der(tree);
  EXPECT_EQ(der.size(), 129u);
  EXPECT_EQ(der[1], 0x7F);
}

// Covers child order over 20 additions and the codes of refused calls. An index with no child
// gives 20, adding below a primitive element gives 1, and a null value with a nonzero length gives
// 19.
TEST(ClientAsn1, ManyChildrenKeepOrderAndPathsAreChecked) {
  TASN1 tree(0x30);
  for (std::uint32_t i = 0; i < 20; ++i) ASSERT_EQ(asn1_add(&tree, 0x02, 4, &i, E), 0);
  int count = 0;
  ASSERT_EQ(asn1_get(&tree, nullptr, &count, nullptr, nullptr, E), 0);
  EXPECT_EQ(count, 20);
  for (int i = 0; i < 20; ++i) {
    const void* value = nullptr;
    ASSERT_EQ(asn1_get(&tree, nullptr, nullptr, nullptr, &value, i, E), 0);
    EXPECT_EQ(*static_cast<const std::uint32_t*>(value), static_cast<std::uint32_t>(i));
  }
  const Bytes before = Der(tree);
  std::uint32_t v = 1;
  EXPECT_EQ(asn1_get(&tree, nullptr, nullptr, nullptr, nullptr, 20, E), 20);
  // A plain -1 is a bad index here and does not end the path.
  EXPECT_EQ(asn1_get(&tree, nullptr, nullptr, nullptr, nullptr, -1, E), 20);
  EXPECT_EQ(asn1_add(&tree, 0x02, 4, &v, 20, E), 20);
  EXPECT_EQ(asn1_add(&tree, 0x02, 4, &v, 3, E), 1);  // not constructed
  EXPECT_EQ(asn1_add(&tree, 0x04, 3, nullptr, E), 19);
  EXPECT_EQ(asn1_delete(&tree, 20, E), 20);
  // Child 3 is an INTEGER, so it has no child 0 to retag and the path itself fails.
  EXPECT_EQ(asn1_set_tag(&tree, 0x31, 3, 0, E), 20);
  EXPECT_EQ(Der(tree), before);
  // Deleting a middle child moves the later ones up.
  ASSERT_EQ(asn1_delete(&tree, 7, E), 0);
  const void* value = nullptr;
  ASSERT_EQ(asn1_get(&tree, nullptr, &count, nullptr, nullptr, E), 0);
  EXPECT_EQ(count, 19);
  ASSERT_EQ(asn1_get(&tree, nullptr, nullptr, nullptr, &value, 7, E), 0);
  // Child i held the value i, so after child 7 is deleted, index 7 holds 8.
  EXPECT_EQ(*static_cast<const std::uint32_t*>(value), 8u);
  // Deleting the root's children leaves it empty with its tag.
  ASSERT_EQ(asn1_delete(&tree, E), 0);
  EXPECT_EQ(Der(tree), (Bytes{0x30, 0x00}));
}

// The first two arcs share one number, 40 * first + second: 1.2 gives 42, or 2A. 2.999 gives 80 +
// 999 = 1079 = 8 * 128 + 55, written in base 128 as 88 37. Each case is converted both ways and
// then sent through a tree.
TEST(ClientAsn1, ObjectIdentifiers) {
  struct Case {
    const char* text;
    Bytes octets;
  } cases[] = {
      {"1.2.840.113549.1.9.14", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x0E}},
      {"2.5.4.3", {0x55, 0x04, 0x03}},
      {"2.999.3", {0x88, 0x37, 0x03}},
      {"1.3.6.1.4.1.32473.1.8.8", {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xFD, 0x59, 0x01, 0x08, 0x08}},
      {"0.9.2342.19200300.100.1.25", {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19}},
      {"1.2.268435455", {0x2A, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    std::uint8_t out[kAsn1OidMaxOctets];
    const int n = asn1_text_to_oid(c.text, out);
    EXPECT_EQ(Bytes(out, out + n), c.octets) << c.text;
    char text[kAsn1OidTextSize];
    EXPECT_STREQ(asn1_oid_to_text(c.octets.data(), static_cast<int>(c.octets.size()), text), c.text);
    TASN1 tree(0x30);
    // For tag 0x06 the value is dotted text and the length passed is 0; the text alone sets the
    // size.
    ASSERT_EQ(asn1_add(&tree, 0x06, 0, c.text, E), 0);
    const void* value = nullptr;
    int length = 0;
    ASSERT_EQ(asn1_get(&tree, nullptr, nullptr, &length, &value, 0, E), 0);
    EXPECT_STREQ(static_cast<const char*>(value), c.text);
    EXPECT_EQ(length, static_cast<int>(std::strlen(c.text)));
  }
  // The refused texts include a second arc of 40 under 0 or 1, a first arc of 3, a single arc, and
  // 268435456, which is one more than four groups of seven bits can hold.
  for (const char* bad : {"1.40", "0.40.1", "3.1", "1", "", "1.2.268435456", "1.2.x", "1.2.-3"}) {
    std::uint8_t out[kAsn1OidMaxOctets];
    EXPECT_EQ(asn1_text_to_oid(bad, out), 0) << bad;
    TASN1 tree(0x30);
    EXPECT_EQ(asn1_add(&tree, 0x06, 0, bad, E), kAsn1BadOid) << bad;
    EXPECT_EQ(Der(tree), (Bytes{0x30, 0x00}));
  }
  char text[kAsn1OidTextSize];
  EXPECT_STREQ(asn1_oid_to_text(nullptr, 0, text), "");
  const std::uint8_t cut[] = {0x2A, 0x86};  // a last arc that never ends
  // 2A gives 1.2; 86 has its continuation bit set with nothing after it, so that arc is left out
  // of the text.
  EXPECT_STREQ(asn1_oid_to_text(cut, 2, text), "1.2");
}

// The first content octet counts unused bits, taken from the trailing zero bits of short data: FF
// 10 ends in four zeros and gives 04. A lone 00 gives 0, and so does the five-octet case, although
// its last octet is 80.
TEST(ClientAsn1, BitStringsCarryTheirUnusedBits) {
  struct Case {
    Bytes data;
    Bytes content;
  } cases[] = {
      {{0x80}, {0x07, 0x80}},
      {{0x00}, {0x00, 0x00}},
      {{0xFF, 0x10}, {0x04, 0xFF, 0x10}},
      {{}, {0x00}},
      {{1, 2, 3, 4, 0x80}, {0x00, 1, 2, 3, 4, 0x80}},  // longer data: 0
  };
  for (const auto& c : cases) {
    TASN1 tree(0x30);
    ASSERT_EQ(asn1_add(&tree, 0x03, static_cast<int>(c.data.size()), c.data.data(), E), 0);
    Bytes der = tree.Encoded(std::vector<int>{0});
    EXPECT_EQ(Bytes(der.begin() + 2, der.end()), c.content);
    int length = -1;
    const void* value = nullptr;
    ASSERT_EQ(asn1_get(&tree, nullptr, nullptr, &length, &value, 0, E), 0);
    // The length read back counts data octets only, without the unused-bits octet.
    EXPECT_EQ(length, static_cast<int>(c.data.size()));
  }
}

// Pins the code for each kind of malformed input. The indefinite form 30 80 is accepted when its
// end-of-contents octets are present.
TEST(ClientAsn1, CheckDerCodes) {
  struct Case {
    Bytes der;
    int code;
  } cases[] = {
      {{0x30, 0x03, 0x02, 0x01, 0x05}, 0},
      {{0x30, 0x04, 0x02, 0x01, 0x05}, 10},        // one octet short
      {{0x30, 0x03, 0x02, 0x01, 0x05, 0x00}, 10},  // one octet too many
      {{0x30, 0x85, 0, 0, 0, 0, 1}, 1},            // length octet 0x85
      {{0x30, 0x02, 0x02, 0x82}, 2},                // child header past the end
      {{0x30, 0x03, 0x30, 0x02, 0x02, 0x00, 0x00}, 10},
      {{0x30, 0x04, 0x30, 0x03, 0x02, 0x01}, 4},  // grandchild past its parent
      {{0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00}, 0},
      {{0x30, 0x80, 0x02, 0x01, 0x05}, 4},  // no end-of-contents
      {{0x1F, 0x01, 0x00}, 1},              // multi-octet tags are not read
  };
  for (const auto& c : cases) {
    TASN1 tree(0x30);
    EXPECT_EQ(tree.CheckDer(c.der.data(), static_cast<int>(c.der.size())), c.code);
  }
  // Nesting beyond the bound is refused, within it accepted.
  for (int depth : {kAsn1MaxDepth, kAsn1MaxDepth + 2}) {
    Bytes der;
    for (int i = 0; i < depth; ++i) der.insert(der.end(), {0x30, 0x80});
    for (int i = 0; i < depth; ++i) der.insert(der.end(), {0x00, 0x00});
    TASN1 tree(0x30);
    EXPECT_EQ(tree.CheckDer(der.data(), static_cast<int>(der.size())), depth > kAsn1MaxDepth ? 4 : 0);
  }
}

TEST(ClientAsn1, ParseReplacesInPlaceAndFlattensStrings) {
  TASN1 tree(0x30);
  std::uint32_t one = 1, three = 3;
  ASSERT_EQ(asn1_add(&tree, 0x02, 4, &one, E), 0);
  ASSERT_EQ(asn1_add(&tree, 0x05, 0, nullptr, E), 0);
  ASSERT_EQ(asn1_add(&tree, 0x02, 4, &three, E), 0);
  // Indefinite SET of a segmented OCTET STRING and a segmented BIT STRING.
  const Bytes ber{0x31, 0x80, 0x24, 0x80, 0x04, 0x02, 'a', 'b', 0x04, 0x01, 'c', 0x00, 0x00,
                  0x23, 0x08, 0x03, 0x02, 0x00, 0xF0, 0x03, 0x02, 0x04, 0xA0, 0x00, 0x00};
  // Path 1 names the NULL, which the parsed SET replaces while the integers on both sides stay.
  // Segments are joined into primitive strings: ab and c become 04 03 abc, and the BIT STRING
  // takes its unused count, 4, from the last segment.
  ASSERT_EQ(asn1_parse(&tree, ber.data(), static_cast<int>(ber.size()), 1, E), 0);
  const Bytes expected{0x30, 0x12, 0x02, 0x01, 0x01, 0x31, 0x0A, 0x04, 0x03, 'a', 'b', 'c',
                       0x03, 0x03, 0x04, 0xF0, 0xA0, 0x02, 0x01, 0x03};
  EXPECT_EQ(Der(tree), expected);
  // A failed parse leaves the element in place without content.
  const Bytes bad{0x30, 0x04, 0x02, 0x05, 0x00, 0x00};
  EXPECT_EQ(asn1_parse(&tree, bad.data(), static_cast<int>(bad.size()), 1, E), 2);
  EXPECT_EQ(Der(tree), (Bytes{0x30, 0x08, 0x02, 0x01, 0x01, 0x31, 0x00, 0x02, 0x01, 0x03}));
  const Bytes deep{0x30, 0x04, 0x30, 0x02, 0x02, 0x05};
  EXPECT_EQ(asn1_parse(&tree, deep.data(), static_cast<int>(deep.size()), 1, E), 3);
  // Parsing at the root takes the parsed tag.
  const Bytes set{0x31, 0x03, 0x01, 0x01, 0xFF};
  ASSERT_EQ(asn1_parse(&tree, set.data(), static_cast<int>(set.size()), E), 0);
  EXPECT_EQ(Der(tree), set);
  // attach_der adds a last child; a failure changes nothing.
  EXPECT_EQ(asn1_attach_der(&tree, deep.data(), static_cast<int>(deep.size()), E), 2);
  EXPECT_EQ(Der(tree), set);
  // A constructed BIT STRING without segments becomes a primitive one that holds only its
  // unused-bits octet, 00.
  const Bytes empty_bits{0x23, 0x00};
  ASSERT_EQ(asn1_attach_der(&tree, empty_bits.data(), 2, E), 0);
  EXPECT_EQ(Der(tree), (Bytes{0x31, 0x06, 0x01, 0x01, 0xFF, 0x03, 0x01, 0x00}));
}

// Nested indefinite SEQUENCEs, read definite: whatever a parse or an attach
// accepts must encode to DER that CheckDer accepts, so an element is held to
// the depth it will have in the tree, not in its own octets.
TEST(ClientAsn1, AcceptedNestingWritesBackAsCheckedDer) {
  // Builds `levels` indefinite headers, the INTEGER 7 inside them, and one end-of-contents pair
  // for each header.
  const auto nest = [](int levels) {
    Bytes der;
    for (int i = 0; i < levels; ++i) der.insert(der.end(), {0x30, 0x80});
    der.insert(der.end(), {0x02, 0x01, 0x07});
    for (int i = 0; i < levels; ++i) der.insert(der.end(), {0x00, 0x00});
    return der;
  };
  const auto checks = [](const Bytes& der) {
    TASN1 probe(0x30);
    return probe.CheckDer(der.data(), static_cast<int>(der.size()));
  };
  // `levels` SEQUENCEs put the INTEGER at depth `levels`.
  for (int levels : {kAsn1MaxDepth - 1, kAsn1MaxDepth, kAsn1MaxDepth + 1}) {
    SCOPED_TRACE(levels);
    const Bytes ber = nest(levels);
    TASN1 root(0x30);
    const int parsed = asn1_parse(&root, ber.data(), static_cast<int>(ber.size()), E);
    EXPECT_EQ(parsed == 0, levels <= kAsn1MaxDepth);
    if (parsed == 0) {
      EXPECT_EQ(checks(Der(root)), 0);
    }

    // One level deeper under a holder.
    TASN1 holder(0x30);
    const int attached = asn1_attach_der(&holder, ber.data(), static_cast<int>(ber.size()), E);
    // The holder takes depth 0 and pushes everything down by one, so an element that uses the full
    // bound at the root no longer fits.
    EXPECT_EQ(attached == 0, levels < kAsn1MaxDepth);
    if (attached == 0) {
      EXPECT_EQ(checks(Der(holder)), 0);
    } else {
      EXPECT_EQ(Der(holder), (Bytes{0x30, 0x00}));  // a refusal changes nothing
    }

    // Two levels deeper, replacing a child of a child.
    TASN1 tree(0x30);
    ASSERT_EQ(asn1_add(&tree, 0x30, 0, nullptr, E), 0);
    ASSERT_EQ(asn1_add(&tree, 0x05, 0, nullptr, 0, E), 0);
    const int replaced = asn1_parse(&tree, ber.data(), static_cast<int>(ber.size()), 0, 0, E);
    EXPECT_EQ(replaced == 0, levels + 2 <= kAsn1MaxDepth);
    if (replaced == 0) {
      EXPECT_EQ(checks(Der(tree)), 0);
    }
  }
}

// Changing between constructed tags keeps the children. Changing to a primitive tag turns the
// children's encoding into plain content, and changing back parses that content into children
// again.
TEST(ClientAsn1, RetagKeepsOrReparsesTheElement) {
  TASN1 tree(0x30);
  ASSERT_EQ(asn1_add(&tree, 0xA0, 0, nullptr, E), 0);
  ASSERT_EQ(asn1_add(&tree, 0x06, 0, "2.5.4.3", 0, E), 0);
  ASSERT_EQ(asn1_set_tag(&tree, 0x31, 0, E), 0);
  EXPECT_EQ(Der(tree), (Bytes{0x30, 0x07, 0x31, 0x05, 0x06, 0x03, 0x55, 0x04, 0x03}));
  // Constructed to primitive and back again.
  ASSERT_EQ(asn1_set_tag(&tree, 0x04, 0, E), 0);
  EXPECT_EQ(Der(tree), (Bytes{0x30, 0x07, 0x04, 0x05, 0x06, 0x03, 0x55, 0x04, 0x03}));
  ASSERT_EQ(asn1_set_tag(&tree, 0xA0, 0, E), 0);
  int count = 0;
  ASSERT_EQ(asn1_get(&tree, nullptr, &count, nullptr, nullptr, 0, E), 0);
  EXPECT_EQ(count, 1);
  // Octets that are no elements cannot become a constructed element.
  const std::uint8_t junk[] = {0xFF, 0xFF, 0xFF};
  ASSERT_EQ(asn1_add(&tree, 0x04, 3, junk, E), 0);
  const Bytes before = Der(tree);
  // A constructed element starting with FF FF FF cannot be parsed, so the call is refused and the
  // tag stays 04.
  EXPECT_NE(asn1_set_tag(&tree, 0x30, 1, E), 0);
  EXPECT_EQ(Der(tree), before);
}

// The high octet comes first whatever the host's byte order: U+0416 gives 04 16.
TEST(ClientAsn1, BigEndianUtf16) {
  EXPECT_EQ(ToBigEndianUtf16(u"A\u0416"), (Bytes{0x00, 0x41, 0x04, 0x16}));
  EXPECT_TRUE(ToBigEndianUtf16(u"").empty());
}

}  // namespace
