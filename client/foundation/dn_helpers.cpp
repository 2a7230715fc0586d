/*
 * Turns distinguished names into a canonical text and into dotted addresses, and dotted addresses
 * back into names. ParseDnText splits a text into code letters and values; OrderDN picks country,
 * organisation and common name from them, and DNCommonName and DNShortName cut their result out of
 * OrderDN's text. ParseDNToAddress has a stricter parser of its own, and DNToOrgAddress shortens
 * its result. The internal helpers mostly pass string_views into the caller's text, so that text
 * must outlive them.
 */
#include "foundation/dn_helpers.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsWhite(char c) { return IsBlank(c) || c == '\v' || c == '\f'; }
// For the end of a whole name, where separators left without a part after them are dropped too.
bool IsTrailingJunk(char c) { return IsBlank(c) || c == ',' || c == ';'; }

// Returns a view into the same text, cut while drop accepts the last character; a text made only
// of such characters becomes empty.
std::string_view TrimRight(std::string_view s, bool (*drop)(char)) {
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view TrimLeft(std::string_view s, bool (*drop)(char)) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  return s;
}
std::string Trim(std::string_view s) { return std::string(TrimLeft(TrimRight(s, IsWhite), IsWhite)); }

// Trailing blanks of a value go unless a backslash escapes them.
std::string_view TrimValueRight(std::string_view s) {
  // Only the blank right after the backslash is kept. With "A\" and two blanks, the last one
  // follows a blank and goes, the other follows the backslash and stays.
  while (!s.empty() && IsBlank(s.back()) && !(s.size() >= 2 && s[s.size() - 2] == '\\'))
    s.remove_suffix(1);
  return s;
}

// Changes only ASCII letters and does not depend on the locale, so the bytes of UTF-8 text pass
// through unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Expects a name already in lower case; 0 means an unknown name, which ParseDnText drops.
char CodeOf(const std::string& name) {
  static constexpr std::pair<std::string_view, char> kNames[] = {
      {"c", 'c'}, {"st", 's'}, {"o", 'o'}, {"ou", 'u'}, {"cn", 'n'}, {"dc", 'd'}, {"uid", 'i'}, {"l", 'l'},
  };
  for (auto [n, code] : kNames)
    if (name == n) return code;
  return 0;
}

// Parts split at ";" or "," not preceded by a backslash; at most 32, the
// text after the 32nd separator is ignored.
std::vector<std::string_view> SplitEscaped(std::string_view text) {
  // Two separators in a row give an empty part, which ParseDnText refuses with 3 because it has no
  // "=".
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < text.size() && parts.size() < kDnMaxParts; ++i) {
    if ((text[i] == ';' || text[i] == ',') && !(i > 0 && text[i - 1] == '\\')) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // With 31 separators or fewer, the rest of the text is the last part, even when it is empty.
  // After 32 the list is full and the rest is left out.
  if (parts.size() < kDnMaxParts) parts.push_back(text.substr(start));
  return parts;
}

// Label after the last "." and the rest before it.
std::pair<std::string_view, std::string_view> CutLastLabel(std::string_view s) {
  // The text must contain a dot. Without one, dot + 1 wraps to 0 and both halves are the whole
  // text, so callers look for a dot first. ".kz" gives "kz" and an empty rest.
  const size_t dot = s.rfind('.');
  return {s.substr(dot + 1), s.substr(0, dot)};
}

}  // namespace

void FreeDnText(TDnParts* parts) {
  if (parts) *parts = TDnParts{};
}

bool DnNeedsReversal(std::string_view codes) {
  const size_t c = codes.find('c');
  const size_t o = codes.find('o');
  return !(c != std::string_view::npos && o != std::string_view::npos && c < o);
}

int ParseDnText(std::string_view text, TDnParts* parts) {
  if (!parts) return 1;
  // Cleared before the checks, so no error return leaves values of an earlier name behind.
  FreeDnText(parts);
  if (text.empty()) return 0;
  if (text.size() > kDnMaxText) return 2;

  std::string work(text);
  // The slash form "/C=KZ/O=Org" becomes "C=KZ;O=Org". Only a leading slash selects it; otherwise
  // slashes inside values stay as they are.
  if (work.front() == '/') {
    work.erase(0, 1);
    std::replace(work.begin(), work.end(), '/', ';');
  }
  // Filled apart from *parts and moved there at the end, so an error in a later part does not
  // leave half a name.
  TDnParts result;
  // The parts are views into work, which must not change inside this loop.
  for (std::string_view part : SplitEscaped(TrimRight(work, IsTrailingJunk))) {
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) return 3;
    std::string_view name = TrimRight(part.substr(0, eq), IsBlank);
    std::string_view value = TrimValueRight(part.substr(eq + 1));
    if (name.empty() || value.empty()) return 4;
    name = TrimLeft(name, IsBlank);
    value = TrimLeft(value, IsBlank);
    if (name.empty() || value.empty()) return 5;
    const std::string lower = Lower(name);
    // "t" goes to type and is not counted; if it occurs twice, the last one stays.
    if (lower == "t") {
      result.type = std::string(value);
    } else if (const char code = CodeOf(lower)) {
      result.codes += code;
      result.values.emplace_back(value);
    }
  }
  result.count = static_cast<uint32_t>(result.codes.size());
  // Codes and values are reversed together, since they are matched by index. The order decides
  // which duplicate comes first: "CN=U,O=A,O=B,C=KZ" becomes KZ, B, A, U, so OrderDN takes B as
  // the organisation.
  if (result.count > 1 && DnNeedsReversal(result.codes)) {
    std::reverse(result.codes.begin(), result.codes.end());
    std::reverse(result.values.begin(), result.values.end());
  }
  *parts = std::move(result);
  return 0;
}

