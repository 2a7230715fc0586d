/*
 * Holds an X.500 name as a DER tree, a SEQUENCE of SETs (the RDNs) of SEQUENCEs with a type OID
 * and a value, and converts it to and from text. AddAttribute, FromText and Parse fill the tree;
 * the readers reach a type by the path {RDN, member, 0} and a value by {RDN, member, 1}. empty_ is
 * cleared only when an attribute is complete or a parsed tree has passed its structure check.
 * Returned texts live in buffers of the object, so a pointer lasts only until a call that refills
 * the same buffer.
 */
#include "x509/rd_name.h"

#include <cstring>

#include "core/code_pages.h"
#include "x509/dn_parser.h"
#include "core/dn_text.h"
#include "core/text_helpers.h"

namespace quenby {
namespace {

// Each row gives the OID, the string tag, the least and greatest length in bytes, and up to two
// names. Tag 5 is not written to the DER: it tells AddAttribute to choose between PrintableString
// and UTF8String by the text. Both names are accepted on input, but ToText prints the first, so an
// attribute added as "SN" comes out as "SURNAME".
constexpr RdnAttribute kTable[] = {
    {"2.5.4.6", 19, 2, 2, {"C", nullptr}},
    {"2.5.4.10", 5, 1, 256, {"O", nullptr}},
    {"2.5.4.3", 5, 1, 256, {"CN", nullptr}},
    {"2.5.4.7", 5, 1, 256, {"L", nullptr}},
    {"2.5.4.8", 5, 1, 256, {"ST", "S"}},
    {"0.9.2342.19200300.100.1.25", 22, 1, 256, {"DC", nullptr}},
    {"2.5.4.11", 5, 1, 256, {"OU", nullptr}},
    {"0.9.2342.19200300.100.1.1", 19, 1, 256, {"UID", nullptr}},
    {"2.5.4.9", 5, 1, 128, {"STREET", "SA"}},
    {"2.5.4.12", 5, 1, 256, {"T", "TITLE"}},
    {"2.5.4.16", 5, 1, 256, {"PostalAddress", "PA"}},
    {"2.5.4.17", 19, 1, 64, {"PostalCode", "PC"}},
    {"2.5.4.20", 19, 1, 32, {"Phone", "TelephoneNumber"}},
    {"2.5.4.42", 5, 1, 256, {"G", "GN"}},
    {"2.5.4.43", 5, 1, 32, {"I", "Initials"}},
    {"1.2.840.113549.1.9.1", 22, 3, 256, {"E", "EMAIL"}},
    {"2.5.4.5", 19, 1, 64, {"SERIALNUMBER", nullptr}},
    {"2.5.4.4", 5, 1, 256, {"SURNAME", "SN"}},
    {"0.9.2342.19200300.100.1.3", 22, 3, 256, {"MAIL", nullptr}},
    {"1.2.840.113549.1.9.2", 22, 1, 256, {"UNSTRUCT", nullptr}},
    {"1.2.840.113549.1.9.8", 19, 1, 256, {"IP", nullptr}},
    {"2.5.4.18", 5, 1, 64, {"POBox", "postOfficeBox"}},
    {"1.3.6.1.5.5.7.9.1", 19, 15, 15, {"DateOfBirth", nullptr}},
    {"1.3.6.1.5.5.7.9.2", 5, 1, 256, {"PlaceOfBirth", nullptr}},
    {"1.3.6.1.5.5.7.9.3", 19, 1, 1, {"Gender", nullptr}},
    {"1.3.6.1.5.5.7.9.4", 19, 2, 2, {"CountryOfCitizenship", nullptr}},
    {"1.3.6.1.5.5.7.9.5", 19, 2, 2, {"CountryOfResidence", nullptr}},
    {"2.5.4.13", 5, 1, 256, {"Description", "Desc"}},
    {"2.5.4.21", 19, 1, 32, {"TELEX", nullptr}},
    {"2.5.4.23", 19, 1, 32, {"FAX", nullptr}},
    {"0.9.2342.19200300.100.1.41", 19, 1, 32, {"Mobile", nullptr}},
    {"0.9.2342.19200300.100.1.9", 19, 1, 256, {"Host", nullptr}},
    {"2.5.4.65", 5, 1, 256, {"Pseudonym", nullptr}},
};

// The two types that AddAttribute accepts again in a further RDN.
constexpr const char* kOidOU = "2.5.4.11";
constexpr const char* kOidDC = "0.9.2342.19200300.100.1.25";

using Path = std::vector<int>;

}  // namespace

const RdnAttribute* rdn_attribute_by_name(const char* name) {
  if (!name) return nullptr;
  for (const auto& r : kTable)
    for (const char* n : r.names)
      if (n && text_casecmp(n, name) == 0) return &r;
  return rdn_attribute_by_oid(name);
}

const RdnAttribute* rdn_attribute_by_oid(const char* oid) {
  if (!oid) return nullptr;
  for (const auto& r : kTable)
    if (std::strcmp(r.oid, oid) == 0) return &r;
  return nullptr;
}

TRDName::TRDName() : TASN1(0x30) {}
TRDName::~TRDName() = default;

// Both cursors go back to the root before the tree is emptied, so that neither is left on a node
// that is being removed.
void TRDName::Clear() {
  cursor_ = previous_cursor_ = &root_;
  asn1_delete_at(*this, {});
  empty_ = true;
}

int TRDName::RdnCount() {
  if (empty_) return 0;
  return static_cast<int>(root_.children.size());
}

int TRDName::EncodedSize() { return static_cast<int>(root_.encoded_size()); }

int TRDName::Encode(std::uint8_t* buffer) {
  cursor_ = &root_;
  return asn1_encode_at(*this, buffer, {});
}

// Searches from the last RDN to the first and looks only at the first member of each, so the
// result is an RDN index that GetValueAt can use directly. The comparison works on dotted text,
// the form in which asn1_get_at hands out an OID.
int TRDName::IndexOf(const char* oid) {
  if (!oid) return -1;
  cursor_ = &root_;
  for (int i = RdnCount() - 1; i >= 0; --i) {
    const std::uint8_t* value;
    int tag;
    if (asn1_get_at(*this, &tag, nullptr, nullptr, &value, Path{i, 0, 0}) == 0 && tag == 0x06 &&
        std::strcmp(reinterpret_cast<const char*>(value), oid) == 0)
      return i;
  }
  return -1;
}

// Mode 0 takes an OID, known or not; mode 1 takes a name from the table; mode 2 is like mode 1 but
// joins the last RDN instead of opening a new one. Returns 0, or 1 for no value or an unknown
// name, 2 for no type or a length outside the row's limits, 3 for a bad mode or nothing to join, 5
// when the tree refuses the data, 6 for a type already present.
int TRDName::AddAttribute(int mode, const char* type, const char* value) {
  if (!value || !*value) return 1;
  if (!type || !*type) return 2;
  if (mode == 2 && empty_) return 3;
  const RdnAttribute* row = nullptr;
  std::string oid;
  if (mode == 0) {
    row = rdn_attribute_by_oid(type);
    oid = type;
  } else if (mode == 1 || mode == 2) {
    row = rdn_attribute_by_name(type);
    if (!row) return 1;
    oid = row->oid;
  } else {
    return 3;
  }
  const int len = static_cast<int>(std::strlen(value));
  // The limits count the bytes of the text as passed in, before any conversion. An OID without a
  // row has no limits.
  if (row && (len < row->min_length || len > row->max_length)) return 2;
  if (!empty_ && mode != 2 && oid != kOidOU && oid != kOidDC && IndexOf(oid.c_str()) >= 0) return 6;

  // The value's string type.
  int tag = row ? row->tag : 5;
  std::string encoded = value;
  // The sizes tell the encoding. Where the code page has the letter, "Zoë" in UTF-8 is 4 bytes and
  // shrinks to 3 as ANSI, so it is kept and tagged 12. The 3-byte ANSI form grows to 4 in UTF-8,
  // so it is converted first. Plain ASCII keeps its size both ways and gets tag 19.
  if (tag == 5) {
    const std::string ansi = to_ansi(value);
    const std::string utf8 = to_utf8(value);
    if (!ansi.empty() && ansi.size() < encoded.size()) {
      tag = 12;  // already UTF-8
    } else if (utf8.size() > encoded.size()) {
      tag = 12;
      encoded = utf8;
    } else {
      tag = 19;
    }
  }

  cursor_ = &root_;
  int rdn;
  if (mode == 2) {
    rdn = RdnCount() - 1;
    if (rdn < 0) return 3;
  } else {
    if (asn1_add_at(*this, 0x31, 0, nullptr, {}) != 0) return 5;
    rdn = static_cast<int>(root_.children.size()) - 1;
  }
  // Taken before the SEQUENCE is added, the count of members is the index the new one will have: 0
  // in a new SET, 1 when a second member joins.
  const int member = static_cast<int>(root_.children[rdn]->children.size());
  // The OID has to go in before the value, because the readers expect the type as child 0 and the
  // value as child 1.
  if (asn1_add_at(*this, 0x30, 0, nullptr, Path{rdn}) != 0 ||
      asn1_add_at(*this, 0x06, 0, oid.c_str(), Path{rdn, member}) != 0 ||
      asn1_add_at(*this, tag, static_cast<int>(encoded.size()), encoded.data(), Path{rdn, member}) != 0) {
    // An OID text that cannot be encoded: nothing half-built stays.
    if (mode == 2) {
      // The RDN was there before this call, so only the new member is taken out and the earlier
      // ones stay.
      asn1_delete_at(*this, Path{rdn, member});
    } else {
      asn1_delete_at(*this, Path{rdn});
    }
    return 5;
  }
  // Set only now, so a failed first add leaves the name empty.
  empty_ = false;
  return 0;
}

// Replaces the name held so far. A nested node is an RDN with several members: its first member
// opens the RDN with mode 1 and the others join it with mode 2. When a component is refused its
// code is returned at once, and the attributes added before it remain.
int TRDName::FromText(const char* text) {
  if (!empty_) Clear();
  DnNode node;
  if (int r = dn_parse_ext(text, &node)) return r;
  for (int i = 0; i < node.count; ++i) {
    if (node.nested[i]) {
      const DnNode& sub = *node.nested[i];
      for (int k = 0; k < sub.count; ++k) {
        const char *name, *value;
        dn_get_component(&sub, k, &name, &value);
        if (int r = AddAttribute(k == 0 ? 1 : 2, name, value)) return r;
      }
      continue;
    }
    const char *name, *value;
    dn_get_component(&node, i, &name, &value);
    if (int r = AddAttribute(1, name, value)) return r;
  }
  return 0;
}

// The old name is dropped before the input is looked at, so any failure leaves an empty name.
// Returns 4 for input that is not a SEQUENCE or has the wrong structure, and -1 when the DER
// cannot be parsed.
int TRDName::Parse(const std::uint8_t* der, std::size_t length) {
  if (!empty_) Clear();
  if (!der || length == 0 || der[0] != 0x30) return 4;
  cursor_ = previous_cursor_ = &root_;
  // The tree functions take an int length, so a larger size is capped instead of turning negative.
  const int n = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
  if (asn1_parse_at(*this, der, n, {}) != 0) {
    Clear();
    return -1;
  }
  // Structure: SEQUENCE OF SET (non-empty) OF SEQUENCE { OID, value }.
  bool ok = root_.tag() == 0x30 && !root_.children.empty();
  // Once ok is false both loops stop. A tree that passes has a type and a value in every member,
  // which the fixed paths of the readers depend on. The SEQUENCE 30 00 parses but has no RDN, so
  // it ends in 4.
  for (const auto& rdn : root_.children) {
    if (!ok) break;
    ok = rdn->tag() == 0x31 && rdn->length != 0 && !rdn->children.empty();
    for (const auto& atv : rdn->children) {
      if (!ok) break;
      ok = atv->tag() == 0x30 && atv->length != 0 && atv->children.size() == 2 &&
           atv->children[0]->tag() == 0x06 && atv->children[0]->length != 0;
    }
  }
  if (!ok) {
    Clear();
    return 4;
  }
  empty_ = false;
  return 0;
}

// The 8-bit text of the value at `path` (an AttributeTypeAndValue's value).
std::string TRDName::ValueText(const std::vector<int>& path) {
  int tag = 0, length = 0;
  const std::uint8_t* value = nullptr;
  cursor_ = &root_;
  if (asn1_get_at(*this, &tag, nullptr, &length, &value, path) != 0 || !value || length <= 0) return {};
  if (tag == 0x1E || tag == 0x1C) {  // BMPString, UniversalString
    // A BMPString has two octets per character and a UniversalString four, so 8 octets need room
    // for 4 or 2 units.
    std::u16string units(static_cast<size_t>(length / (tag == 0x1E ? 2 : 4)), u'\0');
    if (tag == 0x1E) {
      bmp_to_ucs2(value, length, units.data());
    } else {
      universal_to_ucs2(value, length, units.data());
    }
    return utf16_to_ansi_string(units, kCodePageAuto);
  }
  // Bit 0x20 marks a constructed element, whose content is further elements and not characters, so
  // it yields an empty text.
  if (tag & 0x20) return {};
  return to_ansi(std::string_view(reinterpret_cast<const char*>(value), static_cast<size_t>(length)));
}

// Writes the last RDN first, and the members of an RDN in reverse as well. With C=DE as the first
// RDN and CN=a, OU=b together in the second, the result is "OU=b+CN=a;C=DE". A type without a
// table row is printed as its OID.
const char* TRDName::ToText() {
  text_.clear();
  if (empty_) return text_.c_str();
  cursor_ = &root_;
  const int rdns = static_cast<int>(root_.children.size());
  for (int i = rdns - 1; i >= 0; --i) {
    const int members = static_cast<int>(root_.children[i]->children.size());
    for (int k = members - 1; k >= 0; --k) {
      const std::uint8_t* oid = nullptr;
      int tag;
      if (asn1_get_at(*this, &tag, nullptr, nullptr, &oid, Path{i, k, 0}) != 0 || tag != 0x06) {
        text_.clear();
        return text_.c_str();
      }
      const char* oid_text = reinterpret_cast<const char*>(oid);
      const RdnAttribute* row = rdn_attribute_by_oid(oid_text);
      text_ += row ? row->names[0] : oid_text;
      text_ += '=';
      text_ += ValueText(Path{i, k, 1});
      text_ += k > 0 ? '+' : ';';
    }
  }
  // The inner loop ends at member 0, which writes ';', so the character removed here is that
  // separator and not part of a value.
  if (!text_.empty() && text_.back() == ';') text_.pop_back();
  return text_.c_str();
}

// Values go into the text without quoting, so a CN of "a;O=b" would read there as two components.
// This looks at the values in the tree, where the borders are still known.
bool TRDName::HasSeparatorInValue() {
  if (empty_) return false;
  cursor_ = &root_;
  for (int i = 0; i < static_cast<int>(root_.children.size()); ++i)
    for (int k = 0; k < static_cast<int>(root_.children[i]->children.size()); ++k)
      if (ValueText(Path{i, k, 1}).find_first_of(";+") != std::string::npos) return true;
  return false;
}

const char* TRDName::ToCompareText() {
  bool forged = HasSeparatorInValue();
  ToText();
  // Every key twice: dn_equal and dn_compare_parts refuse such a text.
  if (forged) text_ += ";C=;O=;CN=;C=;O=;CN=";
  return text_.c_str();
}

const char* TRDName::GetValue(int mode, const char* key) {
  converted_.clear();
  if (empty_ || !key || !*key) return converted_.c_str();
  // The key must be in the table, as an OID (mode 0) or a name (mode 1).
  const RdnAttribute* row = nullptr;
  // The row is required even for an OID, so a type outside the table gives an empty text here
  // although Contains finds it in mode 0.
  if (mode == 0) {
    row = rdn_attribute_by_oid(key);
  } else if (mode == 1) {
    row = rdn_attribute_by_name(key);
  }
  if (!row) return converted_.c_str();
  const int i = IndexOf(row->oid);
  if (i >= 0) return GetValueAt(i);
  return converted_.c_str();
}

bool TRDName::Contains(int mode, const char* key) {
  if (empty_ || !key || !*key) return false;
  if (mode == 0) return IndexOf(key) >= 0;
  if (mode != 1) return false;
  const RdnAttribute* row = rdn_attribute_by_name(key);
  return row && IndexOf(row->oid) >= 0;
}

const char* TRDName::GetOid(int index) {
  scratch_.clear();
  if (index < 0 || index >= RdnCount()) return scratch_.c_str();
  const std::uint8_t* oid = nullptr;
  int tag;
  cursor_ = &root_;
  if (asn1_get_at(*this, &tag, nullptr, nullptr, &oid, Path{index, 0, 0}) == 0 && tag == 0x06 && oid)
    scratch_ = reinterpret_cast<const char*>(oid);
  return scratch_.c_str();
}

// Returns the value of the first member of the RDN. Only a UTF8String is converted to ANSI; other
// types come back as their octets.
const char* TRDName::GetValueAt(int index) {
  converted_.clear();
  if (index < 0 || index >= RdnCount()) return converted_.c_str();
  int tag = 0, length = 0;
  const std::uint8_t* value = nullptr;
  cursor_ = &root_;
  if (asn1_get_at(*this, &tag, nullptr, &length, &value, Path{index, 0, 1}) != 0 || !value) return converted_.c_str();
  converted_.assign(reinterpret_cast<const char*>(value), static_cast<size_t>(length));
  if (tag == 0x0C) converted_ = to_ansi(converted_);
  return converted_.c_str();
}

// For an empty name *count is 0 and *array is left as it was, so the count has to be looked at
// first. The pointers last until the next call that refills the list.
int TRDName::GetOids(const char* const** array, int* count) {
  const int n = RdnCount();
  if (count) *count = n;
  if (n <= 0) return n;
  oids_.clear();
  oid_ptrs_.clear();
  // GetOid reuses one buffer, so every text is copied. The pointers are collected in a second
  // loop, because a growing vector may move its strings and leave earlier pointers behind.
  for (int i = 0; i < n; ++i) oids_.push_back(GetOid(i));
  for (const auto& s : oids_) oid_ptrs_.push_back(s.c_str());
  if (array) *array = oid_ptrs_.data();
  return 0;
}

// Returns 0 for equal names and otherwise the sign of the comparison of the compacted texts. A
// null pointer counts as an empty name.
int dn_equal(const char* first, const char* second) {
  bool forged_a = false, forged_b = false;
  const std::string a = dn_compact(first ? first : "", &forged_a);
  const std::string b = dn_compact(second ? second : "", &forged_b);
  const int r = std::strcmp(a.c_str(), b.c_str());
  if (forged_a || forged_b) return r ? r : 1;  // a forged component never matches
  return r;
}

}  // namespace quenby
