// CRLs made by `openssl ca -gencrl` with the GOST engine, loaded under every
// load type; each accessor is checked against `openssl crl -text`.
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "x509/certificate.h"
#include "core/code_pages.h"
#include "x509/crl.h"
#include "x509/extensions.h"
#include "x509/rd_name.h"
#include "platform/testing/test_support.h"

namespace quenby {
namespace {

namespace ts = testing_support;
using Bytes = std::vector<std::uint8_t>;

// A null reason leaves the date field of the index line bare, so the entry is expected to come out
// without extensions.
struct Revoked {
  std::string serial_hex;
  std::string index_date;  // as written into the CA's index
  const char* reason = nullptr;
};

// A reason of -1 means no reason line was printed for the entry. The value -2 from reason_code
// means one was printed but its text is not in the table.
struct RevokedView {
  Bytes value;  // the serial's octets as openssl prints them
  std::string date;
  int reason = -1;
};

// The defaults mark what the text did not contain: version stays -1 without a Version line, and
// crl_number stays empty for a CRL without that extension. The signature is kept in the order
// openssl prints it, which is the order of the octets in the DER.
struct TextView {
  int version = -1;
  std::string algorithm;
  std::map<std::string, std::string> issuer;  // UTF-8 values
  std::string last_update, next_update;
  std::optional<long> crl_number;
  std::vector<RevokedView> revoked;
  bool no_revoked = false;
  Bytes signature;
};

// Takes two digits at a time and ignores an odd last digit, so "0102" gives 01 02 and "010" gives
// 01. The input must be hex digits without separators, because std::stoi throws on anything it
// cannot convert.
Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// "Jan  1 00:00:00 2024 GMT" as "20240101000000Z".
std::string text_date(const std::string& s) {
  // strptime stops after the year, so the trailing " GMT" stays unread. The fields are printed
  // back without a time zone conversion, which keeps the result independent of the machine's local
  // zone.
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%b %d %H:%M:%S %Y", &tm);
  // The question mark keeps an unparsed date from matching a real one, and the raw text then shows
  // up in the failure message.
  if (!end) return "?" + s;
  char out[32];
  std::strftime(out, sizeof out, "%Y%m%d%H%M%SZ", &tm);
  return out;
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  const size_t b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The key must be present in the line, and parse_text tests for the prefix before it calls this.
std::string after(const std::string& line, const std::string& key) { return trim(line.substr(line.find(key) + key.size())); }

// Text outside the table gives -2. check_against_text treats a negative reason as "no extensions",
// so an entry with an unrecognised reason fails on its extension size instead of passing
// unnoticed.
int reason_code(const std::string& text) {
  static const std::map<std::string, int> codes = {{"Unspecified", 0},   {"Key Compromise", 1},
                                                   {"CA Compromise", 2}, {"Affiliation Changed", 3},
                                                   {"Superseded", 4},    {"Cessation Of Operation", 5},
                                                   {"Certificate Hold", 6}, {"Remove From CRL", 8}};
  auto it = codes.find(text);
  return it == codes.end() ? -2 : it->second;
}

// Reads the dump line by line. Most lines are recognised by their label, while signature octets
// and extension values have no label and are recognised by what came before them. The two
// unlabelled cases therefore have to stay behind the label tests.
TextView parse_text(const std::string& text) {
  TextView v;
  std::istringstream in(text);
  std::string line;
  enum { kHead, kCrlExt, kEntries, kSignature } part = kHead;
  std::string pending;  // the extension whose value comes on the next line
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (t.rfind("Version ", 0) == 0 && part == kHead) {
      // The number in brackets is the encoded one: "Version 2 (0x1)" gives 1, the value GetVersion
      // is compared with.
      v.version = std::stoi(t.substr(t.find("(0x") + 3), nullptr, 16);
    } else if (t.rfind("Signature Algorithm:", 0) == 0) {
      v.algorithm = after(t, "Signature Algorithm:");
    } else if (t.rfind("Issuer:", 0) == 0) {
      // Splits "C = RU, O = X" at ", " and then at " = ", the separators requested by -nameopt in
      // make_crl. A value that itself contained ", " would be cut in two, and a repeated attribute
      // type would overwrite the earlier one, so the test subject has neither.
      std::string rest = after(t, "Issuer:");
      size_t pos = 0;
      while (pos < rest.size()) {
        size_t comma = rest.find(", ", pos);
        if (comma == std::string::npos) comma = rest.size();
        const std::string part_text = rest.substr(pos, comma - pos);
        const size_t eq = part_text.find(" = ");
        v.issuer[part_text.substr(0, eq)] = part_text.substr(eq + 3);
        // For the last attribute comma equals rest.size(), so this moves pos past the end and the
        // loop stops.
        pos = comma + 2;
      }
    } else if (t.rfind("Last Update:", 0) == 0) {
      v.last_update = text_date(after(t, "Last Update:"));
    } else if (t.rfind("Next Update:", 0) == 0) {
      v.next_update = text_date(after(t, "Next Update:"));
    } else if (t == "CRL extensions:") {
      part = kCrlExt;
    } else if (t.rfind("X509v3 CRL Number:", 0) == 0 || t.rfind("X509v3 CRL Reason Code:", 0) == 0) {
      pending = t;
    } else if (t == "No Revoked Certificates.") {
      v.no_revoked = true;
    } else if (t.rfind("Serial Number:", 0) == 0) {
      part = kEntries;
      // Opens a new entry. The date and reason lines that follow carry no serial and belong to the
      // most recent entry, which is why they write to back().
      v.revoked.push_back({from_hex(after(t, "Serial Number:")), "", -1});
    } else if (t.rfind("Revocation Date:", 0) == 0) {
      v.revoked.back().date = text_date(after(t, "Revocation Date:"));
    } else if (t.rfind("Signature Value:", 0) == 0) {
      part = kSignature;
    } else if (part == kSignature && !t.empty()) {
      // The signature is spread over several lines of colon-separated octets. Dropping the colons
      // first also removes the one that ends a continued line, so "0a:1b:" becomes "0a1b".
      std::string hex;
      for (char c : t)
        if (c != ':') hex += c;
      const Bytes b = from_hex(hex);
      v.signature.insert(v.signature.end(), b.begin(), b.end());
    } else if (!pending.empty()) {
      // The CRL number is read as decimal: the hexadecimal 2A that make_crl puts in the crlnumber
      // file is printed as 42.
      if (pending.rfind("X509v3 CRL Number:", 0) == 0) v.crl_number = std::stol(t);
      else v.revoked.back().reason = reason_code(t);
      pending.clear();
    }
  }
  return v;
}

// The serial as TCertificate hands it out: the INTEGER's contents, or the
// native 4-byte integer when they fit.
Bytes serial_key(const Bytes& value) {
  // openssl prints the magnitude, so the zero octet DER puts before a set high bit is restored
  // here. 80 becomes 00 80 and then the native 80 00 00 00. FFFFFFFF becomes five octets with a
  // leading zero and still fits as FF FF FF FF. 0A0B0C0D0E has five octets without a leading zero
  // and is returned unchanged.
  Bytes contents = value;
  if (contents.empty() || contents[0] & 0x80) contents.insert(contents.begin(), 0);
  if (contents.size() <= 4 || (contents.size() == 5 && contents[0] == 0)) {
    std::uint32_t v = 0;
    for (std::uint8_t b : contents) v = (v << 8) | b;
    // Contents are big-endian and the native integer is little-endian, so the low octet goes
    // first.
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
  }
  return contents;
}

// The key, certificates and CRLs are made once for the whole suite, because running openssl for
// each test would be slow. Tests read the resulting files and do not change them, so they can run
// in any order.
class CrlFromOpenssl : public ::testing::Test {
 protected:
  // The CA key and certificate come first, since both make_crl and the leaf certificates are
  // signed with them. Every later step is joined to ok_ with &&, so after a failure no further
  // openssl command is started. Without openssl, dir_ stays null and SetUp reports that case
  // separately.
  static void SetUpTestSuite() {
    if (!ts::have_program("openssl")) return;
    dir_ = std::make_unique<ts::TempDir>();
    const std::string key = path("ca.key"), cert = path("ca.pem");
    ok_ = run({"openssl", "req", "-x509", "-engine", "gost", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A",
               "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-utf8", "-subj",
               "/C=RU/O=\xD0\x9E\xD1\x80\xD0\xB3/CN=\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82 CA"});
    // Version 2: reasons 1 and 8, entries without extensions, serials from
    // one octet to twenty, one with its high bit set.
    std::vector<Revoked> v2 = {{"01", "240101000000Z", "keyCompromise"},
                               {"80", "240102000000Z", "removeFromCRL"},
                               {"0102030405060708090A0B0C0D0E0F1011121314", "990103000000Z", nullptr},
                               {"7FFFFFFF", "491231235959Z", nullptr},
                               {"FFFFFFFF", "500101000000Z", "keyCompromise"}};
    // The fixed seed gives the same serials on each run. That matters because the count checks
    // need distinct serials: the index of load type 3 drops repeats.
    std::mt19937 rng(7);
    for (int i = 0; i < 60; ++i) {
      const int n = 1 + static_cast<int>(rng() % 20);
      std::string hex;
      char buf[3];
      for (int k = 0; k < n; ++k) {
        // The first octet lies between 10 and EF, so a serial has no leading zero octet that DER
        // would strip, yet it often has the high bit set and needs a zero octet added.
        std::snprintf(buf, sizeof buf, "%02X", k == 0 ? 0x10 + static_cast<int>(rng() % 0xE0) : static_cast<int>(rng() % 256));
        hex += buf;
      }
      v2.push_back({hex, "240301120000Z", i % 4 == 0 ? "keyCompromise" : nullptr});
    }
    ok_ = ok_ && make_crl("v2", v2, true);
    // Certificates issued with listed and unlisted serials.
    ok_ = ok_ && run({"openssl", "req", "-new", "-engine", "gost", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A",
                      "-nodes", "-keyout", path("leaf.key"), "-subj", "/CN=leaf", "-out", path("leaf.csr")});
    // Three of these serials are in the v2 list and 0x1234 is not, which gives the look-up test
    // both outcomes.
    for (const char* serial : {"0x80", "0x0102030405060708090A0B0C0D0E0F1011121314", "0x1234", "0xFFFFFFFF"}) {
      ok_ = ok_ && run({"openssl", "x509", "-req", "-engine", "gost", "-in", path("leaf.csr"), "-CA", cert, "-CAkey",
                        key, "-set_serial", serial, "-days", "10", "-outform", "DER", "-out",
                        path(std::string("leaf-") + serial + ".der")});
    }
    // The version 1 entries have no reason, because a reason is an entry extension and extensions
    // need version 2.
    ok_ = ok_ && make_crl("v1", {{"05", "240101000000Z", nullptr}, {"0A0B0C0D0E", "240102000000Z", nullptr}}, false);
    ok_ = ok_ && make_crl("empty", {}, true);
    ok_ = ok_ && make_crl("empty-v1", {}, false);
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    if (!dir_) QUENBY_PEER_MISSING() << "openssl is not installed";
    ASSERT_TRUE(ok_) << "openssl could not make the CRLs:\n" << log_;
  }

