// TCertificate: an X.509 certificate as one DER tree. Parse checks the
// structure field by field; the getters hand out its parts by reference
// into the tree or as DER copies; the builder half makes a version 3
// skeleton and fills it field by field.
//
// Results are 0 or one of the certificate's own codes below (Parse also
// passes on the codes of TExtensions::Parse and TRDName::Parse); size
// operations return the size, 0 when there is nothing to size. Pointers
// handed out stay valid until the next Parse, builder call or destruction.
#pragma once
#include <cstdint>

#include "asn1/der_tree.h"

namespace quenby {

enum CertificateCode : int {
  kCertBadOuter = 200,          // not one SEQUENCE of three elements
  kCertMalformed = 201,         // outer fields, element count, unique ids
  kCertNoMemory = 202,          // also: CopySignatureValue buffer too small
  kCertNotLoaded = 203,
  kCertNoExtensions = 204,
  kCertBadValidity = 205,
  kCertBadExtensionsField = 206,  // [3] not holding exactly one element
  kCertBadSerial = 207,
  kCertNoSignatureField = 208,
  kCertBadVersion = 209,
  kCertBadSignatureField = 210,
  kCertBadIssuer = 211,
  kCertBadSubject = 212,
  kCertBadPublicKey = 213,
  kCertAlgorithmMismatch = 214,
  kCertBadSignatureAlgorithm = 215,
  kCertAbsent = 216,
};

// Buffer size for each text of GetValidityText by default.
inline constexpr int kValidityTextSize = 32;

class TCertificate {
 public:
  TCertificate();
  ~TCertificate();
  TCertificate(const TCertificate&) = delete;
  TCertificate& operator=(const TCertificate&) = delete;

  void Reset();
  // Exactly one certificate of `length` bytes.
  int Parse(const std::uint8_t* der, int length);
  bool Loaded() const { return loaded_; }
  TASN1& Tree() { return tree_; }

  int GetSize();
  int Encode(std::uint8_t* buffer);
  // Drops empty optional placeholders first (see the source), then sizes.
  int GetTbsSize();
  int GetTbs(std::uint8_t* buffer);
  int GetVersion(int* version);
  // As asn1_get gives an INTEGER: up to four content octets (five with a
  // leading zero) as a native 32-bit integer of length 4, else the octets.
  int GetSerialNumber(const std::uint8_t** serial, int* length);
  int GetSerialInt(std::uint32_t* value);
  int GetSerialInt(int* value);
  int GetSignatureAlgorithm(const char** oid);
  int GetIssuerSize();
  int GetIssuer(std::uint8_t* buffer);
  int GetSubjectSize();
  int GetSubject(std::uint8_t* buffer);
  int GetValidity(const char** not_before, const char** not_after);
  // Both texts with four-digit years, each into `size` bytes.
  int GetValidityText(char* not_before, char* not_after, int size = kValidityTextSize);
  int GetPublicKey(const char** algorithm, const std::uint8_t** bits, int* length);
  int GetPublicKeyParams(const char** first, const char** second);
  int GetIssuerUniqueId(const std::uint8_t** bits, int* length);
  int GetSubjectUniqueId(const std::uint8_t** bits, int* length);
  int GetExtensionsSize();
  int GetExtensions(std::uint8_t* buffer);
  int GetSignatureValue(const std::uint8_t** bits, int* length);
  // With a buffer of at least the signature's length the bits are copied;
  // *size becomes that length either way (202 when the buffer is short).
  int CopySignatureValue(std::uint8_t* buffer, int* size);

  // Builder. Every setter needs a loaded object (NewCertificate makes one).
  int NewCertificate();
  int SetSerial(const std::uint8_t* octets, int length);
  int SetSerialInt(std::uint32_t value);
  int SetSignatureAlgorithm(const char* oid);
  int SetIssuer(const std::uint8_t* der, int length);
  int SetSubject(const std::uint8_t* der, int length);
  int SetIssuerText(const char* text);
  int SetSubjectText(const char* text);
  // "YYMMDDhhmmssZ" or "YYYYMMDDhhmmssZ"; years before 2050 are stored as
  // UTCTime.
  int SetValidity(const char* not_before, const char* not_after);
  int SetPublicKey(const char* algorithm, const std::uint8_t* bits, int length);
  int SetPublicKeyWithParams(const char* algorithm, const char* first, const char* second,
                             const std::uint8_t* bits, int length);
  int SetIssuerUniqueId(const std::uint8_t* bits, int length);
  int SetSubjectUniqueId(const std::uint8_t* bits, int length);
  int SetExtensions(const std::uint8_t* der, int length);
  int SetSignatureValue(const std::uint8_t* bits, int length);

 private:
  int CheckTbs();
  int Field(int k) const { return k - version_absent_; }  // mandatory field k = 1..6
  int NameSize(int field);
  int CopyName(int field, std::uint8_t* buffer, int code);
  int SetName(int field, const std::uint8_t* der, int length, int code);
  int SetNameText(int field, const char* text);
  int UniqueId(int position, const std::uint8_t** bits, int* length);
  int SetUniqueId(int position, int tag, const std::uint8_t* bits, int length);
  int ReplaceWithSequence(int position);
  int SetKeyInfo(const char* algorithm, const char* first, const char* second, bool with_params,
                 const std::uint8_t* bits, int length);
  int ExtensionsCount();

  TASN1 tree_{0x30};
  int version_absent_ = 0;
  int version_ = 0;
  int issuer_uid_pos_ = 0;
  int subject_uid_pos_ = 0;
  int extensions_pos_ = 0;
  bool loaded_ = false;
};

}  // namespace quenby
