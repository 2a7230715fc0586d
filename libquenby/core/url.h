// URLs of directory servers and proxies: the LDAP form (scheme, host and
// port, DN, attributes, scope, filter, extensions) with up to four user-info
// fields, and the plain form of the proxy schemes (path and name=value query).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenby {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // decoded; an IPv6 literal without its brackets
  int32_t port = 0;
  std::optional<std::string> user, password, userinfo3, userinfo4;
  // LDAP: the base DN; other schemes: the path before the query.
  std::optional<std::string> dn;
  // LDAP: the attribute list; other schemes: the names of the query pairs.
  std::optional<std::vector<std::string>> attrs;
  // LDAP: 0 base, 1 one level, 2 subtree; other schemes: the number of pairs.
  int32_t scope = -1;
  std::optional<std::string> filter;
  // LDAP: the extensions; other schemes: the values of the pairs (absent
  // where a pair has none), parallel to attrs.
  std::optional<std::vector<std::optional<std::string>>> exts;
  int32_t crit_exts = 0;
  bool secure = false;
};

enum UrlParseResult : int {
  kUrlOk = 0,
  kUrlNoMemory = 1,
  kUrlMissing = 2,
  kUrlNoScheme = 3,
  kUrlUnclosed = 4,
  kUrlMalformed = 5,
  kUrlBadAttributes = 7,
  kUrlBadScope = 8,
  kUrlEmptyFilter = 9,
  kUrlNoExtension = 10,
};

// Parses a URL; on failure *out stays empty.
int url_parse(std::string_view text, std::unique_ptr<UrlParts>& out);
// The URL text of a record; empty without a scheme.
std::string url_build(const UrlParts& url);

// Percent-encoding classes: 1 ",", 2 "/", 4 "@", 8 "=" are encoded too.
std::string url_escape(std::string_view text, unsigned classes);
// Decodes "%XX" in place; a "%" without two hex digits empties the text.
std::string& url_unescape(std::string& text);

// Maximal runs of non-separator characters; empty pieces are dropped.
std::vector<std::string> text_split(std::string_view text, std::string_view separators);
// In "name=value" texts: the value of the first entry starting with the name
// (any case), blanks and tabs skipped.
std::optional<std::string> url_query_value(const std::vector<std::string>& items, std::string_view name);
// The URL with its password replaced by "*", for logs and error texts.
std::string url_mask_password(std::string_view text);
// Appends a query pair to a record of a proxy scheme: 1 an argument is
// missing, 2 the record's pair arrays are broken, 0 done.
int url_add_query_pair(UrlParts& url, const char* name, const char* value);

}  // namespace quenby
