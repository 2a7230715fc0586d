/*
 * Normalises short DN texts, compares two of them part by part and derives domain, folder and
 * label forms. Normalising and comparing find the keys with key_positions and cut values out of
 * the text, while the derived names go through parse_domain_parts, which accepts no names but c, o
 * and cn and fills a DomainParts. String versions do the work; the pointer versions deal with null
 * and hand the result to copy_out, which relies on the caller's buffer size. No state is kept
 * between calls.
 */
#include "core/dn_text.h"

#include <cstring>
#include <vector>

#include "core/text_helpers.h"

namespace quenby {
namespace {

// Longer texts come back from dn_short_form unchanged, whatever the order of their keys.
constexpr size_t kShortFormMax = 511;
constexpr size_t kAddressMax = 639;
constexpr size_t kMaxLabels = 31;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// True when `pos` starts a component: the text's start or a ";" or "," before
// it, blanks allowed between.
bool at_component_start(std::string_view s, size_t pos) {
  while (pos > 0 && is_blank(s[pos - 1])) --pos;
  // In "C=RU; O=Org" the O is at 6; the loop steps back over the blank to 5, and the ";" at 4
  // makes it a start. In "CN=aC=RU" the inner "C=" follows an "a" and is refused.
  return pos == 0 || s[pos - 1] == ';' || s[pos - 1] == ',';
}

// Positions where `key` (ASCII case ignored, e.g. "CN=") begins a component.
std::vector<size_t> key_positions(std::string_view s, std::string_view key) {
  std::vector<size_t> out;
  // Adding the key length on the left keeps the unsigned arithmetic from wrapping when the text is
  // shorter than the key.
  for (size_t i = 0; i + key.size() <= s.size(); ++i) {
    if (text_ncasecmp(s.data() + i, key.data(), key.size()) == 0 && at_component_start(s, i))
      out.push_back(i);
  }
  return out;
}

// Spaces go everywhere, inside values too ("Ivan Petrov" becomes "IvanPetrov"); tabs stay.
std::string strip_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

void drop_trailing_semicolon(std::string& s) {
  if (!s.empty() && s.back() == ';') s.pop_back();
}

// Value of the key at `pos` of length `klen`, up to the next ";" or ",".
std::string_view value_at(std::string_view s, size_t pos, size_t klen) {
  // Blanks after the "=" belong to the value. The result is a view into s, so s must outlive it; a
  // key at the very end gives an empty view.
  size_t b = pos + klen;
  size_t e = s.find_first_of(";,", b);
  return s.substr(b, (e == std::string_view::npos ? s.size() : e) - b);
}

// Puts the one key spelled in lower or mixed case into upper case. The
// text has no blanks here, so the start test is plain.
void upper_key(std::string& s, std::string_view key) {
  for (size_t p : key_positions(s, key)) {
    // The bound leaves out the closing "=". The length does not change, so positions in the text
    // stay good.
    for (size_t i = 0; i + 1 < key.size(); ++i)
      if (s[p + i] >= 'a' && s[p + i] <= 'z') s[p + i] = static_cast<char>(s[p + i] - 32);
    return;
  }
}

// Compares one part from its key. 0 equal, else base+0 differ,
// base+1 first ends early, base+2 second ends early.
int compare_part(std::string_view a, size_t pa, std::string_view b, size_t pb, int base) {
  // Both positions point at the key, which is compared along with the value, case included. A ";"
  // in one text matches the end of the other, so "C=RU" equals the country of "C=RU;O=Org". The
  // codes base+1 and base+2 arise only when a whole text runs out: "O=Or" at the end against
  // "O=Org" gives base+1, but "O=Or;CN=A" against "O=Org" gives base, as ";" meets "g".
  size_t i = 0;
  for (;; ++i) {
    const bool ea = pa + i >= a.size();
    const bool eb = pb + i >= b.size();
    if (ea && eb) return 0;
    if (ea) return b[pb + i] == ';' ? 0 : base + 1;
    if (eb) return a[pa + i] == ';' ? 0 : base + 2;
    if (a[pa + i] != b[pb + i]) return base;
    if (a[pa + i] == ';') return 0;
  }
}

std::string hex_escape(std::string_view in) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : in) {
    // Bytes from 0x80 up may be negative as char; unsigned keeps the shift below within the 16
    // digits.
    unsigned char c = static_cast<unsigned char>(ch);
    std::string piece;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      piece = static_cast<char>(c);
    } else {
      piece = {'#', kHex[c >> 4], kHex[c & 15]};
    }
    // A piece is added whole or not at all, so the cut at 1023 never splits an escape.
    if (out.size() + piece.size() > 1023) break;
    out += piece;
  }
  return out;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Empty labels are kept, so the result is as long as the input: "a..b" gives "b..a", and an empty
// text gives an empty text.
std::string reverse_labels_str(std::string_view s) {
  std::vector<std::string_view> labels;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    labels.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string out;
  for (size_t i = labels.size(); i-- > 0;) {
    out.append(labels[i]);
    if (i) out += '.';
  }
  return out;
}

