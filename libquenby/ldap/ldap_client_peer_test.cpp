// The client against Debian's slapd on 127.0.0.1, cross-checked with
// ldapsearch: binds, ldapi, searches with every filter kind, paged
// searches, changes, compare, whoami, the schema and early-stopped searches.
#include <gtest/gtest.h>
#include <ldap_schema.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "ldap/ldap_client.h"
#include "ldap/ldap_filter.h"
#include "ldap/testing/slapd_server.h"
#include "platform/testing/test_support.h"

namespace quenby {
namespace {

using ldap_testing::SlapdServer;

// A u8 literal has its own character type since C++20 and does not convert to std::string, so its
// bytes are viewed as char. The copy stops at the first zero byte.
std::string U(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// The tests share one server and one directory. A test that writes has to take its entries out
// again, because others count on what SetUpTestSuite stored, above all exactly five entries under
// ou=certs.
class SlapdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!SlapdServer::available()) return;
    server_ = new SlapdServer();
    if (!server_->start()) {
      ADD_FAILURE() << server_->error();
      return;
    }
    const std::string cert = server_->make_der_certificate("user").string();
    // Parents come before their children, since a server refuses an entry whose parent does not
    // exist yet. The password stored for cn=binder is the whole text "binder:binderpw", so the
    // password binds below succeed only if the client sends the URL's user and password joined by
    // the colon.
    std::string ldif =
        "dn: o=Quenby,c=RU\nobjectClass: organization\no: Quenby\n\n"
        "dn: ou=people,o=Quenby,c=RU\nobjectClass: organizationalUnit\nou: people\n\n"
        "dn: uid=alice,ou=people,o=Quenby,c=RU\nobjectClass: inetOrgPerson\nuid: alice\ncn: Alice\nsn: A\n"
        "userPassword: alicepw\n\n"
        "dn: cn=binder,ou=people,o=Quenby,c=RU\nobjectClass: person\ncn: binder\nsn: B\n"
        "userPassword: binder:binderpw\n\n"
        "dn: ou=certs,o=Quenby,c=RU\nobjectClass: organizationalUnit\nou: certs\n\n"
        "dn: ou=changes,o=Quenby,c=RU\nobjectClass: organizationalUnit\nou: changes\n\n";
    // user1 to user5 get the ranks 1 to 5 and the serial numbers 01 to 05. Only the odd ones get a
    // keyOID, so a presence filter on it has three entries to find and two to leave out.
    for (int i = 1; i <= 5; ++i) {
      const std::string n = std::to_string(i);
      // The "<" form makes the LDIF reader take the value from the file at that URL. The last
      // newline is the blank line that ends the record, needed with or without a keyOID line
      // before it.
      ldif += "dn: cn=user" + n + ",ou=certs,o=Quenby,c=RU\nobjectClass: inetOrgPerson\nobjectClass: quenbyKeyHolder\n" +
              "cn: user" + n + "\nsn: User\nserialNumber: 0" + n + "\nquenbyRank: " + n +
              "\nuserCertificate;binary:< file://" + cert + "\n" + (i % 2 ? "keyOID: 1.2.643.7.1.1.1.1\n" : "") +
              "\n";
    }
    ASSERT_TRUE(server_->add(ldif)) << server_->error();
    // A search that meets a referral object gets a reference in place of an entry. The
    // extensibleObject class is what permits the ou attribute here, as referral itself does not.
    ASSERT_TRUE(server_->add("dn: ou=refs,o=Quenby,c=RU\nobjectClass: referral\nobjectClass: extensibleObject\n"
                             "ou: refs\nref: ldap://elsewhere.example/ou=refs,o=Elsewhere\n",
                             true))
        << server_->error();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The helpers and test bodies use server_ without checking it, so a null pointer has to be
  // caught here, before each body runs.
  void SetUp() override {
    if (!server_) QUENBY_PEER_MISSING() << "slapd is not installed";
  }

