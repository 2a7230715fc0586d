// Certificates made by the openssl command line with the GOST engine (a CA
// and users, version 1 and version 3, Cyrillic names, key identifiers, key
// usage, basic constraints, purposes and policies): every getter and every
// extension reader agrees with what openssl prints about the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "x509/certificate.h"
#include "core/code_pages.h"
#include "x509/extensions.h"
#include "x509/pkcs_attributes.h"
#include "x509/rd_name.h"
#include "platform/testing/test_support.h"

namespace quenby {
namespace {

namespace ts = testing_support;
using Bytes = std::vector<std::uint8_t>;

// Runs the openssl command line once per suite to make a CA, a version 3 and a version 1
// certificate and a request in a temporary directory, then holds the library's readings against
// openssl's own. Each test loads DER from that directory into TCertificate or a TASN1 tree, passes
// the extension bytes on to TExtensions, and compares the results with fields cut out of openssl's
// printed text, with values written in the config or with another fixture. The free helpers bring
// both sides to one form: big-endian octets, dotted OIDs, the library's name text. Directory,
// success flag and log are static, filled before the first test, and SetUp checks them before each
// test body.
std::string utf8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// The tests rely on these values. The [dn] section stays empty because each command passes its
// name with -subj. Basic constraints and key usage are critical in ca_ext and not in usr_ext, so
// IsCritical has to give both answers. In usr_ext keyUsage must stay ahead of extendedKeyUsage, as
// the key usage pattern below takes the first "Key Usage:" in the text. RequestAttributesParse
// expects the five-octet key identifier and the critical digitalSignature of req_ext.
const char kConfig[] = R"([req]
distinguished_name = dn
string_mask = utf8only
utf8 = yes
[dn]
[ca_ext]
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always,issuer:always
basicConstraints = critical,CA:TRUE,pathlen:2
keyUsage = critical,keyCertSign,cRLSign
certificatePolicies = 1.3.6.1.4.1.32473.7.1,1.2.3.4
[usr_ext]
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always,issuer:always
basicConstraints = CA:FALSE
keyUsage = digitalSignature,keyEncipherment,dataEncipherment
extendedKeyUsage = clientAuth,emailProtection
certificatePolicies = 1.3.6.1.4.1.32473.7.2
[req_ext]
keyUsage = critical,digitalSignature
subjectKeyIdentifier = 0102030405
)";

class OpensslCertificates : public ::testing::Test {
 protected:
  // Failures are only recorded here, in ok_; SetUp turns them into a result for each test. Every
  // step after the first is guarded by ok_ &&, so nothing more is run after a failure and log_
  // ends with the output of the command that failed.
  static void SetUpTestSuite() {
    // Leaves dir_ null, which is how SetUp tells a missing openssl from one that failed.
    if (!ts::have_program("openssl")) return;
    dir_ = std::make_unique<ts::TempDir>();
    // Has to be written before the first command, since the commands name it in -config and
    // -extfile.
    ts::write_file(*dir_ / "x.cnf", kConfig);
    // The u8 literals are UTF-8 whatever character set the compiler uses for plain literals, which
    // matches the -utf8 option of the commands below.
    const std::string ca_subj = utf8(u8"/C=RU/O=Тестовая сеть/CN=Удостоверяющий центр");
    const std::string user_subj = utf8(u8"/C=RU/O=Организация/CN=Иван Петров");
    // A self-signed CA, so its issuer and subject are the same name. Its key and certificate sign
    // both user certificates below.
    ok_ = run({"openssl", "req", "-x509", "-engine", "gost", "-config", path("x.cnf"), "-extensions", "ca_ext",
               "-newkey", "gost2012_256", "-pkeyopt", "paramset:A", "-nodes", "-keyout", path("ca.key"), "-out",
               path("ca.pem"), "-days", "30", "-utf8", "-subj", ca_subj});
    // The request asks for req_ext, which ends up in its attributes and not in the user
    // certificates. Parameter set B differs from the CA's A, so GetPublicKeyParams is tried with
    // two values.
    ok_ = ok_ && run({"openssl", "req", "-new", "-engine", "gost", "-config", path("x.cnf"), "-reqexts", "req_ext",
                      "-newkey", "gost2012_256", "-pkeyopt", "paramset:B", "-nodes", "-keyout", path("user.key"),
                      "-out", path("user.csr"), "-utf8", "-subj", user_subj});
    // The serial has 16 octets, too long for the native integer form of GetSerialNumber, so this
    // certificate takes the octet branch of serial_octets. Serial 5 of the version 1 certificate
    // below takes the other branch.
    ok_ = ok_ && run({"openssl", "x509", "-req", "-engine", "gost", "-in", path("user.csr"), "-CA", path("ca.pem"),
                      "-CAkey", path("ca.key"), "-set_serial", "0x7F0102030405060708090A0B0C0D0E0F", "-days", "10",
                      "-extfile", path("x.cnf"), "-extensions", "usr_ext", "-out", path("user3.pem")});
    // Without extensions openssl writes a version 1 certificate.
    ok_ = ok_ && run({"openssl", "x509", "-req", "-engine", "gost", "-in", path("user.csr"), "-CA", path("ca.pem"),
                      "-CAkey", path("ca.key"), "-set_serial", "5", "-days", "10", "-out", path("user1.pem")});
    // The library is given DER, while openssl_text reads the PEM copy, so both are kept.
    for (const char* name : {"ca", "user3", "user1"})
      ok_ = ok_ && run({"openssl", "x509", "-in", path(std::string(name) + ".pem"), "-outform", "DER", "-out",
                        path(std::string(name) + ".der")});
    ok_ = ok_ && run({"openssl", "req", "-in", path("user.csr"), "-outform", "DER", "-out", path("user.csr.der")});
  }
  // Releases the directory after the last test of the suite and not with the other statics at
  // program exit.
  static void TearDownTestSuite() { dir_.reset(); }

