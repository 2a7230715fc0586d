// TPkcsAttributes: a SET of PKCS#9 attributes (the request's attributes,
// carrying the extensionRequest).
#pragma once
#include <cstdint>

#include "gateway/asn1_tree.h"

inline constexpr const char* kOidExtensionRequest = "1.2.840.113549.1.9.14";

class TPkcsAttributes : public TASN1 {
 public:
  TPkcsAttributes() : TASN1(0x31) {}
  virtual ~TPkcsAttributes() = default;

  // Adds a value to the attribute with this OID (made at the end when
  // absent); with replace its earlier values go first. isDer 1: the value
  // is one DER element; 0: content octets under the tag the OID chooses.
  // 0; -1 no value; -2 isDer not 0 or 1; -3 the OID's rule broken; -4 its
  // length rule broken; -15/-16 a DER value of the wrong length / not well
  // formed; CheckExtensions' code for an extensionRequest; 22 an OID text
  // that cannot be encoded (the type, or a contentType value).
  int SetAttributeValue(const char* oid, int isDer, const std::uint8_t* value, int length, int replace);
  // Index of the attribute with exactly this OID text; -1 absent or the
  // object empty; -2 the SET is empty; -3 an attribute without two
  // elements; -4 one whose first is not an OID.
  int FindAttribute(const char* oid);
  int GetSize() { return WholeSize(); }
  int Encode(std::uint8_t* buffer) { return EncodeWhole(buffer); }
  // -1 the DER does not pass CheckDer; else Check's code; on 0 the object
  // holds the loaded SET.
  int Parse(const std::uint8_t* der, int length);
  // The structure and per-OID value rules: 0 or -2 .. -21 (see the source).
  static int Check(const std::uint8_t* der, int length);
  // TExtensions::Parse's code for the value.
  static int CheckExtensions(const std::uint8_t* der, int length);
  bool IsEmpty() const { return empty_; }

 private:
  bool empty_ = true;
};
