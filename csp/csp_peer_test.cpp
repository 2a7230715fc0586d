// The provider against the `openssl` command line with Debian's GOST
// engine: digests, ciphers and signatures in both directions, and keys
// that `openssl genpkey` made, imported with csp-tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csp/gost_crypto.h"
#include "csp/key_import.h"
#include "platform/csp_interface.h"
#include "platform/testing/test_support.h"

using softcsp::Bytes;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::write_file;

namespace {

// Byte-for-byte conversion; a std::string keeps its length, so zero bytes inside a digest or
// signature survive the trip to a file and back.
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Fixture for one provider and one openssl sharing files in a temporary folder. Helpers record
// provider failures with EXPECT, so a test goes on after one; the contexts opened by open() are
// kept for release at the end.
class CspOpenSsl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out;
    if (run_program({"openssl", "engine", "gost"}, &out) != 0) QUENBY_PEER_MISSING() << "no GOST engine: " << out;
  }
  // gtest calls this before the members are destroyed, so contexts are released while the
  // container root and its folder still exist.
  void TearDown() override {
    for (csp_prov_t p : contexts_) CPReleaseContext(p, 0);
  }

  std::string path(const std::string& name) { return (dir_.path() / name).string(); }
  // Passing out hands both the output and the judgement of the exit code to the caller, which is
  // how a command that should fail is run. Without out, a nonzero exit is itself recorded as a
  // test failure together with what openssl printed.
  int openssl(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), "openssl");
    std::string local;
    int rc = run_program(args, out ? out : &local);
    if (rc != 0 && !out) ADD_FAILURE() << "openssl failed: " << local;
    return rc;
  }
  // Same contract as openssl(): give out when a nonzero exit is expected.
  int tool(std::vector<std::string> args, std::string* out = nullptr) {
    // build/bin beside build/app (the tests' environment reliably carries only the latter).
    args.insert(args.begin(), (testing_support::app_dir().parent_path() / "bin" / "csp-tool").string());
    std::string local;
    int rc = run_program(args, out ? out : &local);
    if (rc != 0 && !out) ADD_FAILURE() << "csp-tool failed: " << local;
    return rc;
  }
  // An empty name becomes a null container argument, as a verify-only context needs. A failed open
  // returns 0 and is not tracked, so teardown releases only real handles.
  csp_prov_t open(const std::string& name, uint32_t flags = 0) {
    csp_prov_t p = 0;
    EXPECT_TRUE(CPAcquireContext(&p, name.empty() ? nullptr : name.c_str(), flags, nullptr));
    if (p) contexts_.push_back(p);
    return p;
  }
  Bytes public_blob(csp_prov_t p, uint32_t spec) {
    csp_key_t k = 0;
    EXPECT_TRUE(CPGetUserKey(p, spec, &k));
    Bytes blob(1280);
    // len goes in as the buffer's capacity and comes back as the bytes written, which the resize
    // then trims to.
    uint32_t len = 1280;
    EXPECT_TRUE(CPExportKey(p, k, 0, CSP_PUBLICKEYBLOB, 0, blob.data(), &len));
    blob.resize(len);
    return blob;
  }
  // Signs (or checks) a digest value given as-is.
  Bytes sign_digest(csp_prov_t p, const Bytes& digest) {
    csp_hash_t h = 0;
    EXPECT_TRUE(CPCreateHash(p, CSP_ALG_STREEBOG_256, 0, 0, &h));
    // The call takes no length, so digest must hold the full 32 bytes of a Streebog-256 value.
    EXPECT_TRUE(CPSetHashParam(p, h, CSP_HP_HASHVAL, digest.data(), 0));
    Bytes sig(2048);
    uint32_t len = 2048;
    EXPECT_TRUE(CPSignHash(p, h, CSP_AT_SIGNATURE, nullptr, 0, sig.data(), &len));
    sig.resize(len);
    CPDestroyHash(p, h);
    return sig;
  }
  // Opens a fresh verify-only context, so the imported blob is the sole source of the key. A bad
  // signature is returned as false, while a failure in the steps before it counts as a test
  // failure.
  bool verify_data(const Bytes& data, const Bytes& sig, const Bytes& blob) {
    csp_prov_t v = open("", CSP_VERIFY_CONTEXT);
    csp_key_t k = 0;
    csp_hash_t h = 0;
    EXPECT_TRUE(CPImportKey(v, blob.data(), static_cast<uint32_t>(blob.size()), 0, 0, &k));
    EXPECT_TRUE(CPCreateHash(v, CSP_ALG_STREEBOG_256, 0, 0, &h));
    EXPECT_TRUE(CPHashData(v, h, data.data(), static_cast<uint32_t>(data.size()), 0));
    return CPVerifySignature(v, h, sig.data(), static_cast<uint32_t>(sig.size()), k, nullptr, 0);
  }

  // Declaration order matters: root_ is built from dir_.path(), so dir_ must come first.
  // Destruction runs the other way and drops the environment setting before the folder.
  testing_support::ScopedRegistry registry_;
  testing_support::TempDir dir_;
  testing_support::ScopedEnv root_{CSP_ROOT_ENV, (dir_.path() / "containers").string()};
  std::vector<csp_prov_t> contexts_;
};

