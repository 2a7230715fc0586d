// Loading CRLs of 100,000 and 1,000,000 entries and looking serials up in
// them, beside OpenSSL's d2i_X509_CRL and X509_CRL_get0_by_serial on the
// same bytes. The CRLs are built directly as DER (16-octet serials, every
// fourth entry with a reason code); the signature is not checked by either
// side, so it is left as filler.
#include <benchmark/benchmark.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "x509/crl.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Generates large CRLs in memory and times two parsers on them. The DER is built from the inside
// out: put_header emits a tag and length, tlv wraps contents with them, and cat joins the pieces,
// until make_fixture has a whole list plus samples of listed and unlisted serials. The fixture
// function caches the result per entry count, so both libraries get identical bytes and generation
// stays out of the timing loops. The benchmarks then cover loading alone, loading with one
// look-up, and repeated look-ups in a loaded list.
void put_header(Bytes& out, int tag, size_t length) {
  std::uint8_t h[6];
  const int n = quenby::asn1_write_header(tag, static_cast<int>(length), h);
  out.insert(out.end(), h, h + n);
}

// For example, tag 0x02 with the single octet 0x07 gives 02 01 07. The contents are copied, so
// nested calls copy inner values again; the big parts below are appended by hand instead.
Bytes tlv(int tag, const Bytes& contents) {
  Bytes out;
  put_header(out, tag, contents.size());
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// An empty part adds nothing, which is how an entry without a reason code is written.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Fixture {
  Bytes der;
  std::vector<Bytes> present;  // serial contents of listed entries
  std::vector<Bytes> absent;
};

// The remainder puts the first octet in 0x01 to 0x7E: 0xFF is 255, 255 % 126 is 3, and the result
// is 0x04. The top bit is then clear and the octet is not zero, so the 16 octets are a valid DER
// INTEGER with no padding.
Bytes random_serial(std::mt19937_64& rng) {
  Bytes s(16);
  for (auto& b : s) b = static_cast<std::uint8_t>(rng());
  s[0] = static_cast<std::uint8_t>(0x01 + s[0] % 0x7E);  // positive, minimal
  return s;
}

Fixture make_fixture(int entries) {
  Fixture f;
  // The fixed seed makes every run build the same serials and therefore comparable lists.
  std::mt19937_64 rng(2024);
  const Bytes alg = tlv(0x30, cat({tlv(0x06, {0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x03, 0x02}), tlv(0x05, {})}));
  const Bytes cn = {'B', 'e', 'n', 'c', 'h', ' ', 'C', 'A'};
  const Bytes issuer = tlv(0x30, tlv(0x31, tlv(0x30, cat({tlv(0x06, {0x55, 0x04, 0x03}), tlv(0x0C, cn)}))));
  const std::string date = "240101120000Z";
  const Bytes time = tlv(0x17, Bytes(date.begin(), date.end()));
  const Bytes reason = tlv(0x30, tlv(0x30, cat({tlv(0x06, {0x55, 0x1D, 0x15}), tlv(0x04, tlv(0x0A, {0x01}))})));
  Bytes list;
  // An entry takes 35 octets, or 49 with a reason, so 52 for each is enough and the vector never
  // reallocates while it fills.
  list.reserve(static_cast<size_t>(entries) * 52);
  for (int i = 0; i < entries; ++i) {
    const Bytes serial = random_serial(rng);
    const Bytes entry = cat({tlv(0x02, serial), time, i % 4 == 0 ? reason : Bytes{}});
    put_header(list, 0x30, entry.size());
    list.insert(list.end(), entry.begin(), entry.end());
    // Samples 1000 serials evenly: every 100th of 100,000 entries, every 1000th of 1,000,000. The
    // division needs at least 1000 entries, since fewer would make the divisor 0.
    if (i % (entries / 1000) == 0) f.present.push_back(serial);
  }
  // Drawn from the same generator after the listed ones. With 16 random octets a match with a
  // listed serial is practically impossible.
  for (size_t i = 0; i < f.present.size(); ++i) f.absent.push_back(random_serial(rng));
  const Bytes crl_number = tlv(0xA0, tlv(0x30, tlv(0x30, cat({tlv(0x06, {0x55, 0x1D, 0x14}), tlv(0x04, tlv(0x02, {0x07}))}))));
  // The version value 1 stands for v2, which X.509 requires once a CRL carries extensions. The
  // order of the fields is fixed by the standard: version, algorithm, issuer, the two times, the
  // entries, then the extensions under tag 0xA0.
  Bytes tbs_contents = cat({tlv(0x02, {0x01}), alg, issuer, time, time});
  put_header(tbs_contents, 0x30, list.size());
  tbs_contents.insert(tbs_contents.end(), list.begin(), list.end());
  tbs_contents.insert(tbs_contents.end(), crl_number.begin(), crl_number.end());
  Bytes body;
  put_header(body, 0x30, tbs_contents.size());
  body.insert(body.end(), tbs_contents.begin(), tbs_contents.end());
  Bytes bits(65, 0x5A);
  // The first octet of a BIT STRING counts its unused bits; 0 leaves 64 full octets of filler.
  bits[0] = 0;
  body = cat({body, alg, tlv(0x03, bits)});
  put_header(f.der, 0x30, body.size());
  f.der.insert(f.der.end(), body.begin(), body.end());
  return f;
}

