// TRDName: one X.501 Name (RDNSequence) as a DER tree, with its text forms:
// the library's text (leaf first, ";" between RDNs, "+" inside one), and
// any DN text the distinguished-name parser reads. dn_equal compares two DN
// texts after removing blanks, a trailing ";" and the case of C, O and CN.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "asn1/der_tree.h"

namespace quenby {

struct RdnAttribute {
  const char* oid;
  int tag;  // 19 PrintableString, 22 IA5String, 5 the encoder's choice
  int min_length;
  int max_length;
  const char* names[2];  // the first one is printed
};

// The attribute table (33 rows) and look-ups in it (null when absent).
const RdnAttribute* rdn_attribute_by_name(const char* name_or_oid);
const RdnAttribute* rdn_attribute_by_oid(const char* oid);

class TRDName : public TASN1 {
 public:
  TRDName();
  virtual ~TRDName();

  // 0; 4 not a SEQUENCE or a malformed Name; 5 an unreadable element; -1
  // DER that cannot be read. Reads the element at the start of `der`
  // (`length` bytes available). After a failure the Name is empty.
  int Parse(const std::uint8_t* der, std::size_t length);
  // 0, a parser code 1..5, or an AddAttribute code.
  int FromText(const char* text);
  // mode 0: `type` is an OID text; 1: a new RDN with the named attribute;
  // 2: the named attribute joins the last RDN. 0, or 1 empty value or
  // unknown name, 2 empty type or bad length, 3 bad mode or nothing to join,
  // 5 unreadable tree, 6 the type already starts another RDN (OU, DC may).
  int AddAttribute(int mode, const char* type, const char* value);
  // The text form, owned by the object until the next call.
  const char* ToText();
  // The text to compare with other names. It is the text form, except that
  // a name whose values hold the separators of the text form (";", "+")
  // gets a text that never compares equal to another name: such a value
  // could otherwise stand for a component the name does not have.
  const char* ToCompareText();
  bool HasSeparatorInValue();
  int EncodedSize();
  int Encode(std::uint8_t* buffer);
  int RdnCount();
  bool IsEmpty() const { return empty_; }

  // Accessors over the first attribute of each RDN.
  const char* GetValue(int mode, const char* key);
  bool Contains(int mode, const char* key);
  const char* GetOid(int index);
  const char* GetValueAt(int index);
  int GetOids(const char* const** array, int* count);
  // Index of the last RDN whose first attribute has this OID, or -1.
  int IndexOf(const char* oid);

 private:
  void Clear();
  std::string ValueText(const std::vector<int>& path);

  bool empty_ = true;
  std::string text_;
  std::vector<std::string> oids_;
  std::vector<const char*> oid_ptrs_;
  std::string converted_;
  std::string scratch_;
};

// 0 when equal after normalisation, else the (non-zero) result of an
// ordinary text comparison. A text that holds C=, O= or CN= twice never
// equals anything.
int dn_equal(const char* first, const char* second);

}  // namespace quenby
