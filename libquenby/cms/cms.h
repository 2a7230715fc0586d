// TCMS: one CMS ContentInfo (data, SignedData, EnvelopedData, DigestedData,
// EncryptedData, AuthenticatedData) as a DER element tree, with loading
// and structure checks, read accessors and the building half.
//
// The library's own RecipientInfo is a plain SEQUENCE laid out like a
// KeyAgreeRecipientInfo: { version, [0] { originator identifier }, [1] ukm
// OPTIONAL, keyEncryptionAlgorithm, SEQUENCE OF { rid, encryptedKey } },
// where a rid is an IssuerAndSerialNumber or a [0] holding the subject key
// identifier as [0] IMPLICIT OCTET STRING. Every reader and writer of the
// system's messages depends on that shape, so the RFC choice forms of
// RecipientInfo are refused.
//
// Results are 0 (or a size or count) on success and negative codes on
// failure, as documented per group below. Pointers handed out point into the
// tree and stay valid until the tree changes. Values come as asn1_get gives
// them: OIDs as dotted texts, a small non-negative INTEGER as a native
// 32-bit value of length 4, BIT STRINGs without their unused-bits octet.
// One thread uses an object at a time.
#pragma once
#include <cstdint>
#include <vector>

#include "asn1/der_tree.h"

namespace quenby {

enum CmsContentType {
  kCmsData = 0,
  kCmsSignedData = 1,
  kCmsEnvelopedData = 2,
  kCmsDigestedData = 3,
  kCmsEncryptedData = 4,
  kCmsAuthenticatedData = 5,
};

inline constexpr const char kOidCmsData[] = "1.2.840.113549.1.7.1";
inline constexpr const char kOidCmsSignedData[] = "1.2.840.113549.1.7.2";
inline constexpr const char kOidCmsEnvelopedData[] = "1.2.840.113549.1.7.3";
inline constexpr const char kOidCmsDigestedData[] = "1.2.840.113549.1.7.5";
inline constexpr const char kOidCmsEncryptedData[] = "1.2.840.113549.1.7.6";
inline constexpr const char kOidCmsAuthenticatedData[] = "1.2.840.113549.1.9.16.1.2";

// The OID of a content type 0..5, null for any other value.
const char* cms_content_type_oid(int type);

class TCMS : public TASN1 {
 public:
  TCMS();
  virtual ~TCMS();

  // ---- Loading and general accessors ----
  // The content type 0..5; -1 bad arguments, not one well-formed DER element
  // of `length` bytes or not a SEQUENCE (tree untouched); -2 not a
  // ContentInfo; -3 unknown content type; -4 the content breaks the
  // structure rules (-2..-4 leave the tree empty).
  int Parse(const std::uint8_t* der, int length);
  bool Loaded() const { return loaded_; }
  int ContentTypeValue() const { return type_; }
  int GetVersion();
  const char* GetContentType();
  // 0 with the content octets; 1 absent (length 0); -1 not loaded; -2 the
  // layout does not fit.
  int GetContent(const std::uint8_t** value, int* length);
  const char* GetContentEncryptionAlgorithm();
  const char* GetDigestAlgorithm();
  int GetDigest(const std::uint8_t** value, int* length);

  // ---- Signers (SignedData); -1 not loaded or another type ----
  int GetSignerCount();
  int GetSignerVersion(int i);
  int GetSignerIdKind(int i);
  int GetSignerKeyId(int i, const std::uint8_t** value, int* length);
  int GetSignerIssuerSize(int i);
  int GetSignerIssuer(int i, std::uint8_t* buffer);
  int GetSignerSerial(int i, const std::uint8_t** value, int* length);
  int GetSignerSerialInt(int i, std::uint32_t* value);
  // which: 0 signed attributes, 1 unsigned attributes.
  bool HasSignerAttributes(int i, int which);
  // The attributes encoded as SET OF (the octets that are digested); -2 bad
  // which, -3 bad i, -4 absent.
  int GetSignerAttributesSize(int i, int which);
  int GetSignerAttributes(int i, int which, std::uint8_t* buffer);
  int GetSignerAlgorithms(int i, const char** digest_oid, const char** signature_oid,
                          const std::uint8_t** signature, int* length);

  // ---- Unprotected attributes (EnvelopedData, EncryptedData) ----
  bool HasUnprotectedAttributes();
  int GetUnprotectedAttributesSize();
  int GetUnprotectedAttributes(std::uint8_t* buffer);

  // ---- Recipients (EnvelopedData, AuthenticatedData) ----
  int GetRecipientCount();
  int GetOriginatorKind(int i);
  int GetOriginatorKeyId(int i, const std::uint8_t** value, int* length);
  int GetOriginatorIssuerSize(int i);
  int GetOriginatorIssuer(int i, std::uint8_t* buffer);
  int GetOriginatorSerial(int i, const std::uint8_t** value, int* length);
  int GetOriginatorSerialInt(int i, std::uint32_t* value);
  int GetOriginatorPublicKey(int i, const char** algorithm, const std::uint8_t** bits, int* length);
  int GetEncryptedKeyCount(int i);
  int GetRecipientIdKind(int i, int k);
  int GetRecipientKeyId(int i, int k, const std::uint8_t** value, int* length);
  int GetRecipientIssuerSize(int i, int k);
  int GetRecipientIssuer(int i, int k, std::uint8_t* buffer);
  int GetRecipientSerial(int i, int k, const std::uint8_t** value, int* length);
  int GetRecipientSerialInt(int i, int k, std::uint32_t* value);
  int GetEncryptedKey(int i, int k, const std::uint8_t** value, int* length);