// The map holds pointers, so a returned reference stays valid when another size is added later.
const Fixture& fixture(int entries) {
  static std::map<int, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[entries];
  if (!slot) slot = std::make_unique<Fixture>(make_fixture(entries));
  return *slot;
}

// BN_bin2bn reads the octets as an unsigned number, which is right here only because random_serial
// keeps the top bit clear. The caller owns the result and must free it with ASN1_INTEGER_free.
ASN1_INTEGER* openssl_integer(const Bytes& contents) {
  BIGNUM* bn = BN_bin2bn(contents.data(), static_cast<int>(contents.size()), nullptr);
  ASN1_INTEGER* i = BN_to_ASN1_INTEGER(bn, nullptr);
  BN_free(bn);
  return i;
}

// The first argument is the type passed to Load, the second the number of entries. A new TCrl is
// made for every iteration, so its destruction is timed too, just as the OpenSSL counterpart times
// X509_CRL_free.
void BM_QuenbyLoad(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const Fixture& f = fixture(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    quenby::TCrl crl;
    if (crl.Load(type, f.der.data(), static_cast<int>(f.der.size())) != 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(crl.GetRevokedCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.der.size()));
}

void BM_OpensslLoad(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // d2i_X509_CRL moves the pointer past what it has read, so it has to be set back to the start
    // in each iteration.
    const unsigned char* p = f.der.data();
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(f.der.size()));
    if (!crl) state.SkipWithError("d2i_X509_CRL failed");
    benchmark::DoNotOptimize(crl);
    X509_CRL_free(crl);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.der.size()));
}

// Load, then one look-up: what a verifier does with a fresh CRL (OpenSSL
// sorts its entries on the first look-up).
void BM_QuenbyLoadAndFirstLookup(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const Fixture& f = fixture(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    quenby::TCrl crl;
    crl.Load(type, f.der.data(), static_cast<int>(f.der.size()));
    // The last sample is entry 99,900 of 100,000, or 999,000 of 1,000,000, so a search from the
    // front would have to pass nearly the whole list.
    const Bytes& s = f.present.back();
    if (!crl.IsRevoked(s.data(), static_cast<int>(s.size()), nullptr)) state.SkipWithError("not found");
  }
}

