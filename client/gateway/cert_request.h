// TCertRequest: a PKCS#10 CertificationRequest. It hands out the bytes to be
// signed (the CertificationRequestInfo) and takes the signature back.
//
//   0        CertificationRequestInfo
//   0, 0     version INTEGER 0
//   0, 1     subject Name
//   0, 2     SubjectPublicKeyInfo {AlgorithmIdentifier {OID, NULL}, BIT STRING}
//   0, 3     attributes [0]
//   1        signatureAlgorithm {OID, NULL}
//   2        signature BIT STRING
#pragma once
#include <cstdint>

#include "gateway/asn1_tree.h"

class TCertRequest : public TASN1 {
 public:
  TCertRequest() : TASN1(0x30) {}

  // Every operation but Init answers -1 before Init. A second Init starts
  // afresh.
  int Init();
  // TRDName::Parse's code for the DER Name.
  int SetSubject(const std::uint8_t* der, int length);
  // -2 an empty OID; -3 no key; 22 an OID text that cannot be encoded.
  int SetPublicKey(const char* oid, const std::uint8_t* key, int length);
  // The Extensions as the extensionRequest attribute, replacing an earlier
  // one and keeping other attributes: 0, or a TPkcsAttributes code, -3 the
  // attributes cannot be read, -4/-5 the new SET cannot be had.
  int SetExtensions(const std::uint8_t* der, int length);
  int GetInfoSize();
  int EncodeInfo(std::uint8_t* buffer);
  // 22 an OID text that cannot be encoded.
  int SetSignatureAlgorithm(const char* oid);
  // -2 before the signature algorithm. A later signature replaces it.
  int SetSignature(const std::uint8_t* signature, int length);
  int GetSize();
  int Encode(std::uint8_t* buffer);

 private:
  bool initialised_ = false;
};
