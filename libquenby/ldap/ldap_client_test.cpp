// The client against a scripted peer: request bytes, response checks,
// numbering, code maps and the operations' edge cases.
#include "ldap/ldap_client.h"

#include <gtest/gtest.h>
#include <ldap_schema.h>

#include <cstring>
#include <thread>

#include "core/time_text.h"
#include "ldap/ldap_filter.h"
#include "ldap/testing/ldap_script_server.h"
#include "net/tsock.h"
#include "platform/testing/test_support.h"

namespace quenby {
namespace {

using namespace ldap_testing;

// Echoes the request's own message number, because the client refuses an answer with an unexpected
// number (214 in ResponseChecks). 0x61 is the BindResponse tag and 0 is success.
std::string bind_ok(const std::string& req) { return message(request_id(req), result(0x61, 0)); }

// Answers binds with success and everything else with `rest`.
ScriptServer::Responder binds_then(std::function<std::string(const std::string&, int)> rest) {
  // `rest` is captured by copy since the responder outlives this call. The index i counts binds
  // too, so after one bind the first other request arrives as i == 1, which ReadEntryOutcomes
  // relies on.
  return [rest](const std::string& req, int i) {
    if (request_op(req) == 0x60) return bind_ok(req);
    return rest(req, i);
  };
}

// UTF-8 literal as bytes.
std::string U(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// An empty reply sends nothing back. Wrapped in binds_then it still lets binds succeed, so it
// suits tests that look at request bytes or need a search that stays unanswered.
std::string no_reply(const std::string&, int) { return ""; }

// Compares whole bind requests byte by byte. In the first, 0x0F = 15 covers the message number (3
// bytes), the bind header (2) and its 10 bytes: version 3, the name "o=x" and an empty simple
// password (80 00).
TEST(LdapClient, SimpleBindRequests) {
  ScriptServer srv(binds_then(no_reply));
  TLDAPCLIENT c;
  ASSERT_EQ(c.Connect(srv.url("/o=x").c_str()), 0);
  // Same host and port: a second bind over the open connection.
  c.SetAllowPlainPassword(true);
  ASSERT_EQ(c.Connect(srv.url("/o=x").insert(7, "u:p@").c_str()), 0);
  // User info without a colon is not sent as a password: the third request again ends in 80 00.
  ASSERT_EQ(c.Connect(srv.url("/o=x").insert(7, "u@").c_str()), 0);
  const auto reqs = srv.requests();
  // Three requests numbered 1, 2 and 3 show that numbering runs on when Connect reuses the open
  // connection.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0], std::string("\x30\x0F\x02\x01\x01\x60\x0A\x02\x01\x03\x04\x03o=x\x80\x00", 17));
  EXPECT_EQ(reqs[1], std::string("\x30\x12\x02\x01\x02\x60\x0D\x02\x01\x03\x04\x03o=x\x80\x03u:p", 20));
  EXPECT_EQ(reqs[2], std::string("\x30\x0F\x02\x01\x03\x60\x0A\x02\x01\x03\x04\x03o=x\x80\x00", 17));
}

// Without SetAllowPlainPassword a URL carrying a password is refused with 209 and the client ends
// up closed. SimpleBindRequests sends the same URL once the permission is set.
TEST(LdapClient, PasswordOverPlainTcpNeedsConsent) {
  ScriptServer srv(binds_then(no_reply));
  TLDAPCLIENT c;
  EXPECT_EQ(c.Connect(srv.url("/o=x").insert(7, "u:p@").c_str()), 209);
  EXPECT_FALSE(c.IsAlive());
  EXPECT_TRUE(srv.requests().empty());  // the password never left
}

TEST(LdapClient, NetworkBindNamesGoOutAsTheyAre) {
  // Directory servers of the network take bind names such as "t=A;" and
  // "t=R;<name>", which a standard server refuses as DN syntax.
  ScriptServer srv(binds_then(no_reply));
  TLDAPCLIENT c;
  ASSERT_EQ(c.Connect(srv.url("/t=A;").c_str()), 0);
  // The three escaped bytes are Windows-1251 letters. The client converts them to the UTF-8 that
  // LDAP requires, so the expected text below uses U+041E, U+0440 and U+0433.
  ASSERT_EQ(c.Connect(srv.url("/t=R;C=RU;O=\xCE\xF0\xE3;CN=CRL").c_str()), 0);
  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].find(std::string("\x04\x04t=A;\x80\x00", 8)), std::string::npos);
  // The 8-bit name travels in UTF-8.
  EXPECT_NE(reqs[1].find(U(u8"t=R;C=RU;O=\u041E\u0440\u0433;CN=CRL")), std::string::npos);
}

// Separates an unsupported scheme (206) from a URL that is null, malformed or lacks a host (205).
// Both are found before any connection is made.
TEST(LdapClient, UrlAndTargetRefusals) {
  ScriptServer srv(binds_then(no_reply));
  TLDAPCLIENT c;
  EXPECT_EQ(c.Connect("ftp://h/"), 206);
  EXPECT_EQ(c.Connect("ldap:///o=x"), 205);
  EXPECT_EQ(c.Connect("not a url"), 205);
  EXPECT_EQ(c.Connect(nullptr), 205);
  // ConnectOnly opens the connection without a bind, which is why the request list is still
  // expected to be empty further down.
  ASSERT_EQ(c.ConnectOnly(srv.url().c_str()), 0);
  EXPECT_TRUE(c.IsAlive());
  // Another target while connected: refused, nothing sent, connection closed.
  EXPECT_EQ(c.Connect("ldap://127.0.0.2:1/"), 209);
  EXPECT_FALSE(c.IsAlive());
  EXPECT_TRUE(srv.requests().empty());
  // Nobody listens: a connect code.
  TLDAPCLIENT d;
  d.SetTimeout(5);
  EXPECT_EQ(d.Connect(("ldap://127.0.0.1:" + std::to_string(testing_support::free_port())).c_str()), 240);
  // rfind with start position 0 can match at the very beginning or not at all, so this is a prefix
  // check. The socket error number that follows depends on the platform.
  EXPECT_EQ(std::string(d.GetErrorText()).rfind("TLDAPCLIENT: socket last error=", 0), 0u);
}

// Covers choosing a server by comparing the DN in each URL with the caller's DN. A null list is an
// argument error (205), while a list with no fitting URL gives 209.
TEST(LdapClient, ConnectFirstWalksMatchingUrls) {
  ScriptServer srv(binds_then(no_reply));
  TLDAPCLIENT c;
  const std::string good = srv.url("/O=Org,C=RU");
  // Entries that are not URLs are passed over and do not end the walk, so the result is the plain
  // "nothing matched" code. The null pointer ends the list.
  const char* none_match[] = {"x", "ldap://127.0.0.1:1/O=Other,C=RU", "%%bad", nullptr};
  EXPECT_EQ(c.ConnectFirst(none_match, "CN=User,O=Org,C=RU"), 209);
  EXPECT_EQ(c.ConnectFirst(nullptr, "CN=User"), 205);
  // Without a DN only URLs without one are tried.
  const char* with_dn[] = {good.c_str(), nullptr};
  EXPECT_EQ(c.ConnectFirst(with_dn, nullptr), 209);
  // The first URL names another organisation and must be skipped without a connection attempt; the
  // second matches and gets the bind.
  const char* list[] = {"ldap://127.0.0.1:1/O=Other,C=RU", good.c_str(), nullptr};
  EXPECT_EQ(c.ConnectFirst(list, "O=Org,C=RU"), 0);
  // One request in total: the earlier call with this URL and a null DN did not contact the server
  // either.
  EXPECT_EQ(srv.requests().size(), 1u);
}

TEST(LdapClient, ResponseChecks) {
  // Pairs a raw reply to the first bind with the code Connect must return. A fresh client numbers
  // its bind 1, so well-numbered replies can hard-code 1. The 16 MiB case sends just a header
  // declaring 0x01000000 bytes, so the size has to be refused before any body arrives. In the last
  // case the inner element claims 5 bytes although 1 is left in its parent.
  struct Case {
    std::string reply;
    int want;
  } cases[] = {
      {message(9, result(0x61, 0)), 214},                         // another message number
      {std::string("\x04\x02hi", 4), 227},                        // not an LDAP message
      {message(1, result(0x65, 0)), 220},                         // not what was asked
      {message(1, result(0x61, 0x80)), 128},                      // a long code stays whole
      {message(1, tlv(0x61, integer(0x0A, 0) + octets(""))), 212},  // two elements
      {message(1, result(0x61, 0, "", std::string(256, 'd'))), 212},
      {message(1, tlv(0x6D, "")), 219},                           // ModifyDNResponse
      {std::string("\x30\x84\x01\x00\x00\x00", 6), 218},          // 16 MiB
      {std::string("\x30\x03\x02\x05\x01", 5), 211},              // runs past its parent
  };
  for (const auto& k : cases) {
    // A new server and a new client for each case keep the bind at number 1 and stop one bad reply
    // from affecting the next. Capturing k by reference works because the server ends with the
    // loop pass.
    ScriptServer srv([&](const std::string&, int) { return k.reply; });
    TLDAPCLIENT c;
    // Bounds the wait, so a reply wrongly taken for incomplete fails the case instead of hanging
    // the run.
    c.SetTimeout(3);
    EXPECT_EQ(c.Connect(srv.url().c_str()), k.want) << testing::PrintToString(k.reply);
  }
}

// A refused bind must still leave its result readable: code, matched DN, message and controls are
// all fetched after the connection has been closed.
TEST(LdapClient, ResultFieldsAndControls) {
  ScriptServer srv([](const std::string& req, int) {
    return message(request_id(req), result(0x61, 49, U(u8"o=\u041E"), "bad password"),
                   tlv(0xA0, control("1.2.3", "v", true) + tlv(0x30, octets("1.2.4"))));
  });
  TLDAPCLIENT c;
  EXPECT_EQ(c.Connect(srv.url().c_str()), 49);
  EXPECT_EQ(c.GetResultCode(), 49);
  // U+041E arrives as two UTF-8 bytes and is handed out as the single Windows-1251 byte 0xCE.
  EXPECT_STREQ(c.GetMatchedDn(), "o=\xCE");
  EXPECT_STREQ(c.GetErrorText(), "bad password");
  EXPECT_STREQ(c.ResultText(49), "Server, invalid credentials");
  ASSERT_EQ(c.GetControlCount(), 2);
  const char* oid;
  int critical, length;
  const std::uint8_t* value;
  ASSERT_EQ(c.GetControl(0, &oid, &critical, &value, &length), 0);
  EXPECT_STREQ(oid, "1.2.3");
  EXPECT_EQ(critical, 1);
  // The control value is binary with a separate length, so the string is built from both and does
  // not count on a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), length), "v");
  ASSERT_EQ(c.GetControl(1, &oid, &critical, &value, &length), 0);
  // The second control was sent with nothing but its OID. A missing criticality reads as 0 and a
  // missing value as a null pointer, not as stale data from control 0.
  EXPECT_EQ(critical, 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(c.GetControl(3, &oid, &critical, &value, &length), 200);
  EXPECT_FALSE(c.IsAlive());  // a failed bind closes
}

TEST(LdapClient, SearchEntriesReferencesAndDone) {
  // Sends an entry, a reference and the final result in one burst. The client has to split them
  // and hand out one per NextResult call, returning -1, then 210, then the server's own code 10.
  ScriptServer srv(binds_then([](const std::string& req, int) {
    const int id = request_id(req);
    if (request_op(req) != 0x63) return std::string();
    return message(id, entry(U(u8"cn=\u0418\u0432\u0430\u043D\u043E\u0432,o=x"),
                             {{"cn", {U(u8"\u0418\u0432\u0430\u043D\u043E\u0432"), "plain"}},
                              {"userCertificate", {std::string("\x30\x00\xFF", 3)}}, {"empty", {}}})) +
           message(id, tlv(0x73, octets("ldap://a/") + octets("ldap://b/"))) +
           message(id, result(0x65, 10, "", "", tlv(0xA3, octets("ldap://c/"))));
  }));
  TLDAPCLIENT c;
  ASSERT_EQ(c.Connect(srv.url().c_str()), 0);
  // The attribute list mixes comma, space and semicolon on purpose; the request check at the end
  // expects three separate descriptions.
  ASSERT_EQ(c.Search("o=x", 2, 0, "cn, userCertificate;empty", 0, nullptr, 0, 0), 0);
  LdapAttribute* e = nullptr;
  int n = -1;
  ASSERT_EQ(c.NextResult(&e, &n), -1);
  ASSERT_EQ(n, 3);
  // For an entry, GetMatchedDn returns the entry's name, converted from UTF-8 to the 8-bit code
  // page like the text values below.
  EXPECT_STREQ(c.GetMatchedDn(), "cn=\xC8\xE2\xE0\xED\xEE\xE2,o=x");
  EXPECT_STREQ(e[0].type, "cn");
  ASSERT_EQ(e[0].value_count, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e[0].values[0].bytes), e[0].values[0].length),
            "\xC8\xE2\xE0\xED\xEE\xE2");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e[0].values[1].bytes), e[0].values[1].length), "plain");
  // A null `bytes` pointer closes the value array, and a null `type` closes the attribute array,
  // so callers may walk either without the count.
  EXPECT_EQ(e[0].values[2].bytes, nullptr);
  EXPECT_EQ(e[1].values[0].length, 3);  // binary values stay as they came
  EXPECT_EQ(e[2].value_count, 0);
  EXPECT_EQ(e[3].type, nullptr);
  EXPECT_EQ(c.NextResult(&e, &n), 210);
  // A reference has no attributes, so the output pointer is cleared and does not keep pointing at
  // the previous entry.
  EXPECT_EQ(e, nullptr);
  ASSERT_EQ(c.GetReferralCount(), 2);
  EXPECT_STREQ(c.GetReferral(1), "ldap://b/");
  EXPECT_EQ(c.GetReferral(2), nullptr);
  EXPECT_EQ(c.NextResult(&e, &n), 10);
  // The referral list belongs to the latest message: the final result's single URL has replaced
  // the two from the reference.
  EXPECT_STREQ(c.GetReferral(0), "ldap://c/");
  // The request: three descriptions, the presence filter, limits 0.
  const auto req = srv.requests()[1];
  EXPECT_NE(req.find(std::string("\x87\x0BobjectClass", 13) +
                     tlv(0x30, octets("cn") + octets("userCertificate") + octets("empty"))),
            std::string::npos);
  // Read in order: scope 2, alias handling 0, size limit 0, time limit 0, and types-only false.
  EXPECT_NE(req.find(std::string("\x0A\x01\x02\x0A\x01\x00\x02\x01\x00\x02\x01\x00\x01\x01\x00", 15)),
            std::string::npos);
}

