/*
 * Splits a URL into UrlParts and builds the text again from them. parse() cuts off the scheme,
 * user info, host and port, then hands the path to one of two readers. For LDAP schemes, scope,
 * attrs and exts carry the search scope, attributes and extensions; for other schemes, attrs and
 * exts are parallel lists of query names and values, and scope is their count. Code that fills or
 * reads these fields must therefore know the scheme.
 */
#include "core/url.h"

#include <algorithm>
#include <cctype>

namespace quenby {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

// Compares exactly, so the scheme must be in lower case already; parse() lowers it first.
bool is_ldap_scheme(std::string_view s) { return s == "ldap" || s == "ldaps" || s == "ldapi"; }

// A malformed escape makes the whole result empty, since url_unescape clears its text.
std::string decoded(std::string_view s) {
  std::string t(s);
  return url_unescape(t);
}

// Stores a decoded user-info field; an empty one stays absent.
void set_field(std::optional<std::string>& field, std::string_view text) {
  if (!text.empty()) field = decoded(text);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "p?k=v&flag" gives dn "p", attrs {k, flag}, exts {v, absent} and scope 2. "k=" has an absent
// value as well, and "=v" gets the name "noname". Values are decoded, names are kept as written.
int parse_plain_path(UrlParts& u, std::string_view path) {
  size_t q = path.find('?');
  u.dn = decoded(path.substr(0, q));
  if (q == std::string_view::npos) return kUrlOk;
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> values;
  for (const std::string& item : text_split(path.substr(q + 1), "&")) {
    size_t eq = item.find('=');
    std::string name = item.substr(0, eq);
    names.push_back(name.empty() ? "noname" : name);
    std::optional<std::string> value;
    if (eq != std::string::npos && eq + 1 < item.size()) value = decoded(std::string_view(item).substr(eq + 1));
    values.push_back(std::move(value));
  }
  u.scope = static_cast<int32_t>(names.size());
  u.attrs = std::move(names);
  u.exts = std::move(values);
  return kUrlOk;
}

int parse_ldap_path(UrlParts& u, std::string_view path) {
  // DN ? attributes ? scope ? filter ? extensions
  std::string_view parts[5];
  int count = 0;
  size_t pos = 0;
  while (count < 5) {
    // The fifth part takes all the remaining text, so a surplus '?' ends up in it and is refused
    // below.
    size_t q = count < 4 ? path.find('?', pos) : std::string_view::npos;
    parts[count++] = path.substr(pos, q == std::string_view::npos ? std::string_view::npos : q - pos);
    if (q == std::string_view::npos) break;
    pos = q + 1;
  }
  u.dn = decoded(parts[0]);
  if (count < 2) return kUrlOk;
  // Decoded before the split, so an escaped comma separates attributes too. Extensions are split
  // first and decoded afterwards, which keeps their escaped commas inside the item.
  if (!parts[1].empty()) u.attrs = text_split(decoded(parts[1]), ",");
  if (count < 3) return kUrlOk;
  if (!parts[2].empty()) {
    std::string s = decoded(parts[2]);
    if (iequals(s, "base"))
      u.scope = 0;
    else if (iequals(s, "one") || iequals(s, "onetree"))
      u.scope = 1;
    else if (iequals(s, "sub") || iequals(s, "subtree"))
      u.scope = 2;
    else
      return kUrlBadScope;
  }
  if (count < 4) return kUrlOk;
  if (!parts[3].empty()) {
    std::string f = decoded(parts[3]);
    // The part had text, so an empty result means a malformed escape; a filter part with no text
    // is simply left absent.
    if (f.empty()) return kUrlEmptyFilter;
    u.filter = std::move(f);
  }
  if (count < 5) return kUrlOk;
  if (parts[4].find('?') != std::string_view::npos) return kUrlMalformed;
  std::vector<std::optional<std::string>> exts;
  for (const std::string& piece : text_split(parts[4], ",")) {
    std::string e = decoded(piece);
    if (!e.empty() && e[0] == '!') ++u.crit_exts;
    exts.push_back(std::move(e));
  }
  // Reached when the fourth '?' is followed by nothing or by commas alone, since text_split yields
  // no empty items.
  if (exts.empty()) return kUrlNoExtension;
  u.exts = std::move(exts);
  return kUrlOk;
}

int parse(std::string_view text, UrlParts& u) {
  bool enclosed = !text.empty() && text[0] == '<';
  if (enclosed) {
    text.remove_prefix(1);
    if (text.size() >= 4 && iequals(text.substr(0, 4), "url:")) text.remove_prefix(4);
  }
  size_t sep = text.find("://");
  // Refusing an empty scheme here is also what makes scheme.back() valid further down.
  if (sep == std::string_view::npos || sep == 0 || sep >= 128) return kUrlNoScheme;
  u.scheme.resize(sep);
  std::transform(text.begin(), text.begin() + sep, u.scheme.begin(), lower);
  std::string_view work = text.substr(sep + 3);
  if (enclosed) {
    // The closing bracket has to go before the split, or it would become part of the last
    // component.
    if (work.empty() || work.back() != '>') return kUrlUnclosed;
    work.remove_suffix(1);
  }
  size_t slash = work.find('/');
  std::string_view authority = work.substr(0, slash);
  bool has_path = slash != std::string_view::npos;
  std::string_view path = has_path ? work.substr(slash + 1) : std::string_view();

  // Up to four fields separated by colons: "u:p@h" sets user and password. An empty field stays
  // absent but keeps its place, so ":p@h" sets the password alone.
  if (size_t at = authority.find('@'); at != std::string_view::npos) {
    std::optional<std::string>* fields[4] = {&u.user, &u.password, &u.userinfo3, &u.userinfo4};
    std::string_view info = authority.substr(0, at);
    for (int i = 0; i < 4; ++i) {
      size_t colon = info.find(':');
      set_field(*fields[i], info.substr(0, colon));
      if (colon == std::string_view::npos) break;
      info.remove_prefix(colon + 1);
    }
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority, port;
  bool has_port = false;
  // A bracketed host may contain colons, as IPv6 addresses do; only a colon right after the ']'
  // starts a port.
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return kUrlMalformed;
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') {
      has_port = true;
      port = authority.substr(close + 2);
    }
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    has_port = true;
    port = authority.substr(colon + 1);
  }
  std::string port_text;
  if (has_port) {
    port_text = decoded(port);
    if (port_text.empty()) return kUrlMalformed;
    int64_t p = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') break;
      p = std::min<int64_t>(p * 10 + (c - '0'), INT32_MAX);
    }
    u.port = static_cast<int32_t>(p);
  }
  u.host = decoded(host);
  u.secure = u.scheme.back() == 's';

