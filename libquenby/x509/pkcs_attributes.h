// TPkcsAttributes: one SET OF Attribute as CMS and PKCS#10 carry it (each
// a SEQUENCE of a type OID and a SET of values), built and read under one
// table of rules for the PKCS#9, CMS/ESS and SCEP types.
//
// Results are 0 or a size on success and negative codes on failure. While
// nothing is loaded (no Parse and no add yet) the readers return -1; an
// absent type gives -2 and a value index out of range -3. When a type occurs
// more than once the last attribute with it is the one found. Values come as
// asn1_get gives them; pointers stay valid until the next change.
#pragma once
#include <cstdint>
#include <vector>

#include "asn1/der_tree.h"

namespace quenby {

inline constexpr const char kOidContentType[] = "1.2.840.113549.1.9.3";
inline constexpr const char kOidMessageDigest[] = "1.2.840.113549.1.9.4";
inline constexpr const char kOidSigningTime[] = "1.2.840.113549.1.9.5";
inline constexpr const char kOidChallengePassword[] = "1.2.840.113549.1.9.7";
inline constexpr const char kOidSigningDescription[] = "1.2.840.113549.1.9.13";
inline constexpr const char kOidExtensionRequest[] = "1.2.840.113549.1.9.14";
inline constexpr const char kOidFriendlyName[] = "1.2.840.113549.1.9.20";
inline constexpr const char kOidLocalKeyId[] = "1.2.840.113549.1.9.21";
inline constexpr const char kOidRandomNonce[] = "1.2.840.113549.1.9.25.3";
inline constexpr const char kOidSigningCertificate[] = "1.2.840.113549.1.9.16.2.12";
inline constexpr const char kOidScepMessageType[] = "2.16.840.1.113733.1.9.2";
inline constexpr const char kOidScepPkiStatus[] = "2.16.840.1.113733.1.9.3";
inline constexpr const char kOidScepFailInfo[] = "2.16.840.1.113733.1.9.4";
inline constexpr const char kOidScepSenderNonce[] = "2.16.840.1.113733.1.9.5";
inline constexpr const char kOidScepRecipientNonce[] = "2.16.840.1.113733.1.9.6";
inline constexpr const char kOidScepTransactionId[] = "2.16.840.1.113733.1.9.7";

class TPkcsAttributes : public TASN1 {
 public:
  TPkcsAttributes();
  virtual ~TPkcsAttributes();

  // `buffer` starts with the attribute SET; bytes after it are ignored and
  // none beyond `length` are read. 0, or -1 not well formed, -2 not minimal
  // DER, -3 not a non-empty SET, -4 an attribute not a pair, -5 a type not
  // an OID, -6 values not a non-empty SET, -22 a listed type without exactly
  // one value, -7..-21 and -25 a value that breaks its type's rule. A
  // failure leaves the object as it was.
  int Parse(const std::uint8_t* buffer, int length);
  bool Loaded() const { return loaded_; }

  int GetSize();
  int Encode(std::uint8_t* buffer);  // GetSize() bytes

  // mode 0: `value` is the raw content (a dotted text for contentType, a
  // time text for signingTime); mode 1: `value` is one DER element. See the
  // rule table in the source for which types take which mode and flag.
  int AddAttribute(const char* oid, int mode, const void* value, int length, bool replace);
  // ESS signingCertificate holding one ESSCertID with only the hash.
  int AddSigningCertificate(const std::uint8_t* hash, int length);
  // One whole Attribute, appended after the structure check.
  int AddAttributeDer(const std::uint8_t* der, int length);

  bool HasAttribute(const char* oid);
  int GetValueCount(const char* oid);
  int GetValue(const char* oid, int index, const std::uint8_t** value, int* length);
  int GetValueSize(const char* oid, int index);
  int GetValueDer(const char* oid, int index, std::uint8_t* buffer);
  int GetAttributeSize(const char* oid);
  int GetAttributeDer(const char* oid, std::uint8_t* buffer);
  int RemoveAttribute(const char* oid);
  int RemoveValue(const char* oid, int index);
  // Type OIDs in order (references into the tree): -2 empty set, -3 a type
  // not an OID.
  int GetAttributeTypes(const char* const** list, int* count);
  // Position of the last attribute with this type: -1 not loaded or absent,
  // -2 empty set, -3 an attribute examined is not a pair, -4 its type is not
  // an OID.
  int FindAttribute(const char* oid);

 private:
  // Position for the readers: -1 not loaded, -2 absent.
  int Position(const char* oid);

  bool loaded_ = false;
  std::vector<const char*> types_;
};

}  // namespace quenby
