/*
 * Turns distinguished-name text into a DnNode and back, and into dotted, address and file-name
 * forms. The node holds parallel arrays of one-letter attribute codes and values, which parse_impl
 * normally leaves root first; text printers walk them backwards to write the leaf first, while
 * file names follow the stored order. The dn_text_ functions parse, convert and copy out through
 * with_parsed, and the other converters work on a node the caller has parsed. Text producers
 * report failure as a null pointer, parsers as a nonzero code. Matching relies on the root-first
 * order, since a base is then a prefix of what lies below it.
 */
#include "x509/dn_parser.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/text_helpers.h"

namespace quenby {
namespace {

struct NameRow {
  char code;
  const char* name;
};

// One row per code, because dn_code_name prints the first row that carries the letter. Further
// spellings belong in kAliases, which is used for reading only.
constexpr NameRow kLongTable[] = {
    {'c', "C"},           {'s', "ST"},           {'o', "O"},           {'u', "OU"},
    {'n', "CN"},          {'d', "DC"},           {'i', "UID"},         {'l', "L"},
    {'e', "E"},           {'m', "MAIL"},         {'r', "STREET"},      {'b', "SERIALNUMBER"},
    {'q', "T"},           {'f', "SURNAME"},      {'g', "G"},           {'v', "I"},
    {'p', "PostalCode"},  {'a', "PostalAddress"}, {'y', "POBox"},      {'h', "Phone"},
    {'x', "UNSTRUCT"},    {'z', "IP"},           {'j', "Description"}, {'1', "DateOfBirth"},
    {'2', "PlaceOfBirth"}, {'3', "Gender"},      {'4', "CountryOfCitizenship"},
    {'5', "CountryOfResidence"}, {'6', "TELEX"}, {'7', "FAX"},         {'8', "Mobile"},
    {'9', "Host"},        {'0', "Pseudonym"},
};

constexpr NameRow kAliases[] = {
    {'c', "2.5.4.6"},
    {'s', "S"}, {'s', "2.5.4.8"},
    {'o', "2.5.4.10"},
    {'u', "2.5.4.11"},
    {'n', "2.5.4.3"},
    {'d', "0.9.2342.19200300.100.1.25"},
    {'i', "0.9.2342.19200300.100.1.1"},
    {'l', "2.5.4.7"},
    {'e', "EMAIL"}, {'e', "1.2.840.113549.1.9.1"},
    {'m', "0.9.2342.19200300.100.1.3"},
    {'r', "SA"}, {'r', "2.5.4.9"},
    {'b', "2.5.4.5"},
    {'q', "TITLE"}, {'q', "2.5.4.12"},
    {'f', "SN"}, {'f', "2.5.4.4"},
    {'g', "GN"}, {'g', "2.5.4.42"},
    {'v', "Initials"}, {'v', "2.5.4.43"},
    {'p', "PC"}, {'p', "2.5.4.17"},
    {'a', "PA"}, {'a', "2.5.4.16"},
    {'y', "postOfficeBox"}, {'y', "2.5.4.18"},
    {'h', "TelephoneNumber"}, {'h', "2.5.4.20"},
    {'x', "1.2.840.113549.1.9.2"},
    {'z', "1.2.840.113549.1.9.8"},
    {'j', "Desc"}, {'j', "2.5.4.13"},
    {'1', "1.3.6.1.5.5.7.9.1"},
    {'2', "1.3.6.1.5.5.7.9.2"},
    {'3', "1.3.6.1.5.5.7.9.3"},
    {'4', "1.3.6.1.5.5.7.9.4"},
    {'5', "1.3.6.1.5.5.7.9.5"},
    {'6', "2.5.4.21"},
    {'7', "2.5.4.23"},
    {'8', "0.9.2342.19200300.100.1.41"},
    {'9', "0.9.2342.19200300.100.1.9"},
    {'0', "2.5.4.65"},
};

// The letters agree with kLongTable, so a code keeps its meaning whichever table parsed it. The
// '?' row lets "*" stand for an attribute name, and its code then acts as a one-character wildcard
// inside a file pattern.
constexpr NameRow kShortTable[] = {
    {'c', "c"}, {'s', "st"}, {'o', "o"}, {'u', "ou"}, {'n', "cn"},
    {'d', "dc"}, {'i', "uid"}, {'l', "l"}, {'r', "street"}, {'?', "*"},
};

// The 64 characters of file-name escapes and dotted forms.
constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The marker selects the table that turns codes back into names. A letter such as 'e' has no row
// in kShortTable, so printing it from a node without the long marker fails.
bool is_long(const DnNode& n) { return n.marker == kDnExtMarker; }

// The copy into a string gives text_casecmp a terminated key. Primary names are tried before
// aliases, and an unknown name yields nullopt, which parse_impl treats as an attribute to skip
// rather than as an error.
std::optional<char> lookup(std::string_view name, bool long_table) {
  const std::string key(name);
  if (long_table) {
    for (const auto& r : kLongTable)
      if (text_casecmp(r.name, key.c_str()) == 0) return r.code;
    for (const auto& r : kAliases)
      if (text_casecmp(r.name, key.c_str()) == 0) return r.code;
    return std::nullopt;
  }
  for (const auto& r : kShortTable)
    if (text_casecmp(r.name, key.c_str()) == 0) return r.code;
  return std::nullopt;
}

// Returns -1 for a non-digit, so callers must test the sign before combining two digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Resolves "\2C" to a comma and "\," to a comma as well. A backslash before a character that fits
// neither form is kept as it stands.
std::string unescape_value(std::string_view v) {
  if (v.find('\\') == std::string_view::npos) return std::string(v);
  static constexpr std::string_view kEscapable = "\\,;+\"<>=# \t\n\r";
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 2 < v.size() && hex_digit(v[i + 1]) >= 0 && hex_digit(v[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(v[i + 1]) * 16 + hex_digit(v[i + 2]));
      i += 2;
    } else if (v[i] == '\\' && i + 1 < v.size() && kEscapable.find(v[i + 1]) != std::string_view::npos) {
      // Stepping over the escaped character keeps it from starting another escape: in "\\41" the
      // first backslash yields one backslash and "41" stays literal.
      out += v[++i];
    } else {
      out += v[i];
    }
  }
  return out;
}

// Splits at separators not preceded by "\"; at most 128 pieces.
std::vector<std::string> split(const std::string& s, std::string_view seps) {
  // A text without separators gives one piece, and a trailing separator gives an empty last piece,
  // so callers trim first if that piece is unwanted.
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (seps.find(s[i]) != std::string_view::npos && !(i > 0 && s[i - 1] == '\\')) {
      pieces.push_back(s.substr(start, i - start));
      if (pieces.size() == 128) return pieces;
      start = i + 1;
    }
  }
  pieces.push_back(s.substr(start));
  return pieces;
}