TEST(LdapClient, ReadEntryOutcomes) {
  ScriptServer srv(binds_then([](const std::string& req, int i) {
    const int id = request_id(req);
    // The index selects the script step: 0 was the bind, so the four ReadEntry calls below meet
    // cases 1 to 4 in order.
    switch (i) {
      case 1: return message(id, result(0x65, 0));
      case 2: return message(id, result(0x65, 32, "o=x"));
      case 3: return message(id, entry("cn=a", {{"sn", {"v"}}})) + message(id, result(0x65, 0));
      case 4: return message(id, result(0x65, 0, "", "", tlv(0xA3, octets("ldap://r/"))));
      default: return std::string();
    }
  }));
  TLDAPCLIENT c;
  ASSERT_EQ(c.Connect(srv.url().c_str()), 0);
  LdapAttribute* e;
  int n;
  // The server reports success but sends no entry, which ReadEntry turns into 32, the same code
  // the server itself gives in the second call. Callers therefore see one code for both forms of
  // "no such object".
  EXPECT_EQ(c.ReadEntry("cn=a", nullptr, 0, nullptr, &e, &n), 32);
  EXPECT_EQ(c.ReadEntry("cn=a", nullptr, 0, nullptr, &e, &n), 32);
  ASSERT_EQ(c.ReadEntry("cn=a", "sn", 0, nullptr, &e, &n), 0);
  ASSERT_EQ(n, 1);
  // The attributes must still be readable although the final result was received after the entry.
  EXPECT_STREQ(e[0].type, "sn");
  // A referral element with a code other than 10.
  EXPECT_EQ(c.ReadEntry("cn=a", nullptr, 0, nullptr, &e, &n), 212);
}

