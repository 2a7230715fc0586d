// Throughput of the software provider: Streebog-256 digests, Kuznyechik-CFB
// encryption, HMAC chains, and GOST R 34.10-2012 signing and checking.
// With BENCH_CSP_FILE set, the digest and encryption also run over that
// file's bytes, for comparison with `openssl dgst`/`openssl enc`
// (bench/compare_csp.sh). BM_EngineSign and BM_EngineVerify run the same
// signatures through OpenSSL's GOST engine, when it loads, as the yardstick.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/csp_interface.h"

namespace {

// One provider context for the whole run: main opens it before any benchmark starts and releases
// it after the last, so the benchmarks all work in the same key container.
csp_prov_t g_prov = 0;
// Filled by main before the benchmarks run, and only when BENCH_CSP_FILE is set; the two
// benchmarks that read it are registered in that same branch.
std::vector<uint8_t> g_file;

// Each pass covers the whole life of a hash object (create, feed, read, destroy), so with a
// 64-byte input the handle calls are a real part of the measured time.
void digest(benchmark::State& state, const std::vector<uint8_t>& data) {
  uint8_t value[32];
  for (auto _ : state) {
    csp_hash_t h = 0;
    CPCreateHash(g_prov, CSP_ALG_STREEBOG_256, 0, 0, &h);
    CPHashData(g_prov, h, data.data(), static_cast<uint32_t>(data.size()), 0);
    // Passed by address below, so it is set back to the full buffer size on every pass.
    uint32_t len = sizeof value;
    if (!CPGetHashParam(g_prov, h, CSP_HP_HASHVAL, value, &len, 0)) state.SkipWithError("digest failed");
    CPDestroyHash(g_prov, h);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

// The buffer is taken by value because CPEncrypt works in place: g_file stays unchanged, and each
// pass encrypts what the pass before left behind. The key is made once, outside the timed loop.
void encrypt(benchmark::State& state, std::vector<uint8_t> data) {
  csp_key_t key = 0;
  CPGenKey(g_prov, CSP_ALG_KUZNYECHIK, 0, &key);
  for (auto _ : state) {
    uint32_t len = static_cast<uint32_t>(data.size());
    if (!CPEncrypt(g_prov, key, 0, 1, 0, data.data(), &len, len)) state.SkipWithError("encryption failed");
    benchmark::DoNotOptimize(data.data());
  }
  CPDestroyKey(g_prov, key);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_Digest(benchmark::State& state) { digest(state, std::vector<uint8_t>(static_cast<size_t>(state.range(0)), 0x5A)); }
// From 64 bytes, where the cost per call shows, to 1 << 20 = 1,048,576 bytes, where the cost per
// byte dominates.
BENCHMARK(BM_Digest)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_Encrypt(benchmark::State& state) {
  encrypt(state, std::vector<uint8_t>(static_cast<size_t>(state.range(0)), 0x5A));
}
BENCHMARK(BM_Encrypt)->Arg(64)->Arg(4096)->Arg(1 << 20);

// One protected command: add to the chain, duplicate, read the copy.
void BM_HmacChainTag(benchmark::State& state) {
  csp_key_t key = 0;
  csp_hash_t chain = 0;
  CPGenKey(g_prov, CSP_ALG_KUZNYECHIK, 0, &key);
  // The key handle goes in as the third argument, which the plain digests leave at 0; the key
  // therefore has to exist before the chain does.
  CPCreateHash(g_prov, CSP_ALG_HMAC_STREEBOG, key, 0, &chain);
  const uint8_t command[] = "RETR message-0001.cms";
  uint8_t tag[64];
  for (auto _ : state) {
    csp_hash_t copy = 0;
    uint32_t len = sizeof tag;
    // The chain grows by 21 bytes on each pass: sizeof command is 22, less the terminating zero.
    // It is never read itself; only the duplicate is, so the chain stays open for the next
    // command.
    CPHashData(g_prov, chain, command, sizeof command - 1, 0);
    CPDuplicateHash(g_prov, chain, nullptr, 0, &copy);
    CPGetHashParam(g_prov, copy, CSP_HP_HASHVAL, tag, &len, 0);
    CPDestroyHash(g_prov, copy);
  }
  // The chain goes before the key it was made from.
  CPDestroyHash(g_prov, chain);
  CPDestroyKey(g_prov, key);
}
BENCHMARK(BM_HmacChainTag);

// The hash value is set directly instead of being computed, so the time is that of the signature
// plus the hash handle calls, with no digest in it. The signing key is the one main generates in
// the container.
void BM_Sign(benchmark::State& state) {
  uint8_t value[32] = {1, 2, 3}, sig[64];
  for (auto _ : state) {
    csp_hash_t h = 0;
    CPCreateHash(g_prov, CSP_ALG_STREEBOG_256, 0, 0, &h);
    CPSetHashParam(g_prov, h, CSP_HP_HASHVAL, value, 0);
    uint32_t len = sizeof sig;
    if (!CPSignHash(g_prov, h, CSP_AT_SIGNATURE, nullptr, 0, sig, &len)) state.SkipWithError("signing failed");
    CPDestroyHash(g_prov, h);
  }
  state.SetItemsProcessed(state.iterations());
}

// One signature is made before the loop and checked on every pass. The hash object is made anew
// each time with the same value, as in BM_Sign, so the two rates carry the same handle overhead.
void BM_Verify(benchmark::State& state) {
  uint8_t value[32] = {1, 2, 3}, sig[64];
  csp_key_t key = 0;
  CPGetUserKey(g_prov, CSP_AT_SIGNATURE, &key);
  csp_hash_t h = 0;
  CPCreateHash(g_prov, CSP_ALG_STREEBOG_256, 0, 0, &h);
  CPSetHashParam(g_prov, h, CSP_HP_HASHVAL, value, 0);
  uint32_t len = sizeof sig;
  CPSignHash(g_prov, h, CSP_AT_SIGNATURE, nullptr, 0, sig, &len);
  CPDestroyHash(g_prov, h);
  for (auto _ : state) {
    CPCreateHash(g_prov, CSP_ALG_STREEBOG_256, 0, 0, &h);
    CPSetHashParam(g_prov, h, CSP_HP_HASHVAL, value, 0);
    if (!CPVerifySignature(g_prov, h, sig, sizeof sig, key, nullptr, 0)) state.SkipWithError("check failed");
    CPDestroyHash(g_prov, h);
  }
  state.SetItemsProcessed(state.iterations());
}

// OpenSSL's GOST engine on a key of the same curve (parameter set B).
struct EngineKey {
  // Stays null when OpenSSL does not know an engine of this name.
  ENGINE* engine = nullptr;
  // Set only when every step of the constructor succeeds, so testing it alone tells a benchmark
  // whether the engine can be used.
  EVP_PKEY* key = nullptr;
  EngineKey() {
    ENGINE_load_builtin_engines();
    engine = ENGINE_by_id("gost");
    // The key's methods are found through the defaults, so the engine
    // becomes one for this process.
    if (!engine || !ENGINE_init(engine) || !ENGINE_set_default(engine, ENGINE_METHOD_ALL)) return;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, engine);
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "B") > 0)
      EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
  }
  ~EngineKey() {
    // The key goes before the engine because its methods come from there; EVP_PKEY_free accepts
    // null.
    EVP_PKEY_free(key);
    if (engine) {
      ENGINE_finish(engine);
      ENGINE_free(engine);
    }
  }
};

void BM_EngineSign(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles on an
  // iteration count; the engine is loaded and the key generated on the first call only.
  static EngineKey k;
  if (!k.key) return state.SkipWithError("the GOST engine did not load");
  uint8_t value[32] = {1, 2, 3}, sig[64];
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.key, k.engine);
  if (!ctx || EVP_PKEY_sign_init(ctx) != 1) return state.SkipWithError("engine signing failed");
  for (auto _ : state) {
    // EVP_PKEY_sign reads this as the room in sig and overwrites it with the length written, so it
    // is reset for each signature.
    size_t len = sizeof sig;
    if (EVP_PKEY_sign(ctx, sig, &len, value, sizeof value) != 1) state.SkipWithError("engine signing failed");
  }
  EVP_PKEY_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations());
}