void cut_trailing_blanks(std::string& s, bool keep_escaped) {
  while (!s.empty() && is_blank(s.back())) {
    // With keep_escaped, a blank that follows a backslash is part of the value. "Ann\" followed by
    // two blanks loses the second blank and keeps the first, which unescape_value later reduces to
    // a plain blank.
    if (keep_escaped && s.size() >= 2 && s[s.size() - 2] == '\\') break;
    s.pop_back();
  }
}

// Zeroing the whole code array keeps it terminated after later appends, which matters because
// codes is also read as a C string. Swapping with a temporary gives back the string storage, and
// resetting nested frees the sub-nodes.
void clear_node(DnNode* n) {
  std::memset(n->codes, 0, sizeof n->codes);
  for (auto& v : n->values) std::string().swap(v);
  for (auto& c : n->nested) c.reset();
  n->count = 0;
  n->marker.clear();
}

// Returns 0 on success, 1 without a node, 2 for too many components, 3 for a first piece without
// "=", and 4 or 5 for an empty name or value. Null or empty text succeeds with an empty node. In
// nested mode the text is one multi-valued component split at "+", and no deeper nesting is built.
int parse_impl(const char* text, DnNode* node, bool long_table, bool nested_mode) {
  if (!node) return 1;
  clear_node(node);
  if (!text || !*text) return 0;
  std::string work(text);
  // The slash form is rewritten so that one splitter serves both: "/c=de/o=Acme" becomes
  // "c=de;o=Acme". Trailing separators are then removed, because the empty piece after them has no
  // "=" and would be glued to the last value, turning "o=Acme," into the value "Acme,".
  if (!nested_mode) {
    if (work[0] == '/') {
      work.erase(0, 1);
      for (size_t i = 0; i < work.size();) {
        if (work[i] == '/' && (i + 1 >= work.size() || work[i + 1] != '/')) {
          work[i] = ';';
          i += 2;
        } else {
          ++i;
        }
      }
    }
    while (!work.empty() && (is_blank(work.back()) || work.back() == ',' || work.back() == ';')) work.pop_back();
  } else {
    cut_trailing_blanks(work, false);
  }
  const std::vector<std::string> raw = split(work, nested_mode ? "+" : ";,");
  // A piece without "=" belongs to the value before it.
  std::vector<std::string> pieces;
  // Position in work where raw[i] begins, so the separator before it is at offset - 1. For "o=a,b"
  // the second piece starts at 4 and work[3] is the comma, which restores the value "a,b".
  size_t offset = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (i > 0 && raw[i].find('=') == std::string::npos && !pieces.empty()) {
      pieces.back() += work[offset - 1];  // the separator
      pieces.back() += raw[i];
    } else {
      pieces.push_back(raw[i]);
    }
    offset += raw[i].size() + 1;
  }
  // Checked after rejoining, so commas inside values do not count towards the limit.
  if (pieces.size() > kDnMaxComponents) return 2;
  struct Component {
    std::string name, value;
  };
  // Components are collected before the node is filled, so a syntax error found here leaves the
  // node empty instead of half written.
  std::vector<Component> comps;
  for (const std::string& p : pieces) {
    // The first "=" divides name from value, and later ones stay in the value: "cn=a=b" has the
    // value "a=b".
    size_t eq = p.find('=');
    if (eq == std::string::npos) return 3;
    Component c{p.substr(0, eq), p.substr(eq + 1)};
    cut_trailing_blanks(c.name, false);
    cut_trailing_blanks(c.value, true);
    if (c.name.empty() || c.value.empty()) return 4;
    size_t b = 0;
    while (b < c.name.size() && is_blank(c.name[b])) ++b;
    c.name.erase(0, b);
    b = 0;
    while (b < c.value.size() && is_blank(c.value[b])) ++b;
    c.value.erase(0, b);
    if (c.name.empty() || c.value.empty()) return 5;
    comps.push_back(std::move(c));
  }
  for (const Component& c : comps) {
    // An exact lower-case "t" sets the marker and takes no slot in codes. "T" passes on to lookup,
    // where the long table knows it as code 'q'.
    if (c.name == "t") {
      node->marker = c.value;
      continue;
    }
    std::optional<char> code = lookup(c.name, long_table);
    if (!code) continue;  // attributes we do not know are dropped
    node->codes[node->count] = *code;
    node->values[node->count] = unescape_value(c.value);
    ++node->count;
  }
  // Root first: keep a text that names the country before s, l or o.
  bool keep = false;
  // Two examples: "c=de,o=Acme,cn=Ann" gives "con", where 'o' follows 'c', so the order stays.
  // "cn=Ann,o=Acme,c=de" gives "noc" with nothing after 'c', so it is reversed to "con". Without a
  // country, a text of two or more components is reversed too.
  if (const char* c = std::strchr(node->codes, 'c')) keep = std::strpbrk(c + 1, "slo") != nullptr;
  if (!keep && node->count >= 2) {
    for (int i = 0, j = node->count - 1; i < j; ++i, --j) {
      // Codes and values must move together, since the index is their only link. No nested entries
      // exist yet, so they need no swapping.
      std::swap(node->codes[i], node->codes[j]);
      std::swap(node->values[i], node->values[j]);
    }
  }
  // Runs after the order is settled, because nested[i] must belong to the final index i. The
  // attribute name is put back before the value so that the first part parses like the others.
  if (!nested_mode) {
    for (int i = 0; i < node->count; ++i) {
      const std::string& v = node->values[i];
      if (v.find('+') == std::string::npos || v.find('=') == std::string::npos) continue;
      const char* name = dn_code_name(node->codes[i], long_table);
      if (!name) continue;
      auto sub = std::make_unique<DnNode>();
      const std::string rdn = std::string(name) + "=" + v;
      if (int r = parse_impl(rdn.c_str(), sub.get(), true, true)) return r;
      // Fewer than two known attributes means the "+" was ordinary text. In "cn=1+1=2" the name
      // "1" is unknown and dropped, one component remains, and the value stays "1+1=2".
      if (sub->count >= 2) {
        sub->marker = kDnExtMarker;
        // The sub-node is normally reversed as well, so its last value is the part written first.
        // "cn=Ann+uid=7" therefore leaves "Ann" as the plain value, while the nested node holds
        // both parts.
        node->values[i] = sub->values[sub->count - 1];
        node->nested[i] = std::move(sub);
      }
    }
  }
  return 0;
}