TEST(LdapClient, AbandonNumberingAndStaleAnswersSkipped) {
  ScriptServer srv(binds_then([](const std::string& req, int) {
    const int id = request_id(req);
    switch (request_op(req)) {
      // Every search answers with two entries at once; the done follows
      // only for a search that is not abandoned (the next request).
      case 0x63: return message(id, entry("cn=1", {})) + message(id, entry("cn=2", {}));
      // Before answering the compare, the peer sends a late final result for the abandoned search
      // 5. The client has to drop it by its number and go on to the real answer, 6 (compareTrue).
      case 0x6E: return message(id - 1, result(0x65, 0)) + message(id, result(0x6F, 6));
      default: return std::string();
    }
  }));
  TLDAPCLIENT c;
  ASSERT_EQ(c.Connect(srv.url().c_str()), 0);
  // Starting a search while another is open abandons the old one first. Three passes leave
  // searches 2, 3 and 4 behind with their entries unread.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(c.Search("", 0, 0, nullptr, 0, nullptr, 0, 0), 0);
  ASSERT_EQ(c.Search("", 0, 0, nullptr, 0, nullptr, 0, 0), 0);
  ASSERT_EQ(c.MessageId(), 5);
  LdapAttribute* e;
  int n;
  // The entries of searches 2 to 4 are ahead in the stream, so the entry of search 5 is reached by
  // skipping theirs. Numbers of abandoned searches are skipped, unlike the unknown number 9 in
  // ResponseChecks, which is an error.
  ASSERT_EQ(c.NextResult(&e, &n), -1);
  ASSERT_EQ(c.Abandon(), 0);
  // The compare still reads its own answer behind the abandoned entries.
  EXPECT_EQ(c.Compare("cn=1", "sn", "v", 1), 6);
  const auto reqs = srv.requests();
  std::vector<std::pair<int, int>> seen;  // (id, op) after the bind
  for (size_t i = 1; i < reqs.size(); ++i) seen.emplace_back(request_id(reqs[i]), request_op(reqs[i]));
  // Searches 2 to 4 were abandoned by the next request (with the next
  // number, which is not stored); the explicit abandon names 5 under 6,
  // and the compare is numbered 6 again.
  const std::vector<std::pair<int, int>> want = {{2, 0x63}, {3, 0x50}, {3, 0x63}, {4, 0x50}, {4, 0x63},
                                                 {5, 0x50}, {5, 0x63}, {6, 0x50}, {6, 0x6E}};
  EXPECT_EQ(seen, want);
  // An abandon request holds the target number directly as its content: message 6 with tag 0x50
  // and the single byte 5, with no inner INTEGER.
  EXPECT_EQ(reqs[8], std::string("\x30\x06\x02\x01\x06\x50\x01\x05", 8));
}

