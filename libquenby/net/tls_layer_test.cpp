/*
 * Checks the binding of the TLS library, its loading from files, and the conversions and refusals
 * that need no peer. The binder is fed look-ups that hide chosen names, so it works without a
 * library; the loading test puts real library files in place one by one through links in a
 * temporary folder. The conversions are compared with fixed byte sequences. Load state and file
 * names outlast a single test, so the loading test forgets any loaded library first and replaces
 * the names at its end.
 */
#include "net/tls_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/testing/test_support.h"

namespace quenby {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

// A look-up that finds every name but those in `hidden`.
TlsLookup lookup_without(std::set<std::string> hidden) {
  // Each name found gets the address of the same dummy. That is enough because the binding test
  // compares the pointers with null and never calls through them.
  return [hidden](TlsLib, const char* name) -> void* {
    static int dummy;
    return hidden.count(name) ? nullptr : &dummy;
  };
}

bool all_null(const OpenSslApi& api) {
  OpenSslApi empty{};
  return std::memcmp(&api, &empty, sizeof api) == 0;
}

TEST(TlsBind, AlternativeNamesAndTheFirstMissingName) {
  OpenSslApi api{};
  EXPECT_EQ(tls_bind(lookup_without({}), api), 0);
  EXPECT_NE(api.TLS_client_method, nullptr);
  EXPECT_NE(api.SSL_get_peer_certificate, nullptr);

  // The older library's method names, and OpenSSL 3's name of the peer
  // certificate call, stand in for the first names.
  EXPECT_EQ(tls_bind(lookup_without({"TLS_client_method", "TLS_server_method", "SSL_get_peer_certificate",
                                     "SSL_library_init", "SSL_load_error_strings"}),
                     api),
            0);
  EXPECT_NE(api.TLS_client_method, nullptr);
  EXPECT_NE(api.TLS_server_method, nullptr);
  EXPECT_NE(api.SSL_get_peer_certificate, nullptr);
  EXPECT_EQ(api.SSL_library_init, nullptr);  // optional

  struct Case {
    std::set<std::string> hidden;
    int position;
  };
  // 0 stands for success, so positions count from 1. With ERR_error_string and SSL_read both
  // missing, one position comes back, that of the name bound first.
  const Case cases[] = {
      {{"TLS_client_method", "TLSv1_2_client_method"}, 6},
      {{"SSL_get_peer_certificate", "SSL_get1_peer_certificate"}, 33},
      {{"TLSv1_server_method"}, 1},
      {{"X509_LOOKUP_file"}, kTlsRequiredCount},
      {{"ERR_error_string", "SSL_read"}, 27},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tls_bind(lookup_without(c.hidden), api), c.position) << *c.hidden.begin();
    // Before the first case api still held the pointers of a successful bind, so the nulls show
    // that a failure clears the table.
    EXPECT_TRUE(all_null(api)) << "nothing stays half-bound";
  }
}

TEST(TlsLibrary, MissingCryptoLibraryGives53UntilItIsThere) {
  TempDir dir;
  tls_library_forget();
  const auto ssl = dir / "libssl.so.3";
  const auto crypto = dir / "libcrypto.so.3";
  std::filesystem::create_symlink("/usr/lib/x86_64-linux-gnu/libssl.so.3", ssl);
  tls_library_set_files(ssl.string(), crypto.string());

  // 1 means the SSL file is the one that fails, 2 the crypto file; here the link for libssl is
  // there and the one for libcrypto is not.
  EXPECT_EQ(tls_library_load(), 2);
  EXPECT_EQ(tls_api(), nullptr);
  TlsContextPtr ctx;
  EXPECT_EQ(tls_context_new(ctx, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0), kTlsLibrary);
  EXPECT_EQ(ctx, nullptr);

  tls_library_set_files((dir / "nothing.so").string(), crypto.string());
  EXPECT_EQ(tls_library_load(), 1);
  tls_library_set_files(ssl.string(), crypto.string());

  // The file is put in place: the next call loads and binds.
  std::filesystem::create_symlink("/usr/lib/x86_64-linux-gnu/libcrypto.so.3", crypto);
  // The same call gave kTlsLibrary above, so a failed load must not be remembered.
  EXPECT_EQ(tls_context_new(ctx, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0), kSockOk);
  ASSERT_NE(ctx, nullptr);
  EXPECT_NE(tls_api(), nullptr);
  EXPECT_FALSE(ctx->verifies_peer());
  tls_context_free(ctx);
  EXPECT_EQ(ctx, nullptr);
  tls_context_free(ctx);  // nothing for none
  tls_library_set_files("", "");
}