  // dir_ is looked at first because ok_ is false in both cases. A failed assertion here keeps the
  // test body from running, so no test has to cope with absent fixtures.
  void SetUp() override {
    if (!dir_) QUENBY_PEER_MISSING() << "openssl is not installed";
    ASSERT_TRUE(ok_) << "openssl could not make the fixtures:\n" << log_;
  }

  // Output is added to log_ even on success, so a failure message shows the whole run up to that
  // point. *out is replaced, not appended to.
  static bool run(const std::vector<std::string>& argv, std::string* out = nullptr) {
    std::string text;
    const int rc = ts::run_program(argv, &text, 120);
    log_ += text;
    if (out) *out = text;
    return rc == 0;
  }
  // Dereferences dir_, so it may be called only after SetUpTestSuite has made the directory.
  static std::string path(const std::string& name) { return (*dir_ / name).string(); }
  static Bytes file(const std::string& name) {
    const std::string s = ts::read_file(*dir_ / name);
    return Bytes(s.begin(), s.end());
  }
  // What openssl prints about a certificate.
  static std::string openssl_text(const std::string& name) {
    // The gost engine is loaded so that the key can be printed as X and Y. -esc_msb leaves the
    // UTF-8 bytes of the names unescaped, which library_name needs for its conversion. The exit
    // code is not looked at: with no usable text, field finds nothing and the comparisons fail.
    std::string out;
    run({"openssl", "x509", "-engine", "gost", "-in", path(name + ".pem"), "-noout", "-text", "-nameopt",
         "RFC2253,-esc_msb"},
        &out);
    return out;
  }
  // Returns group 1 of the first match, so a pattern needs one capture group and a repeated label
  // yields its first occurrence. "<missing>" contains no hex digit, so hex_bytes turns it into an
  // empty vector; the .at() lookups throw on it, and the extended key usage check reads it as
  // "extension absent".
  static std::string field(const std::string& text, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string("<missing>");
  }

