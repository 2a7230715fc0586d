// The client's TLS and SASL paths against slapd: ldaps, StartTLS, SASL
// PLAIN and DIGEST-MD5.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ldap/ldap_client.h"
#include "ldap/testing/slapd_server.h"
#include "platform/testing/test_support.h"
#include "net/tls_session_info.h"
#include "net/tsock.h"

namespace quenby {
namespace {

using ldap_testing::SlapdServer;

// One slapd is started for the whole suite and shared through server_. Each test makes its own
// clients, so no bind or TLS state passes from one test to the next.
class SlapdTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!SlapdServer::available()) return;
    server_ = new SlapdServer(true);
    if (!server_->start()) {
      ADD_FAILURE() << server_->error();
      return;
    }
    // The password of binder is the whole text "binder:binderpw", the same text the tests put
    // before the "@" of a URL that names its DN. The password of alice is stored without a hash
    // scheme, because DIGEST-MD5 needs the clear text on the server.
    ASSERT_TRUE(server_->add(
        "dn: o=Quenby,c=RU\nobjectClass: organization\no: Quenby\n\n"
        "dn: ou=people,o=Quenby,c=RU\nobjectClass: organizationalUnit\nou: people\n\n"
        "dn: uid=alice,ou=people,o=Quenby,c=RU\nobjectClass: inetOrgPerson\nuid: alice\ncn: Alice\nsn: A\n"
        "userPassword: alicepw\n\n"
        "dn: cn=binder,ou=people,o=Quenby,c=RU\nobjectClass: person\ncn: binder\nsn: B\n"
        "userPassword: binder:binderpw\n"))
        << server_->error();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) QUENBY_PEER_MISSING() << "slapd is not installed";
  }

  // Asks the server which identity the connection has. An anonymous connection gives an empty
  // text, so a failed call returns "<failed>" to stay distinct from it. The answer is lowered so
  // that the comparison does not depend on the letter case of the DN.
  static std::string who_am_i(TLDAPCLIENT& c) {
    char name[kLdapNameBuffer];
    const std::uint8_t* v = nullptr;
    int n = 0;
    if (c.Extended(kLdapWhoAmIOid, nullptr, 0, name, &v, &n) != 0) return "<failed>";
    return SlapdServer::lower(std::string(reinterpret_cast<const char*>(v ? v : reinterpret_cast<const std::uint8_t*>("")), n));
  }
  // Puts the user part right after "://" and the DN after a slash: host with "u:p" and "cn=x"
  // becomes u:p@host/cn=x behind the scheme. The URL passed in must not have a path yet.
  static std::string with_user(std::string url, const std::string& userinfo, const std::string& dn = "") {
    return url.insert(url.find("://") + 3, userinfo + "@") + (dn.empty() ? "" : "/" + dn);
  }
  // The path is kept in a static string, so the c_str() pointers given to SetTls stay valid. The
  // first call needs a running server_.
  static const std::string& ca() {
    static const std::string path = server_->ca_file().string();
    return path;
  }

  static SlapdServer* server_;
};

SlapdServer* SlapdTlsTest::server_ = nullptr;

const char kBinder[] = "cn=binder,ou=people,o=Quenby,c=RU";

TEST_F(SlapdTlsTest, LdapsVerifiedByTheCa) {
  TLDAPCLIENT c;
  c.SetTimeout(20);
  ASSERT_EQ(c.SetTls(nullptr, nullptr, ca().c_str(), nullptr, 0, 0), 0);
  // A verified server may receive the password without further consent.
  ASSERT_EQ(c.Connect(with_user(server_->ldaps_url(), "binder:binderpw", kBinder).c_str()), 0) << c.GetTlsErrorText();
  EXPECT_EQ(c.tls_state, 2);
  const TlsSessionInfo* info = nullptr;
  c.GetTlsInfo(&info);
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->authenticated);
  // A prefix test: rfind with position 0 can match only at the start, so any TLS 1.x version
  // passes.
  EXPECT_EQ(info->protocol.rfind("TLS/1.", 0), 0u);
  EXPECT_EQ(info->peer_subject, "CN=127.0.0.1");
  EXPECT_EQ(who_am_i(c), "dn:cn=binder,ou=people,o=quenby,c=ru");
  EXPECT_EQ(c.SetTls(nullptr, nullptr, ca().c_str(), nullptr, 0, 0), 314);
  c.Unbind();
}