  static std::string url(const std::string& rest = "") { return server_->url() + rest; }
  // A client bound as the directory's administrator.
  static std::unique_ptr<TLDAPCLIENT> admin() {
    auto c = std::make_unique<TLDAPCLIENT>();
    c->SetTimeout(20);
    c->SetAllowPlainPassword(true);
    EXPECT_EQ(c->Connect((server_->url().insert(7, "admin:secret@") + "/cn=admin,o=Quenby,c=RU").c_str()), 0);
    return c;
  }
  // DNs of a running search, in lower case.
  static std::set<std::string> drain(TLDAPCLIENT& c, int* final_code = nullptr) {
    // Each name is copied before the next NextResult call, which may invalidate the pointer from
    // GetMatchedDn. The loop ends at the first code other than -1, and that includes 210 for a
    // reference, so this suits only searches that meet no referral object.
    std::set<std::string> dns;
    LdapAttribute* e;
    int n, r;
    while ((r = c.NextResult(&e, &n)) == -1) dns.insert(SlapdServer::lower(c.GetMatchedDn()));
    if (final_code) *final_code = r;
    return dns;
  }
  // The answer is "dn:" and the bound name, or an empty value for an anonymous connection. In the
  // empty case v may still be null, and the "" put in its place keeps std::string from being built
  // on a null pointer.
  static std::string who_am_i(TLDAPCLIENT& c) {
    char name[kLdapNameBuffer];
    const std::uint8_t* v = nullptr;
    int n = 0;
    EXPECT_EQ(c.Extended(kLdapWhoAmIOid, nullptr, 0, name, &v, &n), 0);
    return SlapdServer::lower(std::string(reinterpret_cast<const char*>(v ? v : reinterpret_cast<const std::uint8_t*>("")), n));
  }

  static SlapdServer* server_;
};

SlapdServer* SlapdTest::server_ = nullptr;

TEST_F(SlapdTest, AnonymousDnOnlyAndPasswordBinds) {
  TLDAPCLIENT c;
  ASSERT_EQ(c.Connect(url().c_str()), 0);
  EXPECT_EQ(who_am_i(c), "");
  LdapAttribute* e;
  int n;
  // An empty base names the server's root entry, which lists the suffixes it holds in
  // namingContexts.
  ASSERT_EQ(c.ReadEntry("", "namingContexts", 0, nullptr, &e, &n), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e[0].values[0].bytes), e[0].values[0].length), "o=Quenby,c=RU");

  // A name without a password: an unauthenticated bind.
  ASSERT_EQ(c.Connect(url("/cn=binder,ou=people,o=Quenby,c=RU").c_str()), 0);
  EXPECT_EQ(who_am_i(c), "");

  // A password bind over plain ldap only with the caller's consent.
  const std::string with_password = url("/cn=binder,ou=people,o=Quenby,c=RU").insert(7, "binder:binderpw@");
  // 209 is the client's own code, given before the password travels. The same URL is accepted two
  // lines on, once consent is switched on.
  EXPECT_EQ(c.Connect(with_password.c_str()), 209);
  c.SetAllowPlainPassword(true);
  ASSERT_EQ(c.Connect(with_password.c_str()), 0);
  EXPECT_EQ(who_am_i(c), "dn:cn=binder,ou=people,o=quenby,c=ru");
  std::string wrong = with_password;
  // The first "binderpw" in the URL is the one after the colon, so "binder:binderpw@" becomes
  // "binder:nope@" and the name in the path stays as it was.
  wrong.replace(wrong.find("binderpw"), 8, "nope");
  EXPECT_EQ(c.Connect(wrong.c_str()), 49);
  EXPECT_STREQ(c.ResultText(c.GetResultCode()), "Server, invalid credentials");
  // A refused bind leaves no live connection behind, yet Unbind still has to return 0 on such a
  // client.
  EXPECT_FALSE(c.IsAlive());
  EXPECT_EQ(c.Unbind(), 0);
}

TEST_F(SlapdTest, NetworkBindNamesAreRefusedBySlapd) {
  // slapd refuses the network's bind names ("t=A;") as DN syntax; the
  // scripted peer of the unit tests covers what the client sends for them.
  TLDAPCLIENT c;
  // 34 is the server's invalidDNSyntax. Codes from 0 to 80 are the server's own, and Connect hands
  // them on unchanged.
  EXPECT_EQ(c.Connect(url("/t=A;").c_str()), 34);
}

