// Packing one file into an enveloped and signed crypto archive and opening,
// extracting and verifying it again, through the CArch exports with the key
// containers of the test PKI. bench/compare_archive.sh runs this beside
// `bzip2 -9` and `bzip2 -d` on the same file.
//   BENCH_ARCHIVE_FILE  the file to pack (required)
//   BENCH_ARCHIVE_PKI   a folder made by bin/test-pki; its containers must be
//                       the provider's container root (PELMORA_CSP_ROOT)
//   BENCH_ARCHIVE_OUT   where to leave the packed archive (optional)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_message.h"
#include "quenby.h"

namespace {

namespace fs = std::filesystem;

struct Work {
  fs::path dir, source_dir, archive, pki;
  uint64_t file_size = 0;
  std::string error;

  Work() {
    const char* given = std::getenv("BENCH_ARCHIVE_FILE");
    const char* p = std::getenv("BENCH_ARCHIVE_PKI");
    if (!given || !*given || !p || !*p) {
      error = "BENCH_ARCHIVE_FILE and BENCH_ARCHIVE_PKI are needed (bench/compare_archive.sh sets them)";
      return;
    }
    pki = p;
    dir = fs::temp_directory_path() / ("bench_archive_crypto." + std::to_string(::getpid()));
    source_dir = dir / "src";
    fs::create_directories(source_dir);
    fs::copy_file(given, source_dir / fs::path(given).filename());
    file_size = fs::file_size(given);
    archive = dir / "bench.cms";
  }
  ~Work() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  // alice packs the folder enveloped for bob and herself and signs it.
  int pack() {
    fs::remove(archive);
    return bench::pack_message(source_dir, archive, pki);
  }

  // bob opens it, extracts every member and verifies alice's signature.
  int extract(const fs::path& out) {
    CArchHandle h = nullptr;
    uint32_t flags = 0;
    if (int rc = CArchOpen(&h, &flags, archive.c_str())) return 100 + rc;
    const std::vector<uint8_t> sig = bench::file_bytes(pki / "alice-sig.der");
    int rc = CArchSetParam(h, 15, sig.data(), uint32_t(sig.size()), nullptr);
    if (rc == 0) rc = CArchInitCrypt(h, "bob", bench::kBob);
    const CArchFileEntry* list = nullptr;
    uint32_t count = 0;
    if (rc == 0) rc = CArchListArchFile(h, &list, &count);
    for (uint32_t i = 0; rc == 0 && i < count; ++i) rc = CArchExtrListFile(h, &list[i], out.c_str(), 1);
    const CArchSignerInfo* signers = nullptr;
    if (rc == 0) rc = CArchGetSignInfo(h, &signers, &count);
    if (rc == 0 && (count != 1 || signers[0].valid != 1)) rc = 200;
    CArchClose(h);
    return rc;
  }
};

Work& work() {
  static Work w;
  return w;
}

void BM_CryptoArchivePack(benchmark::State& state) {
  Work& w = work();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  for (auto _ : state) {
    if (int rc = w.pack()) {
      state.SkipWithError(("pack failed: " + std::to_string(rc) + " detail " + std::to_string(CArchLastError(nullptr)))
                              .c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.file_size));
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(w.archive));
  if (const char* out = std::getenv("BENCH_ARCHIVE_OUT"); out && *out)
    fs::copy_file(w.archive, out, fs::copy_options::overwrite_existing);
}

void BM_CryptoArchiveExtract(benchmark::State& state) {
  Work& w = work();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  if (!fs::exists(w.archive) && w.pack() != 0) {
    state.SkipWithError("pack failed");
    return;
  }
  const fs::path out = w.dir / "out";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    if (int rc = w.extract(out)) {
      state.SkipWithError(("extract failed: " + std::to_string(rc)).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.file_size));
}

BENCHMARK(BM_CryptoArchivePack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CryptoArchiveExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