// Bad arguments must fail locally, using up no message number and sending nothing. The valid
// changes that follow are then compared with complete encodings.
TEST(LdapClient, ChangesAreCheckedBeforeSending) {
  ScriptServer srv(binds_then([](const std::string& req, int) {
    const int id = request_id(req);
    switch (request_op(req)) {
      case 0x68: return message(id, result(0x69, 0));
      case 0x66: return message(id, result(0x67, 0));
      case 0x4A: return message(id, result(0x6B, 32));
      default: return std::string();
    }
  }));
  TLDAPCLIENT c;
  ASSERT_EQ(c.Connect(srv.url().c_str()), 0);
  // The first value is six Windows-1251 letters. The second has a valid pointer but length 0, so
  // an item that counts both values is refused with 233.
  const LdapValue good[] = {{reinterpret_cast<const std::uint8_t*>("\xC8\xE2\xE0\xED\xEE\xE2"), 6},
                            {reinterpret_cast<const std::uint8_t*>("x"), 0}};
  LdapModItem bad_value{"cn", 2, good, 0};
  LdapModItem no_type{"", 1, good, 0};
  EXPECT_EQ(c.Add("cn=a", &bad_value, 1), 233);
  EXPECT_EQ(c.Add("cn=a", &no_type, 1), 232);
  // The item is bad as well, yet the result is 202: the entry name is checked before the
  // attributes.
  EXPECT_EQ(c.Add("", &no_type, 1), 202);
  EXPECT_EQ(c.Modify(nullptr, &bad_value, 1), 202);
  EXPECT_EQ(c.Delete(""), 202);
  EXPECT_EQ(c.Compare("cn=a", "", "v", 1), 232);
  EXPECT_EQ(c.Compare("cn=a", "sn", "v", 0), 233);
  EXPECT_EQ(c.Compare("", "sn", "v", 1), 202);
  EXPECT_EQ(c.Extended("", nullptr, 0, nullptr, nullptr, nullptr), 208);
  EXPECT_EQ(c.MessageId(), 1);
  EXPECT_EQ(srv.requests().size(), 1u);

  // Zero values is allowed here, unlike an empty value: objectClass goes out with an empty SET.
  LdapModItem items[] = {{"cn", 1, good, 0}, {"objectClass", 0, nullptr, 0}};
  ASSERT_EQ(c.Add("cn=a", items, 2), 0);
  // Operation 2 is "replace" and appears as the ENUMERATED 2 in the modify request. The add
  // request above has no such field.
  items[0].operation = 2;
  ASSERT_EQ(c.Modify("cn=a", items, 1), 0);
  EXPECT_EQ(c.Delete("cn=a"), 32);
  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 4u);
  const std::string utf8_cn = U(u8"\u0418\u0432\u0430\u043D\u043E\u0432");
  // Each of the six Cyrillic letters takes two bytes in UTF-8, so the 6-byte input becomes 12
  // bytes on the wire.
  ASSERT_EQ(utf8_cn.size(), 12u);
  EXPECT_EQ(reqs[1], message(2, tlv(0x68, octets("cn=a") + tlv(0x30, tlv(0x30, octets("cn") + tlv(0x31, octets(utf8_cn))) +
                                                                      tlv(0x30, octets("objectClass") + tlv(0x31, ""))))));
  EXPECT_EQ(reqs[2], message(3, tlv(0x66, octets("cn=a") + tlv(0x30, tlv(0x30, tlv(0x0A, "\x02") +
                                                                               tlv(0x30, octets("cn") + tlv(0x31, octets(utf8_cn))))))));
  // A delete request is primitive: the DN bytes are the content of tag 0x4A itself, without an
  // inner OCTET STRING.
  EXPECT_EQ(reqs[3], message(4, tlv(0x4A, "cn=a")));
}

