/*
 * Builds and checks a distinguished name kept as an ASN.1 tree, a SEQUENCE of SETs of OID and
 * value pairs. Text goes from SetText, which cuts it at semicolons, through AddTextPart, which
 * splits name from value, to AddAttribute, which finds the OID, picks the string type and appends
 * to the tree. DER goes through Parse, with Check as the test of its structure. The empty_ flag
 * must agree with the tree, because AddAttribute looks for an earlier value only when the flag is
 * false.
 */
#include "gateway/rd_name.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

#include "foundation/code_pages.h"

namespace {

constexpr const char* kOidOu = "2.5.4.11";
constexpr const char* kOidDc = "0.9.2342.19200300.100.1.25";

struct ShortName {
  const char* name;
  const char* oid;
};

// Here SN is the serial number, S the surname and ST the state. UI repeats UID because AddTextPart
// cuts names to two characters, so "UID=x" is looked up as "UI".
constexpr ShortName kShortNameTable[] = {
    {"C", "2.5.4.6"},   {"CN", "2.5.4.3"},  {"L", "2.5.4.7"},   {"SN", "2.5.4.5"},
    {"O", "2.5.4.10"},  {"OU", "2.5.4.11"}, {"T", "2.5.4.12"},  {"ST", "2.5.4.8"},
    {"G", "2.5.4.42"},  {"SA", "2.5.4.9"},  {"S", "2.5.4.4"},   {"PA", "2.5.4.16"},
    {"I", "2.5.4.43"},  {"PC", "2.5.4.17"}, {"E", "1.2.840.113549.1.9.1"},
    {"TN", "2.5.4.20"}, {"UID", "0.9.2342.19200300.100.1.1"}, {"UI", "0.9.2342.19200300.100.1.1"},
    {"DC", kOidDc},
};

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool IsPrintable(std::string_view value) {
  for (const unsigned char c : value) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::strchr(" '()+,-./:=?", c) != nullptr;
    // strchr also matches the terminator of its list, so a zero octet needs its own test.
    if (!ok || c == 0) return false;
  }
  return true;
}

// UTF-8 text whose characters are fewer than its octets (so not plain 7-bit).
bool IsMultiByteUtf8(const std::string& value) {
  // "Иван" in UTF-8 has 8 octets but 4 units, so it counts; a negative result is treated as not
  // UTF-8.
  const int units = Utf8ToWide(nullptr, value.c_str(), 0);
  return units >= 0 && static_cast<std::size_t>(units) < value.size();
}

// The string tag and content octets for a value of a type.
int ChooseString(const std::string& oid, const std::string& value, std::string& content) {
  content = value;
  if (oid == "1.2.840.113549.1.9.1" || oid == kOidDc) return 22;  // IA5String
  const bool printableType = oid == "2.5.4.6" || oid == "2.5.4.5" || oid == "0.9.2342.19200300.100.1.1" ||
                             oid == "2.5.4.20" || oid == "2.5.4.17";
  if (printableType && IsPrintable(value)) return 19;
  // Must come before the conversion, or text already in UTF-8 would be encoded twice. "Иван" in
  // code page 1251 grows from 4 octets to 8 and gets tag 12.
  if (IsMultiByteUtf8(value)) return 12;
  const std::string converted = Cp1251ToUtf8(value);
  if (converted.size() > value.size()) {
    content = converted;
    return 12;
  }
  // 7-bit text: PrintableString only within its character set.
  return IsPrintable(value) ? 19 : 12;
}

}  // namespace

const char* TRDName::ShortNameToOid(const char* name) {
  if (name == nullptr) return "";
  for (const auto& row : kShortNameTable)
    if (strcasecmp(row.name, name) == 0) return row.oid;
  return "";
}

void TRDName::Clear() {
  asn1_delete(this, ASN1_PATH_END);
  empty_ = true;
}

// Parts are added from last to first: "CN=Bob;O=Test" stores O, then CN. One closing semicolon is
// tolerated, and any failing part clears the whole name.
int TRDName::SetText(const char* text) {
  if (!empty_) Clear();
  std::string_view rest = TrimSpaces(text != nullptr ? text : "");
  if (!rest.empty() && rest.back() == ';') rest.remove_suffix(1);
  int code = 0;
  for (std::size_t cut; code == 0 && (cut = rest.rfind(';')) != std::string_view::npos;) {
    code = AddTextPart(std::string(TrimSpaces(rest.substr(cut + 1))).c_str());
    rest = rest.substr(0, cut);
  }
  if (code == 0) code = AddTextPart(std::string(TrimSpaces(rest)).c_str());
  if (code != 0) Clear();
  return code;
}

