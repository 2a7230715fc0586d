#include "engines/cms_codec.h"

#include <cstring>
#include <vector>

#include "x509/certificate.h"
#include "core/dn_text.h"
#include "x509/pkcs_attributes.h"
#include "x509/rd_name.h"
#include "core/time_text.h"
#include "core/ext_error_code.h"
#include "ldap/cert_store.h"
#include "platform/clock.h"

namespace quenby {

namespace {

// Names in the attributes and identifiers are bounded so that the records
// and the texts made of them stay small.
constexpr int kMaxAttrName = 510;
constexpr int kMaxSignerIssuer = 512;

using Bytes = std::vector<std::uint8_t>;

bool subject_of(TCertificate& cert, Bytes& out) {
  const int n = cert.GetSubjectSize();
  if (n <= 0) return false;
  out.assign(static_cast<size_t>(n), 0);
  return cert.GetSubject(out.data()) == 0;
}

bool issuer_of(TCertificate& cert, Bytes& out) {
  const int n = cert.GetIssuerSize();
  if (n <= 0) return false;
  out.assign(static_cast<size_t>(n), 0);
  return cert.GetIssuer(out.data()) == 0;
}

// The attribute value i (a DER element) of `oid`; false when absent.
bool attr_value_der(TPkcsAttributes& a, const char* oid, int i, Bytes& out) {
  const int n = a.GetValueSize(oid, i);
  if (n <= 0) return false;
  out.assign(static_cast<size_t>(n), 0);
  return a.GetValueDer(oid, i, out.data()) >= 0;
}

std::string current_time_text() { return time64_to_generalized_utc(platform::now_seconds()); }

}  // namespace

TCmsCodec::TCmsCodec() : tree_(std::make_unique<TCMS>()) {}
TCmsCodec::~TCmsCodec() = default;

void TCmsCodec::Reset() {
  ClearTree();
  state_ = 0;
}

int TCmsCodec::NameText(const std::uint8_t* der, int length, std::string& text) {
  text.clear();
  if (!der || length < 2) return 1;
  TRDName name;
  if (name.Parse(der, static_cast<size_t>(length)) != 0) return 1;
  text = name.ToText();
  return 0;
}

int TCmsCodec::NameText(const std::uint8_t* der, int length, char* text, int size) {
  std::string s;
  if (!text || size < 1 || NameText(der, length, s) != 0 || s.size() >= static_cast<size_t>(size)) return 1;
  std::memcpy(text, s.c_str(), s.size() + 1);
  return 0;
}

char* TCmsCodec::Keep(std::string text) {
  auto& store = keeping_envelope_ ? envelope_texts_ : sign_texts_;
  store.push_back(std::move(text));
  return store.back().data();
}

std::uint8_t* TCmsCodec::KeepBytes(const std::uint8_t* p, int n) {
  if (!p || n <= 0) return nullptr;
  sign_bytes_.emplace_back(p, p + n);
  return sign_bytes_.back().data();
}

void TCmsCodec::ReleaseEnvelope() {
  envelope_ = CmsEnvelopInfo{};
  recipients_.clear();
  envelope_texts_.clear();
}

void TCmsCodec::ReleaseSign() {
  sign_ = CmsSignInfo{};
  signer_refs_.clear();
  signer_entries_.clear();
  sign_texts_.clear();
  sign_bytes_.clear();
}

int TCmsCodec::EncodedSize() {
  if (state_ == 0) return kExtCmsNotLoaded;
  return tree_->Finish();
}

int TCmsCodec::Encode(std::uint8_t* buffer) {
  if (state_ == 0 || !buffer) return kExtCmsNotLoaded;
  if (tree_->Finish() < 0) return kExtCmsNotLoaded;
  return tree_->Encode(buffer);
}

// ------------------------------------------------------------------ envelope

int TCmsCodec::EncodeEnveloped(const std::uint8_t* const* certificates, const int* certificate_lengths,
                               const std::uint8_t* const* keys, const int* key_lengths, int count) {
  state_ = 0;
  if (!certificates || !certificate_lengths || count < 1 || (count > 1 && (!keys || !key_lengths)))
    return kExtCmsCreate;
  ClearTree();
  if (tree_->Create(kCmsEnvelopedData) != 0) return kExtCmsCreate;
  if (tree_->SetEncryptedContentInfo(kOidCmsEnvelopedData, kOidEnvelopeContentAlg, nullptr, 0) != 0)
    return kExtCmsAddEnvelopedContent;
  if (tree_->AddRecipientInfo(0, certificates[0], certificate_lengths[0], kOidKeyEncryptionAlg) != 0)
    return kExtCmsAddSender;
  for (int i = 1; i < count; ++i)
    if (tree_->AddRecipientEncryptedKey(0, certificates[i], certificate_lengths[i], keys[i - 1], key_lengths[i - 1]) !=
        0)
      return kExtCmsAddRecipient;

  TPkcsAttributes attrs;
  for (int i = 0; i < count; ++i) {
    TCertificate cert;
    Bytes subject;
    if (cert.Parse(certificates[i], certificate_lengths[i]) != 0 || !subject_of(cert, subject) ||
        subject.size() > static_cast<size_t>(kMaxAttrName))
      return kExtCmsMakeUnsignedAttrs;
    if (attrs.AddAttribute(i == 0 ? kOidSenderNameAttr : kOidRecipientNamesAttr, 1, subject.data(),
                           static_cast<int>(subject.size()), false) != 0)
      return kExtCmsMakeUnsignedAttrs;
  }
  const std::string now = current_time_text();
  if (now.empty() || attrs.AddAttribute(kOidSigningTime, 0, now.data(), static_cast<int>(now.size()), true) != 0)
    return kExtCmsMakeUnsignedAttrs;
  const int size = attrs.GetSize();
  if (size <= 0) return kExtCmsAddUnsignedAttrs;
  Bytes der(static_cast<size_t>(size));
  if (attrs.Encode(der.data()) < 0 || tree_->SetUnprotectedAttributes(der.data(), size) != 0)
    return kExtCmsAddUnsignedAttrs;
  if (flag_ == 1 && IncludeCertificate(certificates[0], certificate_lengths[0]) != 0) return kExtCmsAddCertificate;
  state_ = 2;
  return 0;
}

int TCmsCodec::DecodeEnveloped(const std::uint8_t* der, int length, CmsEnvelopInfo** info) {
  state_ = 0;
  ClearTree();
  ReleaseEnvelope();
  keeping_envelope_ = true;
  if (!der || length < 1 || tree_->Parse(der, length) != kCmsEnvelopedData) return kExtCmsLoadedBadType;
  CmsEnvelopInfo& e = envelope_;
  e.version = tree_->GetVersion();
  e.content_type = tree_->GetContentType();
  e.encryption_algorithm = tree_->GetContentEncryptionAlgorithm();

  if (tree_->GetRecipientCount() < 1) return kExtCmsAuthorCount;
  if (tree_->GetOriginatorKind(0) != 0) return kExtCmsAuthorType;
  const int issuer_size = tree_->GetOriginatorIssuerSize(0);
  if (issuer_size > kMaxAttrName) return kExtCmsAuthorIssuerTooLong;
  if (issuer_size <= 0) return kExtCmsAuthorIssuer;
  Bytes issuer(static_cast<size_t>(issuer_size));
  std::string text;
  if (tree_->GetOriginatorIssuer(0, issuer.data()) < 0 || NameText(issuer.data(), issuer_size, text) != 0)
    return kExtCmsAuthorIssuer;
  e.originator_issuer = Keep(text);
  int serial_length = 0;
  if (tree_->GetOriginatorSerial(0, &e.originator_serial, &serial_length) != 0 || !e.originator_serial)
    return kExtCmsAuthorSerial;
  e.originator_serial_length = serial_length;

  const int keys = tree_->GetEncryptedKeyCount(0);
  if (keys < 0) return kExtCmsRecipient;
  recipients_.assign(static_cast<size_t>(keys), CmsRecipientEntry{});
  for (int k = 0; k < keys; ++k) {
    CmsRecipientEntry& r = recipients_[static_cast<size_t>(k)];
    if (tree_->GetRecipientIdKind(0, k) != 0) return kExtCmsRecipientType;
    const int n = tree_->GetRecipientIssuerSize(0, k);
    if (n > kMaxAttrName) return kExtCmsRecipientTooLong;
    if (n <= 0) return kExtCmsRecipient;
    Bytes name(static_cast<size_t>(n));
    if (tree_->GetRecipientIssuer(0, k, name.data()) < 0 || NameText(name.data(), n, text) != 0)
      return kExtCmsRecipient;
    r.issuer_name = Keep(text);
    int len = 0;
    if (tree_->GetRecipientSerial(0, k, &r.serial, &len) != 0 || !r.serial) return kExtCmsRecipientSerial;
    r.serial_length = len;
    if (tree_->GetEncryptedKey(0, k, &r.encrypted_key, &len) != 0) return kExtCmsRecipientKey;
    r.encrypted_key_length = len;
  }
  e.recipients = recipients_.empty() ? nullptr : recipients_.data();
  e.recipient_count = keys;

  if (!tree_->HasUnprotectedAttributes()) return kExtCmsNoUnprotectedAttrs;
  const int attrs_size = tree_->GetUnprotectedAttributesSize();
  if (attrs_size <= 0) return kExtCmsNoUnprotectedAttrs;
  Bytes attrs_der(static_cast<size_t>(attrs_size));
  TPkcsAttributes attrs;
  if (tree_->GetUnprotectedAttributes(attrs_der.data()) < 0 || attrs.Parse(attrs_der.data(), attrs_size) != 0)
    return kExtCmsNoUnprotectedAttrs;

  Bytes value;
  if (!attr_value_der(attrs, kOidSenderNameAttr, 0, value) || value.size() > static_cast<size_t>(kMaxAttrName) ||
      NameText(value.data(), static_cast<int>(value.size()), text) != 0)
    return kExtCmsNoAuthorAttr;
  e.sender_name = Keep(text);

  if (!attrs.HasAttribute(kOidRecipientNamesAttr)) return kExtCmsNoRecipientsAttr;
  // Value i names recipient i; an envelope with fewer names than keys
  // leaves the rest without a name, extra names are not used.
  const int names = attrs.GetValueCount(kOidRecipientNamesAttr);
  for (int i = 0; i < keys && i < names; ++i) {
    if (!attr_value_der(attrs, kOidRecipientNamesAttr, i, value) ||
        value.size() > static_cast<size_t>(kMaxAttrName) ||
        NameText(value.data(), static_cast<int>(value.size()), text) != 0)
      return kExtCmsNoRecipientsAttr;
    recipients_[static_cast<size_t>(i)].subject_name = Keep(text);
  }

  const std::uint8_t* time_value = nullptr;
  int time_length = 0;
  if (attrs.GetValue(kOidSigningTime, 0, &time_value, &time_length) != 0 || !time_value || time_length < 1)
    return kExtCmsNoTimeAttr;
  const auto t = asn1_time_to_time64(
      std::string_view(reinterpret_cast<const char*>(time_value), static_cast<size_t>(time_length)));
  if (!t) return kExtCmsNoTimeAttr;
  e.signing_time = *t;
  state_ = 2;
  if (info) *info = &envelope_;
  return 0;
}

// ------------------------------------------------------------------ signature

int TCmsCodec::SetContent(const std::uint8_t* content, int length) {
  state_ = 0;
  ClearTree();
  if (tree_->Create(kCmsSignedData) != 0) return kExtCmsCreate;
  const bool with = content && length > 0;
  if (tree_->SetContent(kOidCmsData, with ? content : nullptr, with ? length : 0) != 0) return kExtCmsAddSignedContent;
  state_ = 1;
  return 0;
}

int TCmsCodec::PrepareAttributes(const char* dn, const std::uint8_t* certificate, int certificate_length,
                                 const std::uint8_t* digest, int digest_length, const std::uint8_t** out,
                                 int* out_length) {
  if (state_ != 1) return kExtCmsLoadedBadType;
  const std::string now = current_time_text();
  if (now.empty()) return kExtCmsAttrTime;
  TCertificate cert;
  Bytes subject;
  if (!certificate || certificate_length < 1 || cert.Parse(certificate, certificate_length) != 0 ||
      !subject_of(cert, subject) || subject.size() > (dn ? 512u : 4096u))
    return kExtCmsAttrCertName;
  if (dn) {
    TRDName name;
    if (name.Parse(subject.data(), subject.size()) != 0 || dn_compare_parts(name.ToCompareText(), dn) != 0)
      return kExtCmsSenderNotSigner;
  }
  TPkcsAttributes attrs;
  if (attrs.AddAttribute(kOidContentType, 0, kOidCmsData, static_cast<int>(std::strlen(kOidCmsData)), true) != 0)
    return kExtCmsAttrContentType;
  if (!digest || digest_length < 1 || attrs.AddAttribute(kOidMessageDigest, 0, digest, digest_length, true) != 0)
    return kExtCmsAttrRandom;
  if (attrs.AddAttribute(kOidSigningTime, 0, now.data(), static_cast<int>(now.size()), true) != 0)
    return kExtCmsAttrSigningTime;
  if (attrs.AddAttribute(kOidSenderNameAttr, 1, subject.data(), static_cast<int>(subject.size()), false) != 0)
    return kExtCmsAttrSenderName;
  const int size = attrs.GetSize();
  if (size <= 0) return kExtCmsGetSignedAttrs;
  Bytes der(static_cast<size_t>(size));
  if (attrs.Encode(der.data()) < 0) return kExtCmsGetSignedAttrs;
  pending_ = std::move(der);
  if (out) *out = pending_.data();
  if (out_length) *out_length = static_cast<int>(pending_.size());
  return 0;
}

int TCmsCodec::PrepareSignedAttributes(const std::uint8_t* certificate, int certificate_length,
                                       const std::uint8_t* digest, int digest_length, const std::uint8_t** out,
                                       int* out_length) {
  return PrepareAttributes(nullptr, certificate, certificate_length, digest, digest_length, out, out_length);
}

int TCmsCodec::PrepareSignedAttributesForName(const char* dn, const std::uint8_t* certificate,
                                              int certificate_length, const std::uint8_t* digest,
                                              int digest_length, const std::uint8_t** out, int* out_length) {
  if (!dn) return kExtCmsSenderNotSigner;
  return PrepareAttributes(dn, certificate, certificate_length, digest, digest_length, out, out_length);
}

int TCmsCodec::AddSignerInfo(const std::uint8_t* certificate, int certificate_length, const std::uint8_t* attributes,
                             int attributes_length, const std::uint8_t* signature, int signature_length) {
  if (state_ != 1) return kExtCmsNotLoaded;
  if (!attributes || attributes_length < 1 || !signature || signature_length < 1) return kExtCmsAddSignature;
  if (tree_->AddSigner(0, certificate, certificate_length, kOidSignerDigestAlg, attributes, attributes_length,
                      kOidSignerSignatureAlg, signature, signature_length, nullptr, 0) != 0)
    return kExtCmsAddSignature;
  if (flag_ == 1 && IncludeCertificate(certificate, certificate_length) != 0) return kExtCmsAddCertificate;
  return 0;
}

int TCmsCodec::DecodeSigned(const std::uint8_t* der, int length, CmsSignInfo** info) {
  state_ = 0;
  ClearTree();
  ReleaseSign();
  keeping_envelope_ = false;
  if (!der || length < 1 || tree_->Parse(der, length) != kCmsSignedData) return kExtCmsLoadedBadType;
  CmsSignInfo& s = sign_;
  s.version = tree_->GetVersion();
  s.content_type = tree_->GetContentType();
  const std::uint8_t* content = nullptr;
  int content_length = 0;
  const int c = tree_->GetContent(&content, &content_length);
  if (c < 0) return kExtCmsContentParam;
  s.content = c == 0 ? content : nullptr;
  s.content_length = c == 0 ? content_length : 0;

  const int count = tree_->GetSignerCount();
  if (count < 0) return kExtCmsLoadedBadType;
  for (int i = 0; i < count; ++i) {
    signer_entries_.push_back(std::make_unique<CmsSignerEntry>());
    CmsSignerEntry& e = *signer_entries_.back();
    signer_refs_.push_back(&e);
    s.signers = signer_refs_.data();
    s.signer_count = static_cast<int32_t>(signer_refs_.size());

    if (tree_->GetSignerVersion(i) != 1) return kExtCmsSignerVersion;
    e.version = 1;
    if (tree_->GetSignerIdKind(i) != 0) return kExtCmsSignerIdType;
    const int issuer_size = tree_->GetSignerIssuerSize(i);
    if (issuer_size > kMaxSignerIssuer) return kExtCmsSignerIssuerTooLong;
    if (issuer_size <= 0) return kExtCmsSignerIssuer;
    Bytes issuer(static_cast<size_t>(issuer_size));
    std::string text;
    if (tree_->GetSignerIssuer(i, issuer.data()) < 0 || NameText(issuer.data(), issuer_size, text) != 0)
      return kExtCmsSignerIssuer;
    e.issuer_name = Keep(text);
    int len = 0;
    if (tree_->GetSignerSerial(i, &e.serial, &len) != 0 || !e.serial) return kExtCmsSignerSerial;
    e.serial_length = len;
    if (tree_->GetSignerAlgorithms(i, &e.digest_algorithm, &e.signature_algorithm, &e.signature, &len) != 0 ||
        !e.digest_algorithm || !e.signature_algorithm)
      return kExtCmsGetSignature;
    e.signature_length = len;

    if (!tree_->HasSignerAttributes(i, 0)) return kExtCmsNoSignedAttrs;
    const int attrs_size = tree_->GetSignerAttributesSize(i, 0);
    if (attrs_size <= 0) return kExtCmsGetSignAttrs;
    Bytes attrs_der(static_cast<size_t>(attrs_size));
    TPkcsAttributes attrs;
    if (tree_->GetSignerAttributes(i, 0, attrs_der.data()) < 0 || attrs.Parse(attrs_der.data(), attrs_size) != 0)
      return kExtCmsGetSignAttrs;
    e.signed_attributes = KeepBytes(attrs_der.data(), attrs_size);
    e.signed_attributes_length = attrs_size;

    if (!attrs.HasAttribute(kOidSigningTime)) return kExtCmsNoSigningTimeAttr;
    const std::uint8_t* v = nullptr;
    int vl = 0;
    if (attrs.GetValue(kOidSigningTime, 0, &v, &vl) == 0 && v && vl > 0) {
      const std::string_view t(reinterpret_cast<const char*>(v), static_cast<size_t>(vl));
      e.signing_time_text = Keep(std::string(t));
      if (const auto seconds = asn1_time_to_time64(t)) e.signing_time = static_cast<int32_t>(*seconds);
    }

    Bytes name;
    if (attr_value_der(attrs, kOidSenderNameAttr, 0, name) && name.size() <= static_cast<size_t>(kMaxAttrName)) {
      if (NameText(name.data(), static_cast<int>(name.size()), text) != 0) return kExtCmsNoSignedAuthorAttr;
      e.signer_name = Keep(text);
    } else {
      e.signer_name = Keep(std::string());
    }

    if (!attrs.HasAttribute(kOidMessageDigest)) return kExtCmsNoRandomAttr;
    if (attrs.GetValue(kOidMessageDigest, 0, &v, &vl) == 0 && v && vl > 0) {
      e.message_digest = KeepBytes(v, vl);
      e.message_digest_length = vl;
    }
  }
  state_ = 1;
  if (info) *info = &sign_;
  return 0;
}

// -------------------------------------------------------------- certificates

int TCmsCodec::FindSignerCertificate(int mode, const char* dn, const std::uint8_t* serial, int serial_length,
                                     TCertStore* store, const std::uint8_t* issuer, int issuer_length) {
  if (!store || !tree_->Loaded() || !tree_->HasCertificates(0)) return kExtCmsCertNotIncluded;
  const int count = tree_->GetCertificateCount(0);
  for (int j = 0; j < count; ++j) {
    const int size = tree_->GetCertificateSize(0, j);
    if (size <= 0) continue;
    Bytes der(static_cast<size_t>(size));
    if (tree_->GetCertificate(0, j, der.data()) < 0) continue;
    if (store->SetCertificate(mode, der.data(), size, nullptr, nullptr) != 0) continue;
    TCertificate cert;
    if (cert.Parse(der.data(), size) != 0) continue;
    if (serial) {
      const std::uint8_t* own = nullptr;
      int own_length = 0;
      if (cert.GetSerialNumber(&own, &own_length) != 0 || own_length != serial_length ||
          std::memcmp(own, serial, static_cast<size_t>(serial_length)) != 0)
        continue;
    }
    if (issuer) {
      Bytes own;
      if (!issuer_of(cert, own) || own.size() != static_cast<size_t>(issuer_length) ||
          std::memcmp(own.data(), issuer, own.size()) != 0)
        continue;
    }
    if (dn && (serial || *dn)) {
      // Given a name, the certificate must be that party's.
      Bytes subject;
      TRDName name;
      if (!subject_of(cert, subject) || name.Parse(subject.data(), subject.size()) != 0 ||
          dn_compare_parts(name.ToCompareText(), dn) != 0)
        continue;
    }
    return 0;
  }
  return kExtCmsCertNotIncluded;
}

int TCmsCodec::IncludeCertificate(const std::uint8_t* certificate, int length) {
  if (!certificate || length < 1 || !tree_->Loaded()) return kExtCmsAddCertificate;
  const int count = tree_->HasCertificates(0) ? tree_->GetCertificateCount(0) : 0;
  for (int j = 0; j < count; ++j) {
    if (tree_->GetCertificateSize(0, j) != length) continue;
    Bytes der(static_cast<size_t>(length));
    if (tree_->GetCertificate(0, j, der.data()) >= 0 && std::memcmp(der.data(), certificate, der.size()) == 0)
      return 0;
  }
  int r = tree_->AddCertificate(0, certificate, length);
  if (r == -5 && tree_->ContentTypeValue() == kCmsSignedData) {
    // The certificates holder was dropped by an encoding or never read:
    // it goes back after the encapsulated content.
    const int path[] = {1, 0, 3};
    if (asn1_insert_at(*tree_, 0xA0, 0, nullptr, path) == 0) r = tree_->AddCertificate(0, certificate, length);
  }
  return r == 0 ? 0 : static_cast<int>(kExtCmsAddCertificate);
}

}  // namespace quenby
