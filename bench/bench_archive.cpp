// Packing one file into a crypto archive and extracting it again, through
// the archive writer and reader and the local store. bench/compare_archive.sh
// runs this beside `bzip2 -9` and `bzip2 -d` on the same file.
//   BENCH_ARCHIVE_FILE  the file to pack (default: 64 MiB of mixed text and
//                       random bytes, made once)
//   BENCH_ARCHIVE_OUT   where to leave the packed archive (optional)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "archive/archive_reader.h"
#include "archive/archive_writer.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;

// Owns the temporary folder shared by both benchmarks; the process id in its name keeps parallel
// runs apart.
struct Work {
  fs::path dir;
  fs::path source_dir;  // holds only the file to pack
  std::string file_name;
  uint64_t file_size = 0;
  fs::path archive;

  Work() {
    dir = fs::temp_directory_path() / ("bench_archive." + std::to_string(::getpid()));
    fs::create_directories(dir);
    source_dir = dir / "src";
    fs::create_directories(source_dir);
    // An empty variable counts as unset and leads to the generated file.
    if (const char* given = std::getenv("BENCH_ARCHIVE_FILE"); given && *given) {
      file_name = fs::path(given).filename().string();
      fs::copy_file(given, source_dir / file_name);  // the store opens no links
    } else {
      file_name = "data.bin";
      make_data(source_dir / file_name, 64u << 20);
    }
    file_size = fs::file_size(source_dir / file_name);
    archive = dir / "bench.cms";
  }
  ~Work() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Three quarters text-like lines, one quarter random bytes.
  static void make_data(const fs::path& path, uint64_t size) {
    // The fixed seed gives the same file each time, so packed sizes can be compared between runs.
    std::mt19937_64 rng(42);
    std::ofstream out(path, std::ios::binary);
    static const char* words[] = {"message", "archive", "store", "recipient", "signature", "document",
                                  "2024",    "report",  "of",    "the",       "and",       "copy"};
    std::string chunk;
    for (uint64_t written = 0; written < size;) {
      chunk.clear();
      if (rng() % 4 == 0) {
        for (int i = 0; i < 4096; ++i) chunk.push_back(static_cast<char>(rng()));
      } else {
        // The check comes before a word is added, so a text chunk can pass 4096 bytes by a few
        // characters.
        while (chunk.size() < 4096) {
          chunk += words[rng() % 12];
          chunk += rng() % 9 == 0 ? '\n' : ' ';
        }
      }
      // Cuts the last chunk so that the file has exactly the requested size.
      const uint64_t n = std::min<uint64_t>(chunk.size(), size - written);
      out.write(chunk.data(), static_cast<std::streamsize>(n));
      written += n;
    }
  }

  // Runs create, list, add and finish in that order and returns the first nonzero code, skipping
  // the later steps. Each call targets the same archive path, which the extract benchmark then
  // reads.
  int pack() {
    quenby::TArchWriter writer(0);
    if (int rc = writer.Create(platform::program_name(archive), nullptr, 0)) return rc;
    if (int rc = writer.ListDir(platform::program_name(source_dir), 0, nullptr, nullptr)) return rc;
    if (int rc = writer.AddListFile(platform::program_name(file_name).c_str())) return rc;
    return writer.Finish();
  }
};

Work& work() {
  // Built on the first call, which both benchmarks make before their timing loop, and destroyed at
  // program exit.
  static Work w;
  return w;
}

// The peak belongs to the whole process and never falls, so the extract figure also covers packing
// done earlier. Linux reports KiB; dividing by 1024 gives MiB.
double peak_rss_mib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_ArchivePack(benchmark::State& state) {
  Work& w = work();
  for (auto _ : state) {
    if (int rc = w.pack()) {
      state.SkipWithError(("pack failed: " + std::to_string(rc)).c_str());
      return;
    }
  }
  // Counts source bytes, not packed ones, in both benchmarks, so their rates can be compared.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.file_size));
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(w.archive));
  state.counters["peak_rss_mib"] = peak_rss_mib();
  if (const char* out = std::getenv("BENCH_ARCHIVE_OUT"); out && *out) fs::copy_file(w.archive, out, fs::copy_options::overwrite_existing);
}

void BM_ArchiveExtract(benchmark::State& state) {
  Work& w = work();
  // Packs untimed when a filter runs this benchmark alone and no archive exists yet.
  if (!fs::exists(w.archive) && w.pack() != 0) {
    state.SkipWithError("pack failed");
    return;
  }
  const fs::path out = w.dir / "out";
  for (auto _ : state) {
    // Removing the previous output is kept out of the measured time.
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    // A new reader per iteration, so opening and closing the archive count as part of extraction.
    quenby::TArchReader reader;
    int rc = reader.Open(platform::program_name(w.archive), nullptr);
    if (rc == 0) rc = reader.ExtractToDirectory(platform::program_name(w.file_name), platform::program_name(out), 0);
    if (rc != 0) {
      state.SkipWithError(("extract failed: " + std::to_string(rc)).c_str());
      return;
    }
    reader.Close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.file_size));
  state.counters["peak_rss_mib"] = peak_rss_mib();
}

// Rates use wall time, so waiting for the disk counts too. Packing is registered first and leaves
// its archive for extraction.
BENCHMARK(BM_ArchivePack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchiveExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