TEST_F(SlapdTlsTest, LdapsWithoutCaEncryptsButKeepsThePassword) {
  TLDAPCLIENT c;
  c.SetTimeout(20);
  // No SetTls: a context without files; the server is not verified.
  ASSERT_EQ(c.Connect(server_->ldaps_url().c_str()), 0);
  EXPECT_EQ(who_am_i(c), "");
  // Encryption alone does not release the password: without a verified server the simple bind is
  // refused with 209.
  EXPECT_EQ(c.Connect(with_user(server_->ldaps_url(), "binder:binderpw", kBinder).c_str()), 209);
  // A CA that did not issue the server's certificate: the handshake fails.
  TLDAPCLIENT d;
  d.SetTimeout(20);
  const auto other = server_->make_der_certificate("stranger");
  // The certificate is made in DER form, while the CA file given to SetTls is PEM.
  testing_support::run_program({"openssl", "x509", "-inform", "DER", "-in", other.string(), "-out",
                                (server_->dir() / "stranger.pem").string()});
  ASSERT_EQ(d.SetTls(nullptr, nullptr, (server_->dir() / "stranger.pem").c_str(), nullptr, 0, 0), 0);
  EXPECT_EQ(d.Connect(server_->ldaps_url().c_str()), 297);
  EXPECT_STRNE(d.GetTlsErrorText(), "");
  EXPECT_FALSE(d.IsAlive());
}

TEST_F(SlapdTlsTest, StartTlsThenBind) {
  TLDAPCLIENT c;
  c.SetTimeout(20);
  const std::string url = with_user(server_->url(), "binder:binderpw", kBinder);
  // ConnectOnly leaves an open connection without a bind. SetTls on it performs StartTLS at once,
  // which is why tls_state is already 2 before Connect sends the password.
  ASSERT_EQ(c.ConnectOnly(url.c_str()), 0);
  ASSERT_EQ(c.SetTls(nullptr, nullptr, ca().c_str(), nullptr, 0, 0), 0) << c.GetTlsErrorText();
  EXPECT_EQ(c.tls_state, 2);
  ASSERT_EQ(c.Connect(url.c_str()), 0);
  EXPECT_EQ(c.tls_state, 2);
  EXPECT_TRUE(c.socket->tls_on);
  EXPECT_EQ(who_am_i(c), "dn:cn=binder,ou=people,o=quenby,c=ru");
  EXPECT_EQ(c.SetTls(nullptr, nullptr, ca().c_str(), nullptr, 0, 0), 314);
}

TEST_F(SlapdTlsTest, SaslDigestMd5AndPlain) {
  TLDAPCLIENT c;
  c.SetTimeout(20);
  std::vector<std::string> log;
  c.SetLogCallback([&](int kind, const char* text) {
    EXPECT_EQ(kind, kLdapLogSasl);
    log.emplace_back(text);
  });
  // The third piece of the user part names the SASL mechanism. The URL has no DN; the server maps
  // the name alice to her entry.
  ASSERT_EQ(c.Connect(with_user(server_->url(), "alice:alicepw:DIGEST-MD5").c_str()), 0) << c.GetErrorText();
  EXPECT_EQ(who_am_i(c), "dn:uid=alice,ou=people,o=quenby,c=ru");
  c.Unbind();
  // 49 is the LDAP result invalidCredentials, so the refusal comes from the server, and the client
  // is no longer connected afterwards.
  EXPECT_EQ(c.Connect(with_user(server_->url(), "alice:wrong:DIGEST-MD5").c_str()), 49);
  EXPECT_FALSE(c.IsAlive());
  // PLAIN carries the password itself: not over plain ldap without consent.
  EXPECT_EQ(c.Connect(with_user(server_->url(), "alice:alicepw:PLAIN").c_str()), 209);
  TLDAPCLIENT t;
  t.SetTimeout(20);
  ASSERT_EQ(t.SetTls(nullptr, nullptr, ca().c_str(), nullptr, 0, 0), 0);
  ASSERT_EQ(t.Connect(with_user(server_->ldaps_url(), "alice:alicepw:PLAIN").c_str()), 0) << t.GetErrorText();
  EXPECT_EQ(who_am_i(t), "dn:uid=alice,ou=people,o=quenby,c=ru");
  // The first SASL bind request of a new client carries number 1.
  TLDAPCLIENT fresh;
  // This consent lifts the 209 refusal seen above for PLAIN over unencrypted ldap.
  fresh.SetAllowPlainPassword(true);
  ASSERT_EQ(fresh.Connect(with_user(server_->url(), "alice:alicepw:PLAIN").c_str()), 0);
  EXPECT_EQ(fresh.MessageId(), 1);
  EXPECT_EQ(c.Connect(with_user(server_->url(), "alice:alicepw:NO-SUCH-MECH").c_str()), 273);
}

}  // namespace
}  // namespace quenby
