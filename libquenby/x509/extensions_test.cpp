/*
 * Checks TExtensions and widen_time_text against DER built in memory by the testder helpers. A
 * typical test wraps extensions in an outer SEQUENCE, loads it through Parse and compares the
 * readers' return codes and outputs with expected ones. Outputs are often seeded with odd values
 * first, so that a reader which fails to write or clear them shows up. Some tests load one object
 * repeatedly, which relies on a successful Parse replacing the earlier value.
 */
#include "x509/extensions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "asn1/der_builder_testing.h"

namespace quenby {
namespace {

using namespace testder;

int load(TExtensions& e, const Bytes& der) { return e.Parse(der.data(), static_cast<int>(der.size())); }

Bytes with(std::initializer_list<Bytes> exts) { return seq(exts); }

// Tells two kinds of nothing apart: the typed readers give -1 before any load and -2 once a value
// without the wanted extension is loaded. FindExtension has just -1 for both.
TEST(Extensions, NotLoadedAndEmpty) {
  TExtensions e;
  std::uint8_t ku[4];
  int a, b;
  const char* const* list;
  EXPECT_EQ(e.GetSubjectKeyIdSize(), -1);
  EXPECT_EQ(e.GetKeyUsage(ku), -1);
  EXPECT_EQ(e.GetBasicConstraints(&a, &b), -1);
  EXPECT_EQ(e.GetExtensionOids(&list, &a), -1);
  EXPECT_EQ(e.FindExtension(kOidKeyUsage), -1);
  EXPECT_FALSE(e.HasExtension(kOidKeyUsage));
  EXPECT_FALSE(e.IsCritical(kOidKeyUsage));

  ASSERT_EQ(load(e, Bytes{0x30, 0x00}), 0);
  char text[256];
  EXPECT_EQ(e.GetSubjectKeyIdSize(), -2);
  EXPECT_EQ(e.GetAuthorityKeyIdSize(0), -2);
  EXPECT_EQ(e.GetKeyUsage(ku), -2);
  EXPECT_EQ(e.GetBasicConstraints(&a, &b), -2);
  EXPECT_EQ(e.GetExtKeyUsage(&list, &a), -2);
  EXPECT_EQ(e.GetCrlNumberSize(), -2);
  EXPECT_EQ(e.GetDeltaCrlIndicatorSize(), -2);
  EXPECT_EQ(e.GetReasonCode(&a), -2);
  EXPECT_EQ(e.GetHoldInstruction(text), -2);
  EXPECT_EQ(e.GetInvalidityDate(text), -2);
  EXPECT_EQ(e.GetCertificatePolicies(&list, &a), -2);
  EXPECT_EQ(e.GetExtensionOids(&list, &a), -2);
  EXPECT_EQ(e.GetCriticalOids(&list, &a), -2);
}

// Each table case goes into an object that already holds a good key usage, so the test proves the
// return code and also that a refused Parse changes nothing.
TEST(Extensions, ParseRefusals) {
  const Bytes ku = extension(kOidKeyUsage, tlv(0x03, {0x05, 0xA0}));
  // The content is short enough for a one-octet length, so the extra 0x81 is legal BER but not
  // minimal DER: -3 and not -1.
  Bytes long_form = {0x30, 0x81, static_cast<std::uint8_t>(ku.size())};
  long_form.insert(long_form.end(), ku.begin(), ku.end());
  // Length octet 0x80 opens an indefinite length that two zero octets close, a form BER allows and
  // DER forbids.
  Bytes indefinite = {0x30, 0x80};
  indefinite.insert(indefinite.end(), ku.begin(), ku.end());
  indefinite.insert(indefinite.end(), {0, 0});
  // With the last byte gone the outer length still claims it, so the element runs past the buffer.
  Bytes truncated = with({ku});
  truncated.pop_back();
  struct Case {
    const char* what;
    Bytes der;
    int code;
  } cases[] = {
      {"garbage header", {0x30, 0x85, 1, 2, 3, 4, 5}, -1},
      {"truncated", truncated, -1},
      {"child past its parent", {0x30, 0x03, 0x04, 0x05, 0x00}, -1},
      {"not a SEQUENCE", set({ku}), -2},
      {"long-form length", long_form, -3},
      {"indefinite length", indefinite, -3},
      {"extension not a SEQUENCE", with({ku, set({oid(kOidKeyUsage), octets(Bytes{})})}), -5},
      {"one field", with({seq({oid(kOidKeyUsage)})}), -6},
      {"four fields", with({seq({oid(kOidKeyUsage), boolean(true), octets(Bytes{}), octets(Bytes{})})}), -6},
      {"second of three an INTEGER", with({seq({oid(kOidKeyUsage), integer({1}), octets(Bytes{})})}), -6},
      {"extnID not an OID", with({seq({octets(Bytes{1}), octets(Bytes{})})}), -7},
      {"extnValue not an OCTET STRING", with({seq({oid(kOidKeyUsage), tlv(0x03, {0})})}), -7},
      // Checked from the last extension to the first: the last failure is met first.
      {"last failure reported", with({seq({oid(kOidKeyUsage)}), set({})}), -5},
  };
  for (const auto& c : cases) {
    TExtensions e;
    ASSERT_EQ(load(e, with({ku})), 0);
    EXPECT_EQ(load(e, c.der), c.code) << c.what;
    // A refused value leaves the earlier one loaded.
    std::uint8_t usage[4];
    EXPECT_EQ(e.GetKeyUsage(usage), 0) << c.what;
    EXPECT_EQ(usage[0], 0xA0) << c.what;
  }
  TExtensions e;
  EXPECT_EQ(e.Parse(nullptr, 0), -1);
  // Bytes after the element are ignored.
  Bytes trailing = with({ku});
  trailing.push_back(0xFF);
  EXPECT_EQ(load(e, trailing), 0);
}

// The subject key identifier stands at positions 0 and 3 with different octets, which makes the
// rule that the last one counts visible in the look-up, the critical flag and the value.
TEST(Extensions, GenericQueries) {
  TExtensions e;
  ASSERT_EQ(load(e, with({extension(kOidSubjectKeyId, octets(Bytes{1, 2, 3})),
                          extension(kOidKeyUsage, tlv(0x03, {0x07, 0x80}), 1),
                          extension(kOidBasicConstraints, seq({}), 0),
                          extension(kOidSubjectKeyId, octets(Bytes{9, 9}), 1)})),
            0);
  EXPECT_EQ(e.FindExtension(kOidSubjectKeyId), 3);  // the later of the two
  EXPECT_EQ(e.FindExtension(kOidKeyUsage), 1);
  EXPECT_EQ(e.FindExtension("2.5.29.1"), -1);
  EXPECT_FALSE(e.HasExtension("2.5.29.150"));  // longer text with the same start
  EXPECT_TRUE(e.IsCritical(kOidKeyUsage));
  EXPECT_FALSE(e.IsCritical(kOidBasicConstraints));

  int critical = 7, length = 7;
  const std::uint8_t* value = nullptr;
  ASSERT_EQ(e.GetExtension(kOidSubjectKeyId, &critical, &value, &length), 0);
  EXPECT_EQ(critical, 1);
  // The value is the extnValue content as it stands, inner header included: 04 02 09 09, four
  // octets, where GetSubjectKeyId further down gives just 09 09.
  EXPECT_EQ(Bytes(value, value + length), octets(Bytes{9, 9}));
  // The failed look-up has to overwrite the 1 and the 4 left by the successful call.
  EXPECT_EQ(e.GetExtension("1.2.3", &critical, &value, &length), -1);
  EXPECT_EQ(critical, 0);
  EXPECT_EQ(length, 0);

  const char* const* list;
  int count;
  ASSERT_EQ(e.GetExtensionOids(&list, &count), 0);
  ASSERT_EQ(count, 4);
  EXPECT_STREQ(list[0], kOidSubjectKeyId);
  EXPECT_STREQ(list[2], kOidBasicConstraints);
  // Critical are positions 1 and 3; the explicit 0 at position 2 and the omitted flag at position
  // 0 both count as not critical.
  ASSERT_EQ(e.GetCriticalOids(&list, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(list[0], kOidKeyUsage);
  EXPECT_STREQ(list[1], kOidSubjectKeyId);

  // The later SKI is the one read.
  ASSERT_EQ(e.GetSubjectKeyIdSize(), 2);
  std::uint8_t ski[2];
  EXPECT_EQ(e.GetSubjectKeyId(ski), 0);
  EXPECT_EQ(ski[0], 9);
}

TEST(Extensions, KeyUsageAndBasicConstraints) {
  struct KuCase {
    Bytes bits;  // BIT STRING contents with the unused-bits octet
    // The octets after the unused-bits octet, cut or zero-filled to four: 01 86 gives 86 00 00 00,
    // and six octets give the first four.
    Bytes want;
    int code;
  } ku_cases[] = {
      {{0x00, 1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}, 0},
      {{0x01, 0x86}, {0x86, 0, 0, 0}, 0},
      {{0x00}, {0, 0, 0, 0}, 0},
  };
  for (const auto& c : ku_cases) {
    TExtensions e;
    ASSERT_EQ(load(e, with({extension(kOidKeyUsage, tlv(0x03, c.bits))})), 0);
    std::uint8_t usage[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(e.GetKeyUsage(usage), c.code);
    EXPECT_EQ(Bytes(usage, usage + 4), c.want);
  }
  // A wrong tag, a constructed BIT STRING (0x23) and two elements in one value: each loads,
  // because Parse does not judge what an extnValue holds, and each fails in the reader.
  for (const Bytes& bad : {octets(Bytes{1}), tlv(0x23, tlv(0x03, {0, 1})), cat({tlv(0x03, {0, 1}), tlv(0x03, {0, 1})})}) {
    TExtensions e;
    ASSERT_EQ(load(e, with({extension(kOidKeyUsage, bad)})), 0);
    std::uint8_t usage[4];
    EXPECT_EQ(e.GetKeyUsage(usage), -3);
  }

  struct BcCase {
    const char* what;
    Bytes value;
    // A path of -1 stands for no path length given; the octets 01 00 read as 256.
    int code, ca, path;
  } bc_cases[] = {
      {"TRUE and 3", seq({boolean(true), integer({3})}), 0, 1, 3},
      {"FALSE alone", seq({boolean(false)}), 0, 0, -1},
      {"path length alone", seq({integer({0x01, 0x00})}), 0, 0, 256},
      {"empty SEQUENCE (CA:FALSE)", seq({}), 0, 0, -1},
      {"three elements", seq({boolean(true), integer({3}), integer({3})}), -3, 0, -1},
      {"not a SEQUENCE", boolean(true), -3, 0, -1},
      {"two elements", cat({seq({}), seq({})}), -3, 0, -1},
      {"foreign tag", seq({boolean(true), octets(Bytes{3})}), -4, 0, -1},
  };
  for (const auto& c : bc_cases) {
    TExtensions e;
    ASSERT_EQ(load(e, with({extension(kOidBasicConstraints, c.value)})), 0);
    // Seeded with 9, so the table also proves that a refusal resets both outputs: the foreign tag
    // case reports ca 0 although its first element is TRUE.
    int ca = 9, path = 9;
    EXPECT_EQ(e.GetBasicConstraints(&ca, &path), c.code) << c.what;
    EXPECT_EQ(ca, c.ca) << c.what;
    EXPECT_EQ(path, c.path) << c.what;
  }
}

// Asks for the three parts of authorityKeyIdentifier separately. Issuer and serial belong
// together, so an issuer without a primitive 0x82 right after it gives neither part. A key
// identifier counts in first place alone: behind the issuer it gives -4.
TEST(Extensions, AuthorityKeyIdParts) {
  const Bytes key_id = {0xAA, 0xBB, 0xCC};
  const Bytes names = tlv(0xA1, tlv(0xA4, seq({set({seq({oid("2.5.4.3"), text(0x0C, "CA")})})})));
  struct Case {
    const char* what;
    Bytes aki;
    // A positive number is the size in octets, a negative one the code; the two-octet serial 01 02
    // has size 4 because a short INTEGER is handed out as a 32-bit number.
    int part0, part1, part2;
  } cases[] = {
      {"key id only", seq({tlv(0x80, key_id)}), 3, -5, -5},
      {"all three", seq({tlv(0x80, key_id), names, tlv(0x82, {0x01, 0x02})}), 3, static_cast<int>(names.size()), 4},
      {"issuer and serial", seq({names, tlv(0x82, {0x01, 0x02})}), -4, static_cast<int>(names.size()), 4},
      {"key id and issuer", seq({tlv(0x80, key_id), names}), 3, -5, -7},
      {"issuer without serial", seq({names, tlv(0x80, key_id)}), -4, -6, -8},
      {"issuer, constructed serial", seq({names, tlv(0xA2, {})}), -4, -6, -8},
      {"empty", seq({}), -4, -5, -7},
  };
  for (const auto& c : cases) {
    TExtensions e;
    ASSERT_EQ(load(e, with({extension(kOidAuthorityKeyId, c.aki)})), 0) << c.what;
    EXPECT_EQ(e.GetAuthorityKeyIdSize(0), c.part0) << c.what;
    EXPECT_EQ(e.GetAuthorityKeyIdSize(1), c.part1) << c.what;
    EXPECT_EQ(e.GetAuthorityKeyIdSize(2), c.part2) << c.what;
    EXPECT_EQ(e.GetAuthorityKeyIdSize(3), -9) << c.what;
    EXPECT_EQ(e.GetAuthorityKeyIdSize(-1), -9) << c.what;
    if (c.part0 > 0) {
      Bytes out(c.part0);
      ASSERT_EQ(e.GetAuthorityKeyId(0, out.data()), 0);
      EXPECT_EQ(out, key_id);
    }
    if (c.part1 > 0) {
      Bytes out(c.part1);
      ASSERT_EQ(e.GetAuthorityKeyId(1, out.data()), 0);
      // The part differs from the stored element in its first octet alone, the implicit tag A1
      // having become the SEQUENCE tag 30, so the size stays names.size().
      Bytes want = names;
      want[0] = 0x30;
      EXPECT_EQ(out, want);
    }
    if (c.part2 > 0) {
      // The four octets are in the host's byte order: 01 02 becomes the number 0x0102, 258.
      std::uint32_t serial = 0;
      ASSERT_EQ(e.GetAuthorityKeyId(2, reinterpret_cast<std::uint8_t*>(&serial)), 0);
      EXPECT_EQ(serial, 258u);
    }
  }
  // A long serial comes back as its octets.
  TExtensions e;
  const Bytes long_serial = {0x7F, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(load(e, with({extension(kOidAuthorityKeyId, seq({names, tlv(0x82, long_serial)}))})), 0);
  ASSERT_EQ(e.GetAuthorityKeyIdSize(2), 9);
  Bytes out(9);
  ASSERT_EQ(e.GetAuthorityKeyId(2, out.data()), 0);
  EXPECT_EQ(out, long_serial);
  // Not one element inside the value.
  ASSERT_EQ(load(e, with({extension(kOidAuthorityKeyId, cat({seq({tlv(0x80, key_id)}), seq({})}))})), 0);
  EXPECT_EQ(e.GetAuthorityKeyIdSize(0), -2);
}

TEST(Extensions, CrlFields) {
  TExtensions e;
  ASSERT_EQ(load(e, with({extension(kOidCrlNumber, integer({0x01, 0x00})),
                          extension(kOidDeltaCrlIndicator, integer({0x01, 2, 3, 4, 5, 6})),
                          extension(kOidReasonCode, tlv(0x0A, {0x01})),
                          extension(kOidHoldInstruction, oid("1.2.840.10040.2.2")),
                          extension(kOidInvalidityDate, text(0x18, "20990101000000Z"))})),
            0);
  // A caller has to size its buffer by this result: 01 00 is two octets long but takes four as a
  // number, while the six octets of the delta indicator stay six.
  ASSERT_EQ(e.GetCrlNumberSize(), 4);
  std::uint32_t number = 0;
  ASSERT_EQ(e.GetCrlNumber(reinterpret_cast<std::uint8_t*>(&number)), 0);
  EXPECT_EQ(number, 256u);
  ASSERT_EQ(e.GetDeltaCrlIndicatorSize(), 6);
  Bytes delta(6);
  ASSERT_EQ(e.GetDeltaCrlIndicator(delta.data()), 0);
  EXPECT_EQ(delta, (Bytes{0x01, 2, 3, 4, 5, 6}));
  int reason = -1;
  ASSERT_EQ(e.GetReasonCode(&reason), 0);
  EXPECT_EQ(reason, 1);
  char text_buf[kHoldInstructionBuffer];
  ASSERT_EQ(e.GetHoldInstruction(text_buf), 0);
  EXPECT_STREQ(text_buf, "1.2.840.10040.2.2");
  char date[kInvalidityDateBuffer];
  ASSERT_EQ(e.GetInvalidityDate(date), 0);
  EXPECT_STREQ(date, "20990101000000Z");

  // Years 50 to 99 of a UTCTime belong to 19xx and 00 to 49 to 20xx, so the cases 49 and 50 stand
  // on either side of the boundary. The 15 characters of a full time and the NUL fill the 16-byte
  // buffer; 14 and 17 characters give -4.
  struct DateCase {
    Bytes time;
    int code;
    const char* want;
  } dates[] = {
      {text(0x17, "990101000000Z"), 0, "19990101000000Z"},
      {text(0x17, "490101000000Z"), 0, "20490101000000Z"},
      {text(0x17, "500101000000Z"), 0, "19500101000000Z"},
      {text(0x18, "20990101000000Z"), 0, "20990101000000Z"},
      {text(0x18, "2099010100000Z"), -4, ""},
      {text(0x18, "20990101000000.5Z"), -4, ""},
      {cat({text(0x17, "990101000000Z"), text(0x17, "990101000000Z")}), -3, ""},
  };
  for (const auto& c : dates) {
    TExtensions d;
    ASSERT_EQ(load(d, with({extension(kOidInvalidityDate, c.time)})), 0);
    char out[kInvalidityDateBuffer] = "";
    EXPECT_EQ(d.GetInvalidityDate(out), c.code) << c.want;
    EXPECT_STREQ(out, c.want);
  }
  // A hold instruction longer than the buffer is cut at 255 characters.
  TExtensions h;
  ASSERT_EQ(load(h, with({extension(kOidHoldInstruction, text(0x0C, std::string(400, 'h')))})), 0);
  ASSERT_EQ(h.GetHoldInstruction(text_buf), 0);
  EXPECT_EQ(std::strlen(text_buf), 255u);
  // An empty reason value has no first octet.
  ASSERT_EQ(load(h, with({extension(kOidReasonCode, tlv(0x0A, {}))})), 0);
  EXPECT_EQ(h.GetReasonCode(&reason), -3);
}

TEST(Extensions, PurposeAndPolicyLists) {
  TExtensions e;
  // The second policy carries a qualifier after its OID; just the policy OID goes into the list.
  ASSERT_EQ(load(e, with({extension(kOidExtKeyUsage, seq({oid("1.3.6.1.5.5.7.3.2"), oid("1.3.6.1.5.5.7.3.4")})),
                          extension(kOidCertificatePolicies,
                                    seq({seq({oid("1.2.643.100.113.1")}),
                                         seq({oid("1.2.3.4"), seq({oid("1.3.6.1.5.5.7.2.1"), text(0x16, "x")})})}))})),
            0);
  const char* const* list;
  int count;
  ASSERT_EQ(e.GetExtKeyUsage(&list, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(list[0], "1.3.6.1.5.5.7.3.2");
  EXPECT_STREQ(list[1], "1.3.6.1.5.5.7.3.4");
  ASSERT_EQ(e.GetCertificatePolicies(&list, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(list[0], "1.2.643.100.113.1");
  EXPECT_STREQ(list[1], "1.2.3.4");
  e.FreePolicies();

  struct Case {
    const char* id;
    Bytes value;
    int code;
  } cases[] = {
      {kOidExtKeyUsage, seq({}), -4},
      {kOidExtKeyUsage, seq({oid("1.2.3"), octets(Bytes{1})}), -5},
      {kOidExtKeyUsage, cat({seq({}), seq({})}), -3},
      {kOidCertificatePolicies, seq({}), -4},
      {kOidCertificatePolicies, seq({seq({oid("1.2.3")}), seq({})}), -5},
      {kOidCertificatePolicies, seq({seq({oid("1.2.3")}), seq({integer({1})})}), -6},
      {kOidCertificatePolicies, cat({seq({}), seq({})}), -3},
  };
  for (const auto& c : cases) {
    TExtensions bad;
    ASSERT_EQ(load(bad, with({extension(c.id, c.value)})), 0);
    // Any non-null address will do, since it is not followed: the check is that a failing call
    // sets list to null and count to 0, even when, as with 1.2.3 before a foreign element, part of
    // the list was good.
    list = reinterpret_cast<const char* const*>(&count);
    count = 5;
    // The table mixes two extensions, so the OID picks the reader; -5 means a non-OID for one and
    // an empty policy for the other.
    const int r = std::strcmp(c.id, kOidExtKeyUsage) == 0 ? bad.GetExtKeyUsage(&list, &count)
                                                           : bad.GetCertificatePolicies(&list, &count);
    EXPECT_EQ(r, c.code) << c.id;
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
  }
}

// Parse accepts broken content inside an extnValue, so it has to show up in the readers. After the
// reads GetExtension and Encoded must return exactly the bytes loaded, which proves that no reader
// altered the tree.
TEST(Extensions, ReadersLeaveTheLoadedBytes) {
  // One well-formed value, one that is not DER, one with trailing garbage.
  const Bytes good = octets(Bytes{1, 2, 3});
  // 0x85 announces five length octets, and a single one follows.
  const Bytes not_der = {0x04, 0x85, 0x01};
  // A complete three-octet element, 04 01 07, and one stray octet after it.
  const Bytes trailing = {0x04, 0x01, 0x07, 0xFF};
  TExtensions e;
  for (const Bytes& value : {good, not_der, trailing}) {
    const Bytes der = with({extension(kOidSubjectKeyId, value), extension(kOidAuthorityKeyId, value)});
    ASSERT_EQ(load(e, der), 0);
    const int want_ski = value == good ? 3 : -3;
    EXPECT_EQ(e.GetSubjectKeyIdSize(), want_ski);
    // The good value is one element, though an OCTET STRING and not a SEQUENCE with a key
    // identifier, hence -4 for the missing part and not -2.
    EXPECT_EQ(e.GetAuthorityKeyIdSize(0), value == good ? -4 : -2);
    const std::uint8_t* got;
    int length, critical;
    ASSERT_EQ(e.GetExtension(kOidSubjectKeyId, &critical, &got, &length), 0);
    EXPECT_EQ(Bytes(got, got + length), value);
    ASSERT_EQ(e.GetExtension(kOidAuthorityKeyId, &critical, &got, &length), 0);
    EXPECT_EQ(Bytes(got, got + length), value);
    EXPECT_EQ(e.Encoded(), der);
  }
  // A constructed key identifier has no octets to copy.
  ASSERT_EQ(load(e, with({extension(kOidSubjectKeyId, seq({octets(Bytes{1})}))})), 0);
  EXPECT_EQ(e.GetSubjectKeyIdSize(), -3);
}

// Both widths end up as 15 characters plus NUL, which exactly fill the 16 bytes of out.
TEST(Extensions, WidenTimeText) {
  char out[16];
  EXPECT_TRUE(widen_time_text("991231235959Z", out, sizeof out));
  EXPECT_STREQ(out, "19991231235959Z");
  EXPECT_TRUE(widen_time_text("20501231235959Z", out, sizeof out));
  EXPECT_STREQ(out, "20501231235959Z");
  EXPECT_FALSE(widen_time_text("20501231235959.5Z", out, sizeof out));
  // A text shorter than the 13 characters of a UTCTime is refused although it would fit.
  EXPECT_FALSE(widen_time_text("9", out, sizeof out));
}

}  // namespace
}  // namespace quenby