// Prints a node; nullopt when a code has no name.
std::optional<std::string> print(const DnNode& n, std::string_view sep, bool multi) {
  // Counting down writes the leaf first and also restores the written order of a reversed nested
  // node. With multi set, a component holding a nested node prints its parts joined by "+";
  // otherwise only its plain value appears. Nested nodes carry the long marker, so their names
  // come from kLongTable.
  std::string out;
  const bool long_names = is_long(n);
  for (int i = n.count - 1; i >= 0; --i) {
    if (multi && n.nested[i]) {
      std::optional<std::string> sub = print(*n.nested[i], "+", false);
      if (!sub) return std::nullopt;
      out += *sub;
    } else {
      const char* name = dn_code_name(n.codes[i], long_names);
      if (!name) return std::nullopt;
      out.append(name).append("=").append(n.values[i]);
    }
    if (i > 0) out.append(sep);
  }
  return out;
}

// size includes the terminator, so "abc" needs 4. If the text does not fit, nothing is written and
// the result is null, so callers never get a truncated name.
char* put(const std::optional<std::string>& s, char* out, size_t size) {
  if (!s || !out || s->size() + 1 > size) return nullptr;
  std::memcpy(out, s->c_str(), s->size() + 1);
  return out;
}

// The caller must provide room for the text and its terminator. dn_text_length and
// dn_text_length_multi count without the terminator and assume a one-character separator, so a
// longer separator needs more space.
char* put_unbounded(const std::optional<std::string>& s, char* out) {
  if (!s || !out) return nullptr;
  std::memcpy(out, s->c_str(), s->size() + 1);
  return out;
}