TEST_F(SlapdTest, LdapiOnTheServersSocket) {
  // Set before Connect, because the first URL names no socket and the one to be found lies in the
  // server's own directory.
  testing_support::ScopedEnv runtime("PELMORA_RUNTIME_DIR", server_->dir().string());
  TLDAPCLIENT c;
  // The default pipe name, and a password bind without consent: the pipe
  // is local to this machine and user.
  ASSERT_EQ(c.Connect("ldapi://binder:binderpw@/cn=binder,ou=people,o=Quenby,c=RU"), 0);
  EXPECT_EQ(who_am_i(c), "dn:cn=binder,ou=people,o=quenby,c=ru");
  EXPECT_TRUE(c.pipe);
  c.Unbind();
  // The socket named in the URL; a SASL mechanism there is ignored.
  TLDAPCLIENT d;
  const std::string named = server_->ldapi_url().insert(8, "binder:binderpw:DIGEST-MD5@") +
                            "/cn=binder,ou=people,o=Quenby,c=RU";
  ASSERT_EQ(d.Connect(named.c_str()), 0);
  EXPECT_EQ(who_am_i(d), "dn:cn=binder,ou=people,o=quenby,c=ru");
}

TEST_F(SlapdTest, EveryFilterKindFindsWhatLdapsearchFinds) {
  TLDAPCLIENT c;
  ASSERT_EQ(c.Connect(url().c_str()), 0);
  TFILTER f;
  // user1 goes into both Not and Or below, so combining nodes must leave the operands usable.
  FilterNode* user1 = f.EqualityMatch("cn", "user1", 5);
  FilterNode* user5 = f.EqualityMatch("cn", "user5", 5);
  FilterNode* sn = f.EqualityMatch("sn", "User", 4);
  FilterNode* rank2 = f.GreaterOrEqual("quenbyRank", "2", 1);
  FilterNode* either[] = {user1, user5};
  FilterNode* both[] = {sn, rank2};
  // Each row pairs a filter built by the client with the same filter as text for ldapsearch. For
  // example, the And row should find user2 to user5, since all five have the sn "User" but user1
  // has rank 1.
  struct Case {
    FilterNode* node;
    const char* text;
  } cases[] = {
      {f.Present("keyOID"), "(keyOID=*)"},
      {f.EqualityMatch("serialNumber", "04", 2), "(serialNumber=04)"},
      {f.GreaterOrEqual("quenbyRank", "3", 1), "(quenbyRank>=3)"},
      {f.LessOrEqual("quenbyRank", "2", 1), "(quenbyRank<=2)"},
      {f.SubstringInitial("cn", "us", 2), "(cn=us*)"},
      {f.SubstringAny("cn", "er3", 3), "(cn=*er3*)"},
      {f.SubstringFinal("cn", "5", 1), "(cn=*5)"},
      {f.Not(user1), "(!(cn=user1))"},
      {f.And(both, 2), "(&(sn=User)(quenbyRank>=2))"},
      {f.Or(either, 2), "(|(cn=user1)(cn=user5))"},
  };
  for (const auto& k : cases) {
    ASSERT_NE(k.node, nullptr) << k.text;
    // Scope 1 takes the direct children only, so ou=certs itself stays out, in step with "one" in
    // the ldapsearch call.
    ASSERT_EQ(c.Search("ou=certs,o=Quenby,c=RU", 1, 0, "cn", 0, k.node->bytes, 0, 0), 0);
    int final_code = -2;
    const auto mine = drain(c, &final_code);
    EXPECT_EQ(final_code, 0) << k.text;
    const auto theirs = server_->search_dns("ou=certs,o=Quenby,c=RU", "one", k.text);
    // Without this check, two empty results would compare equal and a filter that matches nothing
    // would pass.
    EXPECT_FALSE(theirs.empty()) << k.text;
    EXPECT_EQ(mine, theirs) << k.text;
  }
}

