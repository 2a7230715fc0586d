/*
 * Loads a DER list of X.509 extensions into the inherited TASN1 tree and answers questions about
 * single extensions. Parse must succeed first; until then the getters return -1. A typed getter
 * finds its extension by OID with Locate, has OpenExtension decode the value into a scratch tree
 * of its own, and reads the fields there. Results are copied into caller buffers or into member
 * lists that last until the next call or the matching Free method. The plain OID lists and
 * GetExtension hand out pointers into the loaded tree instead, so a new Parse ends their life.
 */
#include "x509/extensions.h"

#include <algorithm>
#include <cstring>

#include "asn1/tree_access.h"

namespace quenby {

namespace {

using tree::Elem;
using tree::get;
using tree::oid_equal;
using tree::P;

// The critical flag of an extension: three fields and a non-zero first
// octet of the BOOLEAN.
bool critical_of(TASN1& t, int index, int fields) {
  // With two fields, index 1 is the extension value and not a flag, so it must not be read as one.
  // A missing flag means not critical.
  if (fields != 3) return false;
  const Elem b = get(t, {index, 1});
  return b.ok && b.length > 0 && b.value && b.value[0] != 0;
}

}  // namespace

// Turns a time with a two-digit year into one with four digits and copies longer text unchanged.
// The length decides: up to 13 characters counts as two-digit, so "490101000000Z" becomes
// "20490101000000Z" and needs 16 bytes with the terminator. Returns false without writing when the
// result does not fit or there is no year to read.
bool widen_time_text(std::string_view text, char* out, int out_size) {
  if (!out) return false;
  const bool two_digit = text.size() <= 13;
  const size_t need = text.size() + (two_digit ? 2 : 0) + 1;
  if (out_size <= 0 || need > static_cast<size_t>(out_size) || (two_digit && text.size() < 2)) return false;
  char* p = out;
  if (two_digit) {
    const int yy = (text[0] - '0') * 10 + (text[1] - '0');
    // Years 50 to 99 belong to the 1900s and the others to the 2000s, so 49 gives 2049 and 50
    // gives 1950.
    const char* century = yy >= 50 && yy <= 99 ? "19" : "20";
    *p++ = century[0];
    *p++ = century[1];
  }
  std::memcpy(p, text.data(), text.size());
  p[text.size()] = 0;
  return true;
}

TExtensions::TExtensions() : TASN1(0x30) {}

// The OID lists hold bare pointers into the tree, but clearing them follows none, so they may be
// released after the tree is gone.
TExtensions::~TExtensions() {
  asn1_delete_at(*this, {});
  loaded_ = false;
  ReleaseLists();
}

void TExtensions::ReleaseLists() {
  FreeExtensionOids();
  FreeCriticalOids();
  FreeExtKeyUsage();
  FreePolicies();
}

// Replaces the loaded extensions, or returns a negative code and keeps the earlier ones. Bytes
// after the first element are ignored, because the later steps work on the header plus content
// length and not on the given length. An empty SEQUENCE is accepted and loads as zero extensions.
int TExtensions::Parse(const std::uint8_t* buffer, int length) {
  if (!buffer || length <= 0) return -1;
  int tag, len;
  const int h = asn1_read_header(buffer, &tag, &len, buffer + length);
  // The sum is formed in 64 bits, since a large encoded length plus the header could overflow an
  // int.
  if (!h || static_cast<std::int64_t>(h) + len > length) return -1;
  const int total = h + len;
  {
    TASN1 check(0x30);
    if (check.CheckDer(buffer, total) != 0) return -1;
  }
  // Structure check on a scratch tree, so a refused value changes nothing.
  TASN1 scratch(0x30);
  // Bad DER has already returned -1 above, so what ends here is a well-formed element that is not
  // a SEQUENCE.
  if (scratch.CheckDer(buffer, total) != 0 || tag != 0x30) return -2;
  if (asn1_parse_at(scratch, buffer, total, {}) != 0) return -3;
  int size = 0;
  asn1_size_at(scratch, &size, {});
  // The tree must measure exactly as many bytes as it was read from; otherwise something was not
  // taken over as written.
  if (size != total) return -3;
  const int n = get(scratch, {}).count;
  for (int i = n - 1; i >= 0; --i) {
    const Elem ext = get(scratch, {i});
    if (ext.tag != 0x30) return -5;
    // An extension is an OID and an OCTET STRING, with an optional BOOLEAN between them. The value
    // is therefore looked up as the last child, at index 1 or 2.
    if (ext.count != 2 && ext.count != 3) return -6;
    if (ext.count == 3 && get(scratch, {i, 1}).tag != 0x01) return -6;
    if (get(scratch, {i, 0}).tag != 0x06 || get(scratch, {i, ext.count - 1}).tag != 0x04) return -7;
  }
  asn1_goto_at(*this, 0, {});
  // The result is not tested because the same bytes have just been parsed into the scratch tree.
  asn1_parse_at(*this, buffer, total, {});
  // The reference lists pointed into the old tree.
  FreeExtensionOids();
  // The purpose and policy lists own copies of their strings, so they stay valid here and keep
  // describing the earlier value until they are fetched again or freed.
  FreeCriticalOids();
  loaded_ = true;
  return 0;
}

int TExtensions::Locate(const char* oid) {
  if (!loaded_ || !oid) return -1;
  // The search runs from the end, so if an OID occurs twice the later extension is the one found.
  for (int i = get(*this, {}).count - 1; i >= 0; --i)
    if (oid_equal(get(*this, {i, 0}), oid)) return i;
  return -1;
}

bool TExtensions::HasExtension(const char* oid) { return Locate(oid) >= 0; }

int TExtensions::FindExtension(const char* oid) { return Locate(oid); }

bool TExtensions::IsCritical(const char* oid) {
  const int i = Locate(oid);
  return i >= 0 && critical_of(*this, i, get(*this, {i}).count);
}

// The outputs are reset before the search, so a failed call leaves zero and null behind. The value
// pointer leads into the tree and must not be freed by the caller.
int TExtensions::GetExtension(const char* oid, int* critical, const std::uint8_t** value, int* length) {
  if (critical) *critical = 0;
  if (length) *length = 0;
  if (value) *value = nullptr;
  const int i = Locate(oid);
  if (i < 0) return -1;
  const int fields = get(*this, {i}).count;
  const Elem v = get(*this, {i, fields - 1});
  if (critical) *critical = critical_of(*this, i, fields) ? 1 : 0;
  if (value) *value = v.value;
  if (length) *length = v.length;
  return 0;
}

// Collects pointers to the OIDs held in the tree, so the list costs no copies but ends with the
// next Parse. Having no extensions at all gives -2, while having some but none critical gives 0
// with a count of 0. The returned array is the vector's own storage and is replaced by the next
// call for the same list.
int TExtensions::OidList(bool critical_only, std::vector<const char*>& out, const char* const** list, int* count) {
  out.clear();
  if (list) *list = nullptr;
  if (count) *count = 0;
  if (!loaded_) return -1;
  const int n = get(*this, {}).count;
  if (n == 0) return -2;
  for (int i = 0; i < n; ++i) {
    const int fields = get(*this, {i}).count;
    if (fields != 2 && fields != 3) {
      // Entries gathered so far are dropped, so an error never leaves half a list in the member.
      out.clear();
      return -3;
    }
    const Elem id = get(*this, {i, 0});
    if (id.tag != 0x06 || !id.value) {
      out.clear();
      return -4;
    }
    if (!critical_only || critical_of(*this, i, fields)) out.push_back(reinterpret_cast<const char*>(id.value));
  }
  if (list) *list = out.data();
  if (count) *count = static_cast<int>(out.size());
  return 0;
}

int TExtensions::GetExtensionOids(const char* const** list, int* count) {
  return OidList(false, extension_oids_, list, count);
}
void TExtensions::FreeExtensionOids() { extension_oids_.clear(); }

int TExtensions::GetCriticalOids(const char* const** list, int* count) {
  return OidList(true, critical_oids_, list, count);
}
void TExtensions::FreeCriticalOids() { critical_oids_.clear(); }

// Decodes the value of one extension into the caller's scratch tree. The index must come from a
// successful Locate, as it is not checked here.
void TExtensions::OpenExtension(int index, TASN1& scratch) {
  const int fields = get(*this, {index}).count;
  const Elem v = get(*this, {index, fields - 1});
  // The value's octets are read as a series of DER elements; octets that are
  // not well formed leave the opened element without children.
  std::vector<std::uint8_t> wrapped(static_cast<size_t>(v.length) + 6);
  // A trial SEQUENCE header is put in front so that the octets can be checked as one element. The
  // 6 spare bytes cover a tag, a length prefix and four length octets; a 5-octet value needs just
  // 30 05.
  const int h = asn1_write_header(0x30, v.length, wrapped.data());
  if (v.length > 0) std::memcpy(wrapped.data() + h, v.value, static_cast<size_t>(v.length));
  TASN1 check(0x30);
  if (check.CheckDer(wrapped.data(), h + v.length) == 0) {
    // The octets go in as a plain OCTET STRING, and the change of tag then opens them as child
    // elements.
    asn1_add_at(scratch, 0x04, v.length, v.length ? v.value : nullptr, {});
    asn1_set_tag_at(scratch, 0x30, P({0}));
  } else {
    asn1_add_at(scratch, 0x30, 0, nullptr, {});
  }
  // From here on the empty path means the opened value and {0} its first element. The getters
  // count on this, and their test for exactly one child also catches malformed octets, which leave
  // none.
  asn1_goto_at(scratch, 1, P({0}));
}

int TExtensions::GetSubjectKeyIdSize() { return ValueElement(kOidSubjectKeyId, nullptr); }

// The buffer must hold as many bytes as GetSubjectKeyIdSize reports, since no size is passed. A
// null buffer merely tests whether the identifier can be read.
int TExtensions::GetSubjectKeyId(std::uint8_t* buffer) {
  const int r = ValueElement(kOidSubjectKeyId, buffer);
  return r < 0 ? r : 0;
}

// The one element of the value as asn1_get reads it: its size, or with a
// buffer its copy. A constructed element has no octets to hand out: -3.
int TExtensions::ValueElement(const char* oid, std::uint8_t* buffer) {
  if (!loaded_) return -1;
  const int i = Locate(oid);
  if (i < 0) return -2;
  TASN1 s(0x30);
  OpenExtension(i, s);
  if (get(s, {}).count != 1) return -3;
  const Elem e = get(s, {0});
  // Bit 0x20 of a tag marks a constructed element.
  if (e.tag & 0x20) return -3;
  if (buffer && e.length > 0 && e.value) std::memcpy(buffer, e.value, static_cast<size_t>(e.length));
  return e.value ? e.length : 0;
}

// Part 0 is the key identifier, 1 the issuer and 2 the serial number. Issuer and serial are
// accepted only as a pair: asking for one fails when the other is missing, with codes that depend
// on the part asked for.
int TExtensions::GetAuthorityKeyIdSize(int part) {
  if (!loaded_) return -1;
  const int i = Locate(kOidAuthorityKeyId);
  if (i < 0) return -2;
  TASN1 s(0x30);
  OpenExtension(i, s);
  if (get(s, {}).count != 1) return -2;
  const int fields = get(s, {0}).count;
  switch (part) {
    case 0: {
      const Elem id = get(s, {0, 0});
      if (!id.ok || id.tag != 0x80) return -4;
      return id.value ? id.length : 0;
    }
    case 1:
    case 2: {
      if (fields == 1) return -5;
      // With three fields the key identifier comes first and the issuer is at index 1. With two
      // the pair starts at 0.
      const int at = fields == 3 ? 1 : 0;
      const Elem issuer = get(s, {0, at});
      if (!issuer.ok || issuer.tag != 0xA1) return part == 1 ? -5 : -7;
      const Elem serial = get(s, {0, at + 1});
      if (!serial.ok || serial.tag != 0x82) return part == 1 ? -6 : -8;
      if (part == 1) {
        int size = 0;
        // This size includes the element's header, because the issuer is handed out as a complete
        // encoding.
        asn1_size_at(s, &size, P({0, at}));
        return size;
      }
      // The serial is measured under the INTEGER tag, the same form in which GetAuthorityKeyId
      // copies it, so both sizes agree.
      asn1_set_tag_at(s, 0x02, P({0, at + 1}));
      const Elem v = get(s, {0, at + 1});
      return v.value ? v.length : 0;
    }
    default:
      return -9;
  }
}

// The size call does the validation, and its error codes are passed on. The caller's buffer must
// hold that many bytes.
int TExtensions::GetAuthorityKeyId(int part, std::uint8_t* buffer) {
  const int size = GetAuthorityKeyIdSize(part);
  if (size < 0) return size;
  if (!buffer || size == 0) return 0;
  // The part is read again, now copied; the checks above passed.
  TASN1 s(0x30);
  OpenExtension(Locate(kOidAuthorityKeyId), s);
  const int fields = get(s, {0}).count;
  const int at = fields == 3 ? 1 : 0;
  if (part == 0) {
    std::memcpy(buffer, get(s, {0, 0}).value, static_cast<size_t>(size));
  } else if (part == 1) {
    // Writes the issuer with its header. Replacing the one-byte tag afterwards leaves the length
    // octets and the total size as they are.
    asn1_encode_at(s, buffer, P({0, at}));
    buffer[0] = 0x30;  // GeneralNames as a universal SEQUENCE
  } else {
    asn1_set_tag_at(s, 0x02, P({0, at + 1}));
    std::memcpy(buffer, get(s, {0, at + 1}).value, static_cast<size_t>(size));
  }
  return 0;
}

int TExtensions::GetKeyUsage(std::uint8_t usage[4]) {
  if (!loaded_) return -1;
  if (usage) std::memset(usage, 0, 4);
  const int i = Locate(kOidKeyUsage);
  if (i < 0) return -2;
  TASN1 s(0x30);
  OpenExtension(i, s);
  if (get(s, {}).count != 1) return -3;
  const Elem bits = get(s, {0});
  if (bits.tag != 0x03) return -3;
  // At most four bytes are taken, and a shorter bit string leaves the rest at the zeros set above.
  if (usage && bits.value) std::memcpy(usage, bits.value, static_cast<size_t>(std::min(bits.length, 4)));
  return 0;
}

// Path length -1 means that none is given, which differs from 0, a limit that allows no further CA
// below this one.
int TExtensions::GetBasicConstraints(int* ca, int* path_length) {
  if (!loaded_) return -1;
  if (ca) *ca = 0;
  if (path_length) *path_length = -1;
  const int i = Locate(kOidBasicConstraints);
  if (i < 0) return -2;
  TASN1 s(0x30);
  OpenExtension(i, s);
  if (get(s, {}).count != 1) return -3;
  const Elem seq = get(s, {0});
  // DER leaves a default FALSE out, so CA:FALSE without a path length is an
  // empty SEQUENCE: not a CA, no path length.
  if (seq.tag != 0x30 || seq.count > 2) return -3;
  // Fields are told apart by tag and not by position, since either one may be absent.
  for (int k = seq.count - 1; k >= 0; --k) {
    const Elem e = get(s, {0, k});
    if (e.tag == 0x01) {
      if (e.value && e.length > 0 && e.value[0] != 0 && ca) *ca = 1;
    } else if (e.tag == 0x02) {
      // Starts at zero because a short INTEGER overwrites only some of the four bytes.
      std::int32_t v = 0;
      if (e.value) std::memcpy(&v, e.value, static_cast<size_t>(std::min(e.length, 4)));
      if (path_length) *path_length = v;
    } else {
      return -4;
    }
  }
  return 0;
}

int TExtensions::GetExtKeyUsage(const char* const** list, int* count) {
  if (list) *list = nullptr;
  if (count) *count = 0;
  if (!loaded_) return -1;
  // Strings from an earlier call end here, even if this call then fails.
  FreeExtKeyUsage();
  const int i = Locate(kOidExtKeyUsage);
  if (i < 0) return -2;
  TASN1 s(0x30);
  OpenExtension(i, s);
  if (get(s, {}).count != 1) return -3;
  const int n = get(s, {0}).count;
  if (n == 0) return -4;
  for (int k = 0; k < n; ++k) {
    const Elem e = get(s, {0, k});
    if (e.tag != 0x06 || !e.value) {
      FreeExtKeyUsage();
      return -5;
    }
    // The text is copied because the scratch tree disappears when the method returns.
    purposes_.emplace_back(reinterpret_cast<const char*>(e.value), static_cast<size_t>(e.length));
  }
  // Pointers are taken only once the vector is complete. Growing it can move the strings, and
  // c_str pointers taken earlier would then dangle.
  for (const auto& p : purposes_) purpose_refs_.push_back(p.c_str());
  if (list) *list = purpose_refs_.data();
  if (count) *count = static_cast<int>(purpose_refs_.size());
  return 0;
}

// The pointer list is emptied together with the strings it refers to; clearing only the strings
// would leave dangling entries.
void TExtensions::FreeExtKeyUsage() {
  purpose_refs_.clear();
  purposes_.clear();
}

int TExtensions::GetCrlNumberSize() { return ValueElement(kOidCrlNumber, nullptr); }

int TExtensions::GetCrlNumber(std::uint8_t* buffer) {
  const int r = ValueElement(kOidCrlNumber, buffer);
  return r < 0 ? r : 0;
}

// Shares ValueElement with the CRL number, so -1, -2 and -3 mean not loaded, not present and not
// readable as one primitive element.
int TExtensions::GetDeltaCrlIndicatorSize() { return ValueElement(kOidDeltaCrlIndicator, nullptr); }

int TExtensions::GetDeltaCrlIndicator(std::uint8_t* buffer) {
  const int r = ValueElement(kOidDeltaCrlIndicator, buffer);
  return r < 0 ? r : 0;
}

int TExtensions::GetReasonCode(int* reason) {
  if (!loaded_) return -1;
  const int i = Locate(kOidReasonCode);
  if (i < 0) return -2;
  TASN1 s(0x30);
  OpenExtension(i, s);
  if (get(s, {}).count != 1) return -3;
  const Elem e = get(s, {0});
  if (!e.value || e.length < 1 || (e.tag & 0x20)) return -3;
  // The reason is taken from the first content octet alone.
  if (reason) *reason = e.value[0];
  return 0;
}

int TExtensions::GetHoldInstruction(char* buffer) {
  if (!loaded_) return -1;
  const int i = Locate(kOidHoldInstruction);
  if (i < 0) return -2;
  TASN1 s(0x30);
  OpenExtension(i, s);
  if (get(s, {}).count != 1) return -3;
  const Elem e = get(s, {0});
  if (!buffer) return 0;
  // Longer text is cut to leave room for the terminator, so the caller needs
  // kHoldInstructionBuffer bytes. A missing value gives an empty string.
  const int n = e.value ? std::min(e.length, kHoldInstructionBuffer - 1) : 0;
  if (n > 0) std::memcpy(buffer, e.value, static_cast<size_t>(n));
  buffer[n] = 0;
  return 0;
}

int TExtensions::GetInvalidityDate(char* buffer) {
  if (!loaded_) return -1;
  const int i = Locate(kOidInvalidityDate);
  if (i < 0) return -2;
  TASN1 s(0x30);
  OpenExtension(i, s);
  if (get(s, {}).count != 1) return -3;
  const Elem e = get(s, {0});
  // 13 characters is the form with a two-digit year and 15 the one with four digits. Both leave as
  // 15 characters plus the terminator.
  if (!e.value || (e.length != 13 && e.length != 15) || (e.tag & 0x20)) return -4;
  if (buffer) widen_time_text(std::string_view(reinterpret_cast<const char*>(e.value), e.length), buffer,
                              kInvalidityDateBuffer);
  return 0;
}

int TExtensions::GetCertificatePolicies(const char* const** list, int* count) {
  if (list) *list = nullptr;
  if (count) *count = 0;
  if (!loaded_) return -1;
  FreePolicies();
  const int i = Locate(kOidCertificatePolicies);
  if (i < 0) return -2;
  TASN1 s(0x30);
  OpenExtension(i, s);
  if (get(s, {}).count != 1) return -3;
  const int n = get(s, {0}).count;
  if (n == 0) return -4;
  for (int k = 0; k < n; ++k) {
    // Each policy must have at least its identifier, which is the first child. Any qualifiers
    // after it are not read.
    if (get(s, {0, k}).count == 0) {
      FreePolicies();
      return -5;
    }
    const Elem id = get(s, {0, k, 0});
    if (id.tag != 0x06 || !id.value) {
      FreePolicies();
      return -6;
    }
    policies_.emplace_back(reinterpret_cast<const char*>(id.value), static_cast<size_t>(id.length));
  }
  // As with the key purposes, pointers are collected after the last string is in place.
  for (const auto& p : policies_) policy_refs_.push_back(p.c_str());
  if (list) *list = policy_refs_.data();
  if (count) *count = static_cast<int>(policy_refs_.size());
  return 0;
}

void TExtensions::FreePolicies() {
  policy_refs_.clear();
  policies_.clear();
}

}  // namespace quenby
