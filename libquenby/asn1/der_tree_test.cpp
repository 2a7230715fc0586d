/*
 * Drives the DER tree through its public calls and compares the encoded bytes, as hex strings,
 * with values worked out by hand. Most tests build a tree with asn1_add or asn1_parse, change it
 * by path, then encode the whole tree, so a wrong length in an ancestor shows up as a wrong
 * header. Paths start at the cursor, which stays on the root except where asn1_goto moves it.
 * Where input comes from outside, CheckDer judges the raw bytes and asn1_parse loads them, with
 * result codes of their own.
 */
#include "asn1/der_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace quenby {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Ends the variadic paths. The callee learns the number of indexes only from this value, so a call
// without it would read past its arguments.
constexpr int E = ASN1_PATH_END;

Bytes enc(TASN1& t) { return t.Encoded(); }

std::string hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (auto c : b) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    s += buf;
  }
  return s;
}

// Takes two digits per octet: "3003" gives 30 03. A single digit left at the end is dropped, an
// empty string gives an empty vector, and a character that is not hex makes std::stoi throw or
// stop early.
Bytes parse_hex(const std::string& h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// The child 04 01 01 takes three octets, so the root's length goes from 0 to 3 and back. Deleting
// with an empty path clears the node under the cursor but keeps its tag.
TEST(DerTree, EmptyTreeAndDelete) {
  TASN1 t(0x30);
  EXPECT_EQ(hex(enc(t)), "3000");
  std::uint8_t v = 1;
  ASSERT_EQ(asn1_add(&t, 0x04, 1, &v, E), 0);
  EXPECT_EQ(hex(enc(t)), "3003040101");
  EXPECT_EQ(asn1_delete(&t, 0, E), 0);
  EXPECT_EQ(hex(enc(t)), "3000");
}

// An INTEGER given with length 4 is a native number, written in the fewest octets with a leading
// zero when the top bit is set: 0x80 becomes 00 80. With another length its octets are copied as
// they are. A BIT STRING gets its unused-bits octet from the trailing zero bits of the last octet:
// 0x80 gives 7, 0x06 gives 1, and 0x00 or empty contents give 0.
TEST(DerTree, BuilderForms) {
  const struct {
    int tag;
    Bytes value;
    int length;  // -1: the value's size
    const char* der;
  } cases[] = {
      {0x02, {0, 0, 0, 0}, 4, "020100"},
      {0x02, {0x7F, 0, 0, 0}, 4, "02017F"},
      {0x02, {0x80, 0, 0, 0}, 4, "02020080"},
      {0x02, {0xFF, 0xFF, 0xFF, 0xFF}, 4, "020500FFFFFFFF"},
      {0x02, {0x01, 0x02, 0x03}, -1, "0203010203"},
      {0x03, {0x80}, -1, "03020780"},
      {0x03, {0x06}, -1, "03020106"},
      {0x03, {0x00}, -1, "03020000"},
      {0x03, {1, 2, 3, 4, 5}, -1, "0306000102030405"},
      {0x03, {}, 0, "030100"},
      {0x82, {0x05}, -1, "820105"},
      {0x04, {}, 0, "0400"},
  };
  for (const auto& c : cases) {
    TASN1 t(0x30);
    Bytes v = c.value;
    // Declared outside the if block because value may point to it until asn1_add has run.
    std::uint32_t native;
    const void* value = v.data();
    if (c.tag == 0x02 && c.length == 4) {  // the native value, host order
      // The top octet is widened before its shift, since 0xFF << 24 does not fit a signed int; the
      // lower octets do fit.
      native = (std::uint32_t(v[3]) << 24) | (v[2] << 16) | (v[1] << 8) | v[0];
      value = &native;
    }
    const int len = c.length < 0 ? static_cast<int>(v.size()) : c.length;
    // data() of an empty vector may be null, so a zero length is passed with a non-null empty
    // string.
    ASSERT_EQ(asn1_add(&t, c.tag, len, len ? value : "", E), 0);
    EXPECT_EQ(hex(t.Encoded(std::vector<int>{0})), c.der) << c.der;
  }
}

// An INTEGER comes back as a four-byte native value when it is non-negative and fits 32 bits: 00
// FF FF FF FF drops its leading zero and reports length 4. A negative one (FF) or a wider one (01
// 00 00 00 00) comes back as raw octets with their own length. A BIT STRING is returned without
// its unused-bits octet, so 00 AB CD has length 2.
TEST(DerTree, ReadBack) {
  const struct {
    const char* der;
    int length;
    const char* value_hex;  // null: the native integer below
    std::uint32_t native;
  } cases[] = {
      {"020500FFFFFFFF", 4, nullptr, 0xFFFFFFFF},
      {"02017F", 4, nullptr, 0x7F},
      {"020400ABCDEF", 4, nullptr, 0xABCDEF},
      {"0201FF", 1, "FF", 0},
      {"02050100000000", 5, "0100000000", 0},
      {"820105", 1, "05", 0},
      {"030300ABCD", 2, "ABCD", 0},
      {"0400", 0, "", 0},
  };
  for (const auto& c : cases) {
    Bytes der = parse_hex(c.der);
    TASN1 t(0x30);
    ASSERT_EQ(t.CheckDer(der.data(), static_cast<int>(der.size())), 0) << c.der;
    ASSERT_EQ(asn1_parse(&t, der.data(), static_cast<int>(der.size()), E), 0);
    int tag, count, length;
    const std::uint8_t* value;
    ASSERT_EQ(asn1_get(&t, &tag, &count, &length, &value, E), 0);
    EXPECT_EQ(length, c.length) << c.der;
    if (!c.value_hex) {
      std::uint32_t v;
      // The value arrives as a byte pointer to a number in host order; memcpy reads it without
      // alignment or aliasing trouble.
      std::memcpy(&v, value, 4);
      EXPECT_EQ(v, c.native) << c.der;
    } else if (length) {
      EXPECT_EQ(hex(Bytes(value, value + length)), c.value_hex);
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }
}

// An OID is added as zero-terminated dotted text with length 0. The first two arcs share an octet,
// 1 * 40 + 2 = 0x2A, and later arcs use seven bits per octet: 840 = 6 * 128 + 72 gives 86 48.
// Reading returns the text, and the length counts its 20 characters, not the nine content octets.
TEST(DerTree, ObjectIdentifiers) {
  TASN1 t(0x30);
  ASSERT_EQ(asn1_add(&t, 0x06, 0, "1.2.840.113549.1.7.2", E), 0);
  EXPECT_EQ(hex(t.Encoded(std::vector<int>{0})), "06092A864886F70D010702");
  int length;
  const std::uint8_t* value;
  ASSERT_EQ(asn1_get(&t, nullptr, nullptr, &length, &value, 0, E), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(value), "1.2.840.113549.1.7.2");
  EXPECT_EQ(length, 20);

  const char* refused[] = {"1", "3.1", "1.40", "2.48", "1.2.268435456", "1..2", "1.2.", "a.b", ""};
  // 1.40 cannot be encoded because 1 * 40 + 40 = 80 already means 2.0, and 268435456 is 2^28, the
  // first arc value over the limit.
  for (const char* r : refused) EXPECT_EQ(asn1_add(&t, 0x06, 0, r, E), 19) << r;
  std::string many = "1.2";
  for (int i = 0; i < 62; ++i) many += ".1";
  EXPECT_EQ(asn1_add(&t, 0x06, 0, many.c_str(), E), 0);  // 64 arcs
  EXPECT_EQ(asn1_add(&t, 0x06, 0, (many + ".1").c_str(), E), 19);

  // Contents of more than 63 arcs read back as the first 63.
  Bytes contents(80, 0x01);
  // The first octet yields two arcs, so these 80 octets hold 81 arcs and the limit really cuts the
  // text; 63 arcs leave 62 dots.
  contents[0] = 0x2A;
  char text[kAsn1OidTextMax];
  asn1_oid_to_text(contents.data(), static_cast<int>(contents.size()), text);
  std::string s = text;
  EXPECT_EQ(std::count(s.begin(), s.end(), '.'), 62);
  // The length helper must apply the same cut as the text function, or the two would disagree on
  // long contents.
  EXPECT_EQ(asn1_oid_text_length(contents.data(), 80), static_cast<int>(s.size()));
  EXPECT_EQ(asn1_oid_to_text(contents.data(), 0, text), nullptr);
  // Long arcs: the text stops after it passes 256 characters.
  Bytes big = {0x2A};
  // Each group is 4294967295, eleven characters with its dot. After "1.2", 23 groups reach exactly
  // 256, which is not yet past the limit, so one more is written and the text ends at 267.
  for (int i = 0; i < 60; ++i) big.insert(big.end(), {0x8F, 0xFF, 0xFF, 0xFF, 0x7F});
  asn1_oid_to_text(big.data(), static_cast<int>(big.size()), text);
  EXPECT_LE(std::strlen(text), 268u);
  EXPECT_GT(std::strlen(text), 256u);
  // Arcs of 60 bits (up to 20 digits) still fit the text buffer.
  Bytes huge = {0x2A};
  for (int i = 0; i < 30; ++i) huge.insert(huge.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
  asn1_oid_to_text(huge.data(), static_cast<int>(huge.size()), text);
  EXPECT_LT(std::strlen(text), static_cast<size_t>(kAsn1OidTextMax));
}

TEST(DerTree, LengthsCarryUp) {
  TASN1 t(0x30);
  ASSERT_EQ(asn1_add(&t, 0x30, 0, nullptr, E), 0);
  Bytes v120(118, 0xAA), v128(128, 0xBB);
  ASSERT_EQ(asn1_add(&t, 0x04, 118, v120.data(), 0, E), 0);  // inner contents 120
  int size;
  asn1_size(&t, &size, 0, E);
  // The size includes the node's own header: 2 + 120.
  EXPECT_EQ(size, 122);
  Bytes v127(127, 1);
  TASN1 u(0x30);
  asn1_add(&u, 0x04, 127, v127.data(), E);
  // 127 is the largest length that fits the single length octet; 128 below needs 81 80, which adds
  // an octet to the header.
  EXPECT_EQ(hex(u.Encoded(std::vector<int>{0})).substr(0, 4), "047F");
  ASSERT_EQ(asn1_add(&t, 0x04, 128, v128.data(), 0, E), 0);
  Bytes out = enc(t);
  // inner: 120 + 131 = 251 -> 30 81 FB; outer: 254 -> 30 81 FE
  EXPECT_EQ(hex(Bytes(out.begin(), out.begin() + 6)), "3081FE3081FB");
  EXPECT_EQ(out.size(), 257u);
  TASN1 check(0x30);
  EXPECT_EQ(check.CheckDer(out.data(), static_cast<int>(out.size())), 0);
  // Deleting shrinks every header again.
  ASSERT_EQ(asn1_delete(&t, 0, 0, 1, E), 0);
  // Back to 2 + 122: both the inner and the outer header have returned to the two-octet form.
  EXPECT_EQ(enc(t).size(), 124u);
}

TEST(DerTree, ManyChildrenInsertDelete) {
  TASN1 t(0x31);
  for (std::uint32_t i = 0; i < 17; ++i) ASSERT_EQ(asn1_add(&t, 0x02, 4, &i, E), 0);
  // Works only for a child that exists and holds an INTEGER readable as a native value, since the
  // result code is not looked at here. Outputs that are not wanted are passed as null.
  auto value_at = [&](int i) {
    const std::uint8_t* v;
    asn1_get(&t, nullptr, nullptr, nullptr, &v, i, E);
    std::uint32_t n;
    std::memcpy(&n, v, 4);
    return n;
  };
  for (int i = 0; i < 17; ++i) EXPECT_EQ(value_at(i), static_cast<std::uint32_t>(i));
  // The first 0 is the reserved argument; the path starts after it, so this removes child 0 and
  // the later children move down one place.
  ASSERT_EQ(asn1_delete(&t, 0, 0, E), 0);
  int count;
  asn1_get(&t, nullptr, &count, nullptr, nullptr, E);
  EXPECT_EQ(count, 16);
  EXPECT_EQ(value_at(0), 1u);
  EXPECT_EQ(value_at(15), 16u);
  std::uint32_t x = 99;
  ASSERT_EQ(asn1_insert(&t, 0x02, 4, &x, 3, E), 0);
  // The new node takes index 3 and pushes the value 4, which was there, to index 4. Children of a
  // SET keep the position they are given and are not sorted by value.
  EXPECT_EQ(value_at(3), 99u);
  EXPECT_EQ(value_at(4), 4u);
  EXPECT_EQ(asn1_insert(&t, 0x02, 4, &x, E), 20);  // needs an index
  TASN1 check(0x30);
  Bytes out = enc(t);
  EXPECT_EQ(check.CheckDer(out.data(), static_cast<int>(out.size())), 0);
}

// Codes tell the failures apart: 19 for a bad value, 20 for an index that names no child, 1 for
// adding below a primitive node. asn1_goto reports the same bad index as 21 in mode 1 and 20 in
// mode 0. The final checks show that failed calls move no cursor and change no octet.
TEST(DerTree, PathErrors) {
  TASN1 t(0x30);
  std::uint8_t b = 1;
  asn1_add(&t, 0x04, 1, &b, E);
  EXPECT_EQ(asn1_add(&t, 0x04, 5, nullptr, 7, E), 19);  // value checked before path
  EXPECT_EQ(asn1_add(&t, 0x04, 1, &b, 1, E), 20);
  EXPECT_EQ(asn1_add(&t, 0x04, 1, &b, -1, E), 20);
  EXPECT_EQ(asn1_add(&t, 0x04, 1, &b, 0, E), 1);  // primitive target
  EXPECT_EQ(asn1_get(&t, nullptr, nullptr, nullptr, nullptr, 1, E), 20);
  EXPECT_EQ(asn1_goto(&t, 1, 1, E), 21);
  EXPECT_EQ(asn1_goto(&t, 0, 1, E), 20);
  EXPECT_EQ(t.Cursor(), t.Root());
  EXPECT_EQ(hex(enc(t)), "3003040101");
}

// Uses three nested SEQUENCEs. Mode 2 climbs, one level unless a count is given, and stops at the
// root. Mode 3 swaps the cursor with the remembered previous position, so using it twice returns
// to the start.
TEST(DerTree, Cursor) {
  TASN1 t(0x30);
  asn1_add(&t, 0x30, 0, nullptr, E);
  asn1_add(&t, 0x30, 0, nullptr, 0, E);
  Asn1Node* root = t.Root();
  Asn1Node* inner = root->children[0]->children[0].get();
  ASSERT_EQ(asn1_goto(&t, 1, 0, 0, E), 0);
  EXPECT_EQ(t.Cursor(), inner);
  ASSERT_EQ(asn1_goto(&t, 2, E), 0);
  EXPECT_EQ(t.Cursor(), root->children[0].get());
  asn1_goto(&t, 3, E);
  EXPECT_EQ(t.Cursor(), inner);
  asn1_goto(&t, 3, E);
  asn1_goto(&t, 3, E);
  EXPECT_EQ(t.Cursor(), inner);  // two "back" moves return
  asn1_goto(&t, 2, 5, E);         // up five levels stops at the root
  EXPECT_EQ(t.Cursor(), root);
  asn1_goto(&t, 2, E);
  EXPECT_EQ(t.Cursor(), root);
  // Deleting the subtree that holds the cursor leaves it on the root.
  asn1_goto(&t, 0, 0, 0, E);
  asn1_goto(&t, 0, E);
  asn1_goto(&t, 3, E);
  EXPECT_EQ(t.Cursor(), inner);
  asn1_goto(&t, 0, E);
  // The cursor is on the root here, and it is the remembered position that lies in the deleted
  // subtree. It has to be reset, or the mode 3 move below would land on a destroyed node.
  asn1_delete(&t, 0, 0, E);
  asn1_goto(&t, 3, E);
  EXPECT_EQ(t.Cursor(), root);
}

// The outer size is compared first, so 30 03 04 01 gives 10 whatever its contents are: it claims
// five octets and has four. In 30 03 04 05 01 the outer size is right, but the child claims five
// octets where one is left, which gives 4.
TEST(DerTree, CheckDerCodes) {
  const struct {
    const char* hex;
    int code;
  } cases[] = {
      {"3003040101", 0},
      {"300304010100", 10},     // one byte more
      {"30030401", 10},         // last byte missing
      {"", 10},
      {"3003040501", 4},        // child claims more than the SEQUENCE holds
      {"30800401AA0000", 0},    // indefinite length
      {"3085000000000000", 10}, // five length octets
      {"30023083", 2},          // length octets past the end
      {"300430040500", 1},      // a header past the end inside a long child
  };
  for (const auto& c : cases) {
    Bytes b = parse_hex(c.hex);
    TASN1 t(0x30);
    EXPECT_EQ(t.CheckDer(b.empty() ? nullptr : b.data(), static_cast<int>(b.size())), c.code) << c.hex;
  }
}

// Parsing turns BER into DER, so the encoding may differ from the input. The segments 04 01 AA and
// 04 01 BB merge into 04 02 AA BB, and the end markers give way to definite lengths. A constructed
// OCTET STRING that holds a SEQUENCE cannot be merged and keeps its constructed form.
TEST(DerTree, BerNormalisation) {
  const struct {
    const char* ber;
    const char* der;
  } cases[] = {
      {"30800401AA0000", "30030401AA"},
      {"30802480" "0401AA" "0401BB" "0000" "0000", "30040402AABB"},
      {"3081030401AA", "30030401AA"},                      // non-minimal length
      {"3006" "2304" "030200AA", "3004030200AA"},          // one BIT STRING segment
      {"3009" "2307" "0301AA" "030201BB", "3005030301AABB"},  // bits of the last segment
      {"3004" "2402" "3000", "30042402" "3000"},           // foreign segment: stays
      {"3002" "2400", "30020400"},                         // empty constructed string
  };
  for (const auto& c : cases) {
    Bytes b = parse_hex(c.ber);
    TASN1 t(0x30);
    EXPECT_EQ(t.CheckDer(b.data(), static_cast<int>(b.size())), 0) << c.ber;
    ASSERT_EQ(asn1_parse(&t, b.data(), static_cast<int>(b.size()), E), 0) << c.ber;
    EXPECT_EQ(hex(enc(t)), c.der) << c.ber;
  }
}

TEST(DerTree, ParseFailuresLeaveEmptyNode) {
  const struct {
    const char* hex;
    int code;
  } cases[] = {
      {"", 1}, {"30", 1}, {"3005020101", 1}, {"30023085", 2}, {"300430020405", 3},
  };
  for (const auto& c : cases) {
    Bytes b = parse_hex(c.hex);
    TASN1 t(0x30);
    std::uint8_t x = 1;
    // Gives the node a child beforehand, so the zero count below proves that a failed parse also
    // drops what was there.
    asn1_add(&t, 0x04, 1, &x, E);
    EXPECT_EQ(asn1_parse(&t, b.data(), static_cast<int>(b.size()), E), c.code) << c.hex;
    int count, length;
    asn1_get(&t, nullptr, &count, &length, nullptr, E);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(length, 0);
  }
}

// Input far beyond kAsn1MaxDepth must be refused with a code and leave the tree as an empty
// SEQUENCE, for both ways of writing lengths.
TEST(DerTree, DeepNestingRefused) {
  // 100,000 levels, definite and indefinite lengths.
  const int levels = 100000;
  Bytes indefinite;
  for (int i = 0; i < levels; ++i) indefinite.insert(indefinite.end(), {0x30, 0x80});
  for (int i = 0; i < levels; ++i) indefinite.insert(indefinite.end(), {0x00, 0x00});
  Bytes definite = {0x05, 0x00};
  // Builds from the inside out: each header goes in front and its length is the size of everything
  // built so far.
  for (int i = 0; i < levels; ++i) {
    Bytes h(6);
    int n = asn1_write_header(0x30, static_cast<int>(definite.size()), h.data());
    definite.insert(definite.begin(), h.begin(), h.begin() + n);
  }
  for (const Bytes* b : {&indefinite, &definite}) {
    TASN1 t(0x30);
    EXPECT_EQ(t.CheckDer(b->data(), static_cast<int>(b->size())), 4);
    EXPECT_NE(asn1_parse(&t, b->data(), static_cast<int>(b->size()), E), 0);
    EXPECT_EQ(hex(enc(t)), "3000");
    EXPECT_NE(asn1_attach_der(&t, b->data(), static_cast<int>(b->size()), E), 0);
    EXPECT_EQ(hex(enc(t)), "3000");
  }
  // Within the bound nesting parses.
  Bytes ok = {0x05, 0x00};
  for (int i = 0; i < 100; ++i) {
    Bytes h(6);
    int n = asn1_write_header(0x30, static_cast<int>(ok.size()), h.data());
    ok.insert(ok.begin(), h.begin(), h.begin() + n);
  }
  TASN1 t(0x30);
  EXPECT_EQ(t.CheckDer(ok.data(), static_cast<int>(ok.size())), 0);
  EXPECT_EQ(asn1_parse(&t, ok.data(), static_cast<int>(ok.size()), E), 0);
  // The input already uses minimal definite lengths, so it must come back octet for octet.
  EXPECT_EQ(enc(t), ok);
}

TEST(DerTree, AttachAndRetag) {
  TASN1 t(0x30);
  Bytes set = parse_hex("31060201010201020000");
  // Drops the last two octets, leaving exactly the SET: a two-octet header and six octets of
  // contents.
  set.resize(8);
  ASSERT_EQ(asn1_attach_der(&t, set.data(), 8, E), 0);
  ASSERT_EQ(asn1_attach_der(&t, set.data(), 8, E), 0);
  EXPECT_EQ(hex(enc(t)), "3010" "3106020101020102" "3106020101020102");
  // A truncated element attaches nothing.
  EXPECT_NE(asn1_attach_der(&t, set.data(), 7, E), 0);
  EXPECT_EQ(enc(t).size(), 18u);

  // Both tags are constructed, so only the tag octet changes and the children stay as nodes.
  ASSERT_EQ(asn1_set_tag(&t, 0xA0, 0, E), 0);
  EXPECT_EQ(hex(enc(t)), "3010" "A006020101020102" "3106020101020102");
  ASSERT_EQ(asn1_set_tag(&t, 0x31, 0, E), 0);
  EXPECT_EQ(hex(enc(t)), "3010" "3106020101020102" "3106020101020102");
  // Constructed to primitive keeps the children's encodings as contents,
  // and back again reads them as elements.
  ASSERT_EQ(asn1_set_tag(&t, 0x04, 1, E), 0);
  EXPECT_EQ(hex(enc(t)), "3010" "3106020101020102" "0406020101020102");
  ASSERT_EQ(asn1_set_tag(&t, 0x30, 1, E), 0);
  EXPECT_EQ(hex(enc(t)), "3010" "3106020101020102" "3006020101020102");
  int count;
  asn1_get(&t, nullptr, &count, nullptr, nullptr, 1, E);
  // The hex would look the same if the contents were still one block of octets; the count shows
  // they were split into two elements again.
  EXPECT_EQ(count, 2);
}

// Segmented mode writes indefinite lengths and splits long strings into pieces of 1000 octets
// (0x3E8). The sizes lie on both sides of that limit and include an exact multiple, 3000.
TEST(DerTree, SegmentedEncoding) {
  for (size_t n : {999u, 1000u, 1001u, 2500u, 3000u}) {
    TASN1 t(0x30);
    Bytes octets(n), bits(n);
    for (size_t i = 0; i < n; ++i) octets[i] = static_cast<std::uint8_t>(i), bits[i] = static_cast<std::uint8_t>(i * 7);
    // Makes the last octet carry seven unused bits, a count that must survive the split and the
    // merge.
    bits.back() = 0x80;
    asn1_add(&t, 0x04, static_cast<int>(n), octets.data(), E);
    asn1_add(&t, 0x03, static_cast<int>(n), bits.data(), E);
    asn1_add(&t, 0x30, 0, nullptr, E);
    // Taken before segmented mode is switched on, so it is the plain DER to compare with at the
    // end.
    const Bytes der = enc(t);
    t.SetSegmented(true);
    int size;
    // asn1_encode is given no buffer size, so the buffer must be sized by asn1_size in the same
    // mode.
    asn1_size(&t, &size, E);
    Bytes seg(static_cast<size_t>(size));
    asn1_encode(&t, seg.data(), E);
    EXPECT_EQ(seg[0], 0x30);
    EXPECT_EQ(seg[1], 0x80);
    if (n > 1000) {
      EXPECT_EQ(hex(Bytes(seg.begin() + 2, seg.begin() + 8)), "248004820" "3E8");
    }
    // Reading the segments back gives the DER tree again.
    TASN1 back(0x30);
    EXPECT_EQ(back.CheckDer(seg.data(), size), 0) << n;
    ASSERT_EQ(asn1_parse(&back, seg.data(), size, E), 0);
    EXPECT_EQ(enc(back), der) << n;
  }
}

TEST(DerTree, HelperConversions) {
  std::uint8_t h[6];
  EXPECT_EQ(asn1_write_header(0x04, 127, h), 2);
  EXPECT_EQ(asn1_write_header(0x04, 128, h), 3);
  EXPECT_EQ(asn1_write_header(0x04, 65536, h), 5);
  // 65536 needs three length octets: tag, 83, then 01 00 00. The next check needs four, which
  // fills the six-octet buffer.
  EXPECT_EQ(asn1_write_header(0x04, 16777216, h), 6);
  EXPECT_EQ(asn1_unused_bits(0x00), 0);
  EXPECT_EQ(asn1_unused_bits(0x80), 7);
  EXPECT_EQ(asn1_unused_bits(0x06), 1);
  const char16_t text[] = {0x0416, u'a'};
  std::uint8_t bmp[4], uni[8];
  EXPECT_EQ(ucs2_to_bmp(text, 2, bmp), 4);
  EXPECT_EQ(hex(Bytes(bmp, bmp + 4)), "04160061");
  EXPECT_EQ(ucs2_to_universal(text, 2, uni), 8);
  EXPECT_EQ(hex(Bytes(uni, uni + 8)), "0000041600000061");
  char16_t back[2];
  EXPECT_EQ(bmp_to_ucs2(bmp, 4, back), 2);
  EXPECT_EQ(back[0], 0x0416);
  // Seven octets hold one whole four-octet character; the remaining three are ignored.
  EXPECT_EQ(universal_to_ucs2(uni, 7, back), 1);
  EXPECT_EQ(back[0], 0x0416);
  TASN1 t(0x30);
  std::uint8_t hdr[] = {0x30, 0x82, 0x01, 0x00};
  int tag, len;
  EXPECT_EQ(asn1_read_header(hdr, &tag, &len, hdr + 4), 4);
  EXPECT_EQ(len, 256);
  // With the end one octet earlier the second length octet is out of reach, so the result is 0 and
  // not a shortened length.
  EXPECT_EQ(asn1_read_header(hdr, &tag, &len, hdr + 3), 0);
  EXPECT_EQ(t.ReadHeader(hdr, &tag, &len), 4);
}

}  // namespace
}  // namespace quenby