  static inline std::unique_ptr<ts::TempDir> dir_;
  static inline bool ok_ = false;
  static inline std::string log_;
};

// Everything that is not a hex digit is dropped, so colons, spaces and line breaks in openssl's
// dumps need no handling by the caller. Labels must be cut off first, because letters a to f in
// them would count as digits.
Bytes hex_bytes(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  // Pairs are counted from the right: "12F" becomes 01 2F, not 12 0F.
  if (digits.size() % 2) digits.insert(digits.begin(), '0');
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// "Dec 17 19:40:41 2026 GMT" as "20261217194041Z".
std::string openssl_date(const std::string& text) {
  std::tm tm{};
  // Parsing ends with the year and leaves "GMT" unread. The fields go to strftime unconverted, so
  // the local time zone plays no part and the final Z holds. "<missing>" does not parse and gives
  // a text that equals no date.
  if (!strptime(text.c_str(), "%b %d %H:%M:%S %Y", &tm)) return "<bad date>";
  char out[32];
  std::strftime(out, sizeof out, "%Y%m%d%H%M%SZ", &tm);
  return out;
}

// The serial as asn1_get gives it, back to big-endian octets without
// leading zeros.
Bytes serial_octets(const std::uint8_t* serial, int length) {
  Bytes out;
  if (length == 4) {
    // Read in the machine's own byte order, then written highest octet first by shifting, so the
    // result does not depend on that order. Serial 5 becomes 00 00 00 05 here and 05 after the
    // zeros are removed.
    std::uint32_t v;
    std::memcpy(&v, serial, 4);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  } else {
    out.assign(serial, serial + length);
  }
  while (out.size() > 1 && out[0] == 0) out.erase(out.begin());
  return out;
}

// Brings openssl's hex to the form of serial_octets. The last octet is kept even when it is zero,
// so a zero number stays 00; an empty input stays empty.
Bytes stripped(Bytes b) {
  while (b.size() > 1 && b[0] == 0) b.erase(b.begin());
  return b;
}

// A parse failure comes back as text, so the comparison fails with a readable value.
std::string name_text(const Bytes& der) {
  TRDName n;
  if (n.Parse(der.data(), der.size()) != 0) return "<unreadable>";
  return n.ToText();
}

// An openssl RFC 2253 line (UTF-8, "," between RDNs) as the library's text.
std::string library_name(const std::string& rfc2253) {
  // Every comma becomes a semicolon, so the test names must not contain commas of their own. The
  // order of the RDNs is left alone: RFC 2253 puts the last one first, and ToText has to do the
  // same.
  std::string s = to_ansi(rfc2253);
  std::replace(s.begin(), s.end(), ',', ';');
  return s;
}

// Keys are openssl's printed names to the letter. Lookups use .at(), so a name that is not listed
// throws and stops the test.
const std::map<std::string, std::string> kAlgorithmNames = {
    {"GOST R 34.10-2012 with GOST R 34.11-2012 (256 bit)", "1.2.643.7.1.1.3.2"},
    {"GOST R 34.10-2012 with 256 bit modulus", "1.2.643.7.1.1.1.1"},
    {"id-GostR3410-2001-CryptoPro-A-ParamSet", "1.2.643.2.2.35.1"},
    {"id-GostR3410-2001-CryptoPro-B-ParamSet", "1.2.643.2.2.35.2"},
};

// Masks for the first octet of the KeyUsage BIT STRING, where bit 0 is the highest:
// digitalSignature is 0x80.
const std::map<std::string, std::uint8_t> kKeyUsageBits = {
    {"Digital Signature", 0x80}, {"Non Repudiation", 0x40}, {"Key Encipherment", 0x20}, {"Data Encipherment", 0x10},
    {"Key Agreement", 0x08},     {"Certificate Sign", 0x04}, {"CRL Sign", 0x02},
};

const std::map<std::string, std::string> kPurposes = {
    {"TLS Web Client Authentication", "1.3.6.1.5.5.7.3.2"},
    {"E-mail Protection", "1.3.6.1.5.5.7.3.4"},
};

// Gives at least one piece, an empty one for an empty string. sep must not be empty, or find would
// stop at the same place forever.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    // For the last piece at is npos and the count is larger than what remains; substr cuts it at
    // the end of the string. "a, b" with ", " gives "a" and then "b".
    out.push_back(s.substr(start, at - start));
    if (at == std::string::npos) return out;
    start = at + sep.size();
  }
}