void BM_EngineVerify(benchmark::State& state) {
  static EngineKey k;
  if (!k.key) return state.SkipWithError("the GOST engine did not load");
  uint8_t value[32] = {1, 2, 3}, sig[64];
  size_t len = sizeof sig;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.key, k.engine);
  // A single context serves both roles: it signs once to produce the input, then is initialised
  // again for checking before the timed loop.
  if (!ctx || EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_sign(ctx, sig, &len, value, sizeof value) != 1 ||
      EVP_PKEY_verify_init(ctx) != 1)
    return state.SkipWithError("engine signing failed");
  for (auto _ : state)
    if (EVP_PKEY_verify(ctx, sig, len, value, sizeof value) != 1) state.SkipWithError("engine check failed");
  EVP_PKEY_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations());
}

void BM_DigestFile(benchmark::State& state) { digest(state, g_file); }
void BM_EncryptFile(benchmark::State& state) { encrypt(state, g_file); }

}  // namespace

int main(int argc, char** argv) {
  // Keys live in a container of their own for the run.
  char dir[] = "/tmp/bench-csp-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  // Has to come before CPAcquireContext, so that the new container is created under the temporary
  // folder.
  setenv(CSP_ROOT_ENV, dir, 1);
  csp_key_t key = 0;
  if (!CPAcquireContext(&g_prov, "profile://bench", CSP_NEW_KEYSET, nullptr) ||
      !CPGenKey(g_prov, CSP_AT_SIGNATURE, 0, &key))
    return 1;
  benchmark::RegisterBenchmark("BM_Sign", BM_Sign);
  benchmark::RegisterBenchmark("BM_Verify", BM_Verify);
  benchmark::RegisterBenchmark("BM_EngineSign", BM_EngineSign);
  benchmark::RegisterBenchmark("BM_EngineVerify", BM_EngineVerify);
  // An empty value counts as not set.
  if (const char* file = getenv("BENCH_CSP_FILE"); file && *file) {
    std::ifstream in(file, std::ios::binary);
    // The whole file is read into memory here, which keeps disk reads out of the measured time.
    g_file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    benchmark::RegisterBenchmark("BM_DigestFile", BM_DigestFile)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_EncryptFile", BM_EncryptFile)->Unit(benchmark::kMillisecond);
  }
  // Benchmarks are picked from the registered ones when the run starts, so a command-line filter
  // also covers those registered just above.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CPReleaseContext(g_prov, 0);
  std::error_code ec;
  // With an error code argument remove_all reports failure without throwing, so a leftover folder
  // does not change the exit status.
  std::filesystem::remove_all(dir, ec);
  return 0;
}
