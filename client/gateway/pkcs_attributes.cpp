/*
 * Keeps PKCS attributes as a tree: a SET of SEQUENCEs, each with its identifier at child 0 and a
 * SET of values at child 1. One table of known attributes serves both directions, choosing the
 * form and tag of a value being stored and testing the values of a set being loaded. Attributes
 * outside the table get only structural checks and may hold several values. Result codes belong to
 * the method that gives them: -4 is a bad length when storing, a missing identifier when searching
 * and a malformed SEQUENCE when checking.
 */
#include "gateway/pkcs_attributes.h"

#include <cstring>
#include <string>
#include <vector>

#include "gateway/extensions.h"

namespace {

enum class Rule { kNone, kContentType, kDigest, kSigningTime, kPrintable, kExtensions, kNonce, kBmp, kKeyId };

struct AttributeRule {
  const char* oid;
  Rule rule;
  int tag;        // stored tag for isDer 0
  int minLength;  // 0: any
};

// The tag is what SetAttributeValue stores and minLength what it demands. Loading has its own
// tests in CheckValues, so a change here may need one there.
constexpr AttributeRule kRules[] = {
    {"1.2.840.113549.1.9.3", Rule::kContentType, 0x06, 0},
    {"1.2.840.113549.1.9.4", Rule::kDigest, 0x04, 0},
    {"1.2.840.113549.1.9.5", Rule::kSigningTime, 0x17, 0},
    {"1.2.840.113549.1.9.7", Rule::kPrintable, 0x13, 0},
    {"1.2.840.113549.1.9.13", Rule::kPrintable, 0x13, 0},
    {kOidExtensionRequest, Rule::kExtensions, 0, 0},
    {"1.2.840.113549.1.9.25.3", Rule::kNonce, 0x04, 4},
    {"1.2.840.113549.1.9.20", Rule::kBmp, 0x1E, 4},
    {"1.2.840.113549.1.9.21", Rule::kKeyId, 0x04, 4},
    {"1.3.6.1.4.1.311.17.1", Rule::kBmp, 0x1E, 4},
};

const AttributeRule* RuleOf(const char* oid) {
  for (const auto& r : kRules)
    if (std::strcmp(r.oid, oid) == 0) return &r;
  return nullptr;
}

// The value rule of one attribute in a loaded tree (path i, 1 = its SET).
int CheckValues(TASN1& tree, int i, const char* oid) {
  const AttributeRule* r = RuleOf(oid);
  if (r == nullptr) return 0;
  int values = 0;
  asn1_get(&tree, nullptr, &values, nullptr, nullptr, i, 1, ASN1_PATH_END);
  int tag = 0, length = 0;
  if (values == 1) asn1_get(&tree, &tag, nullptr, &length, nullptr, i, 1, 0, ASN1_PATH_END);
  // Chooses between two codes: the first when the attribute does not have exactly one value, the
  // second when that value is unfit. A digest with two values gives -8, one stored as a
  // PrintableString gives -9.
  auto one = [&](int notOne, int bad, bool good) { return values != 1 ? notOne : good ? 0 : bad; };
  switch (r->rule) {
    case Rule::kContentType:
      return one(-6, -7, tag == 0x06 && length > 0);
    case Rule::kDigest:
      return one(-8, -9, tag == 0x04 && length > 0);
    case Rule::kSigningTime:
      return one(-10, -11, tag == 0x17 || tag == 0x18);
    case Rule::kPrintable:
      return one(-12, -13, tag == 0x13 && length > 0);
    case Rule::kExtensions: {
      if (values != 1) return -14;
      const auto der = tree.Encoded(std::vector<int>{i, 1, 0});
      const int code = TPkcsAttributes::CheckExtensions(der.data(), static_cast<int>(der.size()));
      // The code -100 is passed on as it is; other failures of the extension list become -15.
      return code == 0 ? 0 : code == -100 ? -100 : -15;
    }
    case Rule::kNonce:
      return one(-16, -17, tag == 0x04 && length >= 4);
    case Rule::kBmp:
      return one(-18, -19, tag == 0x1E && length > 0);
    case Rule::kKeyId:
      return one(-20, -21, tag == 0x04 && length > 0);
    case Rule::kNone:
      break;
  }
  return 0;
}

}  // namespace

