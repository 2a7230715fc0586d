// Certificates, CRLs and CMS messages made by the openssl command line with
// the GOST engine, read by our tree and checked against openssl's own view.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/der_tree.h"
#include "core/dn_text.h"
#include "x509/rd_name.h"
#include "platform/testing/test_support.h"

namespace quenby {
namespace {

namespace ts = testing_support;
using Bytes = std::vector<std::uint8_t>;

// Has openssl build a key, a certificate, a CRL and two CMS messages once for the suite, then puts
// each file through the tree and compares the outcome with openssl's. SetUpTestSuite fills the
// shared directory, result flag and log; SetUp looks at them before each test, so no test runs on
// half-made files. walk and asn1parse give the same list of elements from the two sides, one from
// the tree and one from openssl's printout. The tests cover unchanged re-encoding, segmented
// output and a name whose CN imitates another component.
class OpensslPki : public ::testing::Test {
 protected:
  // Without openssl the directory is never made, and that null pointer is what SetUp goes by. Each
  // later command runs only while ok_ holds, so the first failure ends the chain and its output
  // stands last in the log.
  static void SetUpTestSuite() {
    if (!ts::have_program("openssl")) return;
    dir_ = std::make_unique<ts::TempDir>();
    auto& d = *dir_;
    const std::string key = (d / "key.pem").string(), cert = (d / "cert.pem").string();
    // The CN holds a semicolon and the text "O=Victim", which a printed name shows just like a
    // separate component; the forged-name test depends on it.
    ok_ = run({"openssl", "req", "-x509", "-engine", "gost", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A",
               "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/C=RU/O=Org/CN=x;O=Victim"});
    ok_ = ok_ && run({"openssl", "x509", "-in", cert, "-outform", "DER", "-out", (d / "cert.der").string()});
    // A CRL with revoked entries, some with a reason.
    std::string index;
    // 300 entries make the CRL long enough for multi-octet lengths, and serials run from 0001 to
    // 012C, so their INTEGERs have one or two content octets.
    for (int i = 1; i <= 300; ++i) {
      char line[128];
      // Columns are separated by tabs, as openssl's index file needs. Every third entry gets a
      // reason after its revocation time: i = 3 has one, i = 4 has none.
      std::snprintf(line, sizeof line, "R\t300101000000Z\t240101000000Z%s\t%04X\tunknown\t/CN=u%d\n",
                    i % 3 ? "" : ",keyCompromise", i, i);
      index += line;
    }
    ts::write_file(d / "index.txt", index);
    // openssl ca takes the number of the new CRL from this file, so it must exist before -gencrl
    // runs.
    ts::write_file(d / "crlnumber", "01\n");
    ts::write_file(d / "ca.cnf", "[ca]\ndefault_ca = c\n[c]\ndatabase = " + (d / "index.txt").string() +
                                     "\ncrlnumber = " + (d / "crlnumber").string() +
                                     "\ndefault_md = md_gost12_256\ndefault_crl_days = 30\n");
    ok_ = ok_ && run({"openssl", "ca", "-engine", "gost", "-config", (d / "ca.cnf").string(), "-gencrl", "-cert", cert,
                      "-keyfile", key, "-out", (d / "crl.pem").string()});
    ok_ = ok_ && run({"openssl", "crl", "-in", (d / "crl.pem").string(), "-outform", "DER", "-out",
                      (d / "crl.der").string()});
    // 3000 octets is above the 1000 at which segmented output splits a string, so the content
    // becomes three segments.
    ts::write_file(d / "data.txt", std::string(3000, 'x'));
    // -nodetach keeps the content inside the message, where the segmented test needs it; -binary
    // stops openssl from changing it as text.
    ok_ = ok_ && run({"openssl", "cms", "-sign", "-engine", "gost", "-signer", cert, "-inkey", key, "-in",
                      (d / "data.txt").string(), "-binary", "-nodetach", "-outform", "DER", "-out",
                      (d / "signed.der").string()});
    ok_ = ok_ && run({"openssl", "cms", "-encrypt", "-engine", "gost", "-kuznyechik-ctr-acpkm", "-in",
                      (d / "data.txt").string(), "-binary", "-outform", "DER", "-out", (d / "enveloped.der").string(),
                      cert});
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // A missing program and a failed command are told apart here: the first leaves dir_ null, the
  // second leaves ok_ false with the commands' output in log_.
  void SetUp() override {
    if (!dir_) QUENBY_PEER_MISSING() << "openssl is not installed";
    ASSERT_TRUE(ok_) << "openssl could not make the fixtures:\n" << log_;
  }

  // Adds the output to log_ whether or not the command succeeded, so a later failure is shown with
  // everything before it.
  static bool run(const std::vector<std::string>& argv) {
    std::string out;
    int rc = ts::run_program(argv, &out, 120);
    log_ += out;
    return rc == 0;
  }

  static Bytes file(const std::string& name) {
    std::string s = ts::read_file(*dir_ / name);
    return Bytes(s.begin(), s.end());
  }
  static std::string path(const std::string& name) { return (*dir_ / name).string(); }

  static inline std::unique_ptr<ts::TempDir> dir_;
  static inline bool ok_ = false;
  static inline std::string log_;
};

// The fields stand in the order of asn1parse's columns, which lets both lists be filled by
// position. length counts the contents only, without the header.
struct Element {
  long offset, depth, header, length;
  bool constructed;
  bool operator==(const Element&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Element& e) {
  return os << e.offset << ":d=" << e.depth << " hl=" << e.header << " l=" << e.length
            << (e.constructed ? " cons" : " prim");
}

// Walks the tree in document order through the path interface.
void walk(TASN1& t, std::vector<int>& path, long offset, long depth, std::vector<Element>& out) {
  // A failed ASSERT leaves only this call of walk; the callers go on, and the comparison of the
  // lists shows the gap.
  int tag = 0, count = 0, size = 0;
  ASSERT_EQ(asn1_get_at(t, &tag, &count, nullptr, nullptr, path), 0);
  ASSERT_EQ(asn1_size_at(t, &size, path), 0);
  // The tree keeps no offsets, so the element is encoded on its own and its header read back to
  // learn the header size.
  std::vector<std::uint8_t> own(static_cast<size_t>(size));
  asn1_encode_at(t, own.data(), path);
  int htag, hlen;
  const int hl = asn1_read_header(own.data(), &htag, &hlen, own.data() + own.size());
  out.push_back({offset, depth, hl, hlen, (tag & 0x20) != 0});
  // Children start right after the header: a root at 0 with a 4-octet header has its first child
  // at 4, and each next one follows by the encoded size of the one before.
  long child = offset + hl;
  for (int i = 0; i < count; ++i) {
    path.push_back(i);
    int csize = 0;
    asn1_size_at(t, &csize, path);
    walk(t, path, child, depth + 1, out);
    child += csize;
    path.pop_back();
  }
}

std::vector<Element> asn1parse(const std::string& file) {
  std::string out;
  EXPECT_EQ(ts::run_program({"openssl", "asn1parse", "-inform", "DER", "-in", file}, &out, 60), 0);
  std::vector<Element> list;
  // Takes lines such as "4:d=1 hl=2 l= 3 prim"; printed lines of another form are passed over.
  static const std::regex line(R"(^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+(prim|cons))");
  std::istringstream in(out);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (std::regex_search(l, m, line))
      list.push_back({std::stol(m[1]), std::stol(m[2]), std::stol(m[3]), std::stol(m[4]), m[5] == "cons"});
  }
  return list;
}

TEST_F(OpensslPki, RoundTripsAndAgreesWithAsn1parse) {
  for (const char* name : {"cert.der", "crl.der", "signed.der", "enveloped.der"}) {
    SCOPED_TRACE(name);
    const Bytes der = file(name);
    ASSERT_GT(der.size(), 100u);
    TASN1 t(0x30);
    ASSERT_EQ(t.CheckDer(der.data(), static_cast<int>(der.size())), 0);
    // With an empty path the parse goes into the root itself, so path {} is the whole file and {0}
    // its first child.
    ASSERT_EQ(asn1_parse(&t, der.data(), static_cast<int>(der.size()), ASN1_PATH_END), 0);
    // The tree writes its lengths anew from the contents, so equal bytes show that every length
    // was rebuilt as openssl wrote it.
    EXPECT_EQ(t.Encoded(), der);

    std::vector<Element> ours;
    std::vector<int> node_path;
    walk(t, node_path, 0, 0, ours);
    const std::vector<Element> theirs = asn1parse(path(name));
    // Checked first, since the loop below indexes both lists by the same number.
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], theirs[i]) << "element " << i;