// The zero test is needed because strchr also finds the terminator of kAlphabet.
bool in_alphabet(unsigned char c) { return c && std::strchr(kAlphabet, c) != nullptr; }

// A dot, "@" or "%" inside a value is escaped, as in "a.b" to "a%2Eb", so in a dotted form a bare
// dot can only be a separator. The unsigned byte keeps the shift within 0 to 15 for bytes above
// 0x7F.
std::string percent_escape(std::string_view v) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_alphabet(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percent_unescape(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '%') {
      out += v[i];
      continue;
    }
    if (i + 2 >= v.size()) break;  // "%" cut off by the end: dropped
    const int h = hex_digit(v[i + 1]), l = hex_digit(v[i + 2]);
    // A "%" without two hex digits is kept, and the characters after it are read as ordinary text.
    if (h < 0 || l < 0) {
      out += '%';
      continue;
    }
    out += static_cast<char>(h * 16 + l);
    i += 2;
  }
  return out;
}

bool is_wildcard(char c) { return std::strchr("*?[]!^", c) != nullptr && c != 0; }

// Other bytes become a mark plus one character of kAlphabet, whose position is the number. '#'
// covers bytes below 0x80, '$' those from 0x80 and '~' those from 0xC0. A blank (32) becomes "#W",
// a dot (46, index 45) "#j" and 0xE9 "~f". Dots are thus free to separate values.
std::string file_escape(std::string_view v, bool keep_wildcards) {
  std::string out;
  for (char ch : v) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b == '-' ||
        (keep_wildcards && is_wildcard(ch))) {
      out += ch;
      continue;
    }
    // Under '#', the characters that passed unescaped leave gaps in the byte range. The offsets
    // close them so that the rest fits into 0 to 63. file_unescape repeats these ranges in
    // reverse, so both must change together.
    char mark;
    int index;
    if (b <= 0x2C) mark = '#', index = b;
    else if (b <= 0x2F) mark = '#', index = b - 1;    // 0x2E, 0x2F ("-" passed above)
    else if (b <= 0x40) mark = '#', index = b - 11;   // 0x3A..0x40
    else if (b <= 0x60) mark = '#', index = b <= 0x5E ? b - 37 : b - 38;  // 0x5B..0x5E, 0x60
    else if (b <= 0x7F) mark = '#', index = b - 64;   // 0x7B..0x7F
    else if (b <= 0xBF) mark = '$', index = b - 128;
    else mark = '~', index = b - 192;
    out += mark;
    out += kAlphabet[index];
  }
  return out;
}