TEST(TlsFileType, DerOnlyForOneWholeSequence) {
  TempDir dir;
  struct Case {
    std::string bytes;
    int type;
  };
  const std::string long_body(300, 'x');
  // A SEQUENCE counts as DER when header and body add up to the file's size: 30 82 01 2C announces
  // 0x012C = 300 bytes, as many as long_body has, while 01 2D announces 301. Length 80, the
  // indefinite form, gives no size to compare and is accepted. The explicit string sizes keep zero
  // bytes from ending a text early.
  const Case cases[] = {
      {std::string("\x30\x04\x01\x02\x03\x04", 6), 2},
      {std::string("\x30\x05\x01\x02\x03\x04", 6), 1},  // length disagrees with the size
      {std::string("\x30\x80\x01\x02\x03\x04", 6), 2},
      {std::string("\x30\x82\x01\x2C", 4) + long_body, 2},
      {std::string("\x30\x82\x01\x2D", 4) + long_body, 1},
      {std::string("\x30\x81\x04\x01\x02\x03\x04", 7), 2},
      {std::string("\x30\x85\x00\x00\x00\x00", 6), 1},
      {std::string("\x30\x03\x01\x02\x03", 5), 1},  // not longer than 5 bytes
      {"-----BEGIN CERTIFICATE-----\n", 1},
  };
  int i = 0;
  for (const Case& c : cases) {
    auto p = dir / ("f" + std::to_string(i++));
    write_file(p, c.bytes);
    EXPECT_EQ(tls_file_type(p.c_str()), c.type) << i;
  }
  EXPECT_EQ(tls_file_type((dir / "missing").c_str()), 1);
  EXPECT_EQ(tls_file_type(dir.path().c_str()), 1);
}

TEST(TlsSubjectText, EscapesUtf8AndSeparators) {
  // "\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82" is UTF-8 for the word that reads
  // D2 E5 F1 F2 in Windows-1251.
  EXPECT_EQ(tls_subject_text("/C=RU/O=\\xD0\\xA2\\xD0\\xB5\\xD1\\x81\\xD1\\x82/CN=host"),
            "C=RU;O=\xD2\xE5\xF1\xF2;CN=host");
  // The escape is decoded before the separators are replaced, so an escaped slash ends up as ";"
  // too.
  EXPECT_EQ(tls_subject_text("/CN=a\\x2Fb"), "CN=a;b");
  EXPECT_EQ(tls_subject_text("/"), ";");
  EXPECT_EQ(tls_subject_text(""), "");
  EXPECT_EQ(tls_subject_text("/CN=\\xZZ\\x4"), "CN=\\xZZ\\x4");  // not an escape: kept
  EXPECT_EQ(tls_subject_text("/CN=\\x00tail"), "CN=");
  // Bytes that are not UTF-8 stay as they are.
  EXPECT_EQ(tls_subject_text("/CN=\\xC8\\xE2"), "CN=\xC8\xE2");
}

