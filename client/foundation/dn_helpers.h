// Distinguished names as text: the parser, the canonical form
// "C=%s;O=%s;CN=%s" that names are compared and stored in, and the dotted
// address form (common name, organisation and country joined by ".") used
// for service addresses and request recipients. The helpers keep no state.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kDnMaxParts = 32;
inline constexpr size_t kDnMaxText = 511;  // ParseDnText refuses longer texts

// What ParseDnText kept: one code letter per attribute (c country, s state,
// o organisation, u unit, n common name, d domain component, i user id,
// l locality) with its value, in kept order.
struct TDnParts {
  std::string codes;                 // at most 32 letters
  std::vector<std::string> values;   // one per code
  uint32_t count = 0;
  std::optional<std::string> type;   // the value of "t", when present
};

// 0 success (an empty text gives an empty record); 1 no record; 2 a text of
// 512 characters or more; 3 a part without "="; 4 a name or value empty
// after trailing white space is removed; 5 the same after leading white
// space. On 3 to 5 the record stays empty.
int ParseDnText(std::string_view text, TDnParts* parts);
void FreeDnText(TDnParts* parts);
// True unless the country comes before the organisation (both present).
bool DnNeedsReversal(std::string_view codes);

// The canonical form; empty when the text is empty or cannot be parsed.
std::string OrderDN(std::string_view text);
std::string DNCommonName(std::string_view text);
// The common name, or its part after the last ".".
std::string DNShortName(std::string_view text);
// "a.b.c" gives "c.b.a".
std::string ReverseDottedName(std::string_view name);
// "org.kz" gives "C=kz;O=org;", "user.org.kz" "C=kz;O=org;CN=user".
std::string DottedToDN(std::string_view address);

// The dotted form ".cn.o.c" of a DN of at most the three parts c, o and cn:
// 0, or 10 a part without "=", 11 an empty name, 12 a name other than c, o
// and cn, 13 one part that is not c, 14 two that are not c and o, 15 three
// that are not c, o and cn, 16 more than three parts. out is empty on error.
int ParseDNToAddress(std::string_view dn, std::string& out);
// The address from its second "." on; 1 (out empty) when there is none.
int SkipFirstAddressPart(std::string_view address, std::string& out);
// The organisation address "o.c" of a DN (a dotted common name leaves its
// first label in front); 0 or the error of the two above, out empty then.
int DNToOrgAddress(std::string_view dn, std::string& out);