TEST_F(CspOpenSsl, DigestMatchesOpenSsl) {
  Bytes data(100000);
  ASSERT_TRUE(softcsp::random_bytes(data));
  write_file(path("data.bin"), str(data));
  std::string out;
  ASSERT_EQ(openssl({"dgst", "-engine", "gost", "-md_gost12_256", "-r", path("data.bin")}, &out), 0) << out;
  csp_prov_t p = open("", CSP_VERIFY_CONTEXT);
  csp_hash_t h = 0;
  ASSERT_TRUE(CPCreateHash(p, CSP_ALG_STREEBOG_256, 0, 0, &h));
  ASSERT_TRUE(CPHashData(p, h, data.data(), static_cast<uint32_t>(data.size()), 0));
  uint8_t value[32];
  uint32_t len = 32;
  ASSERT_TRUE(CPGetHashParam(p, h, CSP_HP_HASHVAL, value, &len, 0));
  // With -r openssl prints the digest first, then a space and the file name; the added space ties
  // the match to the end of the digest.
  EXPECT_NE(out.find(softcsp::to_hex(value) + " "), std::string::npos) << out;
}

TEST_F(CspOpenSsl, CfbStreamMatchesOpenSslEnc) {
  // A key derived from a known value, so both sides hold it.
  Bytes value(32);
  ASSERT_TRUE(softcsp::random_bytes(value));
  csp_prov_t p = open("", CSP_VERIFY_CONTEXT);
  csp_hash_t h = 0;
  csp_key_t k = 0;
  ASSERT_TRUE(CPCreateHash(p, CSP_ALG_STREEBOG_256, 0, 0, &h));
  // Setting the hash value directly makes the derived key equal these 32 bytes, which openssl then
  // takes through -K.
  ASSERT_TRUE(CPSetHashParam(p, h, CSP_HP_HASHVAL, value.data(), 0));
  ASSERT_TRUE(CPDeriveKey(p, CSP_ALG_KUZNYECHIK, h, 0, &k));
  uint8_t iv[16];
  uint32_t len = 16;
  // The provider chooses the IV, so it is read before encrypting and given to openssl.
  ASSERT_TRUE(CPGetKeyParam(p, k, CSP_KP_IV, iv, &len, 0));
  // 1001 is 62 blocks of 16 plus 9 bytes, so the comparison covers a partial last block; CFB keeps
  // the length unchanged.
  Bytes data(1001);
  ASSERT_TRUE(softcsp::random_bytes(data));
  write_file(path("plain.bin"), str(data));
  ASSERT_EQ(openssl({"enc", "-engine", "gost", "-kuznyechik-cfb", "-K", softcsp::to_hex(value), "-iv",
                     softcsp::to_hex(iv), "-in", path("plain.bin"), "-out", path("enc.bin")}),
            0);
  len = static_cast<uint32_t>(data.size());
  ASSERT_TRUE(CPEncrypt(p, k, 0, 1, 0, data.data(), &len, len));
  EXPECT_EQ(str(data), read_file(path("enc.bin")));
}