TEST(TlsSessionRecord, ProtocolNamesAndSerials) {
  const std::pair<int, const char*> names[] = {{0x0301, "TLS/1.0"}, {0x0302, "TLS/1.1"}, {0x0303, "TLS/1.2"},
                                               {0x0304, "TLS/1.3"}, {0x0305, "Latest"},  {0x0300, "SSL/3.0"},
                                               {2, "SSL/2.0"},      {0, "Latest"},       {0xFEFF, "Latest"}};
  for (auto [v, n] : names) EXPECT_EQ(tls_protocol_name(v), n) << v;

  // Certificate { tbs { [0] { 2 }, serial 00 80 01, ... } }
  const std::vector<uint8_t> with_version = {0x30, 0x0C, 0x30, 0x0A, 0xA0, 0x03, 0x02,
                                             0x01, 0x02, 0x02, 0x03, 0x00, 0x80, 0x01};
  // Both outer SEQUENCEs are opened, A0 03 02 01 02 is stepped over as the version, and the three
  // octets behind 02 03 are the serial, its leading 00 included.
  EXPECT_EQ(der_certificate_serial(with_version), (std::vector<uint8_t>{0x00, 0x80, 0x01}));
  const std::vector<uint8_t> no_version = {0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0xFF};
  EXPECT_EQ(der_certificate_serial(no_version), (std::vector<uint8_t>{0xFF}));
  // A serial without content octets is reported as one zero octet, which keeps it apart from the
  // empty result for a certificate that cannot be read.
  const std::vector<uint8_t> empty_serial = {0x30, 0x04, 0x30, 0x02, 0x02, 0x00};
  EXPECT_EQ(der_certificate_serial(empty_serial), (std::vector<uint8_t>{0x00}));
  const std::vector<uint8_t> cut = {0x30, 0x0C, 0x30, 0x0A, 0xA0, 0x03, 0x02, 0x01};
  EXPECT_TRUE(der_certificate_serial(cut).empty());
  EXPECT_TRUE(der_certificate_serial({}).empty());
}

TEST(TlsContextNew, ServerNeedsCaFileCaFolderCertificateAndKey) {
  TempDir dir;
  const auto file = dir / "some.pem";
  write_file(file, "not a certificate\n");
  const char* f = file.c_str();
  const char* d = dir.path().c_str();
  TlsContextPtr ctx;
  EXPECT_EQ(tls_context_new(ctx, 1, 0, f, f, f, nullptr, 0, 0), kTlsCaLoad);
  EXPECT_EQ(tls_context_new(ctx, 1, 0, f, f, nullptr, d, 0, 0), kTlsCaLoad);
  EXPECT_EQ(tls_context_new(ctx, 1, 0, f, f, d, d, 0, 0), kTlsCaLoad);  // a folder is not a file
  // Missing arguments are found before a file is loaded: f is no CA file, yet the empty
  // certificate name is what gets reported. With everything given, the CA file is the first to
  // fail.
  EXPECT_EQ(tls_context_new(ctx, 1, 0, f, "", f, d, 0, 0), kTlsCertLoad);
  EXPECT_EQ(tls_context_new(ctx, 1, 0, nullptr, f, f, d, 0, 0), kTlsKeyLoad);
  EXPECT_EQ(tls_context_new(ctx, 1, 0, f, f, f, d, 0, 0), kTlsCaLoad);  // not loadable
  // A client whose CA file cannot be loaded.
  EXPECT_EQ(tls_context_new(ctx, 0, 0, nullptr, nullptr, f, nullptr, 0, 0), kTlsCaLoad);
  EXPECT_EQ(ctx, nullptr);
}

TEST(TlsConnect, NeedsAContextAndAnOpenSocket) {
  TSOCK sock;
  EXPECT_EQ(sock.ssl_connect(nullptr), kTlsNoSession);
  TlsContextPtr ctx;
  ASSERT_EQ(tls_context_new(ctx, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0), kSockOk);
  EXPECT_EQ(sock.ssl_connect(ctx.get()), kTlsSetFd);  // no socket to tie the session to
  EXPECT_FALSE(sock.tls_on);
  EXPECT_EQ(sock.tls_info, nullptr);
}

}  // namespace
}  // namespace quenby
