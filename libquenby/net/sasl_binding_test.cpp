/*
 * Tests the SASL session class in three ways: finding and loading the library, calling the
 * callbacks directly as the library would, and running client and server sessions against each
 * other in one process. Successful opens use a real loopback TCP pair, because a session needs the
 * addresses of both ends. The loaded library is shared by the whole process, so a test that cares
 * which file is loaded must forget the old one first. Helpers that go through sasl_api() work only
 * after a successful load.
 */
#include "net/sasl_binding.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/testing/test_support.h"

namespace quenby {
namespace {

using testing_support::TempDir;

const char* kSystemSasl = "/usr/lib/x86_64-linux-gnu/libsasl2.so.2";

// Both ends of one TCP connection on 127.0.0.1.
struct TcpPair {
  // One thread can do all of this because the kernel completes the handshake from the listen
  // queue, so connect returns before accept is called.
  TcpPair() {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // The bind used port 0, so the kernel chose a free port. Reading the address back into sa
    // gives connect the real one.
    socklen_t len = sizeof sa;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    ::listen(listener, 1);
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~TcpPair() {
    ::close(client);
    ::close(server);
  }
  int client = -1;
  int server = -1;
};

// Needs a loaded library. Decoded data is shorter than its Base64 text, so n + 1 bytes hold it and
// a final zero; 16 characters give at most 12 bytes.
std::string decode(const char* b64, unsigned n) {
  std::string out(n + 1, '\0');
  unsigned got = 0;
  EXPECT_EQ(sasl_api()->sasl_decode64(b64, n, out.data(), n + 1, &got), 0);
  out.resize(got);
  return out;
}

TEST(SaslLocate, CallerFolderThenOwnFolderThenBareName) {
  TempDir dir;
  // The folder is still empty, so the search falls through to the bare name. That also relies on
  // no copy lying beside the module under test.
  EXPECT_EQ(sasl_locate(dir.path().c_str()), "libsasl2.so.2");
  EXPECT_EQ(sasl_locate(""), "libsasl2.so.2");
  EXPECT_EQ(sasl_locate(nullptr), "libsasl2.so.2");
  std::filesystem::create_symlink(kSystemSasl, dir / "libsasl2.so.2");
  const std::string expected = (dir / "libsasl2.so.2").string();
  std::string out;
  EXPECT_EQ(sasl_locate(dir.path().c_str(), &out), expected);
  EXPECT_EQ(out, expected);
  // A backslash at the end of the folder counts as its separator and is not doubled or kept in the
  // result.
  EXPECT_EQ(sasl_locate((dir.path().string() + "\\").c_str()), expected);
}

TEST(SaslLoad, LibraryWithoutAFunctionGivesMinus7UntilReplaced) {
  TempDir dir;
  // A library loaded by an earlier test would otherwise stay in use, and the open below would
  // succeed without looking at this folder.
  sasl_library_forget();
  // A real library that is not the SASL library: nothing binds.
  std::filesystem::create_symlink("/usr/lib/x86_64-linux-gnu/libz.so.1", dir / "libsasl2.so.2");
  TcpPair pair;
  TSASL sasl;
  EXPECT_EQ(sasl.open_client(dir.path().c_str(), "PLAIN", "ldap", "localhost", false, pair.client, "u", "p"),
            kSaslBadParam);
  EXPECT_EQ(sasl_api(), nullptr);
  EXPECT_FALSE(sasl.client_ready);

  // The same object is opened again after the link is replaced, which shows that a failed load is
  // not remembered.
  std::filesystem::remove(dir / "libsasl2.so.2");
  std::filesystem::create_symlink(kSystemSasl, dir / "libsasl2.so.2");
  EXPECT_EQ(sasl.open_client(dir.path().c_str(), "PLAIN", "ldap", "localhost", false, pair.client, "u", "p"),
            kSaslOk);
  EXPECT_NE(sasl_api(), nullptr);
  EXPECT_TRUE(sasl.client_ready);
  EXPECT_NE(sasl.implementation, nullptr);
  EXPECT_NE(sasl.version, 0);
}

TEST(Sasl, StartAndStepNeedAnOpenSession) {
  TSASL sasl;
  const char* out = nullptr;
  unsigned n = 0;
  // Without a session each call must return an error of its own instead of passing a null
  // connection to the library.
  EXPECT_EQ(sasl.client_start(&out, &n), kSaslNotInit);
  EXPECT_EQ(sasl.client_step("x", 1, &out, &n), kSaslNotInit);
  EXPECT_EQ(sasl.server_start("PLAIN", nullptr, 0, &out, &n), kSaslNotInit);
  EXPECT_EQ(sasl.server_step("x", 1, &out, &n), kSaslNotInit);
  // A socket without a connection has no remote end.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(sasl.open_client(nullptr, "PLAIN", "ldap", "localhost", false, s, "u", "p"), kSaslBadParam);
  ::close(s);
  // A failed open leaves no half-open session behind, so starting still reports that nothing is
  // initialised.
  EXPECT_EQ(sasl.client_start(&out, &n), kSaslNotInit);
}

TEST(Sasl, OpenRecordsAddressesAndTheAnnouncedMechanism) {
  TcpPair pair;
  TSASL sasl;
  // The name announced to the peer differs from the one given to the library: mechanisms keeps
  // NTLM while announced_mechanism changes. The null server name must be replaced by a non-empty
  // one.
  ASSERT_EQ(sasl.open_client(nullptr, "NTLM", "ldap", nullptr, true, pair.client, "user", "pw"), kSaslOk);
  EXPECT_EQ(sasl.announced_mechanism, "GSS-SPNEGO");
  EXPECT_EQ(sasl.mechanisms, "NTLM");
  // Addresses have the form "ip;port". Only the start is compared, since the ports differ from run
  // to run.
  EXPECT_EQ(sasl.local_address.rfind("127.0.0.1;", 0), 0u) << sasl.local_address;
  EXPECT_EQ(sasl.remote_address.rfind("127.0.0.1;", 0), 0u) << sasl.remote_address;
  EXPECT_FALSE(sasl.server_name.empty());
  EXPECT_EQ(sasl.user, "user");
  EXPECT_EQ(sasl.authname, "user");
  // The SASL library is started with "NTLM": its first message.
  const char* out = nullptr;
  unsigned n = 0;
  int r = sasl.client_start(&out, &n);
  ASSERT_TRUE(r == kSaslOk || r == kSaslContinue) << r;
  // The explicit length 8 keeps the zero byte that ends the signature; a plain literal would stop
  // after 7 characters.
  EXPECT_EQ(decode(out, n).substr(0, 8), std::string("NTLMSSP\0", 8));

  sasl.reset();
  EXPECT_FALSE(sasl.client_ready);
  EXPECT_TRUE(sasl.announced_mechanism.empty());
  EXPECT_TRUE(sasl.password.empty());
  EXPECT_EQ(sasl.connection, nullptr);
  EXPECT_EQ(sasl.ntlm_v2, 2);  // options stay

  // The same object and socket serve a second session, so reset must clear enough for the next
  // open to start fresh.
  ASSERT_EQ(sasl.open_client(nullptr, "PLAIN", "ldap", "localhost", false, pair.client, "u", "p"), kSaslOk);
  EXPECT_EQ(sasl.announced_mechanism, "PLAIN");
}

TEST(Sasl, Base64OutputOfTenBytesIsSixteenCharacters) {
  TcpPair pair;
  // Both runs send 2 + 1 + 2 + 1 + 4 = 10 bytes. Base64 turns these into four groups of 4
  // characters, the last one padded, hence 16.
  for (bool b64 : {false, true}) {
    TSASL sasl;
    // PLAIN sends authorisation name, NUL, user, NUL, password: 10 bytes.
    ASSERT_EQ(sasl.open_client(nullptr, "PLAIN", "ldap", "localhost", b64, pair.client, "ab", "cdef"), kSaslOk);
    const char* out = nullptr;
    unsigned n = 0;
    ASSERT_EQ(sasl.client_start(&out, &n), kSaslOk);
    if (!b64) {
      // The length is passed because the message contains zero bytes. The escapes end at the
      // letters a and c, which are not octal digits.
      EXPECT_EQ(std::string(out, n), std::string("ab\0ab\0cdef", 10));
      continue;
    }
    EXPECT_EQ(n, 16u);
    // The encoded text is zero-terminated, and the reported length leaves that zero out.
    EXPECT_EQ(std::strlen(out), n);
    EXPECT_EQ(decode(out, n), std::string("ab\0ab\0cdef", 10));
  }
}

TEST(SaslCallbacks, OptionsPathsNamesAndSecrets) {
  TSASL sasl;
  auto opt = [&](const char* option) -> std::string {
    // Starting values that no option yields show whether the callback wrote its results. A null
    // result means no setting, and even then the call returns kSaslOk.
    const char* result = "unset";
    unsigned len = 99;
    EXPECT_EQ(TSASL::cb_getopt(&sasl, "plug", option, &result, &len), kSaslOk);
    return result ? std::string(result, len) : "(none)";
  };
  EXPECT_EQ(opt("reauth_timeout"), "1");
  // The initial value 2 answers "y"; after the change to 1 below the option is left unanswered.
  EXPECT_EQ(opt("ntlm_v2"), "y");
  EXPECT_EQ(opt("ntlm_server"), "(none)");
  EXPECT_EQ(opt("mech_list"), "(none)");
  sasl.set_ntlm_v2(1);
  sasl.set_ntlm_server("dc1");
  EXPECT_EQ(opt("ntlm_v2"), "(none)");
  EXPECT_EQ(opt("ntlm_server"), "dc1");
  sasl.set_ntlm_server(nullptr);
  EXPECT_EQ(opt("ntlm_server"), "(none)");

  // Log lines reach the registered function, GETOPT lines at level 5.
  std::vector<std::pair<int, std::string>> lines;
  // A lambda without captures converts to the plain function pointer that is required, so the
  // vector has to travel through the owner pointer.
  sasl.set_logger(&lines, [](void* owner, int level, const char* text) {
    static_cast<std::vector<std::pair<int, std::string>>*>(owner)->emplace_back(level, text);
  });
  opt("reauth_timeout");
  TSASL::cb_log(&sasl, 3, std::string(2000, 'x').c_str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (std::pair<int, std::string>{5, "SASL: [GETOPT:plug/reauth_timeout]"}));
  EXPECT_EQ(lines[1].first, 3);
  // The 2000 characters are cut to 999 before the registered function sees them.
  EXPECT_EQ(lines[1].second.size(), 999u);

  // Plug-ins never come from the current folder.
  const char* path = nullptr;
  EXPECT_EQ(TSASL::cb_path(&sasl, &path), kSaslOk);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path[0], '/');
  EXPECT_STRNE(path, ".");