  // Leaves crl.pem, crl.der and crl.txt in a directory called name. The DER and the text both come
  // from the same PEM, so der() and view() describe one and the same CRL.
  static bool make_crl(const std::string& name, const std::vector<Revoked>& entries, bool version2) {
    std::string index;
    for (const Revoked& r : entries) {
      // Tab-separated columns of openssl's index: status, expiry, revocation date with an optional
      // reason, serial, file name and subject. A line starts like "R, 300101000000Z,
      // 240101000000Z,keyCompromise, 01" with tabs between the columns.
      index += "R\t300101000000Z\t" + r.index_date + (r.reason ? std::string(",") + r.reason : "") + "\t" +
               r.serial_hex + "\tunknown\t/CN=u" + r.serial_hex + "\n";
    }
    const std::string d = path(name);
    std::filesystem::create_directories(d);
    ts::write_file(d + "/index.txt", index);
    std::string cnf = "[ca]\ndefault_ca = c\n[c]\ndatabase = " + d + "/index.txt\ndefault_md = md_gost12_256\ndefault_crl_days = 30\n";
    // A crlnumber file makes openssl add the CRL Number extension, and with it the CRL becomes
    // version 2. Without the file, and without reasons, it stays version 1.
    if (version2) {
      ts::write_file(d + "/crlnumber", "2A\n");
      cnf += "crlnumber = " + d + "/crlnumber\n";
    }
    ts::write_file(d + "/ca.cnf", cnf);
    return run({"openssl", "ca", "-engine", "gost", "-config", d + "/ca.cnf", "-gencrl", "-cert", path("ca.pem"),
                "-keyfile", path("ca.key"), "-out", d + "/crl.pem"}) &&
           run({"openssl", "crl", "-in", d + "/crl.pem", "-outform", "DER", "-out", d + "/crl.der"}) &&
           run({"openssl", "crl", "-in", d + "/crl.pem", "-noout", "-text", "-nameopt",
                "utf8,sep_comma_plus_space,space_eq"},
               d + "/crl.txt");
  }