void BM_OpensslLoadAndFirstLookup(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  // Converted once before the loop, so that only the load and the look-up are timed.
  ASN1_INTEGER* serial = openssl_integer(f.present.back());
  for (auto _ : state) {
    const unsigned char* p = f.der.data();
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(f.der.size()));
    X509_REVOKED* r = nullptr;
    if (X509_CRL_get0_by_serial(crl, &r, serial) != 1) state.SkipWithError("not found");
    X509_CRL_free(crl);
  }
  ASN1_INTEGER_free(serial);
}

// One look-up per iteration, alternating listed and unlisted serials.
void BM_QuenbyLookup(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const Fixture& f = fixture(static_cast<int>(state.range(1)));
  quenby::TCrl crl;
  if (crl.Load(type, f.der.data(), static_cast<int>(f.der.size())) != 0) state.SkipWithError("load failed");
  size_t i = 0;
  for (auto _ : state) {
    // Even steps take a listed serial, odd ones an unlisted one, and i / 2 moves through both
    // samples together: present[0], absent[0], present[1], absent[1]. The right answer is
    // therefore "found" exactly when i is even, which the check below relies on.
    const Bytes& s = (i & 1) ? f.absent[(i / 2) % f.absent.size()] : f.present[(i / 2) % f.present.size()];
    const bool found = crl.IsRevoked(s.data(), static_cast<int>(s.size()), nullptr);
    if (found != !(i & 1)) state.SkipWithError("wrong answer");
    ++i;
  }
}

void BM_OpensslLookup(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  const unsigned char* p = f.der.data();
  X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(f.der.size()));
  std::vector<ASN1_INTEGER*> present, absent;
  // All serials are converted before the loop to keep the allocations out of the look-up time;
  // they are freed one by one at the end.
  for (const Bytes& s : f.present) present.push_back(openssl_integer(s));
  for (const Bytes& s : f.absent) absent.push_back(openssl_integer(s));
  X509_REVOKED* r = nullptr;
  X509_CRL_get0_by_serial(crl, &r, present[0]);  // sorts once, outside the timing
  size_t i = 0;
  for (auto _ : state) {
    // Same alternation as in BM_QuenbyLookup, so both sides answer the same sequence of questions.
    ASN1_INTEGER* s = (i & 1) ? absent[(i / 2) % absent.size()] : present[(i / 2) % present.size()];
    const bool found = X509_CRL_get0_by_serial(crl, &r, s) == 1;
    if (found != !(i & 1)) state.SkipWithError("wrong answer");
    ++i;
  }
  for (auto* s : present) ASN1_INTEGER_free(s);
  for (auto* s : absent) ASN1_INTEGER_free(s);
  X509_CRL_free(crl);
}

// Gives 8 runs, four types at each of two sizes. The order of the pair must match the range(0) and
// range(1) reads in the benchmarks.
void LoadArgs(benchmark::internal::Benchmark* b) {
  for (int n : {100000, 1000000})
    for (int type : {1, 2, 3, 4}) b->Args({type, n});
}

// Leaves out type 2, so the look-ups make 6 runs.
void LookupArgs(benchmark::internal::Benchmark* b) {
  for (int n : {100000, 1000000})
    for (int type : {1, 3, 4}) b->Args({type, n});
}

// ArgNames only labels the output; the values are still read by position.
BENCHMARK(BM_QuenbyLoad)->Apply(LoadArgs)->ArgNames({"type", "entries"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslLoad)->Arg(100000)->Arg(1000000)->ArgNames({"entries"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuenbyLoadAndFirstLookup)
    ->Args({3, 100000})
    ->Args({3, 1000000})
    ->ArgNames({"type", "entries"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslLoadAndFirstLookup)->Arg(100000)->Arg(1000000)->ArgNames({"entries"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuenbyLookup)->Apply(LookupArgs)->ArgNames({"type", "entries"});
BENCHMARK(BM_OpensslLookup)->Arg(100000)->Arg(1000000)->ArgNames({"entries"});

}  // namespace

BENCHMARK_MAIN();