  // Two different names prove that each callback id reads its own field; an open with one user
  // sets both alike.
  sasl.user = "alice";
  sasl.authname = "alice-auth";
  const char* name = nullptr;
  unsigned len = 0;
  EXPECT_EQ(TSASL::cb_simple(&sasl, kSaslCbUser, &name, &len), kSaslOk);
  EXPECT_EQ(std::string(name, len), "alice");
  EXPECT_EQ(TSASL::cb_simple(&sasl, kSaslCbAuthname, &name, &len), kSaslOk);
  EXPECT_EQ(std::string(name, len), "alice-auth");
  // The password is refused here and handed out only through cb_secret. A null context is no error
  // and yields an empty name.
  EXPECT_EQ(TSASL::cb_simple(&sasl, kSaslCbPass, &name, &len), kSaslBadParam);
  EXPECT_EQ(TSASL::cb_simple(nullptr, kSaslCbUser, &name, &len), kSaslOk);
  EXPECT_STREQ(name, "");

  sasl.password = "s3cret";
  SaslSecret* secret = nullptr;
  auto* conn = reinterpret_cast<sasl_conn*>(&sasl);  // only checked for presence
  // A null connection and a wrong id are each refused before the valid request. The secret is then
  // compared by its length field.
  EXPECT_EQ(TSASL::cb_secret(nullptr, &sasl, kSaslCbPass, &secret), kSaslBadParam);
  EXPECT_EQ(TSASL::cb_secret(conn, &sasl, kSaslCbUser, &secret), kSaslBadParam);
  ASSERT_EQ(TSASL::cb_secret(conn, &sasl, kSaslCbPass, &secret), kSaslOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(secret->data), secret->len), "s3cret");
  EXPECT_EQ(TSASL::cb_release(&sasl, secret), kSaslOk);
  int unknown = 0;
  EXPECT_EQ(TSASL::cb_release(&sasl, &unknown), kSaslOk);  // not ours: left alone