// The flags tell a component with an empty value, such as "o=", from one that was not given.
struct DomainParts {
  std::string c, o, cn;
  bool has_c = false, has_o = false, has_cn = false;
};

// Parses up to three components named c, o and cn. 0 or the error codes of
// dn_to_domain_name.
int parse_domain_parts(std::string_view in, DomainParts& out) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t sep = in.find_first_of(";,", start);
    std::string_view piece = in.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    // An empty piece before a separator is kept, so "C=RU;;O=x" fails with 1 for want of an "=";
    // empty pieces at the end are dropped below, so "C=RU;;" passes.
    if (!trim(piece).empty() || sep != std::string_view::npos) pieces.push_back(piece);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  while (!pieces.empty() && trim(pieces.back()).empty()) pieces.pop_back();
  int count = 0;
  for (std::string_view piece : pieces) {
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return 1;
    std::string name;
    for (char c : piece.substr(0, eq))
      if (!is_blank(c)) name += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
    if (name.empty()) return 2;
    std::string value = trim(piece.substr(eq + 1));
    if (name == "c") {
      out.has_c = true, out.c = value;
    } else if (name == "o") {
      out.has_o = true, out.o = value;
    } else if (name == "cn") {
      out.has_cn = true, out.cn = value;
    } else {
      return 3;
    }
    ++count;
  }
  // A name given twice leaves another one out, so the set is incomplete.
  const int distinct = int(out.has_c) + int(out.has_o) + int(out.has_cn);
  // The accepted sets are c alone, c with o, or all three. "C=RU;C=KZ" counts two but has no o,
  // giving 5; an empty text counts none and falls through to 6.
  if (count == 1) return out.has_c ? 0 : 4;
  if (count == 2) return out.has_c && out.has_o && distinct == 2 ? 0 : 5;
  return count == 3 && distinct == 3 ? 0 : 6;
}

// Only the common name is reversed. With cn "a.b", o "Org" and c "RU" the result is ".b.a.Org.RU";
// the leading dot lets dn_relative_name match from a label's start.
std::string domain_of(const DomainParts& p) {
  std::string out;
  if (p.has_cn) out.append(".").append(reverse_labels_str(p.cn));
  if (p.has_o) out.append(".").append(p.o);
  out.append(".").append(p.c);
  return out;
}

// Copies the closing zero as well. There is no size to check against, so `out` must hold s.size()
// + 1 bytes.
void copy_out(const std::string& s, char* out) { std::memcpy(out, s.c_str(), s.size() + 1); }

}  // namespace

std::string dn_short_form(std::string_view text) {
  std::string s(text);
  if (s.size() > kShortFormMax) return s;
  auto c = key_positions(s, "C=");
  auto o = key_positions(s, "O=");
  auto cn = key_positions(s, "CN=");
  // A key found twice means a value carries a forged component.
  if (c.size() > 1 || o.size() > 1 || cn.size() > 1) return s;
  if (c.empty() || o.empty()) return s;
  // Only "CN=" and "cn=" name the common name here, as the keys always did.
  const bool has_cn = !cn.empty() && (s.compare(cn[0], 3, "CN=") == 0 || s.compare(cn[0], 3, "cn=") == 0);
  if (has_cn) {
    // Text already in order keeps its further components, blanks and key case. The rebuild below
    // takes just the three values, so an OU= in a reordered text is lost.
    if (c[0] < o[0] && o[0] < cn[0]) return s;
    std::string out = "C=";
    out.append(value_at(s, c[0], 2)).append(";O=").append(value_at(s, o[0], 2));
    out.append(";CN=").append(value_at(s, cn[0], 3));
    return out;
  }
  if (o[0] < c[0]) {
    std::string out = "C=";
    out.append(value_at(s, c[0], 2)).append(";O=").append(value_at(s, o[0], 2));
    return out;
  }
  return s;
}

void dn_short_form(char* text) {
  if (!text) return;
  // The result is a separate string, so writing over `text` cannot disturb the values being read.
  // The cast picks the overload that returns a string.
  std::string s = dn_short_form(std::string_view(text));
  // Keys begin components, so values are disjoint: the short form is never
  // longer than the text it came from.
  if (s.size() <= std::strlen(text)) copy_out(s, text);
}

std::string address_to_dn(std::string_view name) {
  std::string s;
  for (char c : name) {
    if (c == ' ') continue;
    if (c == '@') c = '.';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    s += c;
  }
  drop_trailing_semicolon(s);
  // The limit applies to what is left after removing spaces and one ";", so a longer raw name can
  // still pass.
  if (s.empty() || s.size() > kAddressMax) return {};
  std::string shortened = dn_short_form(s);
  if (shortened.find("C=") != std::string::npos && shortened.find(";O=") != std::string::npos) return shortened;
  // A dotted name, read from the right: country, organisation, common name.
  std::vector<std::string_view> labels;
  std::string_view rest(s);
  // Each pass takes the label after the last dot: "A.B.ORG.RU" yields RU, ORG, B, A and so
  // "CN=B.A". Since s is not empty, labels[0] exists. The views point into s, which must not
  // change from here on.
  while (labels.size() < kMaxLabels) {
    size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) {
      labels.push_back(rest);
      break;
    }
    labels.push_back(rest.substr(dot + 1));
    rest = rest.substr(0, dot);
  }
  std::string out = "C=";
  out.append(labels[0]);
  if (labels.size() > 1) out.append(";O=").append(labels[1]);
  if (labels.size() > 2) {
    out.append(";CN=");
    for (size_t i = 2; i < labels.size(); ++i) {
      if (i > 2) out += '.';
      out.append(labels[i]);
    }
  }
  return out;
}

