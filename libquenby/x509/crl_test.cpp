/*
 * Builds CRLs octet by octet from small DER helpers and checks how TCrl loads, searches, edits and
 * encodes them. A CrlSpec describes a CRL, build turns it into DER and load hands that to a TCrl
 * under a numbered load type, while tests of malformed input join the elements by hand. The load
 * type decides whether entries are kept in list order, sorted or left unread, so many tests repeat
 * their checks over several types. The CrlBuilder tests start from NewCrl or a loaded CRL, change
 * it through the setters and often read the result back. Exact return codes are part of what is
 * checked.
 */
#include "x509/crl.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "asn1/der_tree.h"
#include "x509/rd_name.h"

namespace quenby {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Puts a DER header before the contents, so tlv(0x02, {0x01}) gives 02 01 01. Calls nest from the
// inside out, because a header needs the finished length of its contents. The contents are not
// checked, which lets tests build malformed elements.
Bytes tlv(int tag, const Bytes& contents) {
  std::uint8_t h[6];
  const int n = asn1_write_header(tag, static_cast<int>(contents.size()), h);
  Bytes out(h, h + n);
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(int tag, const std::string& s) { return tlv(tag, Bytes(s.begin(), s.end())); }

Bytes oid(const std::string& dotted) {
  std::uint8_t buf[kAsn1OidMaxOctets];
  const int n = asn1_oid_from_text(dotted.c_str(), buf);
  return tlv(0x06, Bytes(buf, buf + n));
}

// The form in which a serial that fits four octets is looked up: native(3) is 03 00 00 00, whereas
// the INTEGER in the CRL is the single octet 03.
Bytes native(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// The two algorithms differ in how GetSignatureValue returns the signature: reversed for kGost, as
// stored for kOwn.
const std::string kGost = "1.2.643.7.1.1.3.2";
const std::string kOwn = "1.3.6.1.4.1.32473.1.2.2";

// The smallest useful Name: one RDN set holding one attribute, the common name as a UTF8String.
Bytes name_cn(const std::string& cn) { return tlv(0x30, tlv(0x31, tlv(0x30, cat({oid("2.5.4.3"), text(0x0C, cn)})))); }

// crlEntryExtensions holding a reasonCode.
Bytes reason_extensions(int reason) {
  // The ENUMERATED sits inside an OCTET STRING, as X.509 wraps extension values. The reason is
  // written as a single octet, so it has to stay below 128 to remain positive.
  return tlv(0x30, tlv(0x30, cat({oid("2.5.29.21"), tlv(0x04, tlv(0x0A, {static_cast<std::uint8_t>(reason)}))})));
}

// The date's length picks its tag in tbs_of. The extensions are a complete SEQUENCE and are
// appended as they are.
struct Entry {
  Bytes serial;  // INTEGER contents
  std::string date = "240115120000Z";
  std::optional<Bytes> extensions = std::nullopt;
};

// The defaults describe a well-formed version 2 CRL, so a test sets just the field it is about.
// For entries, nullopt leaves the list element out while an empty vector writes an empty SEQUENCE;
// both mean that nothing is revoked, but the encodings differ.
struct CrlSpec {
  bool version = true;
  std::string sig_oid = kGost;
  std::string outer_oid;  // empty: the same as sig_oid
  Bytes issuer = name_cn("Test CA");
  std::string this_update = "240101000000Z";
  std::optional<std::string> next_update = "240201000000Z";
  std::optional<std::vector<Entry>> entries = std::vector<Entry>{};
  std::optional<Bytes> extensions;  // the Extensions SEQUENCE inside [0]
  Bytes signature = {0x01, 0x02, 0x03, 0x04};
};

// Appends the fields in the order TBSCertList prescribes. Nothing is validated, so a bad spec
// reaches TCrl unchanged.
Bytes tbs_of(const CrlSpec& s) {
  Bytes tbs;
  auto add = [&tbs](const Bytes& b) { tbs.insert(tbs.end(), b.begin(), b.end()); };
  // Version 2 is encoded as 1, and version 1 is expressed by leaving the field out.
  if (s.version) add(tlv(0x02, {0x01}));
  add(tlv(0x30, cat({oid(s.sig_oid), tlv(0x05, {})})));
  add(s.issuer);
  // Fifteen characters, as in 20240101000000Z, are tagged GeneralizedTime and any other length
  // UTCTime. An empty string therefore becomes a UTCTime without contents, which some tests rely
  // on.
  add(text(s.this_update.size() == 15 ? 0x18 : 0x17, s.this_update));
  if (s.next_update) add(text(s.next_update->size() == 15 ? 0x18 : 0x17, *s.next_update));
  if (s.entries) {
    Bytes list;
    for (const Entry& e : *s.entries) {
      Bytes entry = cat({tlv(0x02, e.serial), text(e.date.size() == 15 ? 0x18 : 0x17, e.date)});
      if (e.extensions) entry = cat({entry, *e.extensions});
      list = cat({list, tlv(0x30, entry)});
    }
    add(tlv(0x30, list));
  }
  if (s.extensions) add(tlv(0xA0, *s.extensions));
  return tlv(0x30, tbs);
}

Bytes build(const CrlSpec& s) {
  const std::string outer = s.outer_oid.empty() ? s.sig_oid : s.outer_oid;
  // A BIT STRING starts with the number of unused bits, here zero. It is not part of the
  // signature, so the accessors are expected to leave it out.
  Bytes bits{0x00};
  bits.insert(bits.end(), s.signature.begin(), s.signature.end());
  return tlv(0x30, cat({tbs_of(s), tlv(0x30, cat({oid(outer), tlv(0x05, {})})), tlv(0x03, bits)}));
}

// The serials 5, 1, 3 are deliberately out of order, so that sorting by the index shows up in the
// positions. The middle entry alone has extensions and a date in the 1900s.
CrlSpec three_entries() {
  CrlSpec s;
  s.entries = std::vector<Entry>{{{0x05}}, {{0x01}, "991231235959Z", reason_extensions(1)}, {{0x03}}};
  return s;
}

int load(TCrl& crl, int type, const Bytes& der) { return crl.Load(type, der.data(), static_cast<int>(der.size())); }

TEST(Crl, EmptyCrlLoadsUnderEveryTypeAndRevokesNothing) {
  CrlSpec s;
  s.entries.reset();
  const Bytes der = build(s);
  const Bytes before = der;
  for (int type : {1, 2, 3, 4, 7}) {
    TCrl crl;
    ASSERT_EQ(load(crl, type, der), 0) << type;
    EXPECT_EQ(crl.GetRevokedCount(), 0);
    EXPECT_FALSE(crl.IsRevokedInt(1, nullptr));
    // Find gives -2 when there are no entries to search, unlike the -3 for a serial missing from a
    // list that has entries.
    EXPECT_EQ(crl.Find(native(1).data(), 4, nullptr), -2);
    EXPECT_EQ(crl.GetEntrySerialLength(0), -1);
    std::vector<std::uint8_t> out(static_cast<size_t>(crl.GetSize()));
    ASSERT_EQ(crl.Encode(out.data()), 0);
    EXPECT_EQ(out, der);
    EXPECT_EQ(der, before);
  }
  // An empty list element is just as empty.
  s.entries = std::vector<Entry>{};
  for (int type : {1, 2, 3, 4}) {
    TCrl crl;
    ASSERT_EQ(load(crl, type, build(s)), 0) << type;
    EXPECT_EQ(crl.GetRevokedCount(), 0);
    EXPECT_FALSE(crl.IsRevokedInt(0, nullptr));
  }
}

// The caller's buffer sits in a read-only page: a load that wrote to it
// would fault.
TEST(Crl, LoadNeverWritesToTheCallersBuffer) {
  const Bytes der = build(three_entries());
  const long page = sysconf(_SC_PAGESIZE);
  void* mem = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  std::memcpy(mem, der.data(), der.size());
  // The page is locked after the copy, since filling it needs write access.
  ASSERT_EQ(mprotect(mem, static_cast<size_t>(page), PROT_READ), 0);
  for (int type : {1, 2, 3, 4}) {
    TCrl crl;
    EXPECT_EQ(crl.Load(type, static_cast<const std::uint8_t*>(mem), static_cast<int>(der.size())), 0) << type;
    // Type 2 leaves the entries unread, so its search has nothing to look in and gives -2.
    EXPECT_EQ(crl.Find(native(3).data(), 4, nullptr), type == 2 ? -2 : 0);
  }
  munmap(mem, static_cast<size_t>(page));
}

TEST(Crl, DetachedLoadGivesBackTheExactTbsAndCrl) {
  CrlSpec s = three_entries();
  s.extensions = tlv(0x30, tlv(0x30, cat({oid("2.5.29.20"), tlv(0x04, tlv(0x02, {0x07}))})));
  const Bytes der = build(s);
  // The expected TBS is built apart from the whole CRL, so the comparison does not depend on
  // TCrl's own idea of where it begins and ends.
  const Bytes tbs = tbs_of(s);
  for (int type : {1, 2, 3, 4}) {
    TCrl crl;
    ASSERT_EQ(load(crl, type, der), 0);
    ASSERT_EQ(crl.GetTbsSize(), static_cast<int>(tbs.size()));
    Bytes got(tbs.size());
    ASSERT_EQ(crl.GetTbs(got.data()), 0);
    EXPECT_EQ(got, tbs) << type;
    Bytes whole(static_cast<size_t>(crl.GetSize()));
    ASSERT_EQ(crl.Encode(whole.data()), 0);
    EXPECT_EQ(whole, der) << type;
    ASSERT_EQ(crl.GetExtensionsSize(), static_cast<int>(s.extensions->size()));
    Bytes ext(s.extensions->size());
    EXPECT_EQ(crl.GetExtensions(ext.data()), 0);
    EXPECT_EQ(ext, *s.extensions);
  }
}

// code is expected from type 1 and detached_code from type 3. They differ where type 3 has to find
// the list before the structure check runs and already stops there.
struct StructureCase {
  const char* what;
  CrlSpec spec;
  int code;
  int detached_code;  // where the walk that finds the list fails first
};

TEST(Crl, StructureCodes) {
  std::vector<StructureCase> cases;
  {
    // The extensions are copied verbatim into [0], so two SEQUENCEs end up where one is allowed.
    CrlSpec s = three_entries();
    s.extensions = cat({tlv(0x30, {}), tlv(0x30, {})});
    cases.push_back({"[0] holding two elements", s, -3, -3});
  }
  {
    // With nextUpdate and the list both gone, the check must still reach the comparison of the
    // inner and outer algorithm.
    CrlSpec s;
    s.next_update.reset();
    s.entries.reset();
    s.outer_oid = "1.2.643.7.1.1.3.3";
    cases.push_back({"thisUpdate only, outer algorithm differs", s, -10, -10});
  }
  {
    CrlSpec s = three_entries();
    s.outer_oid = kOwn;
    cases.push_back({"outer algorithm differs", s, -10, -10});
  }
  {
    // Loading checks the tag of thisUpdate and not its text. The empty value is noticed later,
    // when GetUpdateTimes returns -2.
    CrlSpec s;
    s.this_update = "";
    cases.push_back({"thisUpdate empty but a time", s, 0, 0});
  }
  {
    CrlSpec s;
    s.issuer = tlv(0x30, {});
    cases.push_back({"empty issuer", s, -7, -7});
  }
  {
    // Type 1 reaches the issuer check and gives -7. The walk of type 3 fails on the unexpected tag
    // before that and gives -1.
    CrlSpec s;
    s.issuer = tlv(0x31, tlv(0x30, {}));
    cases.push_back({"issuer not a SEQUENCE", s, -7, -1});
  }
  {
    // The positive 4 is also what SetIssuer returns for this same Name.
    CrlSpec s;
    s.issuer = tlv(0x30, tlv(0x02, {1}));
    cases.push_back({"issuer not a Name", s, 4, 4});
  }
  for (const auto& c : cases) {
    for (int type : {1, 3}) {
      TCrl crl;
      const int code = type == 1 ? c.code : c.detached_code;
      EXPECT_EQ(load(crl, type, build(c.spec)), code) << c.what << " type " << type;
      EXPECT_EQ(crl.IsLoaded(), code == 0);
    }
  }
}

// Hand-made CertificateLists for the codes a spec cannot express.
TEST(Crl, StructureCodesOfHandMadeLists) {
  const Bytes alg = tlv(0x30, cat({oid(kGost), tlv(0x05, {})}));
  const Bytes bits = tlv(0x03, {0x00, 0x01});
  const Bytes issuer = name_cn("X");
  const Bytes t1 = text(0x17, "240101000000Z");
  // The outer algorithm and signature bits are valid here, so a failure comes from the TBS
  // contents under test.
  auto crl_of = [&](const Bytes& tbs_contents) { return tlv(0x30, cat({tlv(0x30, tbs_contents), alg, bits})); };
  struct Case {
    const char* what;
    Bytes der;
    int code;
  };
  // The element counts are tested from both sides: two and eight elements are refused with -2,
  // while the minimum of algorithm, issuer and thisUpdate loads. An AlgorithmIdentifier with no
  // elements or with three gives -5, and one of acceptable size that does not start with an OID
  // gives -6.
  const std::vector<Case> cases = {
      {"two outer elements", tlv(0x30, cat({tlv(0x30, cat({alg, issuer, t1})), alg})), -1},
      {"TBS with two elements", crl_of(cat({alg, issuer})), -2},
      {"TBS with eight elements", crl_of(cat({tlv(0x02, {1}), alg, issuer, t1, t1, tlv(0x30, {}), tlv(0x04, {}),
                                              tlv(0xA0, tlv(0x30, {}))})),
       -2},
      {"signature with three elements", crl_of(cat({tlv(0x30, cat({oid(kGost), tlv(5, {}), tlv(5, {})})), issuer, t1})),
       -5},
      {"signature empty", crl_of(cat({tlv(0x30, {}), issuer, t1})), -5},
      {"signature not starting with an OID", crl_of(cat({tlv(0x30, tlv(0x05, {})), issuer, t1})), -6},
      {"thisUpdate not a time", crl_of(cat({alg, issuer, tlv(0x04, {1})})), -8},
      {"an unknown optional field", crl_of(cat({alg, issuer, t1, tlv(0x04, {1}), tlv(0x02, {1})})), -9},
      {"version 1 with thisUpdate only", crl_of(cat({alg, issuer, t1})), 0},
  };
  for (const auto& c : cases) {
    TCrl crl;
    EXPECT_EQ(load(crl, 1, c.der), c.code) << c.what;
  }
  TCrl crl;
  // The outer length must account for the entire buffer, so a single extra octet is refused as not
  // well formed.
  Bytes junk = build(CrlSpec{});
  junk.push_back(0);
  EXPECT_EQ(load(crl, 1, junk), -1) << "trailing octet";
  EXPECT_EQ(load(crl, 3, junk), -1) << "trailing octet";
  EXPECT_EQ(crl.Load(1, nullptr, 10), -1);
}

// A failed load has two outcomes. Input that cannot be parsed leaves the object as it was, while
// input that parses but breaks the structure rules empties it. A caller cannot assume after an
// error that the old CRL is still there.
TEST(Crl, FailedLoadKeepsOrClearsAsItShould) {
  TCrl crl;
  ASSERT_EQ(load(crl, 3, build(three_entries())), 0);
  // Not well formed: the previous CRL stays.
  Bytes bad = build(three_entries());
  // Without its last octet the outer length no longer matches the buffer, so parsing fails.
  bad.pop_back();
  EXPECT_EQ(load(crl, 3, bad), -1);
  EXPECT_TRUE(crl.IsRevokedInt(5, nullptr));
  // Well formed but failing the structure check: nothing stays loaded.
  CrlSpec s = three_entries();
  s.outer_oid = kOwn;
  EXPECT_EQ(load(crl, 3, build(s)), -10);
  EXPECT_FALSE(crl.IsLoaded());
  EXPECT_FALSE(crl.IsRevokedInt(5, nullptr));
  EXPECT_EQ(crl.GetSize(), -1);
}

// Without the version field the later TBS fields sit one place earlier, so reading each of them
// shows that the accessors allow for the shift.
TEST(Crl, VersionOneHasNoVersionField) {
  CrlSpec s = three_entries();
  s.version = false;
  for (int type : {1, 3, 4}) {
    TCrl crl;
    ASSERT_EQ(load(crl, type, build(s)), 0);
    EXPECT_EQ(crl.GetVersion(), 0);
    char this_update[kCrlTimeTextSize], next_update[kCrlTimeTextSize];
    ASSERT_EQ(crl.GetUpdateTimes(this_update, next_update), 0);
    EXPECT_STREQ(this_update, "20240101000000Z");
    EXPECT_STREQ(next_update, "20240201000000Z");
    const char* alg = nullptr;
    ASSERT_EQ(crl.GetSignatureAlgorithm(&alg), 0);
    EXPECT_STREQ(alg, kGost.c_str());
    ASSERT_EQ(crl.GetIssuerSize(), static_cast<int>(s.issuer.size()));
    Bytes issuer(s.issuer.size());
    EXPECT_EQ(crl.GetIssuer(issuer.data()), 0);
    EXPECT_EQ(issuer, s.issuer);
    EXPECT_TRUE(crl.IsRevokedInt(3, nullptr));
  }
  TCrl v2;
  ASSERT_EQ(load(v2, 1, build(three_entries())), 0);
  EXPECT_EQ(v2.GetVersion(), 1);
}

// A position is meaningful for one load type only. Types 1, 4 and 9 keep the list order 5, 1, 3,
// so serial 3 is at 2 and position 0 holds 5. Type 3 sorts to 1, 3, 5, so serial 3 is at 1 and
// position 0 holds 1.
TEST(Crl, LookupPositionsFollowTheLoadType) {
  const Bytes der = build(three_entries());  // serials 05, 01, 03 in list order
  struct Case {
    int type;
    int position_of_3;
    std::uint32_t serial_at_0;
  };
  for (const Case c : {Case{1, 2, 5}, Case{3, 1, 1}, Case{4, 2, 5}, Case{9, 2, 5}}) {
    TCrl crl;
    ASSERT_EQ(load(crl, c.type, der), 0);
    EXPECT_EQ(crl.GetRevokedCount(), 3);
    int pos = -1;
    const Bytes three = native(3);  // as the certificate hands its serial out
    EXPECT_TRUE(crl.IsRevoked(three.data(), 4, &pos)) << c.type;
    EXPECT_EQ(pos, c.position_of_3) << c.type;
    EXPECT_EQ(crl.FindPosition(three.data(), 4), c.position_of_3);
    std::uint32_t v = 0;
    ASSERT_EQ(crl.GetEntrySerialInt(0, &v), 0);
    EXPECT_EQ(v, c.serial_at_0) << c.type;
    int as_int = -1;  // the same value through a plain int
    ASSERT_EQ(crl.GetEntrySerialInt(0, &as_int), 0);
    EXPECT_EQ(as_int, static_cast<int>(c.serial_at_0)) << c.type;
    // Three entries occupy positions 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(crl.GetEntrySerialInt(3, &as_int), -2);
    EXPECT_FALSE(crl.IsRevokedInt(2, nullptr));
    EXPECT_EQ(crl.Find(native(2).data(), 4, nullptr), -3);
    // The serial is a single octet in the CRL but is reported in its native four-octet form, which
    // is what a caller has to allow room for.
    EXPECT_EQ(crl.GetEntrySerialLength(0), 4);
    EXPECT_EQ(crl.GetEntrySerialLength(3), -2);
    EXPECT_EQ(crl.GetEntrySerialLength(-1), -2);
  }
  TCrl detached;
  ASSERT_EQ(load(detached, 2, der), 0);
  EXPECT_EQ(detached.GetRevokedCount(), 0);
  EXPECT_FALSE(detached.IsRevokedInt(3, nullptr));
}

TEST(Crl, EntryDatesAndExtensions) {
  const Bytes der = build(three_entries());
  const Bytes ext = reason_extensions(1);
  for (int type : {1, 3, 4}) {
    TCrl crl;
    ASSERT_EQ(load(crl, type, der), 0);
    int pos = -1;
    ASSERT_TRUE(crl.IsRevokedInt(1, &pos));
    char date[kCrlTimeTextSize];
    EXPECT_STREQ(crl.GetEntryDate(pos, date), "19991231235959Z");
    // A position out of range gives an empty string and not a null pointer, so the result can be
    // used as text directly.
    EXPECT_STREQ(crl.GetEntryDate(3, date), "");
    EXPECT_STREQ(crl.GetEntryDate(-1, date), "");
    ASSERT_EQ(crl.GetEntryExtensionsSize(pos), static_cast<int>(ext.size()));
    Bytes got(ext.size());
    EXPECT_EQ(crl.GetEntryExtensions(pos, got.data()), 0);
    EXPECT_EQ(got, ext);
    ASSERT_TRUE(crl.IsRevokedInt(5, &pos));
    EXPECT_EQ(crl.GetEntryExtensionsSize(pos), 0);
    // A size of 0 means that the entry has no extensions. Asking for them anyway is an error, and
    // its code depends on the load: 3 from the tree of type 1, 5 from types 3 and 4.
    EXPECT_EQ(crl.GetEntryExtensions(pos, got.data()), type == 1 ? 3 : 5);
    EXPECT_STREQ(crl.GetEntryDate(pos, date), "20240115120000Z");
  }
}

TEST(Crl, EntryDateOfUnusableLengthIsEmpty) {
  CrlSpec s;
  // The dates have 11, 15 and 19 characters. The first lacks seconds and the last has a fraction,
  // and both must come back empty without making the load fail.
  s.entries = std::vector<Entry>{{{0x01}, "2401151200Z"}, {{0x02}, "20491231235959Z"}, {{0x03}, "20240115120000.123Z"}};
  for (int type : {1, 3, 4}) {
    TCrl crl;
    ASSERT_EQ(load(crl, type, build(s)), 0);
    char date[kCrlTimeTextSize];
    int pos;
    ASSERT_TRUE(crl.IsRevokedInt(1, &pos));
    EXPECT_STREQ(crl.GetEntryDate(pos, date), "");
    ASSERT_TRUE(crl.IsRevokedInt(2, &pos));
    EXPECT_STREQ(crl.GetEntryDate(pos, date), "20491231235959Z");
    ASSERT_TRUE(crl.IsRevokedInt(3, &pos));
    EXPECT_STREQ(crl.GetEntryDate(pos, date), "");  // would not fit the buffer
  }
}

// UTCTime years from 50 on belong to the 1900s and those below 50 to the 2000s: 50 becomes 1950
// and 49 becomes 2049. A GeneralizedTime already has four digits and is passed through.
TEST(Crl, UpdateTimesWidenTwoDigitYears) {
  CrlSpec s;
  s.this_update = "500101000000Z";
  s.next_update = "20510101000000Z";
  TCrl crl;
  ASSERT_EQ(load(crl, 1, build(s)), 0);
  char a[kCrlTimeTextSize], b[kCrlTimeTextSize];
  ASSERT_EQ(crl.GetUpdateTimes(a, b), 0);
  EXPECT_STREQ(a, "19500101000000Z");
  EXPECT_STREQ(b, "20510101000000Z");
  s.this_update = "491231235959Z";
  // A missing nextUpdate is optional and gives an empty string, but an unusable thisUpdate makes
  // the call fail with -2.
  s.next_update.reset();
  ASSERT_EQ(load(crl, 1, build(s)), 0);
  ASSERT_EQ(crl.GetUpdateTimes(a, b), 0);
  EXPECT_STREQ(a, "20491231235959Z");
  EXPECT_STREQ(b, "");
  s.this_update = "";
  ASSERT_EQ(load(crl, 1, build(s)), 0);
  EXPECT_EQ(crl.GetUpdateTimes(a, b), -2);
}

// The index holds one entry for each serial and keeps the first listed, so 7, 2, 7 counts as two
// and the January date wins. The tree of type 1 still counts three and reports the first match,
// position 0.
TEST(Crl, DuplicateSerialsUnderTheIndex) {
  CrlSpec s;
  s.entries = std::vector<Entry>{{{0x07}, "240101000000Z"}, {{0x02}}, {{0x07}, "240202000000Z"}};
  TCrl crl;
  ASSERT_EQ(load(crl, 3, build(s)), 0);
  EXPECT_EQ(crl.GetRevokedCount(), 2);
  int pos = -1;
  ASSERT_TRUE(crl.IsRevokedInt(7, &pos));
  char date[kCrlTimeTextSize];
  EXPECT_STREQ(crl.GetEntryDate(pos, date), "20240101000000Z");  // the first one listed
  TCrl tree;
  ASSERT_EQ(load(tree, 1, build(s)), 0);
  EXPECT_EQ(tree.GetRevokedCount(), 3);
  ASSERT_TRUE(tree.IsRevokedInt(7, &pos));
  EXPECT_EQ(pos, 0);
}

TEST(Crl, LongSerials) {
  Bytes twenty(20);
  // The octets run from 40 to 53 and differ from each other, so a shifted or reversed copy would
  // not compare equal.
  for (int i = 0; i < 20; ++i) twenty[i] = static_cast<std::uint8_t>(0x40 + i);
  Bytes negative{0x80};  // a negative INTEGER travels as its octets
  CrlSpec s;
  s.entries = std::vector<Entry>{{{0x01}}, {twenty}, {negative}};
  for (int type : {1, 3, 4, 8}) {
    TCrl crl;
    ASSERT_EQ(load(crl, type, build(s)), 0);
    int pos = -1;
    EXPECT_TRUE(crl.IsRevoked(twenty.data(), 20, &pos)) << type;
    const std::uint8_t* ref = nullptr;
    int len = 0;
    ASSERT_EQ(crl.GetEntrySerialRef(pos, &ref, &len), 0);
    EXPECT_EQ(Bytes(ref, ref + len), twenty);
    Bytes copy(20);
    EXPECT_EQ(crl.GetEntrySerial(pos, copy.data()), 0);
    EXPECT_EQ(copy, twenty);
    std::uint32_t first = 0;
    EXPECT_EQ(crl.GetEntrySerialInt(pos, &first), 0);
    // For a serial longer than four octets this reads the first four in little-endian order: 40 41
    // 42 43 gives 0x43424140. It is not the serial's value, so long serials have to be compared by
    // their octets.
    EXPECT_EQ(first, 0x43424140u);
    // A negative serial is not turned into the native form, so it is looked up with length 1 and
    // not 4.
    EXPECT_TRUE(crl.IsRevoked(negative.data(), 1, nullptr)) << type;
    Bytes other = twenty;
    // Changing the last octet shows that the comparison covers the full length and not just a
    // prefix.
    other[19] ^= 1;
    EXPECT_FALSE(crl.IsRevoked(other.data(), 20, nullptr));
  }
  // A serial beyond what the index compares is refused where the index is
  // used, and found by the linear scan of type 4.
  Bytes huge(261, 0x11);
  s.entries->push_back({huge});
  for (int type : {1, 3}) {
    TCrl crl;
    EXPECT_EQ(load(crl, type, build(s)), -11) << type;
  }
  TCrl scan;
  ASSERT_EQ(load(scan, 4, build(s)), 0);
  EXPECT_TRUE(scan.IsRevoked(huge.data(), 261, nullptr));
}

// Shows when bad entries are noticed. Type 3 reads them to build its index and type 4 to scan the
// list, so both refuse the CRL. Types 1 and 2 load it, and a caller of type 1 who wants the
// entries checked has to call CheckStructure(true).
TEST(Crl, DetachedEntriesThatCannotBeRead) {
  struct Case {
    const char* what;
    Bytes list_contents;
    int type3, type4;
  };
  // A readable entry comes first in each list, so the failure shows that reading goes on past the
  // first entry.
  const Bytes good = tlv(0x30, cat({tlv(0x02, {1}), text(0x17, "240101000000Z")}));
  const std::vector<Case> cases = {
      {"entry not a SEQUENCE", cat({good, tlv(0x31, {})}), -11, -20},
      {"serial not an INTEGER", cat({good, tlv(0x30, cat({tlv(0x04, {1}), text(0x17, "240101000000Z")}))}), -11,
       -11},
      {"no date", cat({good, tlv(0x30, tlv(0x02, {2}))}), -11, -11},
      {"extensions not a SEQUENCE", cat({good, tlv(0x30, cat({tlv(0x02, {2}), text(0x17, "240101000000Z"),
                                                              tlv(0x04, {})}))}),
       -11, -11},
  };
  for (const auto& c : cases) {
    const Bytes alg = tlv(0x30, cat({oid(kGost), tlv(0x05, {})}));
    const Bytes tbs = tlv(0x30, cat({tlv(0x02, {1}), alg, name_cn("X"), text(0x17, "240101000000Z"),
                                     tlv(0x30, c.list_contents)}));
    const Bytes der = tlv(0x30, cat({tbs, alg, tlv(0x03, {0, 1})}));
    TCrl crl;
    EXPECT_EQ(load(crl, 3, der), c.type3) << c.what;
    EXPECT_EQ(load(crl, 4, der), c.type4) << c.what;
    EXPECT_EQ(load(crl, 2, der), 0) << c.what;
    EXPECT_EQ(load(crl, 1, der), 0) << c.what;  // entries are not checked on load
  }
}

TEST(Crl, EntryCheckCodes) {
  struct Case {
    const char* what;
    Bytes entry;
    int code;
  };
  const Bytes t = text(0x17, "240101000000Z");
  // A three-field entry must hold an INTEGER, a time and a SEQUENCE. A second INTEGER is a
  // repeated field and gives -22, while a time in first place gives -24.
  const std::vector<Case> cases = {
      {"not a SEQUENCE", tlv(0x31, cat({tlv(0x02, {1}), t})), -20},
      {"empty", tlv(0x30, {}), -21},
      {"four fields", tlv(0x30, cat({tlv(0x02, {1}), t, tlv(0x30, {}), tlv(0x30, {})})), -21},
      {"INTEGER second", tlv(0x30, cat({tlv(0x02, {1}), tlv(0x02, {1})})), -22},
      {"INTEGER without contents", tlv(0x30, cat({tlv(0x02, {}), t})), -23},
      {"time first", tlv(0x30, cat({t, t})), -24},
      {"time of 12 characters", tlv(0x30, cat({tlv(0x02, {1}), text(0x17, "2401010000Z!")})), -25},
      {"unknown tag", tlv(0x30, cat({tlv(0x02, {1}), t, tlv(0x04, {})})), -26},
      {"with extensions", tlv(0x30, cat({tlv(0x02, {1}), t, tlv(0x30, {})})), 0},
  };
  for (const auto& c : cases) {
    const Bytes alg = tlv(0x30, cat({oid(kGost), tlv(0x05, {})}));
    const Bytes tbs = tlv(0x30, cat({alg, name_cn("X"), t, tlv(0x30, c.entry)}));
    const Bytes der = tlv(0x30, cat({tbs, alg, tlv(0x03, {0, 1})}));
    TCrl crl;
    ASSERT_EQ(load(crl, 1, der), 0) << c.what;
    // The load under type 1 has passed by now, so the code comes from the entry check that the
    // true argument asks for.
    EXPECT_EQ(crl.CheckStructure(true), c.code) << c.what;
  }
}

TEST(Crl, SignatureValueOrder) {
  CrlSpec s;
  s.signature = {0x10, 0x20, 0x30, 0x40, 0x50};
  const Bytes reversed{0x50, 0x40, 0x30, 0x20, 0x10};
  // The three algorithms share one signature, so any difference in the returned order is due to
  // the OID.
  for (const auto& [alg, expected] : {std::pair{kGost, reversed}, std::pair{kOwn, s.signature},
                                      std::pair{std::string(kOwnSignatureOid1), s.signature}}) {
    s.sig_oid = alg;
    TCrl crl;
    ASSERT_EQ(load(crl, 3, build(s)), 0);
    const std::uint8_t* bits = nullptr;
    int len = 0;
    ASSERT_EQ(crl.GetSignatureValue(&bits, &len), 0);
    EXPECT_EQ(Bytes(bits, bits + len), expected) << alg;
    int size = 0;
    EXPECT_EQ(crl.CopySignatureValue(nullptr, &size), 0);
    EXPECT_EQ(size, 5);
    Bytes copy(5);
    // The size is input as well as output: it tells how much room the buffer has, and 4 is too
    // little for 5 octets. It is set again before the next call because that call reads it too.
    size = 4;
    EXPECT_EQ(crl.CopySignatureValue(copy.data(), &size), -3);
    size = 5;
    EXPECT_EQ(crl.CopySignatureValue(copy.data(), &size), 0);
    EXPECT_EQ(copy, s.signature);  // always in stored order
  }
  // A signature longer than 2048 octets is reversed whole, in a buffer of
  // its size.
  s.sig_oid = kGost;
  s.signature.assign(3000, 0);
  // The octets repeat every 256 places. The first is 0 and the last is 2999 mod 256 = 183, so
  // swapped ends are visible.
  for (int i = 0; i < 3000; ++i) s.signature[i] = static_cast<std::uint8_t>(i);
  TCrl crl;
  ASSERT_EQ(load(crl, 1, build(s)), 0);
  const std::uint8_t* bits = nullptr;
  int len = 0;
  ASSERT_EQ(crl.GetSignatureValue(&bits, &len), 0);
  ASSERT_EQ(len, 3000);
  EXPECT_EQ(bits[0], s.signature[2999]);
  EXPECT_EQ(bits[2999], s.signature[0]);
}

// CheckLayout is static and works on the raw octets, so it needs no loaded CRL. The codes largely
// follow the order of the fields, with one code for a wrong tag and another for a length that runs
// too far.
TEST(Crl, CheckLayoutCodes) {
  const Bytes alg = tlv(0x30, cat({oid(kGost), tlv(0x05, {})}));
  const Bytes issuer = name_cn("X");
  const Bytes t = text(0x17, "240101000000Z");
  const Bytes bits = tlv(0x03, {0, 1});
  auto crl_of = [&](const Bytes& tbs_contents, const Bytes& tail) {
    return tlv(0x30, cat({tlv(0x30, tbs_contents), tail}));
  };
  // The signature's length runs past the TBSCertList.
  const Bytes overrun_sig = crl_of(cat({tlv(0x02, {1}), Bytes{0x30, 0x60}, issuer, t}), cat({alg, bits}));
  struct Case {
    const char* what;
    Bytes der;
    int code;
  };
  const std::vector<Case> cases = {
      {"good", build(three_entries()), 0},
      {"good, version 1", crl_of(cat({alg, issuer, t}), cat({alg, bits})), 0},
      {"size mismatch", cat({build(three_entries()), Bytes{0}}), -1},
      {"not a SEQUENCE", tlv(0x31, cat({tlv(0x30, cat({alg, issuer, t})), alg, bits})), -2},
      {"TBS not a SEQUENCE", tlv(0x30, cat({tlv(0x31, cat({alg, issuer, t})), alg, bits})), -3},
      {"signature not a SEQUENCE", crl_of(cat({tlv(0x02, {1}), tlv(0x04, {}), issuer, t}), cat({alg, bits})), -4},
      {"signature past the TBS", overrun_sig, -5},
      {"issuer not a SEQUENCE", crl_of(cat({alg, tlv(0x31, {}), t}), cat({alg, bits})), -6},
      {"issuer past the TBS", crl_of(cat({alg, Bytes{0x30, 0x60}, t}), cat({alg, bits})), -7},
      {"thisUpdate missing", crl_of(cat({alg, issuer}), cat({alg, bits})), -8},
      {"signatureAlgorithm past the buffer", crl_of(cat({alg, issuer, t}), cat({Bytes{0x30, 0x60}, bits})), -10},
      {"signatureAlgorithm missing", crl_of(cat({alg, issuer, t}), bits), -9},
      {"signature bits missing", crl_of(cat({alg, issuer, t}), cat({alg, tlv(0x04, {})})), -11},
  };
  for (const auto& c : cases) EXPECT_EQ(TCrl::CheckLayout(c.der.data(), static_cast<int>(c.der.size())), c.code) << c.what;
  EXPECT_EQ(TCrl::CheckLayout(nullptr, 0), -1);
}

// A shortened CRL must be refused under each type, because its outer length no longer matches. For
// altered octets no particular result is expected, as some changes still give a readable CRL; the
// test then runs the accessors to show that they cope.
TEST(Crl, EveryPrefixAndBitFlipLoadsSafely) {
  CrlSpec s = three_entries();
  s.extensions = tlv(0x30, tlv(0x30, cat({oid("2.5.29.20"), tlv(0x04, tlv(0x02, {0x07}))})));
  const Bytes der = build(s);
  for (size_t n = 1; n <= der.size(); ++n) {
    for (int type : {1, 2, 3, 4}) {
      TCrl crl;
      const int r = crl.Load(type, der.data(), static_cast<int>(n));
      EXPECT_EQ(r == 0, n == der.size()) << n;
    }
  }
  for (size_t i = 0; i < der.size(); ++i) {
    Bytes flipped = der;
    // Changes two bits of one octet, so 05 becomes 24. Tags, lengths and contents are all hit in
    // turn.
    flipped[i] ^= 0x21;
    for (int type : {1, 2, 3, 4}) {
      TCrl crl;
      // A refused CRL is a fine outcome here, so the accessors are tried on those that load.
      if (crl.Load(type, flipped.data(), static_cast<int>(flipped.size())) != 0) continue;
      crl.IsRevokedInt(3, nullptr);
      char date[kCrlTimeTextSize];
      for (int p = 0; p < crl.GetRevokedCount(); ++p) crl.GetEntryDate(p, date);
      Bytes out(static_cast<size_t>(crl.GetSize()));
      crl.Encode(out.data());
    }
  }
}

// GetTbsSize may drop unset optional fields, so it changes the tree as it measures. Calling it
// twice must give the same size, and the empty list must survive for later additions.
TEST(CrlBuilder, SkeletonTbsSizeIsStable) {
  TCrl crl;
  ASSERT_EQ(crl.NewCrl(), 0);
  EXPECT_EQ(crl.GetVersion(), 1);
  const int first = crl.GetTbsSize();
  EXPECT_EQ(crl.GetTbsSize(), first);
  ASSERT_EQ(crl.AddRevokedInt(9, "240101000000Z", nullptr, 0), 0);  // the list is still there
  EXPECT_TRUE(crl.IsRevokedInt(9, nullptr));
}

TEST(CrlBuilder, BuildsACrlThatEveryLoadTypeReads) {
  TCrl crl;
  ASSERT_EQ(crl.NewCrl(), 0);
  ASSERT_EQ(crl.SetSignatureAlgorithm(kGost.c_str()), 0);
  const Bytes issuer = name_cn("Builder CA");
  ASSERT_EQ(crl.SetIssuer(issuer.data(), static_cast<int>(issuer.size())), 0);
  // Both setters' inputs may have two-digit or four-digit years. The encoding is chosen by the
  // year and not by the form given, which the tag checks at the end confirm.
  ASSERT_EQ(crl.SetUpdateTimes("20240101000000Z", "20500101000000Z"), 0);
  ASSERT_EQ(crl.AddRevokedInt(5, "20240102000000Z", nullptr, 0), 0);
  const Bytes ext = reason_extensions(8);
  // The serials are added as 5, 1 and a long one, so an index sorted on load differs from the
  // order in which they were added.
  ASSERT_EQ(crl.AddRevokedInt(1, "991231235959Z", ext.data(), static_cast<int>(ext.size())), 0);
  Bytes twenty(20, 0x5A);
  ASSERT_EQ(crl.AddRevoked(twenty.data(), 20, "20240103000000Z", nullptr, 0), 0);
  const Bytes crl_ext = tlv(0x30, tlv(0x30, cat({oid("2.5.29.20"), tlv(0x04, tlv(0x02, {0x07}))})));
  ASSERT_EQ(crl.SetExtensions(crl_ext.data(), static_cast<int>(crl_ext.size())), 0);
  const Bytes sig{0xAA, 0xBB};
  ASSERT_EQ(crl.SetSignatureValue(sig.data(), 2), 0);
  EXPECT_EQ(crl.GetRevokedCount(), 3);
  // Called for its effect on the tree: an unset field must be gone before GetSize measures the
  // buffer that Encode fills.
  crl.GetTbsSize();
  Bytes der(static_cast<size_t>(crl.GetSize()));
  ASSERT_EQ(crl.Encode(der.data()), 0);
  EXPECT_EQ(TCrl::CheckLayout(der.data(), static_cast<int>(der.size())), 0);

  for (int type : {1, 3, 4}) {
    TCrl back;
    ASSERT_EQ(load(back, type, der), 0) << type;
    EXPECT_EQ(back.CheckStructure(true), 0);
    EXPECT_EQ(back.GetVersion(), 1);
    char a[kCrlTimeTextSize], b[kCrlTimeTextSize];
    ASSERT_EQ(back.GetUpdateTimes(a, b), 0);
    EXPECT_STREQ(a, "20240101000000Z");
    EXPECT_STREQ(b, "20500101000000Z");
    int pos = -1;
    ASSERT_TRUE(back.IsRevokedInt(1, &pos)) << type;
    char date[kCrlTimeTextSize];
    EXPECT_STREQ(back.GetEntryDate(pos, date), "19991231235959Z");
    EXPECT_EQ(back.GetEntryExtensionsSize(pos), static_cast<int>(ext.size()));
    EXPECT_TRUE(back.IsRevoked(twenty.data(), 20, nullptr));
    EXPECT_TRUE(back.IsRevokedInt(5, nullptr));
    EXPECT_EQ(back.GetExtensionsSize(), static_cast<int>(crl_ext.size()));
  }
  // The encoding: thisUpdate before 2050 as UTCTime, nextUpdate in 2050 as
  // GeneralizedTime.
  TCrl back;
  ASSERT_EQ(load(back, 1, der), 0);
  int tag = 0;
  // The path means element 3 of the outer SEQUENCE's first child. With the version present, the
  // TBS fields count as version 0, signature 1, issuer 2, thisUpdate 3 and nextUpdate 4.
  ASSERT_EQ(asn1_get(&back.Tree(), &tag, nullptr, nullptr, nullptr, 0, 3, ASN1_PATH_END), 0);
  EXPECT_EQ(tag, 0x17);
  ASSERT_EQ(asn1_get(&back.Tree(), &tag, nullptr, nullptr, nullptr, 0, 4, ASN1_PATH_END), 0);
  EXPECT_EQ(tag, 0x18);
}

TEST(CrlBuilder, EntryEditingCodes) {
  TCrl crl;
  // There is no CRL to edit before NewCrl or a load, and this gives -1.
  EXPECT_EQ(crl.AddRevokedInt(1, "240101000000Z", nullptr, 0), -1);
  EXPECT_EQ(crl.RemoveRevokedAt(0), -1);
  ASSERT_EQ(crl.NewCrl(), 0);
  EXPECT_EQ(crl.AddRevoked(nullptr, 1, "240101000000Z", nullptr, 0), -3);
  const std::uint8_t one = 1;
  EXPECT_EQ(crl.AddRevoked(&one, 0, "240101000000Z", nullptr, 0), -3);
  EXPECT_EQ(crl.AddRevokedInt(1, "2401010000Z", nullptr, 0), -4);
  EXPECT_EQ(crl.AddRevokedInt(1, nullptr, nullptr, 0), -4);
  const Bytes bad_ext{0x04, 0x00};
  EXPECT_EQ(crl.AddRevokedInt(1, "240101000000Z", bad_ext.data(), 2), -7);
  // The refused additions above must not leave a half-built entry behind.
  EXPECT_EQ(crl.GetRevokedCount(), 0);
  // Serials 100 to 109 take positions 0 to 9, so the position checks below are easy to follow.
  for (std::uint32_t i = 0; i < 10; ++i) ASSERT_EQ(crl.AddRevokedInt(100 + i, "240101000000Z", nullptr, 0), 0);
  EXPECT_EQ(crl.AddRevokedInt(103, "240101000000Z", nullptr, 0), -5);
  EXPECT_EQ(crl.RemoveRevokedInt(999), -3);
  EXPECT_EQ(crl.RemoveRevoked(nullptr, 4), -2);
  ASSERT_EQ(crl.RemoveRevokedInt(103), 0);
  EXPECT_EQ(crl.GetRevokedCount(), 9);
  int pos = -1;
  // Removing 103 from position 3 moves the later entries down by one: 109 goes from 9 to 8 while
  // 102 stays at 2. Positions a caller obtained before a removal may therefore be out of date.
  ASSERT_TRUE(crl.IsRevokedInt(109, &pos));
  EXPECT_EQ(pos, 8);
  ASSERT_TRUE(crl.IsRevokedInt(102, &pos));
  EXPECT_EQ(pos, 2);
  EXPECT_FALSE(crl.IsRevokedInt(103, nullptr));
  // Nine entries are left, so position 9 is just past the end.
  EXPECT_EQ(crl.RemoveRevokedAt(9), -1);
  ASSERT_EQ(crl.RemoveRevokedAt(0), 0);
  ASSERT_TRUE(crl.IsRevokedInt(109, &pos));
  EXPECT_EQ(pos, 7);
  std::uint32_t v = 0;
  ASSERT_EQ(crl.GetEntrySerialInt(pos, &v), 0);
  EXPECT_EQ(v, 109u);

  const Bytes ext = reason_extensions(1);
  // SetEntryExtensions replaces an existing extensions field and does not add one. An entry meant
  // to have extensions has to get them in AddRevoked.
  EXPECT_EQ(crl.SetEntryExtensions(0, ext.data(), static_cast<int>(ext.size())), 3);  // two fields only
  ASSERT_EQ(crl.AddRevokedInt(7, "240101000000Z", ext.data(), static_cast<int>(ext.size())), 0);
  ASSERT_TRUE(crl.IsRevokedInt(7, &pos));
  const Bytes ext8 = reason_extensions(8);
  EXPECT_EQ(crl.SetEntryExtensions(pos, ext8.data(), static_cast<int>(ext8.size())), 0);
  Bytes got(ext8.size());
  ASSERT_EQ(crl.GetEntryExtensions(pos, got.data()), 0);
  EXPECT_EQ(got, ext8);
  EXPECT_EQ(crl.SetEntryExtensions(99, ext8.data(), static_cast<int>(ext8.size())), -2);

  // A loaded CRL whose list is held detached cannot change its entries.
  TCrl detached;
  ASSERT_EQ(load(detached, 3, build(three_entries())), 0);
  EXPECT_EQ(detached.AddRevokedInt(9, "240101000000Z", nullptr, 0), -10);
  EXPECT_EQ(detached.RemoveRevokedInt(5), -10);
  EXPECT_EQ(detached.RemoveRevokedAt(0), -10);
}

// The list 7, 2, 7 becomes 2, 7 after the removal. The index must then point to the second 7 at
// position 1, and its February date shows that the first one was removed.
TEST(CrlBuilder, RemovingOneOfTwoEqualSerialsKeepsTheOtherFindable) {
  CrlSpec s;
  s.entries = std::vector<Entry>{{{0x07}}, {{0x02}}, {{0x07}, "240202000000Z"}};
  TCrl crl;
  ASSERT_EQ(load(crl, 1, build(s)), 0);
  ASSERT_EQ(crl.RemoveRevokedInt(7), 0);
  int pos = -1;
  ASSERT_TRUE(crl.IsRevokedInt(7, &pos));
  EXPECT_EQ(pos, 1);
  char date[kCrlTimeTextSize];
  EXPECT_STREQ(crl.GetEntryDate(pos, date), "20240202000000Z");
}

// The additions have to be found together with the entries already loaded, and the duplicate check
// has to cover those older entries as well.
TEST(CrlBuilder, EditingACrlLoadedWithoutAnIndexFindsOldAndNewEntries) {
  TCrl crl;
  ASSERT_EQ(load(crl, 6, build(three_entries())), 0);  // scanned, no index
  ASSERT_EQ(crl.AddRevokedInt(42, "240101000000Z", nullptr, 0), 0);
  for (std::uint32_t v : {5u, 1u, 3u, 42u}) EXPECT_TRUE(crl.IsRevokedInt(v, nullptr)) << v;
  EXPECT_EQ(crl.AddRevokedInt(5, "240101000000Z", nullptr, 0), -5);
}

TEST(CrlBuilder, SetUpdateTimesCodes) {
  TCrl crl;
  EXPECT_EQ(crl.SetUpdateTimes("240101000000Z", nullptr), -1);
  ASSERT_EQ(crl.NewCrl(), 0);
  // thisUpdate is mandatory and nextUpdate optional, so a null first argument is an error while a
  // null second one leaves nextUpdate unset.
  EXPECT_EQ(crl.SetUpdateTimes(nullptr, nullptr), -1);
  EXPECT_EQ(crl.SetUpdateTimes("2401010000Z", nullptr), -2);
  EXPECT_EQ(crl.SetUpdateTimes("240101000000Z", "2401"), -3);
  EXPECT_EQ(crl.SetUpdateTimes("240101000000Z", nullptr), 0);
  crl.GetTbsSize();  // drops the unset nextUpdate
  // Once GetTbsSize has removed the unset nextUpdate there is no place to put one, so nextUpdate
  // has to be set before the TBS is measured.
  EXPECT_EQ(crl.SetUpdateTimes("240101000000Z", "240201000000Z"), -3);
  char a[kCrlTimeTextSize], b[kCrlTimeTextSize];
  ASSERT_EQ(crl.GetUpdateTimes(a, b), 0);
  EXPECT_STREQ(a, "20240101000000Z");
  EXPECT_STREQ(b, "");
}

TEST(CrlBuilder, IssuerFromDerOrText) {
  TCrl crl;
  ASSERT_EQ(crl.NewCrl(), 0);
  EXPECT_EQ(crl.GetIssuerSize(), -2);  // the skeleton's issuer is empty
  ASSERT_EQ(crl.SetIssuerText("C=RU;O=Org;CN=Builder CA"), 0);
  Bytes der(static_cast<size_t>(crl.GetIssuerSize()));
  ASSERT_EQ(crl.GetIssuer(der.data()), 0);
  TRDName name;
  ASSERT_EQ(name.Parse(der.data(), der.size()), 0);
  EXPECT_STREQ(name.GetValue(1, "CN"), "Builder CA");
  EXPECT_STREQ(name.GetValue(1, "C"), "RU");
  const Bytes not_a_name = tlv(0x30, tlv(0x02, {1}));
  // The name is checked before it is stored, and a Name that does not parse is refused with the
  // parser-style code 4.
  EXPECT_EQ(crl.SetIssuer(not_a_name.data(), static_cast<int>(not_a_name.size())), 4);
  const Bytes other = name_cn("Other");
  ASSERT_EQ(crl.SetIssuer(other.data(), static_cast<int>(other.size())), 0);
  // The new issuer has a different length, so the size is asked for again instead of reusing the
  // old buffer.
  der.assign(static_cast<size_t>(crl.GetIssuerSize()), 0);
  ASSERT_EQ(crl.GetIssuer(der.data()), 0);
  EXPECT_EQ(der, other);
}

TEST(CrlBuilder, ExtensionsMustPassTheExtensionReader) {
  TCrl crl;
  CrlSpec s;
  ASSERT_EQ(load(crl, 1, build(s)), 0);
  EXPECT_EQ(crl.GetExtensionsSize(), -2);
  const Bytes four_fields =
      tlv(0x30, tlv(0x30, cat({oid("2.5.29.20"), tlv(0x01, {0xFF}), tlv(0x04, {}), tlv(0x04, {})})));
  // An Extension has at most three fields. The bad set is refused with -6 and the CRL still has no
  // extensions afterwards, so a failed call leaves nothing behind.
  EXPECT_EQ(crl.SetExtensions(four_fields.data(), static_cast<int>(four_fields.size())), -6);
  EXPECT_EQ(crl.GetExtensionsSize(), -2);
  // The same octets given as entry extensions are refused with -7, and the entry is not added.
  EXPECT_EQ(crl.AddRevokedInt(1, "240101000000Z", four_fields.data(), static_cast<int>(four_fields.size())), -7);
  EXPECT_EQ(crl.GetRevokedCount(), 0);
  const Bytes number = tlv(0x30, tlv(0x30, cat({oid("2.5.29.20"), tlv(0x04, tlv(0x02, {0x07}))})));
  ASSERT_EQ(crl.SetExtensions(number.data(), static_cast<int>(number.size())), 0);
  ASSERT_EQ(crl.SetExtensions(number.data(), static_cast<int>(number.size())), 0);  // replaces
  Bytes got(static_cast<size_t>(crl.GetExtensionsSize()));
  // The size of one set after two calls shows that the second replaced the first.
  ASSERT_EQ(got.size(), number.size());
  EXPECT_EQ(crl.GetExtensions(got.data()), 0);
  EXPECT_EQ(got, number);
  Bytes der(static_cast<size_t>(crl.GetSize()));
  ASSERT_EQ(crl.Encode(der.data()), 0);
  TCrl back;
  ASSERT_EQ(load(back, 3, der), 0);
  EXPECT_EQ(back.GetExtensionsSize(), static_cast<int>(number.size()));
}

TEST(CrlBuilder, SignatureParts) {
  TCrl crl;
  ASSERT_EQ(crl.NewCrl(), 0);
  const std::uint8_t bits[2] = {1, 2};
  // The signature bits come after signatureAlgorithm in the outer SEQUENCE, so the algorithm has
  // to be set first.
  EXPECT_EQ(crl.SetSignatureValue(bits, 2), -2);  // no signatureAlgorithm yet
  ASSERT_EQ(crl.SetSignatureAlgorithm(kOwn.c_str()), 0);
  ASSERT_EQ(crl.SetSignatureValue(bits, 2), 0);
  ASSERT_EQ(crl.SetSignatureValue(bits, 1), 0);  // replaces, never adds a fourth element
  int count = 0;
  // With no path steps the count is that of the outer SEQUENCE itself: the TBS, the algorithm and
  // the signature bits.
  asn1_get(&crl.Tree(), nullptr, &count, nullptr, nullptr, ASN1_PATH_END);
  EXPECT_EQ(count, 3);
  const char* alg = nullptr;
  ASSERT_EQ(crl.GetSignatureAlgorithm(&alg), 0);
  EXPECT_STREQ(alg, kOwn.c_str());
  EXPECT_EQ(crl.SetSignatureAlgorithm("not an oid"), -2);
}

}  // namespace
}  // namespace quenby