int TRDName::AddTextPart(const char* piece) {
  const std::string_view text = piece != nullptr ? piece : "";
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return 2;
  if (eq == 0) return 1;
  // Two-letter names only when the second character is a visible one;
  // longer names are cut to two characters.
  const auto second = static_cast<unsigned char>(text[1]);
  // Reading text[1] is valid because eq is at least 1. "C =RU" gives "C", since the second
  // character is a space.
  const std::size_t nameLength = (eq >= 2 && second > ' ' && second < 0x80) ? 2 : 1;
  const std::string name(text.substr(0, nameLength));
  const std::string value(TrimSpaces(text.substr(eq + 1)));
  return AddAttribute(1, name.c_str(), value.c_str());
}

int TRDName::AddAttribute(int kind, const char* name, const char* value) {
  if (kind != 0 && kind != 1) return 3;
  if (name == nullptr || *name == 0) return 2;
  if (value == nullptr || *value == 0) return 1;
  std::string oid = kind == 1 ? ShortNameToOid(name) : name;
  if (oid.empty()) return 1;
  std::uint8_t octets[kAsn1OidMaxOctets];
  if (asn1_text_to_oid(oid.c_str(), octets) == 0) return kAsn1BadOid;
  std::string content;
  const int stringTag = ChooseString(oid, value, content);
  if (content.size() > static_cast<std::size_t>(kRdnValueMax)) return kRdnValueTooLong;
  if (!empty_) {
    const int found = FindAttribute(oid.c_str());
    if (found < -1) return 5;
    // A repeated type replaces the earlier value, except OU and DC, which may occur several times.
    // Given "CN=A;CN=B", SetText adds B first, so A remains.
    if (found >= 0 && oid != kOidOu && oid != kOidDc && asn1_delete(this, found, ASN1_PATH_END) != 0) return 5;
  }
  // Counted after the deletion, so it is the index of the SET appended next.
  int count = 0;
  if (asn1_get(this, nullptr, &count, nullptr, nullptr, ASN1_PATH_END) != 0) return 5;
  if (asn1_add(this, 0x31, 0, nullptr, ASN1_PATH_END) != 0 || asn1_add(this, 0x30, 0, nullptr, count, ASN1_PATH_END) != 0 ||
      asn1_add(this, 0x06, 0, oid.c_str(), count, 0, ASN1_PATH_END) != 0 ||
      asn1_add(this, stringTag, static_cast<int>(content.size()), content.data(), count, 0, ASN1_PATH_END) != 0)
    return 5;
  empty_ = false;
  return 0;
}

int TRDName::Parse(const std::uint8_t* der, int length) {
  const int code = LoadChecked(der, length, &TRDName::Check);
  if (code == 0) empty_ = false;
  return code;
}

// Works on a scratch tree and leaves the object alone: 4 means a wrong structure, 5 a failed tree
// call.
int TRDName::Check(const std::uint8_t* der, int length) {
  TASN1 tree(0x30);
  if (der == nullptr || length < 2 || der[0] != 0x30 || tree.CheckDer(der, length) != 0) return 4;
  if (asn1_parse(&tree, der, length, ASN1_PATH_END) != 0) return 5;
  int rdns = 0;
  if (asn1_get(&tree, nullptr, &rdns, nullptr, nullptr, ASN1_PATH_END) != 0) return 5;
  for (int i = 0; i < rdns; ++i) {
    int tag = 0, count = 0;
    if (asn1_get(&tree, &tag, &count, nullptr, nullptr, i, ASN1_PATH_END) != 0) return 5;
    if (tag != 0x31 || count == 0) return 4;
    for (int j = 0; j < count; ++j) {
      int pairTag = 0, pair = 0, oidTag = 0, oidLength = 0;
      if (asn1_get(&tree, &pairTag, &pair, nullptr, nullptr, i, j, ASN1_PATH_END) != 0) return 5;
      if (pairTag != 0x30 || pair != 2) return 4;
      if (asn1_get(&tree, &oidTag, nullptr, &oidLength, nullptr, i, j, 0, ASN1_PATH_END) != 0) return 5;
      if (oidTag != 0x06 || oidLength == 0) return 4;
    }
  }
  return 0;
}

int TRDName::FindAttribute(const char* oid) {
  // The path inside each SET: its first pair, then that pair's first element, the OID.
  static constexpr int kTypeOfFirst[] = {0, 0};
  return LastChildWithOid(oid, kTypeOfFirst);
}