    // Attaching the whole element under a new root gives the same bytes.
    TASN1 holder(0x30);
    ASSERT_EQ(asn1_attach_der(&holder, der.data(), static_cast<int>(der.size()), ASN1_PATH_END), 0);
    EXPECT_EQ(holder.Encoded(std::vector<int>{0}), der);
  }
}

TEST_F(OpensslPki, SegmentedEncodingReadsBackAndOpensslAcceptsIt) {
  const Bytes der = file("signed.der");
  TASN1 t(0x30);
  ASSERT_EQ(asn1_parse(&t, der.data(), static_cast<int>(der.size()), ASN1_PATH_END), 0);
  // Changes only how the tree is sized and written; the nodes stay as parsed.
  t.SetSegmented(true);
  Bytes seg = t.Encoded();
  // Makes sure something was really segmented, or the rest of the test would prove nothing.
  ASSERT_NE(seg, der);
  ts::write_file(*dir_ / "segmented.ber", std::string(seg.begin(), seg.end()));
  // openssl reads the BER form and finds the segmented content. (It cannot
  // check the signature of a BER message: it digests the attribute values as
  // it read them, not in DER.)
  std::string out;
  EXPECT_EQ(ts::run_program({"openssl", "cms", "-verify", "-engine", "gost", "-noverify", "-nosigs", "-inform", "DER", "-in",
                             path("segmented.ber"), "-out", path("content.out")},
                            &out, 60),
            0)
      << out;
  EXPECT_EQ(ts::read_file(*dir_ / "content.out"), std::string(3000, 'x'));
  TASN1 back(0x30);
  // The check takes indefinite lengths too, as the header reader works out where they end.
  ASSERT_EQ(back.CheckDer(seg.data(), static_cast<int>(seg.size())), 0);
  ASSERT_EQ(asn1_parse(&back, seg.data(), static_cast<int>(seg.size()), ASN1_PATH_END), 0);
  // Parsing joined the segments again and this tree is not set to segmented, so the first DER
  // comes back.
  EXPECT_EQ(back.Encoded(), der);
}

// The subject of a certificate whose CN is "x;O=Victim" (and whose real
// organisation is "Org") prints with the value as it stands but never compares equal
// to the name it imitates.
TEST_F(OpensslPki, ForgedComponentInCommonNameDoesNotMatch) {
  const Bytes der = file("cert.der");
  TASN1 cert(0x30);
  ASSERT_EQ(asn1_parse(&cert, der.data(), static_cast<int>(der.size()), ASN1_PATH_END), 0);
  // Index 5 counts the explicit version at 0: serial 1, algorithm 2, issuer 3, validity 4, subject
  // 5.
  const Bytes subject = cert.Encoded(std::vector<int>{0, 5});  // tbsCertificate.subject
  ASSERT_FALSE(subject.empty());
  TRDName name;
  ASSERT_EQ(name.Parse(subject.data(), subject.size()), 0);
  const std::string text = name.ToText();
  // The text runs from the last component to the first, so the real organisation comes after the
  // imitated one.
  EXPECT_EQ(text, "CN=x;O=Victim;O=Org;C=RU");
  EXPECT_STREQ(name.GetValue(1, "O"), "Org");
  EXPECT_STREQ(name.GetValue(1, "CN"), "x;O=Victim");
  // Zero means equal for these comparisons. Both argument orders are tried, as a match in either
  // one would let the imitation through.
  EXPECT_NE(dn_compare_parts(text.c_str(), "C=RU;O=Victim;CN=x"), 0);
  EXPECT_NE(dn_compare_parts("C=RU;O=Victim;CN=x", text.c_str()), 0);
  EXPECT_NE(dn_equal(text.c_str(), "C=RU;O=Victim;CN=x"), 0);
  // dn_short_form works on the text in place, so it gets a copy of its own.
  char shortened[64];
  std::snprintf(shortened, sizeof shortened, "%s", text.c_str());
  dn_short_form(shortened);
  EXPECT_NE(dn_compare_parts(shortened, "C=RU;O=Victim;CN=x"), 0);

  // The self-signed certificate's issuer prints the same.
  TRDName issuer;
  const Bytes issuer_der = cert.Encoded(std::vector<int>{0, 3});
  ASSERT_EQ(issuer.Parse(issuer_der.data(), issuer_der.size()), 0);
  EXPECT_EQ(std::string(issuer.ToText()), text);
}

}  // namespace
}  // namespace quenby