std::optional<std::string> file_unescape(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    const char m = v[i];
    if (m != '#' && m != '$' && m != '~') {
      out += m;
      continue;
    }
    // A mark at the very end, or one followed by a character outside kAlphabet, makes the whole
    // text invalid. The test of *at rejects a zero byte, for which strchr returns the terminator.
    if (i + 1 >= v.size()) return std::nullopt;
    const char* at = std::strchr(kAlphabet, v[++i]);
    if (!at || !*at) return std::nullopt;
    const int index = static_cast<int>(at - kAlphabet);
    int b;
    if (m == '$') b = 128 + index;
    else if (m == '~') b = 192 + index;
    else if (index <= 0x2C) b = index;
    else if (index <= 0x2E) b = index + 1;
    else if (index <= 0x35) b = index + 11;
    else if (index <= 0x39) b = index + 37;
    else if (index == 0x3A) b = index + 38;
    else b = index + 64;  // 0x3B..0x3F -> 0x7B..0x7F
    out += static_cast<char>(b);
  }
  return out;
}

// Writes values without attribute names, so the codes cannot be recovered from the result. For
// c=de, o=Acme, cn=Ann it gives "Ann.Acme.de".
std::optional<std::string> to_dotted(const DnNode& n) {
  std::string out;
  for (int i = n.count - 1; i >= 0; --i) {
    out += percent_escape(n.values[i]);
    if (i > 0) out += '.';
  }
  return out;
}

// Layout is the kind letter, the codes, then a dot before each value: kind 'k' with c=de, o=Acme,
// cn=Ann gives "kcon.de.Acme.Ann". Codes without a short name are refused, because from_file_name
// reads names from the short table.
std::optional<std::string> to_file_name(const DnNode& n, char kind) {
  if (n.count == 0) return std::nullopt;
  for (int i = 0; i < n.count; ++i)
    if (!dn_code_name(n.codes[i], false)) return std::nullopt;
  std::string out(1, kind);
  out += n.codes;
  out += '.';
  for (int i = 0; i < n.count; ++i) {
    if (i) out += '.';
    out += file_escape(n.values[i], false);
  }
  return out;
}

// Builds a pattern for names below the node. For c=de, o=Acme, kind 1 gives "kco?.de.Acme.*",
// which requires one further code, and kind 2 gives "kco*.de.Acme.*", which allows several. The
// node's own file name does not match, as it lacks the last dot.
std::optional<std::string> file_pattern(const DnNode& n, char letter, int kind) {
  if (kind != 1 && kind != 2) return std::nullopt;
  const char any = kind == 1 ? '?' : '*';
  std::string out(1, letter);
  if (n.count == 0) {
    out += any;
    out += ".*";
    return out;
  }
  out += n.codes;
  out += any;
  for (int i = 0; i < n.count; ++i) {
    out += '.';
    // A value that is exactly "*" stays a wildcard; a star within a longer value is escaped and
    // matches literally.
    out += n.values[i] == "*" ? std::string("*") : file_escape(n.values[i], false);
  }
  out += ".*";
  return out;
}

// Reverses to_file_name: "kcon.de.Acme.Ann" becomes "cn=Ann,o=Acme,c=de". Text up to the last
// backslash is dropped as a directory.
std::optional<std::string> from_file_name(std::string_view name) {
  size_t slash = name.rfind('\\');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name.size() <= 3) return std::nullopt;
  const size_t dots = static_cast<size_t>(std::count(name.begin(), name.end(), '.'));
  if (dots < 1 || dots > 31) return std::nullopt;
  name = name.substr(1);  // the kind letter
  const size_t first = name.find('.');
  const std::string_view codes = name.substr(0, first);
  // Each value has one dot before it, so dots, codes and values must agree in number. This also
  // bounds the loop below, which ends before the npos of the last value could be used as a start.
  if (codes.size() != dots) return std::nullopt;
  std::vector<std::string> values;
  size_t start = first + 1;
  for (size_t k = 0; k < dots; ++k) {
    size_t end = name.find('.', start);
    std::optional<std::string> v = file_unescape(name.substr(start, end == std::string_view::npos ? end : end - start));
    if (!v) return std::nullopt;
    values.push_back(std::move(*v));
    start = end + 1;
  }
  std::string out;
  for (size_t i = dots; i-- > 0;) {
    const char* n = dn_code_name(codes[i], false);
    if (!n) return std::nullopt;
    out.append(n).append("=").append(values[i]);
    if (i) out += ',';
  }
  return out;
}

template <typename F>
char* with_parsed(const char* text, F&& f) {
  // The node dies when this function returns, so f must copy its result into the caller's buffer
  // and not return a pointer into the node.
  DnNode node;
  if (dn_parse(text, &node) != 0) return nullptr;
  return f(node);
}

}  // namespace