// Each certificate goes through the plain getters and is encoded back. The version 1 certificate
// leaves the loop after the check that it has no extensions; the other two go on to the extension
// readers.
TEST_F(OpensslCertificates, GettersAgreeWithOpenssl) {
  for (const std::string name : {"ca", "user3", "user1"}) {
    SCOPED_TRACE(name);
    const Bytes der = file(name + ".der");
    const std::string text = openssl_text(name);
    TCertificate c;
    ASSERT_EQ(c.Parse(der.data(), static_cast<int>(der.size())), 0);

    int version = -1;
    ASSERT_EQ(c.GetVersion(&version), 0);
    // openssl prints "Version: 3 (0x2)". GetVersion returns the encoded value, the one in
    // brackets, so version 1 is 0.
    EXPECT_EQ(std::to_string(version), field(text, R"(Version: \d+ \(0x(\d+)\))"));

    // Taken from -serial, which prints plain hex for any length; -text shows short serials in
    // decimal and long ones as a hex dump.
    std::string serial_out;
    run({"openssl", "x509", "-in", path(name + ".pem"), "-noout", "-serial"}, &serial_out);
    const std::uint8_t* serial;
    int serial_length;
    ASSERT_EQ(c.GetSerialNumber(&serial, &serial_length), 0);
    EXPECT_EQ(serial_octets(serial, serial_length), stripped(hex_bytes(field(serial_out, R"(serial=([0-9A-F]+))"))));

    const char* oid_text;
    ASSERT_EQ(c.GetSignatureAlgorithm(&oid_text), 0);
    // The text names the signature algorithm twice; the first match is the one inside the TBS
    // part. Comparing with a std::string compares characters, not pointers.
    EXPECT_EQ(oid_text, kAlgorithmNames.at(field(text, R"(Signature Algorithm: ([^\n]+))")));

    Bytes issuer(static_cast<size_t>(c.GetIssuerSize())), subject(static_cast<size_t>(c.GetSubjectSize()));
    ASSERT_EQ(c.GetIssuer(issuer.data()), 0);
    ASSERT_EQ(c.GetSubject(subject.data()), 0);
    EXPECT_EQ(name_text(issuer), library_name(field(text, R"(Issuer: ([^\n]+))")));
    EXPECT_EQ(name_text(subject), library_name(field(text, R"(Subject: ([^\n]+))")));

    char from[kValidityTextSize], to[kValidityTextSize];
    ASSERT_EQ(c.GetValidityText(from, to), 0);
    EXPECT_EQ(from, openssl_date(field(text, R"(Not Before: ([^\n]+))")));
    EXPECT_EQ(to, openssl_date(field(text, R"(Not After : ([^\n]+))")));

    // The GOST public key: 04 40, then X and Y little-endian.
    const std::uint8_t* bits;
    int length;
    ASSERT_EQ(c.GetPublicKey(&oid_text, &bits, &length), 0);
    EXPECT_EQ(oid_text, kAlgorithmNames.at(field(text, R"(Public Key Algorithm: ([^\n]+))")));
    // openssl prints the coordinates as big-endian numbers. The zeros go in front while they still
    // are big-endian, and only then is each one reversed. With 31 octets printed, one zero is
    // added and ends up last in the key. The min keeps the unsigned subtraction from wrapping when
    // more than 32 octets are found.
    Bytes x = hex_bytes(field(text, R"(X:([0-9A-F]+))")), y = hex_bytes(field(text, R"(Y:([0-9A-F]+))"));
    // openssl drops leading zero octets of the coordinates.
    x.insert(x.begin(), 32 - std::min<size_t>(x.size(), 32), 0);
    y.insert(y.begin(), 32 - std::min<size_t>(y.size(), 32), 0);
    std::reverse(x.begin(), x.end());
    std::reverse(y.begin(), y.end());
    // An OCTET STRING header: 0x40 is 64, two coordinates of 32 octets.
    Bytes want = {0x04, 0x40};
    want.insert(want.end(), x.begin(), x.end());
    want.insert(want.end(), y.begin(), y.end());
    EXPECT_EQ(Bytes(bits, bits + length), want);
    const char *param_set, *digest_set;
    ASSERT_EQ(c.GetPublicKeyParams(&param_set, &digest_set), 0);
    ASSERT_NE(param_set, nullptr);
    EXPECT_EQ(param_set, kAlgorithmNames.at(field(text, R"(Parameter set: ([^\n]+))")));

    ASSERT_EQ(c.GetSignatureValue(&bits, &length), 0);
    const size_t sig_at = text.find("Signature Value:");
    ASSERT_NE(sig_at, std::string::npos);
    // 16 is the length of "Signature Value:"; left in, its letters a and e would be taken for hex
    // digits. The signature is the last thing in the text, as -noout keeps the PEM block out.
    EXPECT_EQ(Bytes(bits, bits + length), hex_bytes(text.substr(sig_at + 16)));

    // The TBS is the element openssl finds at offset 4.
    std::string parsed;
    run({"openssl", "asn1parse", "-inform", "DER", "-in", path(name + ".der")}, &parsed);
    // Offset 4 is where the TBS starts when the outer SEQUENCE has a four-octet header, 30 82 and
    // two length octets. The line break in the pattern keeps an offset such as 304 from matching.
    const int hl = std::stoi(field(parsed, R"(\n\s*4:d=1\s+hl=(\d+))"));
    const int l = std::stoi(field(parsed, R"(\n\s*4:d=1\s+hl=\d+\s+l=\s*(\d+))"));
    Bytes tbs(static_cast<size_t>(c.GetTbsSize()));
    ASSERT_EQ(c.GetTbs(tbs.data()), 0);
    // Header and content together: with hl=4 and l=300 the TBS is octets 4 to 307.
    EXPECT_EQ(tbs, Bytes(der.begin() + 4, der.begin() + 4 + hl + l));
    // Encoding comes after GetTbsSize, which may drop placeholders from the tree; the result must
    // still equal the input octet for octet.
    Bytes whole(static_cast<size_t>(c.GetSize()));
    ASSERT_EQ(c.Encode(whole.data()), 0);
    EXPECT_EQ(whole, der);

    const bool has_extensions = text.find("X509v3 extensions:") != std::string::npos;
    EXPECT_EQ(c.GetExtensionsSize() > 0, has_extensions);
    if (!has_extensions) {
      EXPECT_EQ(version, 0);
      std::uint8_t none[1];
      EXPECT_EQ(c.GetExtensions(none), kCertNoExtensions);
      continue;
    }
    Bytes ext_der(static_cast<size_t>(c.GetExtensionsSize()));
    ASSERT_EQ(c.GetExtensions(ext_der.data()), 0);
    TExtensions e;
    ASSERT_EQ(e.Parse(ext_der.data(), static_cast<int>(ext_der.size())), 0);

    Bytes ski(static_cast<size_t>(e.GetSubjectKeyIdSize()));
    ASSERT_EQ(e.GetSubjectKeyId(ski.data()), 0);
    EXPECT_EQ(ski, hex_bytes(field(text, R"(Subject Key Identifier: *\n\s*([0-9A-F:]+))")));
    // The first argument picks the part of the authority key identifier: 0 the key identifier, 1
    // the issuer names, 2 the serial, as the comparisons below show.
    Bytes aki(static_cast<size_t>(e.GetAuthorityKeyIdSize(0)));
    ASSERT_EQ(e.GetAuthorityKeyId(0, aki.data()), 0);
    EXPECT_EQ(aki, hex_bytes(field(text, R"(keyid:([0-9A-F:]+))")));
    const int aki_serial_size = e.GetAuthorityKeyIdSize(2);
    ASSERT_GT(aki_serial_size, 0);
    Bytes aki_serial(static_cast<size_t>(aki_serial_size));
    ASSERT_EQ(e.GetAuthorityKeyId(2, aki_serial.data()), 0);
    EXPECT_EQ(serial_octets(aki_serial.data(), aki_serial_size), stripped(hex_bytes(field(text, R"(serial:([0-9A-F:]+))"))));
    // The issuer names of the key identifier are the CA's own issuer.
    Bytes names(static_cast<size_t>(e.GetAuthorityKeyIdSize(1)));
    ASSERT_EQ(e.GetAuthorityKeyId(1, names.data()), 0);
    TCertificate ca;
    const Bytes ca_der = file("ca.der");
    ASSERT_EQ(ca.Parse(ca_der.data(), static_cast<int>(ca_der.size())), 0);
    Bytes ca_issuer(static_cast<size_t>(ca.GetIssuerSize()));
    ASSERT_EQ(ca.GetIssuer(ca_issuer.data()), 0);
    const std::string names_bytes(names.begin(), names.end());
    // The identifier wraps the name in further DER, so the issuer is searched for inside it.
    // std::string::find copes with zero octets.
    EXPECT_NE(names_bytes.find(std::string(ca_issuer.begin(), ca_issuer.end())), std::string::npos);

    // Neither start value is a right answer, so an output left unset shows up below. A path length
    // of -1 stands for "none given".
    int ca_flag = -1, path_length = -7;
    const int bc = e.GetBasicConstraints(&ca_flag, &path_length);
    const std::string bc_text = field(text, R"(Basic Constraints:[^\n]*\n\s*([^\n]+))");
    if (bc_text == "CA:FALSE") {
      // openssl writes an empty SEQUENCE for CA:FALSE, as DER asks.
      EXPECT_EQ(bc, 0);
      EXPECT_EQ(ca_flag, 0);
      EXPECT_EQ(path_length, -1);
    } else {
      ASSERT_EQ(bc, 0);
      EXPECT_EQ(bc_text, "CA:TRUE, pathlen:" + std::to_string(path_length));
      EXPECT_EQ(ca_flag, 1);
    }
    EXPECT_EQ(e.IsCritical(kOidBasicConstraints), text.find("Basic Constraints: critical") != std::string::npos);

    std::uint8_t usage[4];
    ASSERT_EQ(e.GetKeyUsage(usage), 0);
    std::uint8_t want_usage = 0;
    // For user3 this gives 0x80 | 0x20 | 0x10 = 0xB0, for the CA 0x04 | 0x02 = 0x06.
    for (const std::string& u : split(field(text, R"(Key Usage:[^\n]*\n\s*([^\n]+))"), ", "))
      want_usage |= kKeyUsageBits.at(u);
    EXPECT_EQ(usage[0], want_usage);
    EXPECT_EQ(e.IsCritical(kOidKeyUsage), text.find("Key Usage: critical") != std::string::npos);

    const char* const* list;
    int count;
    ASSERT_EQ(e.GetCertificatePolicies(&list, &count), 0);
    std::vector<std::string> policies(list, list + count), want_policies;
    std::smatch m;
    // Each round goes on behind the previous match, so the policies are collected in printed
    // order. The CA has two, which makes the order count.
    for (auto it = text.cbegin(); std::regex_search(it, text.cend(), m, std::regex(R"(Policy: ([0-9.]+))"));
         it = m.suffix().first)
      want_policies.push_back(m[1].str());
    EXPECT_EQ(policies, want_policies);

    const std::string eku = field(text, R"(Extended Key Usage:[^\n]*\n\s*([^\n]+))");
    if (eku == "<missing>") {
      // The CA has no extended key usage, and -2 is the answer for an absent extension.
      EXPECT_EQ(e.GetExtKeyUsage(&list, &count), -2);
    } else {
      ASSERT_EQ(e.GetExtKeyUsage(&list, &count), 0);
      std::vector<std::string> purposes(list, list + count), want_purposes;
      for (const std::string& p : split(eku, ", ")) want_purposes.push_back(kPurposes.at(p));
      EXPECT_EQ(purposes, want_purposes);
    }
  }
}