TEST(LdapClient, ControlsGoWithTheNextRequestOnly) {
  ScriptServer srv(binds_then([](const std::string& req, int) {
    return message(request_id(req), tlv(0x78, integer(0x0A, 0) + octets("") + octets("") + tlv(0x8A, "1.9") +
                                                  tlv(0x8B, "dn:x")));
  }));
  TLDAPCLIENT c;
  ASSERT_EQ(c.Connect(srv.url().c_str()), 0);
  EXPECT_EQ(c.GetControl(0, nullptr, nullptr, nullptr, nullptr), 201);
  // Stored for the next request. The null value is still encoded, as the empty string 04 00, which
  // gives 7 + 3 + 2 = 12 (0x0C) bytes for the control.
  c.SetControl("1.2.3", 1, nullptr, 0);
  char name[kLdapNameBuffer];
  const std::uint8_t* value;
  int length;
  ASSERT_EQ(c.Extended(kLdapWhoAmIOid, nullptr, 0, name, &value, &length), 0);
  EXPECT_STREQ(name, "1.9");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), length), "dn:x");
  ASSERT_EQ(c.Extended(kLdapWhoAmIOid, "ab", 2, name, &value, &length), 0);
  const auto reqs = srv.requests();
  const std::string ext = tlv(0x77, tlv(0x80, kLdapWhoAmIOid));
  EXPECT_EQ(reqs[1], message(2, ext, tlv(0xA0, std::string("\x30\x0C\x04\x05" "1.2.3\x01\x01\x01\x04\x00", 14))));
  // The second request has no control block, so the control was dropped after one use. Its data
  // "ab" adds the 0x81 element, which is left out when the data is null.
  EXPECT_EQ(reqs[2], message(3, tlv(0x77, tlv(0x80, kLdapWhoAmIOid) + tlv(0x81, "ab"))));
}