TEST_F(CspOpenSsl, SignaturesVerifyBothWays) {
  // A key made by openssl, imported into a container with csp-tool.
  ASSERT_EQ(openssl({"genpkey", "-engine", "gost", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:TCB", "-out",
                     path("key.pem")}),
            0);
  ASSERT_EQ(openssl({"pkey", "-engine", "gost", "-in", path("key.pem"), "-pubout", "-outform", "DER", "-out",
                     path("pub.der")}),
            0);
  ASSERT_EQ(tool({"create", "signer"}), 0);
  ASSERT_EQ(tool({"import", "signer", "signature", path("key.pem")}), 0);
  csp_prov_t signer = open("profile://signer");
  Bytes blob = public_blob(signer, CSP_AT_SIGNATURE);
  std::string spki = read_file(path("pub.der"));
  ASSERT_GE(spki.size(), blob.size());
  // A SubjectPublicKeyInfo ends with the contents of its key BIT STRING, so comparing the tail of
  // the DER avoids parsing the algorithm fields before it.
  EXPECT_EQ(spki.substr(spki.size() - blob.size()), str(blob)) << "our public blob is the certificate key bits";

  // Provider signs a digest, openssl checks it; a damaged one fails.
  Bytes digest(32);
  ASSERT_TRUE(softcsp::random_bytes(digest));
  write_file(path("digest.bin"), str(digest));
  Bytes sig = sign_digest(signer, digest);
  write_file(path("sig.bin"), str(sig));
  // pkeyutl takes its input as a finished digest, matching sign_digest(), which also signs the
  // value without hashing it again.
  EXPECT_EQ(openssl({"pkeyutl", "-engine", "gost", "-verify", "-pubin", "-keyform", "DER", "-inkey", path("pub.der"),
                     "-in", path("digest.bin"), "-sigfile", path("sig.bin")}),
            0);
  sig[5] ^= 1;
  write_file(path("bad.bin"), str(sig));
  std::string out;
  // out is passed so that the expected failure is not recorded by the helper.
  EXPECT_NE(openssl({"pkeyutl", "-engine", "gost", "-verify", "-pubin", "-keyform", "DER", "-inkey",
                     path("pub.der"), "-in", path("digest.bin"), "-sigfile", path("bad.bin")},
                    &out),
            0);

  // openssl signs data, the provider checks it with the public blob.
  Bytes data = bytes("data signed by openssl dgst");
  write_file(path("data.txt"), str(data));
  ASSERT_EQ(openssl({"dgst", "-engine", "gost", "-md_gost12_256", "-sign", path("key.pem"), "-out", path("osig.bin"),
                     path("data.txt")}),
            0);
  Bytes osig = bytes(read_file(path("osig.bin")));
  // dgst -sign hashes the file itself, so here the provider has to hash the same data before
  // checking.
  EXPECT_TRUE(verify_data(data, osig, blob));
  EXPECT_FALSE(verify_data(bytes("other data"), osig, blob));

  // A key the provider generated: its public key as a GOST SubjectPublicKeyInfo.
  ASSERT_EQ(tool({"create", "own"}), 0);
  ASSERT_EQ(tool({"genkey", "own", "signature"}), 0);
  csp_prov_t own = open("profile://own");
  // The provider exports just the point; it is parsed and wrapped as SubjectPublicKeyInfo because
  // openssl cannot read the bare blob.
  std::optional<softcsp::Point> q = softcsp::parse_public_blob(public_blob(own, CSP_AT_SIGNATURE));
  ASSERT_TRUE(q);
  write_file(path("own.der"), str(softcsp::gost_spki_der(*q)));
  ASSERT_EQ(tool({"sign", "own", "signature", "--data", path("data.txt"), "--out", path("own.sig")}), 0);
  EXPECT_EQ(openssl({"dgst", "-engine", "gost", "-md_gost12_256", "-verify", path("own.der"), "-keyform", "DER",
                     "-signature", path("own.sig"), path("data.txt")}),
            0);
}

// The key differs from the importable one above only in its parameter set, TCA in place of TCB, so
// the refusal comes from the curve and not from the file format.
TEST_F(CspOpenSsl, ImportRefusesKeysOnOtherCurves) {
  ASSERT_EQ(openssl({"genpkey", "-engine", "gost", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:TCA", "-out",
                     path("a.pem")}),
            0);
  ASSERT_EQ(tool({"create", "c"}), 0);
  std::string out;
  // The exit code alone could come from another failure, so the message must also mention the
  // curve.
  EXPECT_EQ(tool({"import", "c", "signature", path("a.pem")}, &out), 1);
  EXPECT_NE(out.find("curve"), std::string::npos) << out;
}

}  // namespace