// Makes one self-signed certificate per form of the extension. [req] names no default extension
// section, so basicConstraints comes from -addext alone.
TEST_F(OpensslCertificates, BasicConstraintsAsOpensslWritesThem) {
  // pathlen:0 and no pathlen must stay apart: 0 against -1.
  struct Case {
    const char* extension;
    int ca, path_length;
  } cases[] = {{"basicConstraints=CA:FALSE", 0, -1},
               {"basicConstraints=critical,CA:TRUE,pathlen:0", 1, 0},
               {"basicConstraints=critical,CA:TRUE", 1, -1}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    // bc0, bc1 and bc2 do not collide with the shared fixtures in the same directory.
    const std::string name = "bc" + std::to_string(n++);
    ASSERT_TRUE(run({"openssl", "req", "-x509", "-engine", "gost", "-config", path("x.cnf"), "-newkey",
                     "gost2012_256", "-pkeyopt", "paramset:A", "-nodes", "-keyout", path(name + ".key"), "-out",
                     path(name + ".der"), "-outform", "DER", "-days", "2", "-subj", "/CN=bc", "-addext",
                     c.extension}))
        << log_;
    const Bytes der = file(name + ".der");
    TCertificate cert;
    ASSERT_EQ(cert.Parse(der.data(), static_cast<int>(der.size())), 0);
    Bytes ext_der(static_cast<size_t>(cert.GetExtensionsSize()));
    ASSERT_EQ(cert.GetExtensions(ext_der.data()), 0);
    TExtensions e;
    ASSERT_EQ(e.Parse(ext_der.data(), static_cast<int>(ext_der.size())), 0);
    int ca = -7, path_length = -7;
    EXPECT_EQ(e.GetBasicConstraints(&ca, &path_length), 0);
    EXPECT_EQ(ca, c.ca);
    EXPECT_EQ(path_length, c.path_length);
  }
}

