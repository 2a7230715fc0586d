/*
 * Builds, checks and reads a DER SET of attributes, each a SEQUENCE of a type OID and a SET of
 * values, in the tree TPkcsAttributes inherits; path {i, 0} is the type of attribute i and {i, 1,
 * k} its value k. kRules serves both directions: AddAttribute takes tags and limits from it,
 * check_structure the codes for bad values. Input is checked before the tree changes, so a refusal
 * leaves the set as it was. Readers go through Position, which gives -1 until loaded_ is set and
 * -2 for an absent type.
 */
#include "x509/pkcs_attributes.h"

#include <cstring>
#include <string>

#include "x509/extensions.h"
#include "asn1/tree_access.h"

namespace quenby {

namespace {

using tree::Elem;
using tree::get;
using tree::oid_equal;
using tree::P;

// The value AddAttribute's `replace` must have for a listed type: true for kSet, false for kClear.
enum class Flag { kSet, kClear };

// One rule for both building and checking. `tag` 0 marks the two types whose
// value tag is not fixed (signingTime, extensionRequest).
struct Rule {
  // check_value and AddAttribute compare this pointer, not the text, with the kOid constants, so
  // the rows they single out must name the constant itself and not repeat its text.
  const char* oid;
  int tag;
  Flag replace;
  int min_length;  // building: at least this many octets (0: no rule)
  int code;        // structure code for a wrong or empty value
};

constexpr Rule kRules[] = {
    {kOidContentType, 0x06, Flag::kSet, 0, -7},
    {kOidMessageDigest, 0x04, Flag::kSet, 0, -8},
    {kOidSigningTime, 0, Flag::kSet, 0, -11},
    {kOidChallengePassword, 0x13, Flag::kSet, 0, -12},
    {kOidSigningDescription, 0x13, Flag::kSet, 0, -17},
    {kOidExtensionRequest, 0, Flag::kSet, 0, -25},
    {kOidFriendlyName, 0x1E, Flag::kSet, 4, -19},
    {kOidLocalKeyId, 0x04, Flag::kSet, 4, -20},
    {kOidRandomNonce, 0x04, Flag::kSet, 4, -18},
    {"1.3.6.1.4.1.311.17.1", 0x1E, Flag::kSet, 4, -21},
    {kOidScepMessageType, 0x13, Flag::kClear, 0, -14},
    {kOidScepPkiStatus, 0x13, Flag::kClear, 0, -15},
    {kOidScepFailInfo, 0x13, Flag::kClear, 0, -16},
    {kOidScepSenderNonce, 0x04, Flag::kClear, 0, -9},
    {kOidScepRecipientNonce, 0x04, Flag::kClear, 0, -10},
    {kOidScepTransactionId, 0x13, Flag::kClear, 0, -13},
};

// Takes a length because check_structure passes the dotted text of a tree element. The lengths are
// compared first, so a shared beginning is no match and memcmp stays within both texts.
const Rule* rule_for(const char* oid, size_t length) {
  for (const Rule& r : kRules)
    if (std::strlen(r.oid) == length && std::memcmp(r.oid, oid, length) == 0) return &r;
  return nullptr;
}

const Rule* rule_for(const char* oid) { return oid ? rule_for(oid, std::strlen(oid)) : nullptr; }

// The value of a listed type inside a loaded or checked set: 0 or its code.
int check_value(TASN1& t, int attr, const Rule& rule) {
  const Elem v = get(t, {attr, 1, 0});
  if (rule.oid == kOidSigningTime) return v.tag == 0x17 || v.tag == 0x18 ? 0 : rule.code;
  // Four octets are demanded here as in building; for the other rows with min_length 4 the last
  // line accepts any non-empty value of the right tag.
  if (rule.oid == kOidRandomNonce) return v.tag == 0x04 && v.length >= 4 ? 0 : rule.code;
  if (rule.oid == kOidExtensionRequest) {
    // TExtensions reads a flat buffer, so the subtree is encoded again; its own code gives way to
    // the rule's.
    const std::vector<std::uint8_t> der = t.Encoded(P({attr, 1, 0}));
    TExtensions ext;
    return ext.Parse(der.data(), static_cast<int>(der.size())) == 0 ? 0 : rule.code;
  }
  return v.tag == rule.tag && v.length > 0 ? 0 : rule.code;
}

// The structure check of a whole set on a scratch tree.
int check_structure(const std::uint8_t* buffer, int total) {
  TASN1 s(0x31);
  // The second test refuses input whose tree would take another number of bytes to encode than it
  // came in.
  if (asn1_parse_at(s, buffer, total, {}) != 0 || tree::size_of(s, {}) != total) return -2;
  const Elem set = get(s, {});
  if (set.tag != 0x31 || set.count < 1) return -3;
  // From last to first, so of faults in several attributes the one in the last is reported.
  for (int i = set.count - 1; i >= 0; --i) {
    const Elem attr = get(s, {i});
    if (attr.tag != 0x30 || attr.count != 2) return -4;
    const Elem type = get(s, {i, 0});
    if (type.tag != 0x06 || type.length == 0) return -5;
    const Elem values = get(s, {i, 1});
    if (values.tag != 0x31 || values.count < 1) return -6;
    const Rule* rule = rule_for(reinterpret_cast<const char*>(type.value), static_cast<size_t>(type.length));
    if (!rule) continue;
    // check_value looks at value 0 alone, so a listed type must have exactly one.
    if (values.count != 1) return -22;
    if (int r = check_value(s, i, *rule)) return r;
  }
  return 0;
}

// One well-formed element of exactly `length` bytes.
bool one_element(const std::uint8_t* der, int length) {
  if (!der || length <= 0) return false;
  int tag, len;
  const int h = asn1_read_header(der, &tag, &len, der + length);
  // Widened to 64 bits, as header plus a claimed length near 2^31 would overflow an int. Equality
  // refuses bytes left over, which Parse below tolerates.
  if (!h || static_cast<std::int64_t>(h) + len != length) return false;
  TASN1 check(0x30);
  return check.CheckDer(der, length) == 0;
}

}  // namespace

TPkcsAttributes::TPkcsAttributes() : TASN1(0x31) {}

TPkcsAttributes::~TPkcsAttributes() {
  asn1_delete_at(*this, {});
  loaded_ = false;
  types_.clear();
}

int TPkcsAttributes::Parse(const std::uint8_t* buffer, int length) {
  if (!buffer || length <= 0) return -1;
  int tag, len;
  const int h = asn1_read_header(buffer, &tag, &len, buffer + length);
  if (!h || static_cast<std::int64_t>(h) + len > length) return -1;
  const int total = h + len;
  {
    TASN1 check(0x31);
    if (check.CheckDer(buffer, total) != 0) return -1;
  }
  if (int r = check_structure(buffer, total)) return r;
  // The object changes from here on. The parse result is not tested because check_structure has
  // already parsed the same bytes.
  asn1_goto_at(*this, 0, {});
  asn1_parse_at(*this, buffer, total, {});
  types_.clear();
  loaded_ = true;
  return 0;
}

int TPkcsAttributes::GetSize() { return tree::size_of(*this, {}); }

int TPkcsAttributes::Encode(std::uint8_t* buffer) {
  asn1_encode_at(*this, buffer, {});
  return 0;
}

int TPkcsAttributes::FindAttribute(const char* oid) {
  if (!loaded_ || !oid) return -1;
  const int n = get(*this, {}).count;
  if (n == 0) return -2;
  // Backwards, so the last of several attributes of one type is found; a malformed one met before
  // it ends the search.
  for (int i = n - 1; i >= 0; --i) {
    if (get(*this, {i}).count != 2) return -3;
    const Elem type = get(*this, {i, 0});
    if (type.tag != 0x06) return -4;
    if (oid_equal(type, oid)) return i;
  }
  return -1;
}

int TPkcsAttributes::Position(const char* oid) {
  if (!loaded_) return -1;
  const int i = FindAttribute(oid);
  // Folds the look-up's codes into -2, so that the readers' -1 means not loaded and nothing else.
  return i < 0 ? -2 : i;
}

// Mode 0 takes content octets and puts a tag on them, mode 1 a finished DER element; an unlisted
// type in mode 0 becomes an OCTET STRING. With `replace` the new value is the sole one, without it
// the value joins those present.
int TPkcsAttributes::AddAttribute(const char* oid, int mode, const void* value, int length, bool replace) {
  if (!value || length < 1) return -1;
  if (mode != 0 && mode != 1) return -2;
  std::uint8_t oid_octets[kAsn1OidMaxOctets];
  if (!oid || asn1_oid_from_text(oid, oid_octets) == 0) return -1;
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  const Rule* rule = rule_for(oid);
  int tag = 0x04;
  std::string oid_text;  // contentType's value as a terminated text
  if (rule) {
    const bool ext_request = rule->oid == kOidExtensionRequest;
    if (mode != (ext_request ? 1 : 0)) return -3;
    if (replace != (rule->replace == Flag::kSet)) return -3;
    if (rule->oid == kOidSigningTime) {
      if (length != 13 && length != 15) return -4;
      tag = length == 13 ? 0x17 : 0x18;
    } else if (ext_request) {
      TExtensions ext;
      if (int r = ext.Parse(bytes, length)) return r;
    } else {
      if (length < rule->min_length) return -4;
      tag = rule->tag;
    }
    if (rule->oid == kOidContentType) {
      // The dotted text must encode, or nothing is changed.
      oid_text.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
      std::uint8_t probe[kAsn1OidMaxOctets];
      // c_str() ends at the first NUL, so 1.2.3, a NUL and more would otherwise pass as 1.2.3.
      if (oid_text.find('\0') != std::string::npos || asn1_oid_from_text(oid_text.c_str(), probe) == 0) return -4;
    }
  } else if (mode == 1) {
    int t, len;
    const int h = asn1_read_header(bytes, &t, &len, bytes + length);
    if (!h || static_cast<std::int64_t>(h) + len != length) return -15;
    TASN1 check(0x30);
    if (check.CheckDer(bytes, length) != 0) return -16;
  }

  asn1_goto_at(*this, 0, {});
  int pos = FindAttribute(oid);
  if (pos < 0) {
    // The type goes in before the SET, as the paths {pos, 0} and {pos, 1} count on that order.
    asn1_add_at(*this, 0x30, 0, nullptr, {});
    pos = get(*this, {}).count - 1;
    asn1_add_at(*this, 0x06, 0, oid, P({pos}));
    asn1_add_at(*this, 0x31, 0, nullptr, P({pos}));
  }
  if (replace)
    while (get(*this, {pos, 1}).count > 0) asn1_delete_at(*this, P({pos, 1, 0}));
  if (mode == 1) {
    asn1_attach_der_at(*this, bytes, length, P({pos, 1}));
  } else if (!oid_text.empty()) {
    asn1_add_at(*this, 0x06, 0, oid_text.c_str(), P({pos, 1}));
  } else {
    asn1_add_at(*this, tag, length, bytes, P({pos, 1}));
  }
  loaded_ = true;
  return 0;
}

// Replaces earlier values with a single SigningCertificate. Each element goes into the one added
// just before, so the path grows by one 0 a step until {pos, 1, 0, 0, 0} is the ESSCertID that
// takes the hash.
int TPkcsAttributes::AddSigningCertificate(const std::uint8_t* hash, int length) {
  if (!hash || length <= 0) return -1;
  asn1_goto_at(*this, 0, {});
  loaded_ = true;  // so that the look-up below runs over the set as it is
  int pos = FindAttribute(kOidSigningCertificate);
  if (pos < 0) {
    asn1_add_at(*this, 0x30, 0, nullptr, {});
    pos = get(*this, {}).count - 1;
    asn1_add_at(*this, 0x06, 0, kOidSigningCertificate, P({pos}));
    asn1_add_at(*this, 0x31, 0, nullptr, P({pos}));
  }
  while (get(*this, {pos, 1}).count > 0) asn1_delete_at(*this, P({pos, 1, 0}));
  asn1_add_at(*this, 0x30, 0, nullptr, P({pos, 1}));           // SigningCertificate
  asn1_add_at(*this, 0x30, 0, nullptr, P({pos, 1, 0}));        // certs
  asn1_add_at(*this, 0x30, 0, nullptr, P({pos, 1, 0, 0}));     // ESSCertID
  asn1_add_at(*this, 0x04, length, hash, P({pos, 1, 0, 0, 0}));  // certHash
  return 0;
}

int TPkcsAttributes::AddAttributeDer(const std::uint8_t* der, int length) {
  if (!one_element(der, length)) return -1;
  std::uint8_t hdr[6];
  // The wrapping SET lets check_structure judge one attribute as a whole set; a 200-byte attribute
  // gets the header 31 81 C8. hdr has room for a tag, a length octet and four more.
  const int h = asn1_write_header(0x31, length, hdr);
  std::vector<std::uint8_t> set(hdr, hdr + h);
  set.insert(set.end(), der, der + length);
  if (int r = check_structure(set.data(), static_cast<int>(set.size()))) return r;
  asn1_goto_at(*this, 0, {});
  asn1_attach_der_at(*this, der, length, {});
  loaded_ = true;
  return 0;
}

bool TPkcsAttributes::HasAttribute(const char* oid) { return Position(oid) >= 0; }

int TPkcsAttributes::GetValueCount(const char* oid) {
  const int pos = Position(oid);
  return pos < 0 ? pos : get(*this, {pos, 1}).count;
}

int TPkcsAttributes::GetValue(const char* oid, int index, const std::uint8_t** value, int* length) {
  const int pos = Position(oid);
  if (pos < 0) return pos;
  if (index < 0 || index >= get(*this, {pos, 1}).count) return -3;
  const Elem v = get(*this, {pos, 1, index});
  if (value) *value = v.value;
  if (length) *length = v.length;
  return 0;
}

int TPkcsAttributes::GetValueSize(const char* oid, int index) {
  const int pos = Position(oid);
  if (pos < 0) return pos;
  if (index < 0 || index >= get(*this, {pos, 1}).count) return -3;
  return tree::size_of(*this, P({pos, 1, index}));
}

int TPkcsAttributes::GetValueDer(const char* oid, int index, std::uint8_t* buffer) {
  const int pos = Position(oid);
  if (pos < 0) return pos;
  if (index < 0 || index >= get(*this, {pos, 1}).count) return -3;
  asn1_encode_at(*this, buffer, P({pos, 1, index}));
  return 0;
}

int TPkcsAttributes::GetAttributeSize(const char* oid) {
  const int pos = Position(oid);
  return pos < 0 ? pos : tree::size_of(*this, P({pos}));
}

int TPkcsAttributes::GetAttributeDer(const char* oid, std::uint8_t* buffer) {
  const int pos = Position(oid);
  if (pos < 0) return pos;
  asn1_encode_at(*this, buffer, P({pos}));
  return 0;
}

int TPkcsAttributes::RemoveAttribute(const char* oid) {
  const int pos = Position(oid);
  if (pos < 0) return pos;
  // types_ points at text inside the tree, so it is emptied before the element it may point into
  // goes.
  types_.clear();
  asn1_delete_at(*this, P({pos}));
  return 0;
}

int TPkcsAttributes::RemoveValue(const char* oid, int index) {
  const int pos = Position(oid);
  if (pos < 0) return pos;
  const int count = get(*this, {pos, 1}).count;
  if (index < 0 || index >= count) return -3;
  // An attribute without values would fail check_structure with -6, so the last value takes the
  // attribute with it. Otherwise the type elements stay, and with them types_.
  if (count == 1) {
    types_.clear();
    asn1_delete_at(*this, P({pos}));
  } else {
    asn1_delete_at(*this, P({pos, 1, index}));
  }
  return 0;
}

int TPkcsAttributes::GetAttributeTypes(const char* const** list, int* count) {
  types_.clear();
  if (list) *list = nullptr;
  if (count) *count = 0;
  if (!loaded_) return -1;
  const int n = get(*this, {}).count;
  if (n == 0) return -2;
  for (int i = 0; i < n; ++i) {
    const Elem type = get(*this, {i, 0});
    if (type.tag != 0x06 || !type.value) {
      types_.clear();
      return -3;
    }
    types_.push_back(reinterpret_cast<const char*>(type.value));
  }
  // Taken after the loop, since push_back may move the array.
  if (list) *list = types_.data();
  if (count) *count = static_cast<int>(types_.size());
  return 0;
}

}  // namespace quenby