  // Output goes to log_ whatever the exit code, so SetUp can show why a step failed.
  static bool run(const std::vector<std::string>& argv, const std::string& save = {}) {
    std::string out;
    const int rc = ts::run_program(argv, &out, 120);
    if (!save.empty()) ts::write_file(save, out);
    log_ += out;
    return rc == 0;
  }

  static std::string path(const std::string& name) { return (*dir_ / name).string(); }
  static Bytes der(const std::string& name) {
    const std::string s = ts::read_file(path(name) + "/crl.der");
    return Bytes(s.begin(), s.end());
  }
  static TextView view(const std::string& name) { return parse_text(ts::read_file(path(name) + "/crl.txt")); }

  // Every accessor of a CRL loaded with `type` against openssl's view.
  static void check_against_text(const std::string& name, int type) {
    // An ASSERT below ends this call and not the calling test, so the caller's loop goes on to the
    // next load type. The trace tells the failures apart.
    SCOPED_TRACE(name + " type " + std::to_string(type));
    const Bytes bytes = der(name);
    const TextView v = view(name);
    TCrl crl;
    ASSERT_EQ(crl.Load(type, bytes.data(), static_cast<int>(bytes.size())), 0);
    EXPECT_EQ(TCrl::CheckLayout(bytes.data(), static_cast<int>(bytes.size())), 0);
    EXPECT_EQ(crl.GetVersion(), v.version);

    const char* oid = nullptr;
    ASSERT_EQ(crl.GetSignatureAlgorithm(&oid), 0);
    // The accessor gives a dotted OID and the text a long name, so the OID is translated through
    // OpenSSL's object table before comparing.
    EXPECT_EQ(OBJ_nid2ln(OBJ_txt2nid(oid)), v.algorithm);

    Bytes issuer(static_cast<size_t>(crl.GetIssuerSize()));
    ASSERT_EQ(crl.GetIssuer(issuer.data()), 0);
    TRDName rdn;
    ASSERT_EQ(rdn.Parse(issuer.data(), issuer.size()), 0);
    ASSERT_EQ(v.issuer.size(), 3u);
    for (const auto& [key, value] : v.issuer) EXPECT_EQ(rdn.GetValue(1, key.c_str()), to_ansi(value)) << key;

    char this_update[kCrlTimeTextSize], next_update[kCrlTimeTextSize];
    ASSERT_EQ(crl.GetUpdateTimes(this_update, next_update), 0);
    EXPECT_EQ(this_update, v.last_update);
    EXPECT_EQ(next_update, v.next_update);

    if (v.crl_number) {
      Bytes ext(static_cast<size_t>(crl.GetExtensionsSize()));
      ASSERT_EQ(crl.GetExtensions(ext.data()), 0);
      TExtensions extensions;
      ASSERT_EQ(extensions.Parse(ext.data(), static_cast<int>(ext.size())), 0);
      Bytes number(static_cast<size_t>(extensions.GetCrlNumberSize()));
      ASSERT_EQ(extensions.GetCrlNumber(number.data()), 0);
      ASSERT_EQ(number.size(), 4u);  // a small INTEGER, as the native integer
      std::uint32_t value = 0;
      std::memcpy(&value, number.data(), 4);
      EXPECT_EQ(static_cast<long>(value), *v.crl_number);
    } else {
      EXPECT_EQ(crl.GetExtensionsSize(), -2);
    }

    // A detached load does not read the entries, so it counts none even when the text lists some.
    const int expected_count = type == kCrlLoadDetached ? 0 : static_cast<int>(v.revoked.size());
    EXPECT_EQ(crl.GetRevokedCount(), expected_count);
    EXPECT_EQ(v.no_revoked, v.revoked.empty());
    for (const RevokedView& r : v.revoked) {
      const Bytes key = serial_key(r.value);
      // The position depends on how the load type orders entries, so the accessors below use what
      // IsRevoked reported and not the loop's index.
      int pos = -1;
      if (type == kCrlLoadDetached) {
        EXPECT_FALSE(crl.IsRevoked(key.data(), static_cast<int>(key.size()), &pos));
        continue;
      }
      ASSERT_TRUE(crl.IsRevoked(key.data(), static_cast<int>(key.size()), &pos));
      const std::uint8_t* ref = nullptr;
      int len = 0;
      ASSERT_EQ(crl.GetEntrySerialRef(pos, &ref, &len), 0);
      EXPECT_EQ(Bytes(ref, ref + len), key);
      char date[kCrlTimeTextSize];
      EXPECT_EQ(crl.GetEntryDate(pos, date), r.date);
      if (r.reason < 0) {
        EXPECT_EQ(crl.GetEntryExtensionsSize(pos), 0);
        continue;
      }
      Bytes ext(static_cast<size_t>(crl.GetEntryExtensionsSize(pos)));
      ASSERT_FALSE(ext.empty());
      ASSERT_EQ(crl.GetEntryExtensions(pos, ext.data()), 0);
      TExtensions extensions;
      ASSERT_EQ(extensions.Parse(ext.data(), static_cast<int>(ext.size())), 0);
      int reason = -1;
      ASSERT_EQ(extensions.GetReasonCode(&reason), 0);
      EXPECT_EQ(reason, r.reason);
    }
    const Bytes absent = serial_key({0x7E, 0x7E, 0x7E});
    EXPECT_FALSE(crl.IsRevoked(absent.data(), static_cast<int>(absent.size()), nullptr));

    int size = 0;
    // A null buffer asks for the size alone. This call copies the octets as stored, whereas
    // GetSignatureValue below gives them reversed for a GOST algorithm.
    ASSERT_EQ(crl.CopySignatureValue(nullptr, &size), 0);
    Bytes stored(static_cast<size_t>(size));
    ASSERT_EQ(crl.CopySignatureValue(stored.data(), &size), 0);
    EXPECT_EQ(stored, v.signature);
    const std::uint8_t* bits = nullptr;
    ASSERT_EQ(crl.GetSignatureValue(&bits, &size), 0);
    EXPECT_EQ(Bytes(bits, bits + size), Bytes(v.signature.rbegin(), v.signature.rend()));

    // The TBSCertList handed out for verification is the signed bytes.
    const int tbs_size = crl.GetTbsSize();
    Bytes tbs(static_cast<size_t>(tbs_size));
    ASSERT_EQ(crl.GetTbs(tbs.data()), 0);
    // Length of the outer tag and length octets: 2 in the short form, or 2 plus the count in the
    // low seven bits. For 30 82 xx xx that is 2 + 2 = 4, where the TBSCertList begins.
    const int outer_header = bytes[1] & 0x80 ? 2 + (bytes[1] & 0x7F) : 2;
    EXPECT_EQ(tbs, Bytes(bytes.begin() + outer_header, bytes.begin() + outer_header + tbs_size));
    Bytes whole(static_cast<size_t>(crl.GetSize()));
    ASSERT_EQ(crl.Encode(whole.data()), 0);
    EXPECT_EQ(whole, bytes);
  }