// Checks the links from a user certificate to its CA: key identifier, issuer name and serial, each
// read from both sides by the library itself.
TEST_F(OpensslCertificates, KeyIdentifiersChain) {
  const Bytes ca_der = file("ca.der"), user_der = file("user3.der");
  TCertificate ca, user;
  ASSERT_EQ(ca.Parse(ca_der.data(), static_cast<int>(ca_der.size())), 0);
  ASSERT_EQ(user.Parse(user_der.data(), static_cast<int>(user_der.size())), 0);
  // An ASSERT inside the lambda leaves only the lambda, so the test goes on after a failure here.
  // The certificate is taken by plain reference because its getters are not const.
  auto extensions = [](TCertificate& c, TExtensions& e) {
    Bytes der(static_cast<size_t>(c.GetExtensionsSize()));
    ASSERT_EQ(c.GetExtensions(der.data()), 0);
    ASSERT_EQ(e.Parse(der.data(), static_cast<int>(der.size())), 0);
  };
  TExtensions ca_ext, user_ext;
  extensions(ca, ca_ext);
  extensions(user, user_ext);
  Bytes ca_ski(static_cast<size_t>(ca_ext.GetSubjectKeyIdSize())), user_aki(static_cast<size_t>(user_ext.GetAuthorityKeyIdSize(0)));
  ASSERT_EQ(ca_ext.GetSubjectKeyId(ca_ski.data()), 0);
  ASSERT_EQ(user_ext.GetAuthorityKeyId(0, user_aki.data()), 0);
  EXPECT_EQ(ca_ski, user_aki);
  // The user's issuer is the CA's subject, byte for byte.
  Bytes issuer(static_cast<size_t>(user.GetIssuerSize())), subject(static_cast<size_t>(ca.GetSubjectSize()));
  ASSERT_EQ(user.GetIssuer(issuer.data()), 0);
  ASSERT_EQ(ca.GetSubject(subject.data()), 0);
  EXPECT_EQ(issuer, subject);
  // The AKI serial of the user certificate is the CA's serial.
  const std::uint8_t* ca_serial;
  int ca_serial_length;
  ASSERT_EQ(ca.GetSerialNumber(&ca_serial, &ca_serial_length), 0);
  Bytes aki_serial(static_cast<size_t>(user_ext.GetAuthorityKeyIdSize(2)));
  ASSERT_EQ(user_ext.GetAuthorityKeyId(2, aki_serial.data()), 0);
  // Compared without serial_octets, so both readers must give the serial in the same form as well
  // as with the same value.
  EXPECT_EQ(aki_serial, Bytes(ca_serial, ca_serial + ca_serial_length));
  // Cyrillic names read back in the programs' 8-bit code page.
  TRDName name;
  ASSERT_EQ(name.Parse(subject.data(), subject.size()), 0);
  // A plain literal, not a u8 one as in the fixture setup: the value comes back in the 8-bit code
  // page and no longer in UTF-8.
  EXPECT_STREQ(name.GetValue(1, "CN"), "Удостоверяющий центр");
}