  // ---- AuthenticatedData ----
  // which: 0 authAttrs [2], 1 unauthAttrs [3].
  bool HasAuthAttributes(int which);
  int GetAuthAttributesSize(int which);
  int GetAuthAttributes(int which, std::uint8_t* buffer);
  int GetMacInfo(const char** mac_oid, const char** digest_oid, const std::uint8_t** mac, int* length);

  // ---- Certificates (kind 0) and CRLs (kind 1) ----
  bool HasCertificates(int kind);
  int GetCertificateCount(int kind);
  int GetCertificateSize(int kind, int j);
  int GetCertificate(int kind, int j, std::uint8_t* buffer);

  // ---- Building ----
  // Fillers return -1 when nothing is loaded and -9 for an OID text that
  // cannot be encoded (checked before anything changes). Attribute sets
  // are DER SET OF Attribute with their length; null means "none".
  int Create(int type);
  int SetContent(const char* content_type, const std::uint8_t* content, int length);
  int SetEncryptedContentInfo(const char* content_type, const char* encryption_oid, const std::uint8_t* encrypted,
                              int length);
  int SetDigestedContent(const char* digest_oid, const std::uint8_t* digest, int length);
  // kind 0 issuerAndSerialNumber and 1 subjectKeyIdentifier take a DER
  // certificate, kind 3 the key identifier octets.
  int AddSigner(int kind, const std::uint8_t* id, int id_length, const char* digest_oid,
                const std::uint8_t* signed_attrs, int signed_attrs_length, const char* signature_oid,
                const std::uint8_t* signature, int signature_length, const std::uint8_t* unsigned_attrs,
                int unsigned_attrs_length);
  int AddRecipientInfo(int kind, const std::uint8_t* id, int id_length, const char* key_encryption_oid);
  int AddRecipientEncryptedKey(int kind, const std::uint8_t* certificate, int certificate_length,
                               const std::uint8_t* encrypted_key, int encrypted_key_length);
  int SetUnprotectedAttributes(const std::uint8_t* attrs, int length);
  int SetMac(const char* mac_oid, const char* digest_oid, const std::uint8_t* mac, int mac_length,
             const std::uint8_t* auth_attrs, int auth_attrs_length, const std::uint8_t* unauth_attrs,
             int unauth_attrs_length);
  int AddCertificate(int kind, const std::uint8_t* der, int length);
  // Steps of the fillers, working at the cursor.
  int AddVersion(std::uint32_t value);
  int AddIdentifier(int kind, const std::uint8_t* data, int length);
  // Drops the placeholders that stayed empty; the DER size of the whole
  // ContentInfo, -1 when nothing is loaded.
  int Finish();
  // Writes Finish()'s size of DER into `buffer`; 0.
  int Encode(std::uint8_t* buffer);

 private:
  using Path = std::vector<int>;
  struct Node {
    int tag = 0, count = 0, length = 0;
    const std::uint8_t* value = nullptr;
    bool ok = false;
  };

  void Reset();
  void Home();
  void Empty();
  Node At(const Path& path);  // also records the last asn1_get outputs
  int SizeAt(const Path& path);
  Path Content(std::initializer_list<int> rest = {}) const;
  int ContentCount();
  bool EmptyChildren(const Path& path);
  bool OidNonEmpty(const Path& path);
  bool AlgorithmOk(const Path& path);
  int AttributesOk(const Path& path);
  std::vector<std::uint8_t> EncodedAs(const Path& path, int tag);

  int ValidateSignedData();
  int ValidateEnvelopedData();
  int ValidateDigestedData();
  int ValidateEncryptedData();
  int ValidateAuthenticatedData();
  int CheckSignerInfos(const Path& set);
  int CheckRecipientInfos(const Path& set);
  int CheckIdentifier(const Path& node);
  int CheckEncapsulated(const Path& eci);
  int CheckEncrypted(const Path& eci);
  int CheckCertificates(const Path& holder, int kind);
  int CheckOriginatorInfo(const Path& info);

  bool IsType(int type) const { return loaded_ && type_ == type; }
  int SignerPath(int i, Path* out);
  int SidPath(int i, Path* sid);
  int SignerAttributesPath(int i, int which, Path* out);
  int RecipientPath(int i, Path* out);
  int OriginatorPath(int i, Path* out);
  int RidPath(int i, int k, Path* rid, Path* key);
  int UnprotectedPath(Path* out);
  int AuthAttributesPath(int which, Path* out);
  int CertificateHolder(int kind, Path* out);
  int CertificateItem(int kind, int j, Path* out);
  int IssuerSizeOf(const Path& sid, int bad);
  int IssuerOf(const Path& sid, int bad, std::uint8_t* buffer);
  int SerialOf(const Path& sid, int bad, const std::uint8_t** value, int* length);
  int SerialIntOf(const Path& sid, int bad, std::uint32_t* value);
  int KeyIdOf(const Path& sid, int bad, const std::uint8_t** value, int* length);
  const char* OidText(const Path& path);

  void EmptyNode(const Path& path);
  int AddAlgorithm(const Path& parent, const char* oid);
  void DeleteAt(const Path& path);

  int type_ = -1;
  int content_index_ = -1;
  bool loaded_ = false;
  int recipients_index_ = -1;
  int mac_index_ = -1;
  int last_tag_ = 0;
  int last_count_ = 0;
  int last_length_ = 0;
  const std::uint8_t* last_value_ = nullptr;
};

}  // namespace quenby
