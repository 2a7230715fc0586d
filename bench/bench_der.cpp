// Parsing a 10,000-entry CRL and a certificate with our DER tree beside
// OpenSSL's d2i_X509_CRL / d2i_X509 on the same bytes. The fixtures are
// made by the openssl command line (GOST engine) in a temporary folder.
#include <benchmark/benchmark.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "asn1/der_tree.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// DER bytes loaded by main before any benchmark runs; the benchmarks only read them.
Bytes g_crl, g_cert;

// A file that cannot be opened gives an empty vector, not an error.
Bytes read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// True only for exit status 0. The redirection is appended to the text, so cmd should be a single
// command for all its output to be hidden.
bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Builds the inputs in order, each step using files from the one before: key and self-signed
// certificate, the CA database, CRL number and configuration, then the CRL in PEM, and last the
// DER forms of both. The && chain stops at the first command that fails.
bool make_fixtures(const fs::path& dir) {
  const std::string d = dir.string();
  if (!sh("openssl req -x509 -engine gost -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout " + d +
          "/key.pem -out " + d + "/cert.pem -days 30 -subj /C=RU/O=Org/CN=Bench"))
    return false;
  {
    // The enclosing block closes the stream, so all the lines are on disk before openssl reads the
    // database.
    std::ofstream index(dir / "index.txt");
    for (int i = 1; i <= 10000; ++i) {
      char line[128];
      // Tab-separated fields: status, expiry, revocation date with an optional reason, serial,
      // file, subject. Every fourth entry has a reason, so 2,500 of the 10,000 carry an entry
      // extension. The serial is padded to an even number of hex digits, as openssl expects: i =
      // 10000 gives 002710.
      std::snprintf(line, sizeof line, "R\t300101000000Z\t240101000000Z%s\t%06X\tunknown\t/CN=u%d\n",
                    i % 4 ? "" : ",keyCompromise", i, i);
      index << line;
    }
  }
  // The temporary stream is closed at the end of the statement, before openssl runs; the same
  // holds for the configuration below.
  std::ofstream(dir / "crlnumber") << "01\n";
  std::ofstream(dir / "ca.cnf") << "[ca]\ndefault_ca = c\n[c]\ndatabase = " << d << "/index.txt\ncrlnumber = " << d
                                << "/crlnumber\ndefault_md = md_gost12_256\ndefault_crl_days = 30\n";
  return sh("openssl ca -engine gost -config " + d + "/ca.cnf -gencrl -cert " + d + "/cert.pem -keyfile " + d +
            "/key.pem -out " + d + "/crl.pem") &&
         sh("openssl crl -in " + d + "/crl.pem -outform DER -out " + d + "/crl.der") &&
         sh("openssl x509 -in " + d + "/cert.pem -outform DER -out " + d + "/cert.der");
}

// Times the DER check, the parse and the release of the tree together, since the tree is built and
// destroyed inside each pass. The OpenSSL benchmarks likewise free their object inside the loop.
void parse_tree(benchmark::State& state, const Bytes& der) {
  for (auto _ : state) {
    quenby::TASN1 t(0x30);
    if (t.CheckDer(der.data(), static_cast<int>(der.size())) != 0 ||
        quenby::asn1_parse(&t, der.data(), static_cast<int>(der.size()), quenby::ASN1_PATH_END) != 0)
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(t.Root());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}

void BM_TreeCrl(benchmark::State& state) { parse_tree(state, g_crl); }
void BM_TreeCert(benchmark::State& state) { parse_tree(state, g_cert); }

void BM_OpensslCrl(benchmark::State& state) {
  for (auto _ : state) {
    // d2i moves this pointer past what it has read, so every pass needs a fresh one.
    const unsigned char* p = g_crl.data();
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(g_crl.size()));
    if (!crl) state.SkipWithError("d2i_X509_CRL failed");
    X509_CRL_free(crl);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_crl.size()));
}

void BM_OpensslCert(benchmark::State& state) {
  for (auto _ : state) {
    const unsigned char* p = g_cert.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(g_cert.size()));
    if (!x) state.SkipWithError("d2i_X509 failed");
    X509_free(x);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_cert.size()));
}

// Reading every revoked serial after the parse, as the revoked-serial index does.
void BM_TreeCrlWalkSerials(benchmark::State& state) {
  // Parsed once outside the loop, so only the lookups are timed.
  quenby::TASN1 t(0x30);
  quenby::asn1_parse(&t, g_crl.data(), static_cast<int>(g_crl.size()), quenby::ASN1_PATH_END);
  int tbs_count = 0;
  quenby::asn1_get(&t, nullptr, &tbs_count, nullptr, nullptr, 0, quenby::ASN1_PATH_END);
  for (auto _ : state) {
    int revoked = 0;
    // tbsCertList: version, signature, issuer, thisUpdate, nextUpdate, revokedCertificates
    quenby::asn1_get(&t, nullptr, &revoked, nullptr, nullptr, 0, 5, quenby::ASN1_PATH_END);
    std::uint64_t sum = 0;
    for (int i = 0; i < revoked; ++i) {
      int len;
      const std::uint8_t* v;
      // Path 0, 5, i, 0: the first field of entry i, its serial.
      quenby::asn1_get(&t, nullptr, nullptr, &len, &v, 0, 5, i, 0, quenby::ASN1_PATH_END);
      // Adds only the first content byte, enough to make each value be read. Serial 256 is stored
      // as 01 00 and adds 1; serial 128 is stored as 00 80 and adds 0.
      sum += v[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/bench_der.XXXXXX";
  // mkdtemp fills in the template in place and returns a pointer to it, so dir is valid as long as
  // tmpl is.
  const char* dir = mkdtemp(tmpl);
  if (!dir || !make_fixtures(dir)) {
    std::fprintf(stderr, "bench_der: openssl with the GOST engine could not make the fixtures\n");
    return 1;
  }
  g_crl = read_all(fs::path(dir) / "crl.der");
  g_cert = read_all(fs::path(dir) / "cert.der");
  // Both fixtures are in memory by now, so the folder can go before the benchmarks start.
  fs::remove_all(dir);
  std::fprintf(stderr, "CRL: %zu bytes, certificate: %zu bytes\n", g_crl.size(), g_cert.size());
  benchmark::RegisterBenchmark("tree/crl_10000", BM_TreeCrl);
  benchmark::RegisterBenchmark("openssl/d2i_X509_CRL_10000", BM_OpensslCrl);
  benchmark::RegisterBenchmark("tree/crl_10000_read_serials", BM_TreeCrlWalkSerials);
  benchmark::RegisterBenchmark("tree/certificate", BM_TreeCert);
  benchmark::RegisterBenchmark("openssl/d2i_X509", BM_OpensslCert);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
