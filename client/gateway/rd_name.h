// TRDName: the subject Name of a certificate request, built from the user's
// distinguished-name text ("C=..;O=..;CN=..") or loaded from checked DER.
// The RDNs stand in the reverse order of the text.
#pragma once
#include <cstdint>

#include "gateway/asn1_tree.h"

// Result of AddAttribute for a value whose UTF-8 form passes this size.
inline constexpr int kRdnValueMax = 1024;
inline constexpr int kRdnValueTooLong = 6;

class TRDName : public TASN1 {
 public:
  TRDName() : TASN1(0x30) {}
  virtual ~TRDName() = default;

  // 0, or the failing piece's code: 1 unknown short name, empty value or a
  // piece starting with "="; 2 a piece without "=" (and AddAttribute's
  // codes). On failure the Name is empty.
  int SetText(const char* text);
  // One "name=value" piece, added as the last RDN.
  int AddTextPart(const char* piece);
  // kind 0: name is an OID text; 1: a short name. 0; 1 empty value or
  // unknown short name; 2 empty name; 3 another kind; 5 the tree cannot be
  // read; 6 a value longer than kRdnValueMax in UTF-8; 22 an OID text that
  // cannot be encoded.
  int AddAttribute(int kind, const char* name, const char* value);
  int GetSize() { return WholeSize(); }
  int Encode(std::uint8_t* buffer) { return EncodeWhole(buffer); }
  // -1 the DER does not pass CheckDer; else Check's code; on 0 the Name is
  // the loaded one.
  int Parse(const std::uint8_t* der, int length);
  // 0; 4 not a well-formed Name; 5 an element cannot be reached.
  static int Check(const std::uint8_t* der, int length);
  // Index of the last RDN whose first type is the OID text; -1 none; -2 or
  // -3 the tree cannot be read.
  int FindAttribute(const char* oid);
  // The OID text of a short name (case-insensitive), "" when unknown.
  static const char* ShortNameToOid(const char* name);
  bool IsEmpty() const { return empty_; }

 private:
  void Clear();
  bool empty_ = true;
};