const char* dn_code_name(char code, bool long_table) {
  if (long_table) {
    for (const auto& r : kLongTable)
      if (r.code == code) return r.name;
    return nullptr;
  }
  for (const auto& r : kShortTable)
    if (r.code == code) return r.name;
  return nullptr;
}

int dn_parse(const char* text, DnNode* node) { return parse_impl(text, node, false, false); }

int dn_parse_ext(const char* text, DnNode* node) {
  int r = parse_impl(text, node, true, false);
  // Set after parsing, because parse_impl clears the marker and a "t" component may replace it. It
  // is set on failure too.
  if (node) node->marker = kDnExtMarker;
  return r;
}

void dn_free(DnNode* node) {
  if (node) clear_node(node);
}

char* dn_to_text(const DnNode* node, char* out) { return dn_to_text_sep(node, ",", out); }
char* dn_to_text_sep(const DnNode* node, const char* sep, char* out) {
  if (!node || !sep) return nullptr;
  return put_unbounded(print(*node, sep, false), out);
}
char* dn_to_text_multi(const DnNode* node, char* out) { return dn_to_text_multi_sep(node, ",", out); }
char* dn_to_text_multi_sep(const DnNode* node, const char* sep, char* out) {
  if (!node || !sep) return nullptr;
  return put_unbounded(print(*node, sep, true), out);
}
int dn_text_length(const DnNode* node) {
  if (!node) return 0;
  auto s = print(*node, ",", false);
  return s ? static_cast<int>(s->size()) : 0;
}
int dn_text_length_multi(const DnNode* node) {
  if (!node) return 0;
  auto s = print(*node, ",", true);
  return s ? static_cast<int>(s->size()) : 0;
}

// Position 0 is the first stored component, normally the root. The value points into the node and
// is valid until the node is changed or freed; the name points into a static table. Returns 1 for
// a null argument and 2 for a position out of range.
int dn_get_component(const DnNode* node, int position, const char** name, const char** value) {
  if (!node || !name || !value) return 1;
  if (position < 0 || position >= node->count) return 2;
  *name = dn_code_name(node->codes[position], is_long(*node));
  *value = node->values[position].c_str();
  return 0;
}

// Compares bytes, with "*" for a run of any length, "?" for one byte and "[...]" for a set. It is
// iterative: on a mismatch it returns to the latest star, so no recursion is needed.
int glob_match(const char* pattern, const char* text) {
  if (!pattern || !text) return 0;
  if (std::strcmp(pattern, "*") == 0) return 1;
  const size_t m = std::strlen(pattern), n = std::strlen(text);
  // One element of the pattern at p against c; sets the next position.
  auto match_one = [&](size_t p, unsigned char c, size_t* next) -> bool {
    const char pc = pattern[p];
    if (pc == '?') {
      *next = p + 1;
      return true;
    }
    if (pc == '[') {
      size_t q = p + 1;
      bool negate = false;
      if (q < m && (pattern[q] == '!' || pattern[q] == '^')) negate = true, ++q;
      // A "]" directly after the opening, or after the negation sign, is a member of the set, so
      // the search for the end starts behind it.
      size_t close = q < m && pattern[q] == ']' ? q + 1 : q;
      while (close < m && pattern[close] != ']') ++close;
      if (close < m) {
        bool in = false;
        for (size_t k = q; k < close; ++k) {
          const auto lo = static_cast<unsigned char>(pattern[k]);
          // A "-" forms a range only with a member on both sides inside the set; in "[a-]" it
          // stands for itself.
          if (k + 2 < close && pattern[k + 1] == '-') {
            const auto hi = static_cast<unsigned char>(pattern[k + 2]);
            if (c >= lo && c <= hi) in = true;
            k += 2;
          } else if (c == lo) {
            in = true;
          }
        }
        *next = close + 1;
        return in != negate;
      }
      // No closing "]": an ordinary character.
    }
    *next = p + 1;
    return static_cast<unsigned char>(pc) == c;
  };
  size_t p = 0, t = 0, star_p = std::string::npos, star_t = 0;
  while (t < n) {
    size_t next;
    // The star must be tested first, since match_one would compare it as an ordinary character.
    if (p < m && pattern[p] == '*') {
      star_p = p++;
      star_t = t;
    } else if (p < m && match_one(p, static_cast<unsigned char>(text[t]), &next)) {
      p = next;
      ++t;
    } else if (star_p != std::string::npos) {
      // Let the latest star take one more byte and retry. For "a*bc" against "abxbc" the first "b"
      // fails at "x", and the star grows until it has taken "bx".
      p = star_p + 1;
      t = ++star_t;
    } else {
      return 0;
    }
  }
  while (p < m && pattern[p] == '*') ++p;
  // Stars left over match nothing; anything else left in the pattern means the text was too short.
  return p == m ? 1 : 0;
}