TEST_F(SlapdTest, EntriesReferencesAndEarlyStops) {
  TLDAPCLIENT c;
  c.SetTimeout(20);
  ASSERT_EQ(c.Connect(url().c_str()), 0);
  // A subtree search meets the referral object as a search reference.
  ASSERT_EQ(c.Search("o=Quenby,c=RU", 2, 0, "1.1", 0, nullptr, 0, 0), 0);
  LdapAttribute* e;
  int n, r, references = 0, entries = 0;
  // 210 does not end the search: a reference is reported between entries, and reading goes on
  // until the final result code.
  while ((r = c.NextResult(&e, &n)) == -1 || r == 210) {
    if (r == 210) {
      ++references;
      ASSERT_GE(c.GetReferralCount(), 1);
      EXPECT_EQ(std::string(c.GetReferral(0)).rfind("ldap://elsewhere.example/", 0), 0u);
    } else {
      ++entries;
    }
  }
  EXPECT_EQ(r, 0);
  EXPECT_EQ(references, 1);
  // The LDIF stored eleven entries in reach: the organization, three units, alice, binder and five
  // users. The bound is kept just below that.
  EXPECT_GE(entries, 10);

  // The server's size limit ends a search with 4.
  ASSERT_EQ(c.Search("ou=certs,o=Quenby,c=RU", 1, 0, "cn", 0, nullptr, 2, 0), 0);
  int final_code = 0;
  // With a limit of 2, both permitted entries still arrive before the final code 4
  // (sizeLimitExceeded).
  EXPECT_EQ(drain(c, &final_code).size(), 2u);
  EXPECT_EQ(final_code, 4);

  // A caller that stops after one entry: the next operations read their own
  // answers on the same connection.
  for (int round = 0; round < 3; ++round) {
    // Four of the five entries are still unread when ReadEntry sends its request. The client must
    // skip responses that carry the old message number, or it would take a leftover entry for
    // user4. Repeating this leaves several abandoned numbers on one connection.
    ASSERT_EQ(c.Search("ou=certs,o=Quenby,c=RU", 1, 0, "cn userCertificate", 0, nullptr, 0, 0), 0);
    ASSERT_EQ(c.NextResult(&e, &n), -1);
    ASSERT_EQ(c.ReadEntry("cn=user4,ou=certs,o=Quenby,c=RU", "serialNumber", 0, nullptr, &e, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e[0].values[0].bytes), e[0].values[0].length), "04");
  }
  ASSERT_EQ(c.Search("ou=certs,o=Quenby,c=RU", 1, 0, "cn", 0, nullptr, 0, 0), 0);
  ASSERT_EQ(c.NextResult(&e, &n), -1);
  ASSERT_EQ(c.Abandon(), 0);
  ASSERT_EQ(c.Search("ou=certs,o=Quenby,c=RU", 1, 0, "cn", 0, nullptr, 0, 0), 0);
  EXPECT_EQ(drain(c, &final_code).size(), 5u);
  EXPECT_EQ(final_code, 0);
  EXPECT_EQ(c.ReadEntry("cn=nobody,o=Quenby,c=RU", nullptr, 0, nullptr, &e, &n), 32);
}