  // Server side without the owner's functions.
  EXPECT_EQ(TSASL::cb_check_pass(conn, &sasl, "u", "p", 1, nullptr), kSaslFail);
  // Without a source function the lookup fails, while storing a password reports success even with
  // no properties to write to.
  EXPECT_EQ(TSASL::cb_server_secret(conn, &sasl, kSaslCbPass, &secret), kSaslFail);
  EXPECT_EQ(TSASL::cb_set_pass(conn, &sasl, "u", "p", 1, nullptr, 0), kSaslOk);
  // Four bytes hold three characters and the final zero, so "longname" becomes "lon" with length
  // 3, and the shortening is not reported as an error.
  char out[4];
  unsigned out_len = 0;
  EXPECT_EQ(TSASL::cb_canon_user(conn, &sasl, "longname", 8, 0, nullptr, out, sizeof out, &out_len), kSaslOk);
  EXPECT_EQ(out_len, 3u);
  EXPECT_STREQ(out, "lon");
}

TEST(SaslCallbacks, TablesInTheirOrder) {
  TSASL sasl;
  // The id 0 ends each table, and its context is null. The other entries point back at the session
  // object, which therefore must not move while the library holds the table.
  const unsigned long client[] = {2, 3, 0x4001, 0x4002, 0x4004, 1, 0x21, 0};
  const unsigned long server[] = {2, 3, 0x8007, 0x8005, 0x8006, 1, 0x4004, 0x21, 0};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(sasl.client_callbacks[i].id, client[i]);
    EXPECT_EQ(sasl.client_callbacks[i].context, i < 7 ? &sasl : nullptr);
  }
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(sasl.server_callbacks[i].id, server[i]);
    EXPECT_EQ(sasl.server_callbacks[i].context, i < 8 ? &sasl : nullptr);
  }
}