// Runs the same three pages twice on one connection, first with manual page turning and then with
// automatic. The middle page is empty but has a cookie, so an empty page must not be taken for the
// end.
TEST(LdapClient, PagedSearchStates) {
  int pages = 0;
  ScriptServer srv(binds_then([&](const std::string& req, int) {
    const int id = request_id(req);
    if (request_op(req) != 0x63) return std::string();
    // The pattern is page size 0 followed by an empty cookie. Such a request is answered without
    // counting a page, so it cannot shift the script below.
    if (req.find(std::string("\x02\x01\x00\x04\x00", 5)) != std::string::npos)  // size 0: the end
      return message(id, result(0x65, 0), paged_control(""));
    ++pages;
    // First page: one entry and a cookie; then an empty page; then the last.
    if (pages == 1) return message(id, entry("cn=1", {})) + message(id, result(0x65, 0), paged_control("k1"));
    if (pages == 2) return message(id, result(0x65, 0), paged_control("k2"));
    return message(id, entry("cn=2", {})) + message(id, result(0x65, 0), paged_control(""));
  }));
  TLDAPCLIENT c;
  ASSERT_EQ(c.Connect(srv.url().c_str()), 0);
  for (int automatic = 0; automatic < 2; ++automatic) {
    // The responder holds this counter by reference; resetting it makes the second mode start
    // again at the first page.
    pages = 0;
    PagedSearch* h = nullptr;
    ASSERT_EQ(c.PagedSearchStart(&h, "o=x", 2, 0, "cn", 0, nullptr, 0, 0, 2, automatic), 0);
    LdapAttribute* e;
    int n, done = -1;
    ASSERT_EQ(c.PagedSearchNext(h, &e, &n, &done, nullptr), -1);
    EXPECT_EQ(h->state, kPagedEntry);
    // Ending is refused with -1 while the state is "entry", and the handle stays usable for the
    // loop below.
    EXPECT_EQ(c.PagedSearchEnd(h), -1);  // not right after an entry
    int entries = 1, page_ends = 0;
    // The guard limits the loop if the client never reports the end. In manual mode the calls give
    // page end, page end, entry, done; in automatic mode they give entry, done.
    for (int guard = 0; guard < 10; ++guard) {
      const int r = c.PagedSearchNext(h, &e, &n, &done, automatic ? nullptr : "cn sn");
      if (r == -1) {
        ++entries;
        continue;
      }
      ASSERT_EQ(r, 0);
      if (done) break;
      ++page_ends;
      EXPECT_EQ(h->state, kPagedPageEnd);
    }
    EXPECT_EQ(done, 1);
    EXPECT_EQ(entries, 2);
    // Manual mode stops after pages 1 and 2, as both carry a cookie. Automatic mode fetches the
    // next page itself and reports no stops.
    EXPECT_EQ(page_ends, automatic ? 0 : 2);
    EXPECT_EQ(h->state, kPagedFinished);
    EXPECT_EQ(c.PagedSearchNext(h, &e, &n, &done, nullptr), 229);
    EXPECT_EQ(c.PagedSearchEnd(h), 0);
    // A handle that has already been ended gets the same code, 230, as the null handle at the end
    // of the test.
    EXPECT_EQ(c.PagedSearchEnd(h), 230);
  }
  // The manual pages asked for the new attribute list with the last cookie.
  const auto reqs = srv.requests();
  bool found = false;
  // Both patterns must occur in the same request: the list "cn", "sn" and the cookie "k2" that the
  // second page returned.
  for (const auto& r : reqs)
    if (r.find(std::string("\x30\x08\x04\x02" "cn\x04\x02sn", 10)) != std::string::npos &&
        r.find(std::string("\x04\x02k2", 4)) != std::string::npos)
      found = true;
  EXPECT_TRUE(found);
  EXPECT_EQ(c.PagedSearchNext(nullptr, nullptr, nullptr, nullptr, nullptr), 230);
}