int TPkcsAttributes::SetAttributeValue(const char* oid, int isDer, const std::uint8_t* value, int length,
                                       int replace) {
  if (value == nullptr || length < 1) return -1;
  if (isDer != 0 && isDer != 1) return -2;
  std::uint8_t octets[kAsn1OidMaxOctets];
  if (oid == nullptr || asn1_text_to_oid(oid, octets) == 0) return kAsn1BadOid;
  const AttributeRule* r = RuleOf(oid);
  int tag = 0x04;
  std::string text;  // a contentType value as zero-terminated dotted text
  if (r != nullptr) {
    const int wantDer = r->rule == Rule::kExtensions ? 1 : 0;
    // Known attributes hold a single value, so they must be set with replace 1. Only the extension
    // list arrives as finished DER; the others come as bare content that gets its tag here.
    if (isDer != wantDer || replace != 1) return -3;
    if (r->rule == Rule::kSigningTime && length != 13 && length != 15) return -4;
    if (length < r->minLength) return -4;
    // Thirteen characters are a UTCTime (YYMMDDhhmmssZ), fifteen a GeneralizedTime with a
    // four-digit year.
    tag = r->rule == Rule::kSigningTime && length == 15 ? 0x18 : r->tag;
    if (r->rule == Rule::kExtensions) {
      const int code = CheckExtensions(value, length);
      if (code != 0) return code;
    }
    if (r->rule == Rule::kContentType) {
      text.assign(reinterpret_cast<const char*>(value), static_cast<std::size_t>(length));
      // An embedded zero is refused because the conversion stops there: "1.2", a zero and more
      // bytes would pass as "1.2". The octets themselves are not used, only the success.
      if (text.find('\0') != std::string::npos || asn1_text_to_oid(text.c_str(), octets) == 0) return kAsn1BadOid;
    }
  } else if (isDer == 1) {
    TASN1 probe(0x30);
    const int checked = probe.CheckDer(value, length);
    if (checked == kAsn1OuterLength) return -15;
    if (checked != 0) return -16;
  }
  int index = FindAttribute(oid);
  if (index < -1) return index;
  if (index == -1) {
    // The child count before the addition is the new attribute's index: with two present, the
    // SEQUENCE added next is number 2.
    asn1_get(this, nullptr, &index, nullptr, nullptr, ASN1_PATH_END);
    asn1_add(this, 0x30, 0, nullptr, ASN1_PATH_END);
    asn1_add(this, 0x06, 0, oid, index, ASN1_PATH_END);
    asn1_add(this, 0x31, 0, nullptr, index, ASN1_PATH_END);
  }
  if (replace) {
    // Deleting the whole SET drops all earlier values at once; without replace the new value joins
    // them.
    asn1_delete(this, index, 1, ASN1_PATH_END);
    asn1_add(this, 0x31, 0, nullptr, index, ASN1_PATH_END);
  }
  if (isDer == 1) {
    asn1_attach_der(this, value, length, index, 1, ASN1_PATH_END);
  } else if (!text.empty()) {
    asn1_add(this, tag, 0, text.c_str(), index, 1, ASN1_PATH_END);
  } else {
    asn1_add(this, tag, length, value, index, 1, ASN1_PATH_END);
  }
  empty_ = false;
  return 0;
}

int TPkcsAttributes::FindAttribute(const char* oid) {
  if (empty_ || oid == nullptr) return -1;
  int count = 0;
  asn1_get(this, nullptr, &count, nullptr, nullptr, ASN1_PATH_END);
  // A fresh object was already answered with -1 above, which lets the caller add the attribute; a
  // loaded tree without children is an error.
  if (count == 0) return -2;
  for (int i = 0; i < count; ++i) {
    int elements = 0, tag = 0;
    const void* text = nullptr;
    asn1_get(this, nullptr, &elements, nullptr, nullptr, i, ASN1_PATH_END);
    if (elements != 2) return -3;
    asn1_get(this, &tag, nullptr, nullptr, &text, i, 0, ASN1_PATH_END);
    if (tag != 0x06) return -4;
    if (std::strcmp(static_cast<const char*>(text), oid) == 0) return i;
  }
  return -1;
}

int TPkcsAttributes::Parse(const std::uint8_t* der, int length) {
  const int code = LoadChecked(der, length, &TPkcsAttributes::Check);
  if (code == 0) empty_ = false;
  return code;
}

int TPkcsAttributes::Check(const std::uint8_t* der, int length) {
  TASN1 tree(0x31);
  if (tree.CheckDer(der, length) != 0 || asn1_parse(&tree, der, length, ASN1_PATH_END) != 0) return -2;
  int tag = 0, count = 0;
  asn1_get(&tree, &tag, &count, nullptr, nullptr, ASN1_PATH_END);
  if (tag != 0x31 || count == 0) return -3;
  // Goes from the last attribute to the first, so with several faults the code of the last one is
  // returned.
  for (int i = count - 1; i >= 0; --i) {
    int seqTag = 0, elements = 0, oidTag = 0, oidLength = 0, setTag = 0, values = 0;
    const void* oid = nullptr;
    asn1_get(&tree, &seqTag, &elements, nullptr, nullptr, i, ASN1_PATH_END);
    if (seqTag != 0x30 || elements != 2) return -4;
    asn1_get(&tree, &oidTag, nullptr, &oidLength, &oid, i, 0, ASN1_PATH_END);
    if (oidTag != 0x06 || oidLength == 0) return -4;
    asn1_get(&tree, &setTag, &values, nullptr, nullptr, i, 1, ASN1_PATH_END);
    if (setTag != 0x31 || values == 0) return -5;
    const int code = CheckValues(tree, i, static_cast<const char*>(oid));
    if (code != 0) return code;
  }
  return 0;
}

// Parses into a temporary object, so only the code is kept; 0 means the list was accepted.
int TPkcsAttributes::CheckExtensions(const std::uint8_t* der, int length) {
  TExtensions extensions;
  return extensions.Parse(der, length);
}