// With three or more labels the keys add nine characters and replace two dots: "ivanov.org.ru"
// (13) becomes "C=RU;O=ORG;CN=IVANOV" (20), plus the zero.
char* address_to_dn(const char* name, char* out) {
  if (!out) return out;
  copy_out(name ? address_to_dn(std::string_view(name)) : std::string(), out);
  return out;
}

std::string dn_compact(std::string_view text, bool* forged) {
  // Spaces go first, so that a ";" followed by blanks is the last character when the next step
  // looks for it.
  std::string s = strip_spaces(text);
  drop_trailing_semicolon(s);
  upper_key(s, "C=");
  upper_key(s, "O=");
  upper_key(s, "CN=");
  if (forged) {
    *forged = key_positions(s, "C=").size() > 1 || key_positions(s, "O=").size() > 1 ||
              key_positions(s, "CN=").size() > 1;
  }
  return s;
}

int dn_compare_parts(const char* first, const char* second) {
  // Null counts as an empty text and so ends as a missing country, 13. Components other than the
  // three keys have no influence on the result.
  const std::string a = dn_compact(first ? first : "", nullptr);
  const std::string b = dn_compact(second ? second : "", nullptr);
  struct Part {
    const char* key;
    int base;
  };
  for (Part part : {Part{"C=", 10}, Part{"O=", 20}}) {
    auto pa = key_positions(a, part.key);
    auto pb = key_positions(b, part.key);
    // A missing key is reported before a doubled one, and country before organisation.
    if (pa.empty() || pb.empty()) return part.base + 3;
    if (pa.size() > 1 || pb.size() > 1) return part.base;  // a forged component
    if (a.compare(pa[0], 2, part.key) != 0 || b.compare(pb[0], 2, part.key) != 0) return part.base;
    if (int r = compare_part(a, pa[0], b, pb[0], part.base)) return r;
  }
  auto pa = key_positions(a, "CN=");
  auto pb = key_positions(b, "CN=");
  if (pa.size() > 1 || pb.size() > 1) return 30;
  if (pa.empty() && pb.empty()) return 0;
  // 33 means the second text lacks the common name, 34 the first; swapping the arguments swaps the
  // codes.
  if (pb.empty()) return 33;
  if (pa.empty()) return 34;
  return compare_part(a, pa[0], b, pb[0], 30);
}

char* dn_hex_escape(const char* in, char* out) {
  if (!out) return out;
  copy_out(hex_escape(in ? in : ""), out);
  return out;
}

int dn_to_domain_name(const char* in, char* out) {
  if (!in || !out) return 1;
  DomainParts p;
  // On failure `out` is left untouched, here and in the two functions below.
  if (int r = parse_domain_parts(in, p)) return r;
  copy_out(domain_of(p), out);
  return 0;
}

int dn_folder_name(const char* in, char* out) {
  if (!in || !out) return 1;
  DomainParts p;
  if (parse_domain_parts(in, p) != 0) return 1;
  // A dot inside a value becomes "#2E", so plain dots in the result separate components only.
  std::string s = hex_escape(p.c);
  if (p.has_o) s.append(".").append(hex_escape(p.o));
  if (p.has_cn) s.append(".").append(hex_escape(p.cn));
  copy_out(s, out);
  return 0;
}

int dn_relative_name(const char* dn, const char* base, char* out) {
  if (!dn || !base || !out) return 1;
  DomainParts pd, pb;
  // Reducing first lets both names give their keys in any order.
  if (parse_domain_parts(dn_short_form(std::string_view(dn)), pd) != 0) return 1;
  if (parse_domain_parts(dn_short_form(std::string_view(base)), pb) != 0) return 1;
  const std::string d = domain_of(pd), b = domain_of(pb);
  if (d == b) {
    copy_out("MY", out);
    return 0;
  }
  // For ".b.a.Org.RU" and base ".Org.RU" the match is at 4, leaving ".b.a"; the last dot there
  // gives the label "a".
  size_t at = d.find(b);
  if (at == std::string::npos) return 1;
  std::string_view before = std::string_view(d).substr(0, at);
  size_t dot = before.rfind('.');
  if (dot == std::string_view::npos) return 1;
  copy_out(hex_escape(before.substr(dot + 1)), out);
  return 0;
}

char* reverse_labels(const char* in, char* out) {
  if (!out) return out;
  copy_out(reverse_labels_str(in ? in : ""), out);
  return out;
}

}  // namespace quenby
