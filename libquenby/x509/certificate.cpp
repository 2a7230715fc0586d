/*
 * Reads, checks and builds X.509 certificates held as one ASN.1 tree, where a path such as {0, 3}
 * means child 3 of the root's child 0. Parse loads DER and has CheckTbs test the structure and
 * record where the optional fields are; NewCertificate instead lays out an empty version 3
 * skeleton for the setters to fill. Getters and setters share that tree, the stored positions and
 * loaded_, and refuse to work until one of the two has succeeded. Mandatory fields are numbered
 * with the version as 0, so the serial is 1 and the public key 6. For a built certificate, set the
 * algorithm before the signature value and call GetTbsSize before encoding, as it removes unused
 * places.
 */
#include "x509/certificate.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "x509/extensions.h"
#include "x509/rd_name.h"
#include "asn1/tree_access.h"

namespace quenby {

namespace {

using tree::Elem;
using tree::get;
using tree::P;

// 0x17 is UTCTime and 0x18 is GeneralizedTime, the two forms a validity date may take.
bool is_time(const Elem& e) { return e.ok && (e.tag == 0x17 || e.tag == 0x18); }

// A non-empty OBJECT IDENTIFIER.
bool is_oid(const Elem& e) { return e.ok && e.tag == 0x06 && e.length > 0 && e.value; }

// A trial encoding whose octets are thrown away. Setters call it before they touch the tree, so a
// bad identifier leaves the certificate as it was.
bool encodable_oid(const char* text) {
  std::uint8_t octets[kAsn1OidMaxOctets];
  return text && asn1_oid_from_text(text, octets) > 0;
}

// Size of the element at the start of `der` within `length`, or 0.
int element_size(const std::uint8_t* der, int length) {
  if (!der || length <= 0) return 0;
  int tag, len;
  const int h = asn1_read_header(der, &tag, &len, der + length);
  // The sum is made in 64 bits because a header may declare a length near the int limit. With 10
  // octets given, a 2-octet header and a length of 8 return 10, while a length of 9 returns 0.
  if (!h || static_cast<std::int64_t>(h) + len > length) return 0;
  return h + len;
}

}  // namespace

TCertificate::TCertificate() { Reset(); }

TCertificate::~TCertificate() { Reset(); }

// Position 0 stands for "absent", which is possible because child 0 is the version or the serial
// number, never an optional field at the end. The tree itself is not cleared here; callers delete
// its root separately.
void TCertificate::Reset() {
  version_absent_ = 0;
  version_ = 0;
  issuer_uid_pos_ = 0;
  subject_uid_pos_ = 0;
  extensions_pos_ = 0;
  loaded_ = false;
}

// The old certificate is dropped first, so a failed Parse leaves the object empty rather than with
// its former content. The element must fill the input exactly: a 500-octet certificate passed with
// a length of 501 gives kCertBadOuter.
int TCertificate::Parse(const std::uint8_t* der, int length) {
  asn1_goto_at(tree_, 0, {});
  asn1_delete_at(tree_, {});
  Reset();
  if (!der || length <= 0 || tree_.CheckDer(der, length) != 0 || der[0] != 0x30 ||
      element_size(der, length) != length)
    return kCertBadOuter;
  // The root needs its three parts: the TBSCertificate, the signature algorithm and the signature.
  if (asn1_parse_at(tree_, der, length, {}) != 0 || get(tree_, {}).tag != 0x30 || get(tree_, {}).count != 3) {
    asn1_delete_at(tree_, {});
    return kCertBadOuter;
  }
  const Elem alg = get(tree_, {1});
  const Elem sig = get(tree_, {2});
  if (alg.tag != 0x30 || get(tree_, {1, 0}).tag != 0x06 || sig.tag != 0x03 || sig.length < 1) {
    asn1_delete_at(tree_, {});
    return kCertMalformed;
  }
  // CheckTbs stores the version and positions as it goes, so a failure halfway needs Reset as well
  // as the removal of the tree. The earlier exits come before these are set.
  if (const int r = CheckTbs()) {
    asn1_delete_at(tree_, {});
    Reset();
    return r;
  }
  loaded_ = true;
  return 0;
}

// Works inwards from both ends: `remaining` starts as the number of children and drops as the
// version, the extensions and the unique identifiers are accounted for, until the mandatory fields
// are left. With everything present it goes 10, 9 after the version, 8 after the extensions, 7 and
// 6 after the two identifiers. Positions are stored on the way, and the later checks reach the
// mandatory fields through Field().
int TCertificate::CheckTbs() {
  const Elem tbs = get(tree_, {0});
  if (tbs.tag != 0x30 || tbs.count < 6 || tbs.count > 10) return kCertMalformed;
  int remaining = tbs.count;
  if (get(tree_, {0, 0}).tag == 0xA0) {
    const Elem v = get(tree_, {0, 0, 0});
    if (v.tag != 0x02 || !v.value) return kCertBadVersion;
    std::int32_t version = 0;
    // Up to four octets go into a zeroed integer in the order the tree holds them; on a
    // little-endian machine a single octet 02 gives 2, which means version 3.
    std::memcpy(&version, v.value, static_cast<size_t>(std::min(v.length, 4)));
    version_ = version;
    --remaining;
  } else {
    version_ = 0;
    version_absent_ = 1;
  }
  if (version_ < 0 || version_ > 2) return kCertBadVersion;
  if (version_ == 2 && remaining > 6) {
    const int last = tbs.count - 1;
    if (get(tree_, {0, last}).tag == 0xA3) {
      if (get(tree_, {0, last}).count != 1) return kCertBadExtensionsField;
      // The extensions are encoded again and parsed by a temporary object just to check them; only
      // their position is kept.
      const std::vector<std::uint8_t> ext_der = tree_.Encoded(P({0, last, 0}));
      TExtensions ext;
      if (const int r = ext.Parse(ext_der.data(), static_cast<int>(ext_der.size()))) return r;
      extensions_pos_ = last;
      --remaining;
    }
  }
  if (version_ >= 1) {
    if (remaining > 8) return kCertBadVersion;
    // Eight left means both identifiers are there, so child 8 must be the subject's, tag 0x82. The
    // count then drops to 7 and the next block handles the issuer's.
    if (remaining == 8) {
      if (get(tree_, {0, 8}).tag != 0x82) return kCertMalformed;
      subject_uid_pos_ = 8;
      remaining = 7;
    }
    // A single identifier sits at child 7 whoever it belongs to, so its tag decides. If child 8
    // was already taken as the subject's, a second 0x82 here is refused.
    if (remaining == 7) {
      const int tag = get(tree_, {0, 7}).tag;
      if (tag == 0x82 && subject_uid_pos_ == 0) {
        subject_uid_pos_ = 7;
      } else if (tag == 0x81) {
        issuer_uid_pos_ = 7;
      } else {
        return kCertMalformed;
      }
      remaining = 6;
    }
  }
  // Extra fields that the version does not allow are still counted here: a certificate without a
  // version field but with seven children stops with kCertBadVersion.
  if (remaining != 5 && remaining != 6) return kCertBadVersion;

  const Elem serial = get(tree_, {0, Field(1)});
  if (serial.tag != 0x02 || serial.length < 1) return kCertBadSerial;

  const Elem sig = get(tree_, {0, Field(2)});
  const Elem sig_oid = get(tree_, {0, Field(2), 0});
  if (sig.tag != 0x30 || sig.count < 1 || !is_oid(sig_oid)) return kCertBadSignatureField;
  // The identifier is kept with its explicit length for the comparison with the outer algorithm at
  // the end.
  const std::string tbs_alg(reinterpret_cast<const char*>(sig_oid.value), static_cast<size_t>(sig_oid.length));

  // Issuer and subject share the same checks, and validity is tested between them, so the first
  // error reported follows the order of the fields. An empty name is refused for both; an error
  // from the name parser is passed on unchanged.
  for (int k : {3, 5}) {
    const int code = k == 3 ? kCertBadIssuer : kCertBadSubject;
    const Elem name = get(tree_, {0, Field(k)});
    if (name.tag != 0x30 || name.count < 1) return code;
    const std::vector<std::uint8_t> der = tree_.Encoded(P({0, Field(k)}));
    TRDName rdn;
    if (const int r = rdn.Parse(der.data(), der.size())) return r;
    if (k == 3) {
      const Elem validity = get(tree_, {0, Field(4)});
      if (validity.tag != 0x30 || validity.count < 1 || !is_time(get(tree_, {0, Field(4), 0})) ||
          !is_time(get(tree_, {0, Field(4), 1})))
        return kCertBadValidity;
    }
  }

  const Elem spki = get(tree_, {0, Field(6)});
  const Elem key_bits = get(tree_, {0, Field(6), 1});
  if (spki.tag != 0x30 || spki.count != 2 || !is_oid(get(tree_, {0, Field(6), 0, 0})) || key_bits.tag != 0x03 ||
      key_bits.length < 1)
    return kCertBadPublicKey;

  // The algorithm inside the signed part must match the one outside it. Only the identifiers are
  // compared, not their parameters.
  const Elem outer = get(tree_, {1, 0});
  if (!outer.value || static_cast<size_t>(outer.length) != tbs_alg.size() ||
      std::memcmp(outer.value, tbs_alg.data(), tbs_alg.size()) != 0)
    return kCertAlgorithmMismatch;
  return 0;
}

// Gives the room that Encode needs. Encode takes no buffer size, so the caller has to allocate by
// this value, and 0 means that nothing is loaded.
int TCertificate::GetSize() { return loaded_ ? tree::size_of(tree_, {}) : 0; }

int TCertificate::Encode(std::uint8_t* buffer) {
  if (!loaded_) return kCertNotLoaded;
  asn1_encode_at(tree_, buffer, {});
  return 0;
}

// Besides measuring, this removes the places reserved by NewCertificate that were not filled, so
// it changes the tree and must run before GetTbs, GetSize or Encode on a built certificate. Each
// removal moves the later fields down by one: with extensions set but no identifiers, the
// extensions go from child 9 to 8 and then 7. On a second call there is nothing left to remove.
int TCertificate::GetTbsSize() {
  if (!loaded_) return 0;
  // From the end towards the start, so earlier positions stay valid.
  if (extensions_pos_ && get(tree_, {0, extensions_pos_, 0}).count == 0) {
    asn1_delete_at(tree_, P({0, extensions_pos_}));
    extensions_pos_ = 0;
  }
  if (subject_uid_pos_) {
    const Elem uid = get(tree_, {0, subject_uid_pos_});
    // An unfilled place still has the tag 0x30 of its empty SEQUENCE; SetUniqueId would have
    // changed it to 0x82.
    if (uid.tag != 0x82 || uid.length == 0) {
      asn1_delete_at(tree_, P({0, subject_uid_pos_}));
      subject_uid_pos_ = 0;
      if (extensions_pos_) --extensions_pos_;
    }
  }
  if (issuer_uid_pos_) {
    const Elem uid = get(tree_, {0, issuer_uid_pos_});
    if (uid.tag != 0x81 || uid.length == 0) {
      asn1_delete_at(tree_, P({0, issuer_uid_pos_}));
      issuer_uid_pos_ = 0;
      if (extensions_pos_) --extensions_pos_;
      if (subject_uid_pos_) --subject_uid_pos_;
    }
  }
  return tree::size_of(tree_, P({0}));
}

int TCertificate::GetTbs(std::uint8_t* buffer) {
  if (!loaded_) return kCertNotLoaded;
  asn1_encode_at(tree_, buffer, P({0}));
  return 0;
}

// The number is the encoded one, so 0, 1 and 2 stand for versions 1, 2 and 3.
int TCertificate::GetVersion(int* version) {
  if (!loaded_) return kCertNotLoaded;
  if (version) *version = version_;
  return 0;
}

// Hands out the tree's own pointer without a copy, so the caller must not free it or use it after
// the serial is replaced. The NULL put in by NewCertificate gives kCertBadSerial until SetSerial
// is called.
int TCertificate::GetSerialNumber(const std::uint8_t** serial, int* length) {
  if (!loaded_) return kCertNotLoaded;
  const Elem s = get(tree_, {0, Field(1)});
  if (s.tag != 0x02 || s.length < 1 || !s.value) return kCertBadSerial;
  if (serial) *serial = s.value;
  if (length) *length = s.length;
  return 0;
}

// Takes the first four stored octets at most, so a longer serial needs GetSerialNumber. Shorter
// ones are filled up with zeros.
int TCertificate::GetSerialInt(std::uint32_t* value) {
  const std::uint8_t* serial;
  int length;
  if (const int r = GetSerialNumber(&serial, &length)) return r;
  std::uint32_t v = 0;
  std::memcpy(&v, serial, static_cast<size_t>(std::min(length, 4)));
  if (value) *value = v;
  return 0;
}

// Keeps the bit pattern, so 0xFFFFFFFF comes out as -1.
int TCertificate::GetSerialInt(int* value) {
  std::uint32_t v = 0;
  if (const int r = GetSerialInt(&v)) return r;
  if (value) *value = static_cast<int>(v);
  return 0;
}

// Reads the algorithm inside the TBSCertificate. The outer one agrees with it, because CheckTbs
// compares them and SetSignatureAlgorithm writes both.
int TCertificate::GetSignatureAlgorithm(const char** oid) {
  if (!loaded_) return kCertNotLoaded;
  if (get(tree_, {0, Field(2)}).count < 1) return kCertNoSignatureField;
  if (oid) *oid = reinterpret_cast<const char*>(get(tree_, {0, Field(2), 0}).value);
  return 0;
}

// An unfilled name has no children and counts as size 0, the same answer as for an object that is
// not loaded; CopyName tells the two apart by its result code.
int TCertificate::NameSize(int field) {
  if (!loaded_ || get(tree_, {0, field}).count < 1) return 0;
  return tree::size_of(tree_, P({0, field}));
}

int TCertificate::CopyName(int field, std::uint8_t* buffer, int code) {
  if (!loaded_) return kCertNotLoaded;
  if (get(tree_, {0, field}).count < 1) return code;
  asn1_encode_at(tree_, buffer, P({0, field}));
  return 0;
}

int TCertificate::GetIssuerSize() { return NameSize(Field(3)); }
int TCertificate::GetIssuer(std::uint8_t* buffer) { return CopyName(Field(3), buffer, kCertBadIssuer); }
int TCertificate::GetSubjectSize() { return NameSize(Field(5)); }
int TCertificate::GetSubject(std::uint8_t* buffer) { return CopyName(Field(5), buffer, kCertBadSubject); }

// Bit 0x20 marks a constructed element, which cannot be a date. The pointers come without lengths;
// GetValidityText reads those from the tree itself.
int TCertificate::GetValidity(const char** not_before, const char** not_after) {
  if (!loaded_) return kCertNotLoaded;
  const int v = Field(4);
  const Elem validity = get(tree_, {0, v});
  const Elem from = get(tree_, {0, v, 0});
  const Elem to = get(tree_, {0, v, 1});
  if (validity.count != 2 || !from.value || !to.value || (from.tag & 0x20) || (to.tag & 0x20)) return kCertBadValidity;
  if (not_before) *not_before = reinterpret_cast<const char*>(from.value);
  if (not_after) *not_after = reinterpret_cast<const char*>(to.value);
  return 0;
}

// `size` is the room in each of the two buffers, capped by the local arrays. Both dates are
// converted before either is copied out, so on failure the caller's buffers stay untouched.
int TCertificate::GetValidityText(char* not_before, char* not_after, int size) {
  const char* from;
  const char* to;
  if (const int r = GetValidity(&from, &to)) return r;
  const int v = Field(4);
  const Elem f = get(tree_, {0, v, 0});
  const Elem t = get(tree_, {0, v, 1});
  char a[kValidityTextSize * 2], b[kValidityTextSize * 2];
  const int room = std::min(size, static_cast<int>(sizeof a));
  if (!widen_time_text(std::string_view(from, static_cast<size_t>(f.length)), a, room) ||
      !widen_time_text(std::string_view(to, static_cast<size_t>(t.length)), b, room))
    return kCertBadValidity;
  if (not_before) std::memcpy(not_before, a, std::strlen(a) + 1);
  if (not_after) std::memcpy(not_after, b, std::strlen(b) + 1);
  return 0;
}

int TCertificate::GetPublicKey(const char** algorithm, const std::uint8_t** bits, int* length) {
  if (!loaded_) return kCertNotLoaded;
  const int k = Field(6);
  const Elem alg = get(tree_, {0, k, 0, 0});
  const Elem key = get(tree_, {0, k, 1});
  if (get(tree_, {0, k}).count != 2 || get(tree_, {0, k, 0}).count < 1 || !is_oid(alg)) return kCertBadPublicKey;
  if (algorithm) *algorithm = reinterpret_cast<const char*>(alg.value);
  if (bits) *bits = key.value;
  if (length) *length = key.length;
  return 0;
}

// The outputs are cleared first, so they are null after an error as well. Parameters that are not
// a SEQUENCE, such as the NULL written by SetPublicKey, count as success with both left null.
int TCertificate::GetPublicKeyParams(const char** first, const char** second) {
  if (first) *first = nullptr;
  if (second) *second = nullptr;
  if (!loaded_) return kCertNotLoaded;
  const int k = Field(6);
  if (get(tree_, {0, k}).count != 2 || get(tree_, {0, k, 0}).count < 1 || !is_oid(get(tree_, {0, k, 0, 0})))
    return kCertBadPublicKey;
  if (get(tree_, {0, k, 0, 1}).tag != 0x30) return 0;
  const Elem a = get(tree_, {0, k, 0, 1, 0});
  const Elem b = get(tree_, {0, k, 0, 1, 1});
  if (first && is_oid(a)) *first = reinterpret_cast<const char*>(a.value);
  if (second && is_oid(b)) *second = reinterpret_cast<const char*>(b.value);
  return 0;
}

// The field read as a BIT STRING: the bits without the unused-bits octet.
// A placeholder that is still a constructed element counts as absent.
int TCertificate::UniqueId(int position, const std::uint8_t** bits, int* length) {
  if (!loaded_) return kCertNotLoaded;
  const Elem uid = get(tree_, {0, position});
  // Position 0 has to be tested on its own, since child 0 exists and would otherwise be read as
  // the identifier.
  if (!position || !uid.ok || (uid.tag & 0x20)) return kCertAbsent;
  // A content of 5 octets gives 4 octets of bits; a content of one octet or none gives a null
  // pointer and length 0.
  if (bits) *bits = uid.length > 1 ? uid.value + 1 : nullptr;
  if (length) *length = uid.length > 0 ? uid.length - 1 : 0;
  return 0;
}

int TCertificate::GetIssuerUniqueId(const std::uint8_t** bits, int* length) {
  return UniqueId(issuer_uid_pos_, bits, length);
}

int TCertificate::GetSubjectUniqueId(const std::uint8_t** bits, int* length) {
  return UniqueId(subject_uid_pos_, bits, length);
}

// The wrapper 0xA3 holds exactly one SEQUENCE, and the extensions are that SEQUENCE's children.
// The empty one from NewCertificate counts 0, so GetExtensions then reports kCertNoExtensions.
int TCertificate::ExtensionsCount() {
  if (!loaded_ || !extensions_pos_ || get(tree_, {0, extensions_pos_}).count != 1) return 0;
  return get(tree_, {0, extensions_pos_, 0}).count;
}

int TCertificate::GetExtensionsSize() {
  return ExtensionsCount() > 0 ? tree::size_of(tree_, P({0, extensions_pos_, 0})) : 0;
}

int TCertificate::GetExtensions(std::uint8_t* buffer) {
  if (!loaded_) return kCertNotLoaded;
  if (ExtensionsCount() < 1) return kCertNoExtensions;
  asn1_encode_at(tree_, buffer, P({0, extensions_pos_, 0}));
  return 0;
}

// A certificate under construction has fewer than three parts until SetSignatureValue runs, and
// gives kCertAbsent.
int TCertificate::GetSignatureValue(const std::uint8_t** bits, int* length) {
  if (!loaded_) return kCertNotLoaded;
  if (get(tree_, {}).count != 3) return kCertAbsent;
  if (get(tree_, {1}).count < 1 || !is_oid(get(tree_, {1, 0}))) return kCertBadSignatureAlgorithm;
  const Elem sig = get(tree_, {2});
  if (bits) *bits = sig.value;
  if (length) *length = sig.length;
  return 0;
}

// `size` carries the room in and the needed length out, also when the room is too small: with 32
// given and 64 needed it becomes 64 and the result is kCertNoMemory. A null buffer just asks for
// the length. With a null `size` the room counts as 0.
int TCertificate::CopySignatureValue(std::uint8_t* buffer, int* size) {
  const std::uint8_t* bits;
  int length;
  if (const int r = GetSignatureValue(&bits, &length)) return r;
  const int room = size ? *size : 0;
  if (size) *size = length;
  if (!buffer) return 0;
  if (room < length) return kCertNoMemory;
  if (length > 0 && bits) std::memcpy(buffer, bits, static_cast<size_t>(length));
  return 0;
}

// ---- builder ----

int TCertificate::NewCertificate() {
  asn1_goto_at(tree_, 0, {});
  asn1_delete_at(tree_, {});
  Reset();
  asn1_add_at(tree_, 0x30, 0, nullptr, {});
  asn1_add_at(tree_, 0xA0, 0, nullptr, P({0}));
  const std::uint32_t v3 = 2;
  asn1_add_at(tree_, 0x02, 4, &v3, P({0, 0}));
  asn1_add_at(tree_, 0x05, 0, nullptr, P({0}));  // the serial number's place
  for (int i = 0; i < 7; ++i) asn1_add_at(tree_, 0x30, 0, nullptr, P({0}));
  asn1_add_at(tree_, 0xA3, 0, nullptr, P({0}));
  asn1_add_at(tree_, 0x30, 0, nullptr, P({0, 9}));
  version_ = 2;
  version_absent_ = 0;
  issuer_uid_pos_ = 7;
  subject_uid_pos_ = 8;
  extensions_pos_ = 9;
  loaded_ = true;
  return 0;
}

// Puts an empty SEQUENCE in place of the TBSCertificate's field.
int TCertificate::ReplaceWithSequence(int position) {
  if (!get(tree_, {0, position}).ok) return kCertMalformed;
  // The new element goes in first and pushes the old one to position + 1, where it is deleted. The
  // fields behind it end where they began, so the stored positions remain right.
  asn1_insert_at(tree_, 0x30, 0, nullptr, P({0, position}));
  asn1_delete_at(tree_, P({0, position + 1}));
  return 0;
}

int TCertificate::SetSerial(const std::uint8_t* octets, int length) {
  if (!loaded_) return kCertNotLoaded;
  if (!octets || length < 1) return kCertBadSerial;
  const int k = Field(1);
  asn1_insert_at(tree_, 0x02, length, octets, P({0, k}));
  asn1_delete_at(tree_, P({0, k + 1}));
  return 0;
}

int TCertificate::SetSerialInt(std::uint32_t value) {
  return SetSerial(reinterpret_cast<const std::uint8_t*>(&value), 4);
}

// Writes the identifier with NULL parameters in both places that CheckTbs compares. It has to come
// before SetSignatureValue, which needs the outer algorithm.
int TCertificate::SetSignatureAlgorithm(const char* oid) {
  if (!loaded_) return kCertNotLoaded;
  if (!encodable_oid(oid)) return kCertBadSignatureField;
  const int k = Field(2);
  if (const int r = ReplaceWithSequence(k)) return r;
  asn1_add_at(tree_, 0x06, 0, oid, P({0, k}));
  asn1_add_at(tree_, 0x05, 0, nullptr, P({0, k}));
  // With fewer than two parts there is no outer algorithm yet and one is appended; otherwise it is
  // swapped at child 1, and a signature behind it returns to child 2.
  if (get(tree_, {}).count < 2) {
    asn1_add_at(tree_, 0x30, 0, nullptr, {});
  } else {
    asn1_insert_at(tree_, 0x30, 0, nullptr, P({1}));
    asn1_delete_at(tree_, P({2}));
  }
  asn1_add_at(tree_, 0x06, 0, oid, P({1}));
  asn1_add_at(tree_, 0x05, 0, nullptr, P({1}));
  return 0;
}

// The name is parsed and encoded again by TRDName, so the tree receives that encoding rather than
// the caller's octets. Nothing is replaced unless the parse succeeds.
int TCertificate::SetName(int field, const std::uint8_t* der, int length, int code) {
  if (!loaded_) return kCertNotLoaded;
  if (!der || length <= 0) return code;
  TRDName name;
  if (const int r = name.Parse(der, static_cast<std::size_t>(length))) return r;
  std::vector<std::uint8_t> bytes(static_cast<size_t>(name.EncodedSize()));
  name.Encode(bytes.data());
  if (!get(tree_, {0, field}).ok) return code;
  asn1_parse_at(tree_, bytes.data(), static_cast<int>(bytes.size()), P({0, field}));
  return 0;
}

int TCertificate::SetNameText(int field, const char* text) {
  if (!loaded_) return kCertNotLoaded;
  TRDName name;
  if (const int r = name.FromText(text)) return r;
  std::vector<std::uint8_t> bytes(static_cast<size_t>(name.EncodedSize()));
  name.Encode(bytes.data());
  if (!get(tree_, {0, field}).ok) return kCertMalformed;
  asn1_parse_at(tree_, bytes.data(), static_cast<int>(bytes.size()), P({0, field}));
  return 0;
}

int TCertificate::SetIssuer(const std::uint8_t* der, int length) { return SetName(Field(3), der, length, kCertBadIssuer); }
int TCertificate::SetSubject(const std::uint8_t* der, int length) {
  return SetName(Field(5), der, length, kCertBadSubject);
}
int TCertificate::SetIssuerText(const char* text) { return SetNameText(Field(3), text); }
int TCertificate::SetSubjectText(const char* text) { return SetNameText(Field(5), text); }

// Accepts 13 characters with a two-digit year or 15 with a four-digit one; any other length is
// refused. Both dates are judged before the old validity is replaced, so a bad second date changes
// nothing.
int TCertificate::SetValidity(const char* not_before, const char* not_after) {
  if (!loaded_) return kCertNotLoaded;
  struct Time {
    int tag;
    std::string text;
  } times[2];
  const char* given[2] = {not_before, not_after};
  for (int i = 0; i < 2; ++i) {
    if (!given[i]) return kCertBadValidity;
    const size_t n = std::strlen(given[i]);
    if (n == 13) {
      times[i] = {0x17, given[i]};
    } else if (n == 15 && std::strncmp(given[i], "2050", 4) < 0) {
      times[i] = {0x17, given[i] + 2};
    } else if (n == 15) {
      times[i] = {0x18, given[i]};
    } else {
      return kCertBadValidity;
    }
  }
  const int k = Field(4);
  if (const int r = ReplaceWithSequence(k)) return r;
  for (const Time& t : times)
    asn1_add_at(tree_, t.tag, static_cast<int>(t.text.size()), t.text.data(), P({0, k}));
  return 0;
}

// Builds a SEQUENCE of the algorithm and the key bits, where the algorithm is itself a SEQUENCE of
// its identifier and parameters. All arguments are checked before the old key is removed. Without
// parameters a NULL takes their place, so the algorithm has two children either way.
int TCertificate::SetKeyInfo(const char* algorithm, const char* first, const char* second, bool with_params,
                             const std::uint8_t* bits, int length) {
  if (!loaded_) return kCertNotLoaded;
  if (!encodable_oid(algorithm) || (first && !encodable_oid(first)) || (second && !encodable_oid(second)) ||
      (!bits && length != 0) || length < 0)
    return kCertBadPublicKey;
  const int k = Field(6);
  if (const int r = ReplaceWithSequence(k)) return r;
  asn1_add_at(tree_, 0x30, 0, nullptr, P({0, k}));
  asn1_add_at(tree_, 0x06, 0, algorithm, P({0, k, 0}));
  if (with_params && (first || second)) {
    asn1_add_at(tree_, 0x30, 0, nullptr, P({0, k, 0}));
    if (first) asn1_add_at(tree_, 0x06, 0, first, P({0, k, 0, 1}));
    if (second) asn1_add_at(tree_, 0x06, 0, second, P({0, k, 0, 1}));
  } else {
    asn1_add_at(tree_, 0x05, 0, nullptr, P({0, k, 0}));
  }
  asn1_add_at(tree_, 0x03, length, bits, P({0, k}));
  return 0;
}

int TCertificate::SetPublicKey(const char* algorithm, const std::uint8_t* bits, int length) {
  return SetKeyInfo(algorithm, nullptr, nullptr, false, bits, length);
}

int TCertificate::SetPublicKeyWithParams(const char* algorithm, const char* first, const char* second,
                                         const std::uint8_t* bits, int length) {
  return SetKeyInfo(algorithm, first, second, true, bits, length);
}

// Works only where a place exists: a parsed certificate without this identifier has position 0 and
// is refused, as is a built one once GetTbsSize has removed the unused place.
int TCertificate::SetUniqueId(int position, int tag, const std::uint8_t* bits, int length) {
  if (!loaded_) return kCertNotLoaded;
  if (!position || !get(tree_, {0, position}).ok) return kCertBadSignatureAlgorithm;
  if ((!bits && length != 0) || length < 0) return kCertMalformed;
  // Inserted as a BIT STRING and given its own tag afterwards, so the content keeps the form
  // UniqueId reads, with the unused-bits octet in front.
  asn1_insert_at(tree_, 0x03, length, bits, P({0, position}));
  asn1_delete_at(tree_, P({0, position + 1}));
  asn1_set_tag_at(tree_, tag, P({0, position}));
  return 0;
}

int TCertificate::SetIssuerUniqueId(const std::uint8_t* bits, int length) {
  return SetUniqueId(issuer_uid_pos_, 0x81, bits, length);
}

int TCertificate::SetSubjectUniqueId(const std::uint8_t* bits, int length) {
  return SetUniqueId(subject_uid_pos_, 0x82, bits, length);
}

// Parsing comes first, so bad input leaves the present extensions in place. If the certificate has
// none, a wrapper is appended as the last child, where CheckTbs looks for it; otherwise the
// existing wrapper is emptied and filled again.
int TCertificate::SetExtensions(const std::uint8_t* der, int length) {
  if (!loaded_) return kCertNotLoaded;
  TExtensions ext;
  if (const int r = ext.Parse(der, length)) return r;
  const std::vector<std::uint8_t> bytes = ext.Encoded();
  if (!extensions_pos_) {
    asn1_add_at(tree_, 0xA3, 0, nullptr, P({0}));
    extensions_pos_ = get(tree_, {0}).count - 1;
  }
  while (get(tree_, {0, extensions_pos_}).count > 0) asn1_delete_at(tree_, P({0, extensions_pos_, 0}));
  asn1_attach_der_at(tree_, bytes.data(), static_cast<int>(bytes.size()), P({0, extensions_pos_}));
  return 0;
}

// Needs the outer algorithm at child 1, so that the signature lands at child 2. An earlier
// signature is deleted first, which lets the same certificate be signed again.
int TCertificate::SetSignatureValue(const std::uint8_t* bits, int length) {
  if (!loaded_) return kCertNotLoaded;
  if (get(tree_, {}).count < 2 || get(tree_, {1}).count < 1 || !is_oid(get(tree_, {1, 0})))
    return kCertBadSignatureAlgorithm;
  if ((!bits && length != 0) || length < 0) return kCertMalformed;
  while (get(tree_, {}).count > 2) asn1_delete_at(tree_, P({2}));
  asn1_add_at(tree_, 0x03, length, bits, {});
  return 0;
}

}  // namespace quenby