  if (!is_ldap_scheme(u.scheme)) return has_path ? parse_plain_path(u, path) : kUrlOk;
  if (!has_path) {
    if (size_t dq = port_text.find("??"); dq != std::string::npos) u.dn = port_text.substr(dq + 2);
    return kUrlOk;
  }
  return parse_ldap_path(u, path);
}

const char* kScopeWords[3] = {"base", "one", "sub"};

}  // namespace

int url_parse(std::string_view text, std::unique_ptr<UrlParts>& out) {
  // Cleared first, so after a failure the caller holds null and not an earlier result.
  out.reset();
  auto u = std::make_unique<UrlParts>();
  int rc = parse(text, *u);
  if (rc != kUrlOk) return rc;
  // A scope still at -1 after parsing becomes 0, the value for "base".
  if (u->scope == -1) u->scope = 0;
  out = std::move(u);
  return kUrlOk;
}

// Each bit of classes asks for one more character to be escaped: 1 for ',', 2 for '/', 4 for '@'
// and 8 for '='. With class 1, "a,b" becomes "a%2Cb"; with 0 it is unchanged.
std::string url_escape(std::string_view text, unsigned classes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // isalnum depends on the locale, so the limit of 128 keeps every non-ASCII byte escaped.
    bool plain = std::isalnum(c) && c < 128;
    if (!plain && c < 128 && std::string_view("!$&'()*+-.:;_~").find(ch) != std::string_view::npos) plain = true;
    if ((c == ',' && !(classes & 1)) || (c == '/' && !(classes & 2)) || (c == '@' && !(classes & 4)) ||
        (c == '=' && !(classes & 8)))
      plain = true;
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Decodes in place, as the write index never passes the read index. "%41" becomes "A"; a cut-off
// or non-hex escape such as "a%4" empties the whole text.
std::string& url_unescape(std::string& text) {
  size_t w = 0;
  for (size_t r = 0; r < text.size(); ++r) {
    if (text[r] != '%') {
      text[w++] = text[r];
      continue;
    }
    int h = r + 2 < text.size() ? hex_value(text[r + 1]) : -1;
    int l = r + 2 < text.size() ? hex_value(text[r + 2]) : -1;
    if (h < 0 || l < 0) {
      text.clear();
      return text;
    }
    text[w++] = static_cast<char>(h * 16 + l);
    r += 2;
  }
  text.resize(w);
  return text;
}

std::string url_build(const UrlParts& u) {
  if (u.scheme.empty()) return {};
  std::string out = u.scheme + "://";
  if (u.user) out += url_escape(*u.user, 2 | 4);
  const std::optional<std::string>* more[3] = {&u.password, &u.userinfo3, &u.userinfo4};
  for (const auto* f : more)
    if (*f) out += ":" + url_escape(**f, 0);
  if (u.user || u.password || u.userinfo3 || u.userinfo4) out += "@";
  out += url_escape(u.host, 2);
  if (u.port != 0) out += ":" + std::to_string(u.port);
  // Path and query are written only when dn is present; an empty dn still gives the slash.
  if (!u.dn) return out;
  out += "/" + url_escape(*u.dn, 0);
  if (is_ldap_scheme(u.scheme)) {
    // Scope 0 does not count as set, because url_parse also stores it when the URL names none.
    bool scope = u.scope == 1 || u.scope == 2;
    if (u.attrs || scope || u.filter || u.exts) {
      out += "?";
      if (u.attrs) {
        for (size_t i = 0; i < u.attrs->size(); ++i) out += (i ? "," : "") + url_escape((*u.attrs)[i], 1);
      }
    }
    if (scope || u.filter || u.exts) {
      out += "?";
      if (u.scope >= 0 && u.scope <= 2) out += kScopeWords[u.scope];
    }
    if (u.filter || u.exts) out += "?" + (u.filter ? url_escape(*u.filter, 0) : std::string());
    if (u.exts) {
      out += "?";
      // Commas inside an extension are escaped, so that parsing splits only between extensions.
      for (size_t i = 0; i < u.exts->size(); ++i) out += (i ? "," : "") + url_escape((*u.exts)[i].value_or(""), 1);
    }
  } else if (u.scope > 0 && u.attrs && u.exts) {
    out += "?";
    // The smallest of the three sizes keeps the index inside both lists even if scope disagrees
    // with them.
    size_t n = std::min({static_cast<size_t>(u.scope), u.attrs->size(), u.exts->size()});
    for (size_t i = 0; i < n; ++i) {
      if (!(*u.exts)[i]) continue;
      out += (*u.attrs)[i] + "=" + url_escape(*(*u.exts)[i], 0);
      if (i + 1 < n) out += "&";
    }
  }
  return out;
}

// Runs of separators count as one and empty items are never produced: "a,,b," split at "," gives
// {a, b}.
std::vector<std::string> text_split(std::string_view text, std::string_view separators) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = text.find_first_not_of(separators, pos);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    pos = end;
  }
  return out;
}