TEST(LdapClient, SchemaFromBufferAndTime) {
  TLDAPCLIENT c;
  LdapSchema* s = nullptr;
  int code = -1;
  const char* where = "x";
  // With no schema loaded the call fails, but it still resets both error outputs, so the initial
  // -1 and "x" must be gone.
  EXPECT_EQ(c.ParseSchema(&s, &code, &where), 224);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(where, nullptr);
  const std::string list = tlv(
      0x30, tlv(0x30, octets("attributeTypes") +
                          tlv(0x31, octets("( 1.2.3 NAME 'keyOID' SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )") +
                                        octets("( 1.2.4 NAME 'broken' SYNTAX"))) +
                tlv(0x30, octets("objectClasses") + tlv(0x31, octets("( 1.2.5 NAME 'k' SUP top AUXILIARY )"))) +
                // Other attributes are passed over whatever their values.
                tlv(0x30, octets("other") + tlv(0x31, tlv(0x02, "\x01") + octets("x"))));
  // The header announces 5 bytes and none follow. The failed load stores nothing, so the next call
  // still reports 224, no schema.
  EXPECT_EQ(c.LoadSchemaFromBuffer(reinterpret_cast<const std::uint8_t*>("\x30\x05"), 2), 222);
  EXPECT_EQ(c.GetSchemaBuffer(nullptr, nullptr), 224);
  ASSERT_EQ(c.LoadSchemaFromBuffer(reinterpret_cast<const std::uint8_t*>(list.data()), int(list.size())), 0);
  int length = 0;
  // A null buffer asks for the length. The second call then copies the schema out, and the bytes
  // must equal what was loaded.
  ASSERT_EQ(c.GetSchemaBuffer(nullptr, &length), 0);
  std::string back(static_cast<size_t>(length), '\0');
  ASSERT_EQ(c.GetSchemaBuffer(reinterpret_cast<std::uint8_t*>(back.data()), &length), 0);
  EXPECT_EQ(back, list);
  ASSERT_EQ(c.ParseSchema(&s, &code, &where), 0);
  ASSERT_EQ(s->attribute_types.size(), 2u);
  ASSERT_NE(s->attribute_types[0], nullptr);
  EXPECT_STREQ(s->attribute_types[0]->at_names[0], "keyOID");
  // A definition that cannot be parsed keeps its place as a null pointer while the call itself
  // returns 0. Users of these lists have to check each element; `code` and `where` describe the
  // failure.
  EXPECT_EQ(s->attribute_types[1], nullptr);
  EXPECT_NE(code, 0);
  EXPECT_NE(where, nullptr);
  ASSERT_EQ(s->object_classes.size(), 1u);
  EXPECT_NE(s->object_classes[0], nullptr);
  EXPECT_TRUE(s->syntaxes.empty());
  // A schema value that is not an OCTET STRING.
  const std::string odd = tlv(0x30, tlv(0x30, octets("ldapSyntaxes") + tlv(0x31, tlv(0x02, "\x01"))));
  ASSERT_EQ(c.LoadSchemaFromBuffer(reinterpret_cast<const std::uint8_t*>(odd.data()), int(odd.size())), 0);
  EXPECT_EQ(c.ParseSchema(&s, &code, &where), 212);
}

TEST(LdapClient, SchemaErrorPositionStaysInsideTheValue) {
  // Definitions that end early: libldap's position would be one byte past
  // the value (the sanitizer sees the read below go outside it).
  for (const std::string def : {"( 2.5.4.3 NAME 'commonName' SUP", "( 2.5.4.3 NAME 'commonName' SUP name",
                                "( 2.5.4.3 NAME", "( 2.5.4.3 NAME 'commonName' SYNTAX 1.3.6.1.4.1.1466.115.121",
                                "(", "( 2.5.4.41 NAME 'name' EQUALITY caseIgnoreMatch SUBSTR"}) {
    const std::string list = tlv(0x30, tlv(0x30, octets("attributeTypes") + tlv(0x31, octets(def))));
    TLDAPCLIENT c;
    ASSERT_EQ(c.LoadSchemaFromBuffer(reinterpret_cast<const std::uint8_t*>(list.data()), int(list.size())), 0);
    LdapSchema* s = nullptr;
    int code = 0;
    const char* where = nullptr;
    ASSERT_EQ(c.ParseSchema(&s, &code, &where), 0) << def;
    EXPECT_NE(code, 0) << def;
    ASSERT_NE(where, nullptr) << def;
    const std::string rest(where);
    // `where` must be a tail of the definition. For a rest of "SUP" the last 3 characters are
    // compared. std::min keeps the subtraction from wrapping when the rest is longer than the
    // definition; the comparison then fails as it should.
    EXPECT_EQ(def.substr(def.size() - std::min(def.size(), rest.size())), rest) << def;
  }
}

TEST(LdapClient, SchemaTimestampFromTheServer) {
  // Captured by reference, so changing the text later changes what the server answers.
  std::string stamp = "20240102030405Z";
  ScriptServer srv(binds_then([&](const std::string& req, int) {
    const int id = request_id(req);
    const bool root = req.find(std::string("\x63", 1)) != std::string::npos &&
                      req.find("subschemaSubentry") != std::string::npos;
    // The lookup takes two reads: the root entry names the schema entry in subschemaSubentry, then
    // modifyTimestamp is read from that entry.
    if (root) return message(id, entry("", {{"subschemaSubentry", {"cn=Subschema"}}})) + message(id, result(0x65, 0));
    return message(id, entry("cn=Subschema", {{"modifyTimestamp", {stamp}}})) + message(id, result(0x65, 0));
  }));
  TLDAPCLIENT c;
  ASSERT_EQ(c.Connect(srv.url().c_str()), 0);
  char text[kLdapTimestampBuffer];
  ASSERT_EQ(c.GetSchemaTimestamp(text), 0);
  EXPECT_STREQ(text, "20240102030405Z");
  std::time_t t = 0;
  ASSERT_EQ(c.GetSchemaTime(&t), 0);
  EXPECT_EQ(static_cast<std::int64_t>(t), *asn1_time_to_time64("20240102030405"));
  stamp = "240102030405Z";
  // The two-digit year form is refused with 226. That the new text is noticed at all shows the
  // value is read from the server again and not kept from the earlier call.
  EXPECT_EQ(c.GetSchemaTime(&t), 226);
}

