#include "gateway/extensions.h"

int TExtensions::SetExtensionValue(const char* oid, bool critical, const std::uint8_t* value, int length) {
  if (value != nullptr) {
    TASN1 probe(0x30);
    const int checked = probe.CheckDer(value, length);
    if (checked == kAsn1OuterLength) return 101;
    if (checked != 0) return 100;
  } else if (length != 0) {
    return 100;
  }
  std::uint8_t octets[kAsn1OidMaxOctets];
  if (oid == nullptr || asn1_text_to_oid(oid, octets) == 0) return kAsn1BadOid;
  if (!empty_) {
    const int found = FindExtension(oid);
    if (found >= 0) asn1_delete(this, found, ASN1_PATH_END);
  }
  int count = 0;
  asn1_get(this, nullptr, &count, nullptr, nullptr, ASN1_PATH_END);
  asn1_add(this, 0x30, 0, nullptr, ASN1_PATH_END);
  asn1_add(this, 0x06, 0, oid, count, ASN1_PATH_END);
  if (critical) {
    const std::uint8_t yes = 0xFF;
    asn1_add(this, 0x01, 1, &yes, count, ASN1_PATH_END);
  }
  asn1_add(this, 0x04, value != nullptr ? length : 0, value, count, ASN1_PATH_END);
  empty_ = false;
  return 0;
}

int TExtensions::FindExtension(const char* oid) {
  static constexpr int kExtnId[] = {0};
  return empty_ ? -1 : LastChildWithOid(oid, kExtnId);
}

int TExtensions::Parse(const std::uint8_t* der, int length) {
  const int code = LoadChecked(der, length, &TExtensions::Check);
  if (code == 0) empty_ = false;
  return code;
}

int TExtensions::Check(const std::uint8_t* der, int length) {
  TASN1 tree(0x30);
  const int checked = tree.CheckDer(der, length);
  if (checked == kAsn1OuterLength) return -3;
  if (checked != 0 || der[0] != 0x30 || asn1_parse(&tree, der, length, ASN1_PATH_END) != 0) return -2;
  int count = 0;
  asn1_get(&tree, nullptr, &count, nullptr, nullptr, ASN1_PATH_END);
  for (int i = 0; i < count; ++i) {
    int tag = 0, elements = 0;
    asn1_get(&tree, &tag, &elements, nullptr, nullptr, i, ASN1_PATH_END);
    if (tag != 0x30) return -5;
    int second = 0;
    if (elements == 3) asn1_get(&tree, &second, nullptr, nullptr, nullptr, i, 1, ASN1_PATH_END);
    if ((elements != 2 && elements != 3) || (elements == 3 && second != 0x01)) return -6;
    int first = 0, last = 0;
    asn1_get(&tree, &first, nullptr, nullptr, nullptr, i, 0, ASN1_PATH_END);
    asn1_get(&tree, &last, nullptr, nullptr, nullptr, i, elements - 1, ASN1_PATH_END);
    if (first != 0x06 || last != 0x04) return -7;
  }
  return 0;
}
