// TExtensions: the X.509 v3 Extensions a certificate request asks for.
#pragma once
#include <cstdint>

#include "gateway/asn1_tree.h"

class TExtensions : public TASN1 {
 public:
  TExtensions() : TASN1(0x30) {}
  virtual ~TExtensions() = default;

  // Adds an extension whose extnValue holds `value` (DER of `length`
  // octets; null with length 0: an empty value), replacing one with the
  // same OID. 0; 100 the value is not well-formed DER; 101 its outer size
  // is not the length; 22 an OID text that cannot be encoded.
  int SetExtensionValue(const char* oid, bool critical, const std::uint8_t* value, int length);
  int GetSize() { return WholeSize(); }
  int Encode(std::uint8_t* buffer) { return EncodeWhole(buffer); }
  // Index of the extension with exactly this OID text, searched from the
  // last; -1 when absent or the object is empty.
  int FindExtension(const char* oid);
  // -1 the DER does not pass CheckDer; else Check's code; on 0 the object
  // holds the loaded Extensions.
  int Parse(const std::uint8_t* der, int length);
  // 0; -2 not well formed or not a SEQUENCE; -3 its size differs; -5 an
  // extension is not a SEQUENCE; -6 not 2 or 3 elements (3 with a
  // BOOLEAN second); -7 no OID first or no OCTET STRING last.
  static int Check(const std::uint8_t* der, int length);
  bool IsEmpty() const { return empty_; }

 private:
  bool empty_ = true;
};
