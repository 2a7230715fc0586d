#include "gateway/cert_request.h"

#include <vector>

#include "gateway/pkcs_attributes.h"
#include "gateway/rd_name.h"

namespace {
constexpr int E = ASN1_PATH_END;

bool Encodable(const char* oid) {
  std::uint8_t octets[kAsn1OidMaxOctets];
  return asn1_text_to_oid(oid, octets) != 0;
}

// Removes every child of the element at the path.
void EmptyChildren(TASN1& tree, std::vector<int> path) {
  int count = 0;
  tree.Get(nullptr, &count, nullptr, nullptr, path);
  path.push_back(0);
  for (int i = 0; i < count; ++i) tree.Delete(path);
}
}  // namespace

int TCertRequest::Init() {
  asn1_delete(this, E);  // a second Init starts afresh
  const std::uint32_t zero = 0;
  asn1_add(this, 0x30, 0, nullptr, E);
  asn1_add(this, 0x02, 4, &zero, 0, E);
  asn1_add(this, 0x30, 0, nullptr, 0, E);
  asn1_add(this, 0x30, 0, nullptr, 0, E);
  asn1_add(this, 0xA0, 0, nullptr, 0, E);
  initialised_ = true;
  return 0;
}

int TCertRequest::SetSubject(const std::uint8_t* der, int length) {
  if (!initialised_) return -1;
  TRDName name;
  const int code = name.Parse(der, length);
  if (code != 0) return code;
  return asn1_parse(this, der, length, 0, 1, E);
}

int TCertRequest::SetPublicKey(const char* oid, const std::uint8_t* key, int length) {
  if (!initialised_) return -1;
  if (oid == nullptr || *oid == 0) return -2;
  if (key == nullptr || length <= 0) return -3;
  if (!Encodable(oid)) return kAsn1BadOid;
  EmptyChildren(*this, {0, 2});
  asn1_add(this, 0x30, 0, nullptr, 0, 2, E);
  asn1_add(this, 0x06, 0, oid, 0, 2, 0, E);
  asn1_add(this, 0x05, 0, nullptr, 0, 2, 0, E);
  return asn1_add(this, 0x03, length, key, 0, 2, E);
}

int TCertRequest::SetExtensions(const std::uint8_t* der, int length) {
  if (!initialised_) return -1;
  TPkcsAttributes attributes;
  int count = 0;
  asn1_get(this, nullptr, &count, nullptr, nullptr, 0, 3, E);
  if (count > 0) {
    // The [0] element read as the SET it stands for.
    if (asn1_set_tag(this, 0x31, 0, 3, E) != 0) return -3;
    std::vector<std::uint8_t> set = Encoded(std::vector<int>{0, 3});
    asn1_set_tag(this, 0xA0, 0, 3, E);
    if (set.empty()) return -3;
    const int code = attributes.Parse(set.data(), static_cast<int>(set.size()));
    if (code != 0) return code;
  }
  const int code = attributes.SetAttributeValue(kOidExtensionRequest, 1, der, length, 1);
  if (code != 0) return code;
  const int size = attributes.GetSize();
  if (size < 1) return -4;
  std::vector<std::uint8_t> set(static_cast<std::size_t>(size));
  if (attributes.Encode(set.data()) != 0) return -5;
  if (asn1_parse(this, set.data(), size, 0, 3, E) != 0) return -5;
  return asn1_set_tag(this, 0xA0, 0, 3, E);
}

int TCertRequest::GetInfoSize() {
  if (!initialised_) return -1;
  int size = 0;
  return asn1_size(this, &size, 0, E) == 0 ? size : 0;
}

int TCertRequest::EncodeInfo(std::uint8_t* buffer) {
  if (!initialised_) return -1;
  return asn1_encode(this, buffer, 0, E);
}

int TCertRequest::SetSignatureAlgorithm(const char* oid) {
  if (!initialised_) return -1;
  if (oid == nullptr || !Encodable(oid)) return kAsn1BadOid;
  int count = 0;
  asn1_get(this, nullptr, &count, nullptr, nullptr, E);
  if (count < 2)
    asn1_add(this, 0x30, 0, nullptr, E);
  else
    EmptyChildren(*this, {1});
  asn1_add(this, 0x06, 0, oid, 1, E);
  return asn1_add(this, 0x05, 0, nullptr, 1, E);
}

int TCertRequest::SetSignature(const std::uint8_t* signature, int length) {
  if (!initialised_) return -1;
  int count = 0;
  asn1_get(this, nullptr, &count, nullptr, nullptr, E);
  if (count < 2) return -2;
  if (signature == nullptr && length != 0) return kAsn1NoValue;
  if (count > 2) asn1_delete(this, 2, E);
  return asn1_add(this, 0x03, length, signature, E);
}

int TCertRequest::GetSize() {
  if (!initialised_) return -1;
  int size = 0;
  return asn1_size(this, &size, E) == 0 ? size : 0;
}

int TCertRequest::Encode(std::uint8_t* buffer) {
  if (!initialised_) return -1;
  return asn1_encode(this, buffer, E);
}