std::string OrderDN(std::string_view text) {
  TDnParts parts;
  if (text.empty() || ParseDnText(text, &parts) != 0) return {};
  // The first value of a kind with its key in front, or an empty string without the key when the
  // kind is absent.
  auto first = [&](char code, const char* key) {
    const size_t i = parts.codes.find(code);
    return i == std::string::npos ? std::string() : key + parts.values[i];
  };
  const std::string c = first('c', "C="), o = first('o', "O="), cn = first('n', "CN=");
  // count covers every attribute kept, not just country and organisation.
  if (parts.count == 2) return c + ";" + o;
  return c + ";" + o + ";" + cn;
}

std::string DNCommonName(std::string_view text) {
  std::string name = OrderDN(text);
  const size_t cn = name.find("CN=");
  // A canonical text without "CN=" skips the cut and is returned whole.
  if (cn != std::string::npos) {
    name.erase(0, cn + 3);
    if (const size_t semi = name.find(';'); semi != std::string::npos) name.erase(semi, 1);
  }
  return Trim(name);
}

std::string DNShortName(std::string_view text) {
  std::string name = DNCommonName(text);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
  return Trim(name);
}

std::string ReverseDottedName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // For "a.b.c" this appends "c." and then "b."; the last label "a" follows without a dot.
  while (name.find('.') != std::string_view::npos) {
    auto [label, rest] = CutLastLabel(name);
    out.append(label).append(".");
    name = rest;
  }
  return out.append(name);
}

// Takes labels from the right: country, organisation, then the common name. Further labels are
// added to the common name in the order met, so "x.a.b.org.kz" ends in "CN=b.a.x;".
// ParseDNToAddress turns that order round again.
std::string DottedToDN(std::string_view address) {
  std::string out;
  std::string_view rest = address;
  if (rest.find('.') != std::string_view::npos) {
    auto [label, before] = CutLastLabel(rest);
    out.append("C=").append(label).append(";");
    rest = before;
  }
  // An address that ends here ("kz", ".kz") has nothing more to write.
  if (rest.empty()) return out;
  if (rest.find('.') == std::string_view::npos) return out.append("O=").append(rest).append(";");
  auto [org, before_org] = CutLastLabel(rest);
  out.append("O=").append(org).append(";");
  rest = before_org;
  if (rest.empty()) return out;
  if (rest.find('.') == std::string_view::npos) return out.append("CN=").append(rest);
  auto [cn, before_cn] = CutLastLabel(rest);
  out.append("CN=").append(cn);
  rest = before_cn;
  while (rest.find('.') != std::string_view::npos) {
    auto [label, before] = CutLastLabel(rest);
    out.append(".").append(label);
    rest = before;
  }
  return out.append(".").append(rest).append(";");
}

int ParseDNToAddress(std::string_view dn, std::string& out) {
  out.clear();
  const std::string_view text = TrimRight(dn, IsTrailingJunk);
  std::vector<std::string_view> parts;
  if (!text.empty()) {
    size_t start = 0;
    while (true) {
      const size_t sep = text.find_first_of(";,", start);
      // Checked while splitting, so a fourth part gives 16 before any part is examined for the
      // other errors. A backslash does not protect a separator here, unlike in ParseDnText.
      if (parts.size() == 3) return 16;
      parts.push_back(text.substr(start, sep == std::string_view::npos ? sep : sep - start));
      if (sep == std::string_view::npos) break;
      start = sep + 1;
    }
  }
  std::string c, o, cn;
  std::string names;  // one letter per part: c, o or n
  for (std::string_view part : parts) {
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) return 10;
    std::string name;
    // Blanks are removed everywhere in the name, not only at its ends.
    for (char ch : part.substr(0, eq))
      if (!IsBlank(ch)) name += ch;
    name = Lower(name);
    if (name.empty()) return 11;
    std::string value(TrimLeft(TrimRight(part.substr(eq + 1), IsBlank), IsBlank));
    if (name == "c") c = std::move(value), names += 'c';
    else if (name == "o") o = std::move(value), names += 'o';
    else if (name == "cn") cn = std::move(value), names += 'n';
    else return 12;
  }
  // Sorted letters make the order of the parts irrelevant and show duplicates: two countries give
  // "cc", which is not "co", so the result is 14.
  std::sort(names.begin(), names.end());
  if (parts.size() == 1 && names != "c") return 13;
  if (parts.size() == 2 && names != "co") return 14;
  if (parts.size() == 3 && names != "cno") return 15;
  // Missing parts leave their dots in place: "C=KZ" gives "...KZ" and an empty name "...".
  out = "." + ReverseDottedName(cn) + "." + o + "." + c;
  return 0;
}

int SkipFirstAddressPart(std::string_view address, std::string& out) {
  // out is cleared before address is read, so address must not be a view of out.
  out.clear();
  // Searching from index 1 passes over a leading dot: in ".User.Org.KZ" the dot at 5 is found,
  // which leaves ".Org.KZ".
  const size_t dot = address.size() > 1 ? address.find('.', 1) : std::string_view::npos;
  if (dot == std::string_view::npos) return 1;
  out = address.substr(dot);
  return 0;
}

int DNToOrgAddress(std::string_view dn, std::string& out) {
  // A separate string, because SkipFirstAddressPart clears its output before it reads its input.
  std::string dotted;
  int r = ParseDNToAddress(dn, dotted);
  if (r == 0) r = SkipFirstAddressPart(dotted, out);
  if (r != 0) {
    out.clear();
    return r;
  }
  // The shortened address begins with the dot that was found; removing it turns ".Org.KZ" into
  // "Org.KZ".
  out.erase(0, 1);
  return 0;
}