  static inline std::unique_ptr<ts::TempDir> dir_;
  static inline bool ok_ = false;
  static inline std::string log_;
};

TEST_F(CrlFromOpenssl, Version2WithReasonsAgreesUnderEveryLoadType) {
  const TextView v = view("v2");
  ASSERT_EQ(v.version, 1);
  // Five hand-picked entries plus sixty random ones.
  ASSERT_EQ(v.revoked.size(), 65u);
  for (int type : {1, 2, 3, 4, 5}) check_against_text("v2", type);
}

// The serial a certificate hands out is what the look-up takes.
TEST_F(CrlFromOpenssl, CertificatesIssuedWithListedSerialsAreRevoked) {
  const Bytes bytes = der("v2");
  for (int type : {1, 3, 4}) {
    TCrl crl;
    ASSERT_EQ(crl.Load(type, bytes.data(), static_cast<int>(bytes.size())), 0);
    for (const auto& [serial, revoked] : {std::pair{"0x80", true},
                                          std::pair{"0x0102030405060708090A0B0C0D0E0F1011121314", true},
                                          std::pair{"0xFFFFFFFF", true}, std::pair{"0x1234", false}}) {
      const std::string s = ts::read_file(path(std::string("leaf-") + serial + ".der"));
      TCertificate certificate;
      ASSERT_EQ(certificate.Parse(reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<int>(s.size())), 0);
      const std::uint8_t* key = nullptr;
      int length = 0;
      ASSERT_EQ(certificate.GetSerialNumber(&key, &length), 0);
      // The certificate's serial is passed on unconverted, which is the point of the test: both
      // classes must agree on the native form for short serials and on the raw contents for long
      // ones.
      EXPECT_EQ(crl.IsRevoked(key, length, nullptr), revoked) << serial << " type " << type;
    }
  }
}

TEST_F(CrlFromOpenssl, Version1AgreesUnderEveryLoadType) {
  const TextView v = view("v1");
  ASSERT_EQ(v.version, 0);
  ASSERT_FALSE(v.crl_number);
  for (int type : {1, 2, 3, 4}) check_against_text("v1", type);
}

TEST_F(CrlFromOpenssl, EmptyCrlsLoadAndRevokeNothing) {
  // The first CRL has a CRL number and the second has none, so both branches of the extension
  // check run with an empty list.
  for (const char* name : {"empty", "empty-v1"}) {
    ASSERT_TRUE(view(name).no_revoked);
    for (int type : {1, 2, 3, 4}) check_against_text(name, type);
  }
}

}  // namespace
}  // namespace quenby
