#include "core/url.h"

#include <gtest/gtest.h>

namespace quenby {
namespace {

std::unique_ptr<UrlParts> parsed(std::string_view text) {
  std::unique_ptr<UrlParts> u;
  EXPECT_EQ(url_parse(text, u), 0) << text;
  return u;
}

TEST(Url, LdapForms) {
  auto u = parsed("ldap://h");
  EXPECT_EQ(u->scheme, "ldap");
  EXPECT_EQ(u->host, "h");
  EXPECT_EQ(u->port, 0);
  EXPECT_FALSE(u->dn.has_value());
  EXPECT_EQ(u->scope, 0);
  EXPECT_FALSE(u->secure);

  u = parsed("<URL:LDAP://h:389/o=x?cn,mail?SUB?(cn=a)>");
  EXPECT_EQ(u->scheme, "ldap");
  EXPECT_EQ(u->port, 389);
  EXPECT_EQ(u->dn, "o=x");
  EXPECT_EQ(u->attrs, (std::vector<std::string>{"cn", "mail"}));
  EXPECT_EQ(u->scope, 2);
  EXPECT_EQ(u->filter, "(cn=a)");

  u = parsed("ldapi://");
  EXPECT_EQ(u->host, "");
  EXPECT_TRUE(parsed("ldaps://h")->secure);

  u = parsed("ldap://[::1]:636/");
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->port, 636);
  EXPECT_EQ(u->dn, "");

  u = parsed("ldap://u:p:NTLM:srv@h/o=x");
  EXPECT_EQ(u->user, "u");
  EXPECT_EQ(u->password, "p");
  EXPECT_EQ(u->userinfo3, "NTLM");
  EXPECT_EQ(u->userinfo4, "srv");

  u = parsed("ldap://h:389??o=x");
  EXPECT_EQ(u->port, 389);
  EXPECT_EQ(u->dn, "o=x");

  u = parsed("ldap://h/o=x?" "?" "?" "?!e1,e2");
  ASSERT_TRUE(u->exts.has_value());
  EXPECT_EQ(u->exts->size(), 2u);
  EXPECT_EQ(u->crit_exts, 1);

  u = parsed("ldap://h/o=%41%62?cn%2Cmail");  // an escaped comma separates too
  EXPECT_EQ(u->dn, "o=Ab");
  EXPECT_EQ(u->attrs, (std::vector<std::string>{"cn", "mail"}));

  u = parsed("ldap://h%zz/");  // a bad escape empties the host
  EXPECT_EQ(u->host, "");
}

TEST(Url, ParseErrors) {
  struct Case {
    std::string text;
    int rc;
  } cases[] = {
      {"ldap://[::1", 5},        {"ldap://h:/", 5},         {"ldap://h/o=x?cn?bogus", 8},
      {"ldap://h/o=x???%zz", 9}, {"ldap://h/o=x????", 10},  {"ldap://h/o=x????e1?e2", 5},
      {std::string(128, 's') + "://h", 3}, {"no scheme here", 3}, {"://h", 3},
      {"<ldap://h", 4},
  };
  for (const auto& c : cases) {
    std::unique_ptr<UrlParts> u;
    EXPECT_EQ(url_parse(c.text, u), c.rc) << c.text;
    EXPECT_EQ(u, nullptr);
  }
  std::unique_ptr<UrlParts> u;
  EXPECT_EQ(url_parse(std::string(127, 's') + "://h", u), 0);
}

TEST(Url, ProxyForm) {
  auto u = parsed("http://u:p@proxy:3128/?exclude=a,b&dns=0&=z&loop");
  EXPECT_EQ(u->dn, "");
  EXPECT_EQ(u->port, 3128);
  EXPECT_EQ(u->user, "u");
  EXPECT_EQ(u->scope, 4);
  EXPECT_EQ(u->attrs, (std::vector<std::string>{"exclude", "dns", "noname", "loop"}));
  ASSERT_TRUE(u->exts.has_value());
  EXPECT_EQ(*u->exts, (std::vector<std::optional<std::string>>{"a,b", "0", "z", std::nullopt}));
  auto s = parsed("socks5://proxy:1080");
  EXPECT_FALSE(s->dn.has_value());
  EXPECT_FALSE(s->attrs.has_value());
  EXPECT_TRUE(parsed("https://h")->secure);
}

TEST(Url, BuildRoundTrips) {
  for (std::string text : {"ldap://h:389/o=x?cn,mail?sub?(cn=a)", "ldap://u:p@h/o=x", "ldaps://h:636/",
                           "ldap://h/o=x?cn?one", "ldap://h/o=x??base?(cn=a)?!e1,e2",
                           "http://u:p@proxy:3128/?exclude=a,b&dns=0"}) {
    auto u = parsed(text);
    EXPECT_EQ(url_build(*u), text);
  }
  UrlParts empty;
  EXPECT_EQ(url_build(empty), "");
  // Unsafe bytes are encoded and come back.
  UrlParts u;
  u.scheme = "ldap";
  u.host = "h";
  u.user = "cn=a b/c@d";
  u.dn = "o=\xCF\xF0\xE8\xEC\xE5\xF0 ?";
  std::string text = url_build(u);
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto back = parsed(text);
  EXPECT_EQ(back->user, u.user);
  EXPECT_EQ(back->dn, u.dn);
}

TEST(Url, Helpers) {
  EXPECT_EQ(url_escape("a b/c@d", 2 | 4), "a%20b%2Fc%40d");
  EXPECT_EQ(url_escape("a b/c@d", 0), "a%20b/c@d");
  EXPECT_EQ(url_escape("x?,=", 1 | 8), "x%3F%2C%3D");
  std::string t = "a%41%6a";
  EXPECT_EQ(url_unescape(t), "aAj");
  t = "a%4";
  EXPECT_EQ(url_unescape(t), "");
  t = "a%zz";
  EXPECT_EQ(url_unescape(t), "");

  EXPECT_EQ(text_split(",,a,,b c,", ", "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(text_split("", ",").empty());

  std::vector<std::string> items = {"  Exclude = a,b", "noequals", "dns=\t0"};
  EXPECT_EQ(url_query_value(items, "exclude"), "a,b");
  EXPECT_EQ(url_query_value(items, "DNS"), "0");
  EXPECT_FALSE(url_query_value(items, "noequals").has_value());
  EXPECT_FALSE(url_query_value(items, "other").has_value());

  struct Mask {
    const char* in;
    const char* out;
  } masks[] = {
      {"http://user:secret@proxy:3128", "http://user:*@proxy:3128"},
      {"ldap://u:p:NTLM:srv@h/o=x", "ldap://u:*:NTLM:srv@h/o=x"},
      {"ldap://h:389/o=x", "ldap://h:389/o=x"},
      {"ldap://user@h/o=x", "ldap://user@h/o=x"},
      {"not a url", "not a url"},
  };
  for (const auto& m : masks) EXPECT_EQ(url_mask_password(m.in), m.out);

  UrlParts u;
  u.scheme = "http";
  u.host = "p";
  u.dn = "";
  EXPECT_EQ(url_add_query_pair(u, nullptr, "v"), 1);
  EXPECT_EQ(url_add_query_pair(u, "a", "1"), 0);
  EXPECT_EQ(url_add_query_pair(u, "b", "2"), 0);
  EXPECT_EQ(u.scope, 2);
  EXPECT_EQ(url_build(u), "http://p/?a=1&b=2");
  UrlParts broken;
  broken.scope = 3;
  EXPECT_EQ(url_add_query_pair(broken, "a", "1"), 2);
}

}  // namespace
}  // namespace quenby