// The library's own server side against its client side, in process.
struct Users {
  // Only the start of the name is compared, so a name with a realm behind it, such as
  // alice@EXAMPLE, matches as well.
  static int check(void*, const char* user, const char* password) {
    return std::string(user).rfind("alice", 0) == 0 && std::string(password) == "wonder";
  }
  // The result is the reverse of check: 0 means found. The copy is limited to size and ends with a
  // zero.
  static int source(void*, const char* user, char* buffer, int size) {
    if (std::string(user).rfind("alice", 0) != 0) return 1;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", "wonder");
    return 0;
  }
};

// Passes messages back and forth until the server stops asking for more, and returns the server's
// result or the client's first error. After 10 rounds it gives up with kSaslContinue, which is
// neither 0 nor negative and so fails both kinds of case.
int run_exchange(TSASL& client, TSASL& server, const char* mechanism) {
  const char* out = nullptr;
  unsigned n = 0;
  int rc = client.client_start(&out, &n);
  if (rc != kSaslOk && rc != kSaslContinue) return rc;
  const char* sout = nullptr;
  unsigned sn = 0;
  // PLAIN puts everything in the client's first message, so the server decides here and the loop
  // isn't entered.
  int rs = server.server_start(mechanism, out, n, &sout, &sn);
  for (int round = 0; round < 10 && rs == kSaslContinue; ++round) {
    rc = client.client_step(sout, sn, &out, &n);
    if (rc != kSaslOk && rc != kSaslContinue) return rc;
    rs = server.server_step(out, n, &sout, &sn);
  }
  return rs;
}

// (DIGEST-MD5 client steps run against the SASL library's own sample server
// in the peer tests.)
TEST(SaslExchange, OwnServerSideChecksPlainPasswords) {
  struct Case {
    const char* mechanism;
    const char* user;
    const char* password;
    bool accepted;
  };
  // One right login, one wrong password, and one unknown user with a password that would be right
  // for alice.
  const Case cases[] = {
      {"PLAIN", "alice", "wonder", true},
      {"PLAIN", "alice", "wrong", false},
      {"PLAIN", "mallory", "wonder", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mechanism) + " " + c.user + "/" + c.password);
    // Declared first so that the sockets are closed only after both sessions have been destroyed.
    TcpPair pair;
    TSASL server;
    server.set_password_check(nullptr, &Users::check);
    server.set_password_source(nullptr, &Users::source);
    // Both sides use Base64, so each output can go straight into the other side as input.
    ASSERT_EQ(server.open_server(nullptr, "quenbytest", "ldap", "localhost", "EXAMPLE", 0, true, pair.server),
              kSaslOk);
    TSASL client;
    ASSERT_EQ(client.open_client(nullptr, c.mechanism, "ldap", "localhost", true, pair.client, c.user, c.password),
              kSaslOk);
    int r = run_exchange(client, server, c.mechanism);
    if (c.accepted)
      EXPECT_EQ(r, kSaslOk);
    else
      EXPECT_LT(r, 0);
  }
}

}  // namespace
}  // namespace quenby