// Parses proxy URLs into the socket's settings, which are inspected directly without any
// connection.
TEST(LdapClient, ProxyUrls) {
  TLDAPCLIENT c;
  ASSERT_EQ(c.SetProxyUrl("socks5://p:1080/?dns=0&loop=1&exclude=a,b"), 0);
  ASSERT_NE(c.socket->proxy, nullptr);
  EXPECT_EQ(c.socket->proxy->type, 3);
  EXPECT_EQ(c.socket->proxy->port, 1080);
  EXPECT_EQ(c.socket->proxy->dns, 0);
  EXPECT_EQ(c.socket->proxy->loop, 1);
  EXPECT_EQ(c.socket->proxy->exclusions, "a,b");
  // The scheme is matched without regard to case, and "loop" without a value counts as 0. The
  // dns=0 of the previous URL does not carry over: dns is 1 again.
  ASSERT_EQ(c.SetProxyUrl("HTTP://u:pw@q/?loop"), 0);
  EXPECT_EQ(c.socket->proxy->type, 1);
  EXPECT_EQ(c.socket->proxy->loop, 0);
  EXPECT_EQ(c.socket->proxy->dns, 1);
  EXPECT_EQ(c.socket->proxy->user, "u");
  // An unknown proxy scheme gives 205, whereas Connect reports an unknown scheme as 206.
  EXPECT_EQ(c.SetProxyUrl("gopher://q/"), 205);
  EXPECT_EQ(c.SetProxyUrl("http:///"), 205);
  EXPECT_EQ(c.SetProxy(9, "h", 1, nullptr, nullptr, nullptr, 1, 0, nullptr), 204);
}

TEST(LdapClient, AbortFromAnotherThreadAndUnbind) {
  ScriptServer srv(binds_then(no_reply));  // searches are never answered
  TLDAPCLIENT c;
  ASSERT_EQ(c.Connect(srv.url().c_str()), 0);
  ASSERT_EQ(c.Search("", 0, 0, nullptr, 0, nullptr, 0, 0), 0);
  std::thread aborter([&] {
    // The delay gives the main thread time to block in NextResult, so the abort interrupts a
    // receive in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(c.Abort(), 0);
  });
  LdapAttribute* e;
  int n;
  // 259 is also what ldap_map_receive makes of socket code 35 in CodeMapsAndTexts.
  EXPECT_EQ(c.NextResult(&e, &n), 259);
  aborter.join();
  EXPECT_FALSE(c.IsAlive());
  EXPECT_EQ(c.GetSocket(), -1);

  // Unbind sends its request and closes; the last response can be saved.
  ScriptServer srv2(binds_then(no_reply));
  c.SetTimeout(10);
  // After an abort the same client can connect again, even to another server; the 209 in
  // UrlAndTargetRefusals applies while a connection is open.
  ASSERT_EQ(c.Connect(srv2.url().c_str()), 0);
  const int id = c.MessageId();
  EXPECT_EQ(c.Unbind(), 0);
  EXPECT_FALSE(c.IsAlive());
  const auto reqs = srv2.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back(), message(id + 1, tlv(0x42, "")));
  testing_support::TempDir dir;
  const std::string path = (dir / "response.der").string();
  // Unbind has no response in LDAP, so the last response is still the bind's, and the saved file
  // must hold exactly those bytes.
  ASSERT_EQ(c.SaveTree(path.c_str(), c.ResponseTree()), 0);
  EXPECT_EQ(testing_support::read_file(path), message(id, result(0x61, 0)));
  int length = -1;
  EXPECT_EQ(c.GetLastResponse(nullptr, &length), 0);
  EXPECT_EQ(c.SaveTree((dir / "no/such/folder/x").string().c_str(), c.ResponseTree()), 1);
}

TEST(LdapClient, CodeMapsAndTexts) {
  EXPECT_EQ(ldap_map_connect(6), 240);
  EXPECT_EQ(ldap_map_connect(45), 239);
  // 99 ends up at 239, whose text is "Undefined error".
  EXPECT_EQ(ldap_map_connect(99), 239);
  EXPECT_EQ(ldap_map_send(7), 256);
  EXPECT_EQ(ldap_map_send(2), 254);
  EXPECT_EQ(ldap_map_send(48), 297);
  EXPECT_EQ(ldap_map_receive(8), 241);
  EXPECT_EQ(ldap_map_receive(13), 252);
  EXPECT_EQ(ldap_map_receive(35), 259);
  EXPECT_EQ(ldap_map_tls(53), 312);
  // A TLS code without a mapping is returned unchanged, unlike in the connect map.
  EXPECT_EQ(ldap_map_tls(46), 46);
  EXPECT_EQ(ldap_map_sasl(1), 283);
  EXPECT_EQ(ldap_map_sasl(-12), 281);
  EXPECT_EQ(ldap_map_sasl(-13), 284);
  // -1 is what NextResult returns with an entry, so it has a text of its own and is not treated as
  // an error.
  EXPECT_STREQ(ldap_result_text(-1), "Search in progress");
  EXPECT_STREQ(ldap_result_text(218), "Error response size");
  EXPECT_STREQ(ldap_result_text(314), "Error SSL, handshake already executed");
  EXPECT_STREQ(ldap_result_text(239), "Undefined error");
}

}  // namespace
}  // namespace quenby