TEST_F(SlapdTest, PagedSearchInBothModes) {
  TLDAPCLIENT c;
  c.SetTimeout(20);
  ASSERT_EQ(c.Connect(url().c_str()), 0);
  const auto all = server_->search_dns("ou=certs,o=Quenby,c=RU", "one", "(objectClass=*)");
  ASSERT_EQ(all.size(), 5u);
  for (int automatic = 0; automatic < 2; ++automatic) {
    PagedSearch* h = nullptr;
    ASSERT_EQ(c.PagedSearchStart(&h, "ou=certs,o=Quenby,c=RU", 1, 0, "cn", 0, nullptr, 0, 0, 2, automatic), 0);
    std::set<std::string> seen;
    // The last element counts the entries of the current page, and each page end opens a new one.
    // With five entries and a page size of 2 this gives 2, 2, 1; the final end sets done, so no
    // empty page is added.
    std::vector<int> page_sizes(1, 0);
    LdapAttribute* e;
    int n, done = 0;
    // The manual mode needs eight calls: five entries, two page ends and the finish. The guard
    // only keeps a search that never reports done from looping forever.
    for (int guard = 0; guard < 20 && !done; ++guard) {
      const int r = c.PagedSearchNext(h, &e, &n, &done, nullptr);
      if (r == -1) {
        seen.insert(SlapdServer::lower(c.GetMatchedDn()));
        ++page_sizes.back();
        continue;
      }
      ASSERT_EQ(r, 0) << c.ResultText(r);
      if (!done) page_sizes.push_back(0);
    }
    EXPECT_EQ(done, 1);
    EXPECT_EQ(seen, all);
    // The automatic mode fetches the following pages by itself, so page ends are not something the
    // caller can count on seeing.
    if (!automatic) {
      EXPECT_EQ(page_sizes, (std::vector<int>{2, 2, 1}));
    }
    EXPECT_EQ(c.PagedSearchEnd(h), 0);
  }
  // Ended after the first page; the connection goes on working.
  PagedSearch* h = nullptr;
  ASSERT_EQ(c.PagedSearchStart(&h, "ou=certs,o=Quenby,c=RU", 1, 0, "cn", 0, nullptr, 0, 0, 2, 0), 0);
  LdapAttribute* e;
  int n, done = 0;
  ASSERT_EQ(c.PagedSearchNext(h, &e, &n, &done, nullptr), -1);
  ASSERT_EQ(c.PagedSearchNext(h, &e, &n, &done, nullptr), -1);
  // The third call returns 0 for the end of the page, not of the search; the state tells the two
  // apart.
  ASSERT_EQ(c.PagedSearchNext(h, &e, &n, &done, nullptr), 0);
  EXPECT_EQ(h->state, kPagedPageEnd);
  EXPECT_EQ(c.PagedSearchEnd(h), 0);
  EXPECT_EQ(c.ReadEntry("cn=user2,ou=certs,o=Quenby,c=RU", "cn", 0, nullptr, &e, &n), 0);
}

TEST_F(SlapdTest, AddModifyCompareDelete) {
  auto c = admin();
  // One byte per letter here, so the length given for cn below is 6, while the stored UTF-8 form
  // takes 12 bytes.
  const char* dn = "cn=\xC8\xE2\xE0\xED\xEE\xE2,ou=changes,o=Quenby,c=RU";  // Иванов in Windows-1251
  const std::string cn = "\xC8\xE2\xE0\xED\xEE\xE2";
  const LdapValue oc[] = {{reinterpret_cast<const std::uint8_t*>("person"), 6}};
  const LdapValue cnv[] = {{reinterpret_cast<const std::uint8_t*>(cn.data()), 6}};
  const LdapValue snv[] = {{reinterpret_cast<const std::uint8_t*>("S"), 1}};
  const LdapModItem add[] = {{"objectClass", 1, oc, 0}, {"cn", 1, cnv, 0}, {"sn", 1, snv, 0}};
  ASSERT_EQ(c->Add(dn, add, 3), 0) << c->GetErrorText();
  // 68 is entryAlreadyExists.
  EXPECT_EQ(c->Add(dn, add, 3), 68);
  // Stored in UTF-8: ldapsearch shows the name in Base64 of its UTF-8 bytes.
  const std::string out = server_->ldapsearch({"-b", "ou=changes,o=Quenby,c=RU", "-s", "one", "cn"});
  EXPECT_NE(out.find("cn:: 0JjQstCw0L3QvtCy"), std::string::npos) << out;

  const std::string utf8 = U(u8"\u0418\u0432\u0430\u043D\u043E\u0432");
  // The name is passed in Windows-1251 but the compared value in UTF-8, as Compare does not
  // convert the value. 6 (true) and 5 (false) are both regular answers, not failures.
  EXPECT_EQ(c->Compare(dn, "cn", utf8.data(), static_cast<int>(utf8.size())), 6);
  EXPECT_EQ(c->Compare(dn, "sn", "T", 1), 5);
  const LdapValue desc[] = {{reinterpret_cast<const std::uint8_t*>("first"), 5},
                            {reinterpret_cast<const std::uint8_t*>("second"), 6}};
  // Operation 0 adds both descriptions. Operation 2 replaces sn, and its count of 1 makes it use
  // only "first" from the shared array.
  const LdapModItem mod[] = {{"description", 2, desc, 0}, {"sn", 1, desc, 2}};
  ASSERT_EQ(c->Modify(dn, mod, 2), 0);
  LdapAttribute* e;
  int n;
  ASSERT_EQ(c->ReadEntry(dn, "cn sn description", 0, nullptr, &e, &n), 0);
  // During NextResult this text is the entry's name, but after ReadEntry it is the matched name of
  // the final result, which is empty on success.
  EXPECT_EQ(c->GetMatchedDn(), std::string());
  std::set<std::string> values;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < e[i].value_count; ++j)
      values.insert(std::string(e[i].type) + "=" +
                    std::string(reinterpret_cast<const char*>(e[i].values[j].bytes), e[i].values[j].length));
  // cn is expected in Windows-1251 again, so values are converted on the way back. A set is used
  // because the server may return attributes and values in any order.
  EXPECT_EQ(values, (std::set<std::string>{"cn=" + cn, "sn=first", "description=first", "description=second"}));
  // The count of 1 deletes only "first", so the compares below must give 5 for it and 6 for
  // "second".
  const LdapModItem remove[] = {{"description", 1, desc, 1}};
  ASSERT_EQ(c->Modify(dn, remove, 1), 0);
  EXPECT_EQ(c->Compare(dn, "description", "first", 5), 5);
  EXPECT_EQ(c->Compare(dn, "description", "second", 6), 6);
  // 16 is noSuchAttribute: the entry has no telephoneNumber at all, which differs from a value
  // that does not match.
  EXPECT_EQ(c->Compare(dn, "telephoneNumber", "1", 1), 16);
  ASSERT_EQ(c->Delete(dn), 0);
  EXPECT_EQ(c->Delete(dn), 32);
  EXPECT_EQ(c->ReadEntry(dn, nullptr, 0, nullptr, &e, &n), 32);
  // The error results above must not have cost the connection its administrator identity.
  EXPECT_EQ(who_am_i(*c), "dn:cn=admin,o=quenby,c=ru");
}