// Scope 0 accepts names at the depth of the base, 1 those exactly one level below, and 2 the same
// depth or deeper. Values of the base are glob patterns, but its codes must be equal. A parse
// failure counts as no match.
int dn_match(const char* dn, const char* base, int scope) {
  if (!dn || !base || scope < 0 || scope > 2) return 0;
  // Must come before parsing, as a lone "*" has no "=" and would be rejected.
  if (std::strcmp(base, "*") == 0) return 1;
  DnNode d, b;
  if (dn_parse(dn, &d) != 0 || dn_parse(base, &b) != 0) return 0;
  if (scope == 0 && d.count != b.count) return 0;
  if (scope == 1 && d.count != b.count + 1) return 0;
  if (scope == 2 && d.count < b.count) return 0;
  if (std::strncmp(d.codes, b.codes, static_cast<size_t>(b.count)) != 0) return 0;
  for (int i = 0; i < b.count; ++i)
    if (!glob_match(b.values[i].c_str(), d.values[i].c_str())) return 0;
  return 1;
}

char* dn_last_value(const DnNode* node, char* out, std::size_t size) {
  if (!node) return nullptr;
  return put(node->count ? node->values[node->count - 1] : std::string(), out, size);
}

// An only component serves as its own parent, and an empty node gives an empty string.
char* dn_parent_value(const DnNode* node, char* out, std::size_t size) {
  if (!node) return nullptr;
  if (node->count == 0) return put(std::string(), out, size);
  return put(node->values[node->count == 1 ? 0 : node->count - 2], out, size);
}

// The pointer belongs to the node and ends with its next change; use dn_last_value for a copy.
const char* dn_leaf_value_ref(const DnNode* node) {
  if (!node || node->count == 0) return nullptr;
  return node->values[node->count - 1].c_str();
}

char* dn_to_dotted(const DnNode* node, char* out, std::size_t size) {
  if (!node) return nullptr;
  return put(to_dotted(*node), out, size);
}

char* dn_to_address(const DnNode* node, char* out, std::size_t size) {
  if (!node) return nullptr;
  std::optional<std::string> s = to_dotted(*node);
  if (s) {
    size_t dot = s->find('.');
    if (dot != std::string::npos) (*s)[dot] = '@';
  }
  return put(s, out, size);
}