// The first match wins. Its value comes back undecoded and without leading blanks: " k= v" gives
// "v" for "k", and "k=" gives an empty string, not nullopt.
std::optional<std::string> url_query_value(const std::vector<std::string>& items, std::string_view name) {
  for (const std::string& item : items) {
    std::string_view s(item);
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
    size_t eq = s.find('=');
    if (eq == std::string_view::npos) continue;
    if (s.size() < name.size() || !iequals(s.substr(0, name.size()), name)) continue;
    std::string_view v = s.substr(eq + 1);
    while (!v.empty() && (v[0] == ' ' || v[0] == '\t')) v.remove_prefix(1);
    return std::string(v);
  }
  return std::nullopt;
}

std::string url_mask_password(std::string_view text) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::string(text);
  size_t at = text.find('@', sep + 3);
  if (at == std::string_view::npos) return std::string(text);
  size_t colon = text.find(':', sep + 3);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  size_t next = text.find(':', colon + 1);
  size_t resume = next != std::string_view::npos && next < at ? next : at;
  return std::string(text.substr(0, colon + 1)) + "*" + std::string(text.substr(resume));
}

int url_add_query_pair(UrlParts& u, const char* name, const char* value) {
  if (!name || !value) return 1;
  // A positive scope without both lists cannot be a pair count; it may be an LDAP search scope,
  // which must not be overwritten.
  if (u.scope > 0 && (!u.attrs || !u.exts)) return 2;
  if (!u.attrs || !u.exts) {
    // Both lists start afresh together, so that a name and its value share one index.
    u.attrs.emplace();
    u.exts.emplace();
    u.attrs->reserve(4);
    u.exts->reserve(4);
    u.scope = 0;
  }
  u.attrs->push_back(name);
  u.exts->push_back(std::string(value));
  // url_build writes no more pairs than scope says, so the count must follow each addition.
  u.scope = static_cast<int32_t>(u.attrs->size());
  return 0;
}

}  // namespace quenby