TEST_F(SlapdTest, SchemaReadAndParsed) {
  TLDAPCLIENT c;
  c.SetTimeout(20);
  ASSERT_EQ(c.Connect(url().c_str()), 0);
  char stamp[kLdapTimestampBuffer];
  ASSERT_EQ(c.GetSchemaTimestamp(stamp), 0);
  // Fifteen characters are fourteen digits, from year to second, and a closing "Z".
  EXPECT_EQ(std::strlen(stamp), 15u);
  std::time_t t = 0;
  ASSERT_EQ(c.GetSchemaTime(&t), 0);
  // This many seconds since 1970 falls in September 2001, so a stamp parsed wrongly to zero or a
  // small number fails.
  EXPECT_GT(t, 1000000000);
  ASSERT_EQ(c.LoadSchema(), 0);
  LdapSchema* s = nullptr;
  int code = -1;
  const char* where = nullptr;
  // ParseSchema needs a loaded schema, so LoadSchema comes first. The record stays with the client
  // and is not freed here.
  ASSERT_EQ(c.ParseSchema(&s, &code, &where), 0);
  EXPECT_EQ(code, 0);
  ASSERT_GT(s->attribute_types.size(), 50u);
  EXPECT_GT(s->object_classes.size(), 10u);
  EXPECT_GT(s->syntaxes.size(), 10u);
  EXPECT_GT(s->matching_rules.size(), 10u);
  bool key_oid = false;
  // An element is null where a definition did not parse, and a definition may have no names, so
  // both are checked before the first name is compared.
  for (auto* at : s->attribute_types)
    if (at && at->at_names && std::strcmp(at->at_names[0], "keyOID") == 0) key_oid = true;
  EXPECT_TRUE(key_oid);
  // Kept and given back, as a caller keeps it between runs.
  int length = 0;
  // A null buffer asks for the length only; the second call then fills a buffer of that size.
  ASSERT_EQ(c.GetSchemaBuffer(nullptr, &length), 0);
  std::vector<std::uint8_t> saved(static_cast<size_t>(length));
  ASSERT_EQ(c.GetSchemaBuffer(saved.data(), &length), 0);
  // This client never connects, which shows that parsing needs nothing but the saved bytes. From
  // here on s points to its record, not to that of c.
  TLDAPCLIENT offline;
  ASSERT_EQ(offline.LoadSchemaFromBuffer(saved.data(), length), 0);
  ASSERT_EQ(offline.ParseSchema(&s, &code, &where), 0);
  EXPECT_GT(s->attribute_types.size(), 50u);
}

}  // namespace
}  // namespace quenby