char* address_text_to_dn(const char* address, char* out, std::size_t size) {
  if (!address) return nullptr;
  std::string s(address);
  for (char& c : s)
    if (c == '@') c = '.';
  std::vector<std::string> labels;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    labels.push_back(s.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  std::reverse(labels.begin(), labels.end());
  DnNode node;
  const char codes[] = {'c', 'o', 'n'};
  for (size_t i = 0; i < labels.size() && node.count < 3; ++i) {
    // Decoding waits until the text has been split, so a "%2E" becomes a dot within a value and
    // not another label.
    std::string value = percent_unescape(labels[i]);
    if (i == 2) {
      for (size_t k = 3; k < labels.size(); ++k) value += "." + percent_unescape(labels[k]);
    }
    node.codes[node.count] = codes[node.count];
    node.values[node.count] = std::move(value);
    ++node.count;
  }
  return put(print(node, ",", false), out, size);
}

char* dn_to_file_name(const DnNode* node, char kind, char* out, std::size_t size) {
  if (!node) return nullptr;
  return put(to_file_name(*node, kind), out, size);
}

char* dn_file_pattern(const DnNode* node, char kind_letter, int kind, char* out, std::size_t size) {
  if (!node) return nullptr;
  return put(file_pattern(*node, kind_letter, kind), out, size);
}

char* file_name_to_dn(const char* file_name, char* out, std::size_t size) {
  if (!file_name) return nullptr;
  return put(from_file_name(file_name), out, size);
}

char* file_name_to_dotted(const char* file_name, char* out, std::size_t size) {
  if (!file_name) return nullptr;
  std::optional<std::string> dn = from_file_name(file_name);
  if (!dn) return nullptr;
  DnNode node;
  if (dn_parse(dn->c_str(), &node) != 0) return nullptr;
  return put(to_dotted(node), out, size);
}

// Expects leaf-first text. With kind 'k', "*,o=Acme,c=de" becomes "kco*.de.Acme.*", and "cn=Ann,*"
// becomes "k*n.*.Ann". A lone "*" leaves an empty node and gives "k*.*".
char* dn_wildcard_pattern(const char* text, char kind, int keep_sets, char* out, std::size_t size) {
  if (!text) return nullptr;
  std::string_view s(text);
  auto is_sep = [](char c) { return c == ',' || c == ';' || c == '/'; };
  bool leaf_any = false, leaf_sep = false, root_any = false, root_sep = false;
  size_t b = 0;
  while (b < s.size() && (is_blank(s[b]) || s[b] == '*' || is_sep(s[b]))) {
    if (s[b] == '*') leaf_any = true;
    else if (is_sep(s[b]) && leaf_any) leaf_sep = true;
    ++b;
  }
  s.remove_prefix(b);
  while (!s.empty() && (is_blank(s.back()) || is_sep(s.back()))) s.remove_suffix(1);
  if (!s.empty() && s.back() == '*') {
    size_t k = s.size() - 1;
    while (k > 0 && is_blank(s[k - 1])) --k;
    // A final star is an open root only when a separator stands before it. In "cn=A*" it belongs
    // to the value and stays there.
    if (k > 0 && is_sep(s[k - 1])) {
      root_any = root_sep = true;
      s = s.substr(0, k - 1);
      while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    }
  }
  if (s.size() > 959) return nullptr;
  DnNode node;
  if (dn_parse(std::string(s).c_str(), &node) != 0) return nullptr;
  std::string pat(1, kind);
  // Codes and values are stored root first, so an open root puts its star in front of both, and an
  // open leaf puts it behind.
  if (root_any) pat += '*';
  pat += node.codes;
  if (leaf_any) pat += '*';
  pat += '.';
  if (root_any) pat += '*';
  if (root_sep) pat += '.';
  for (int i = 0; i < node.count; ++i) {
    if (i) pat += '.';
    std::string v = file_escape(node.values[i], true);
    // Without keep_sets a closed set shrinks to "?", which is looser: "[ab]x" becomes "?x" and
    // also matches "cx".
    if (!keep_sets) {
      std::string plain;
      for (size_t k = 0; k < v.size(); ++k) {
        size_t close;
        if (v[k] == '[' && (close = v.find(']', k + 1)) != std::string::npos) {
          plain += '?';
          k = close;
        } else {
          plain += v[k];
        }
      }
      v = plain;
    }
    pat += v;
  }
  if (leaf_sep) pat += '.';
  if (leaf_any) pat += '*';
  return put(pat, out, size);
}

char* dn_text_to_file_name(const char* text, char kind, char* out, std::size_t size) {
  return with_parsed(text, [&](const DnNode& n) { return dn_to_file_name(&n, kind, out, size); });
}
char* dn_text_file_pattern(const char* text, char kind_letter, int kind, char* out, std::size_t size) {
  return with_parsed(text, [&](const DnNode& n) { return dn_file_pattern(&n, kind_letter, kind, out, size); });
}
char* dn_text_to_dotted(const char* text, char* out, std::size_t size) {
  return with_parsed(text, [&](const DnNode& n) { return dn_to_dotted(&n, out, size); });
}
char* dn_text_to_address(const char* text, char* out, std::size_t size) {
  return with_parsed(text, [&](const DnNode& n) { return dn_to_address(&n, out, size); });
}
char* dn_text_to_text_multi_sep(const char* text, const char* sep, char* out, std::size_t size) {
  return with_parsed(text, [&](const DnNode& n) { return sep ? put(print(n, sep, true), out, size) : nullptr; });
}
char* dn_text_last_value(const char* text, char* out, std::size_t size) {
  return with_parsed(text, [&](const DnNode& n) { return dn_last_value(&n, out, size); });
}
char* dn_text_parent_value(const char* text, char* out, std::size_t size) {
  return with_parsed(text, [&](const DnNode& n) { return dn_parent_value(&n, out, size); });
}
char* dn_text_common_name(const char* text, char* out, std::size_t size) {
  return with_parsed(text, [&](const DnNode& n) -> char* {
    // Scans from the start of the node, so with several 'n' components the one nearest the root is
    // returned. No such component gives null, not an empty string.
    for (int i = 0; i < n.count; ++i)
      if (n.codes[i] == 'n') return put(n.values[i], out, size);
    return nullptr;
  });
}

}  // namespace quenby