TEST_F(OpensslCertificates, RequestAttributesParse) {
  // The attributes of the request ([0] IMPLICIT SET OF Attribute) carry an
  // extensionRequest.
  const Bytes csr = file("user.csr.der");
  TASN1 t(0x30);
  ASSERT_EQ(asn1_parse(&t, csr.data(), static_cast<int>(csr.size()), ASN1_PATH_END), 0);
  int tag = 0, count = 0;
  // The path 0, 3 leads to the first element of the request, its signed part, and there to the
  // fourth field after version, subject and public key: the attributes.
  ASSERT_EQ(asn1_get(&t, &tag, &count, nullptr, nullptr, 0, 3, ASN1_PATH_END), 0);
  ASSERT_EQ(tag, 0xA0);
  // The implicit tag [0] hides that this is a SET. The tag is put back before sizing and encoding,
  // so the bytes handed to TPkcsAttributes start with 0x31.
  ASSERT_EQ(asn1_set_tag(&t, 0x31, 0, 3, ASN1_PATH_END), 0);
  int size = 0;
  asn1_size(&t, &size, 0, 3, ASN1_PATH_END);
  Bytes attrs(static_cast<size_t>(size));
  asn1_encode(&t, attrs.data(), 0, 3, ASN1_PATH_END);

  TPkcsAttributes a;
  ASSERT_EQ(a.Parse(attrs.data(), static_cast<int>(attrs.size())), 0);
  ASSERT_EQ(a.GetValueCount(kOidExtensionRequest), 1);
  // The value of the extensionRequest attribute is itself a list of extensions, so TExtensions can
  // parse it like the one from a certificate.
  Bytes exts(static_cast<size_t>(a.GetValueSize(kOidExtensionRequest, 0)));
  ASSERT_EQ(a.GetValueDer(kOidExtensionRequest, 0, exts.data()), 0);
  TExtensions e;
  ASSERT_EQ(e.Parse(exts.data(), static_cast<int>(exts.size())), 0);
  EXPECT_TRUE(e.IsCritical(kOidKeyUsage));
  std::uint8_t usage[4];
  ASSERT_EQ(e.GetKeyUsage(usage), 0);
  EXPECT_EQ(usage[0], 0x80);
  Bytes ski(static_cast<size_t>(e.GetSubjectKeyIdSize()));
  ASSERT_EQ(e.GetSubjectKeyId(ski.data()), 0);
  // The extra brackets keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(ski, (Bytes{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace quenby
