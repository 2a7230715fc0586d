// The packed data container's reader on received volumes. The first byte
// picks the profile and the admitted names; the rest is cut at "@@VOL@@"
// into the volumes v_01.dat, v_02.dat, ... that continuation records may
// name. Each run unpacks into a fresh destination that holds a link to a
// folder beside it, and aborts when anything appears outside the
// destination: not in that folder, not beside the volumes, not elsewhere in
// the run's folder.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/dat_container.h"
#include "fuzz_temp_dir.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCut = "@@VOL@@";
constexpr size_t kMaxVolumes = 4;

class Discard : public common::IDatSink {
 public:
  void LogLine(char, std::string_view text) override { bytes_ += text.size(); }
  void ShowText(std::string_view text, uint32_t, bool) override { bytes_ += text.size(); }
  void MessageBox(std::string_view text) override { bytes_ += text.size(); }
  void Pump() override {}

 private:
  size_t bytes_ = 0;
};

void Put(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every path below root except those below `inside`.
std::vector<fs::path> Outside(const fs::path& root, const fs::path& inside) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p == inside) {
      it.disable_recursion_pending();
      continue;
    }
    out.push_back(p);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string& base = fuzz_support::temp_dir();
  if (base.empty()) abort();
  const fs::path run = fs::path(base) / "run";
  const fs::path volumes = run / "volumes";
  const fs::path dest = run / "dest";
  const fs::path beside = run / "beside";
  std::error_code ec;
  fs::remove_all(run, ec);
  fs::create_directories(volumes);
  fs::create_directories(dest / "data" / "files");
  fs::create_directories(beside);
  fs::create_directory_symlink(beside, dest / "data" / "logs", ec);

  const uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> written;
  for (size_t n = 1; n <= kMaxVolumes; ++n) {
    size_t cut = n < kMaxVolumes ? rest.find(kCut) : std::string_view::npos;
    char name[32];
    std::snprintf(name, sizeof name, "v_%02zu.dat", n);
    Put(volumes / name, rest.substr(0, cut));
    written.push_back(name);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + kCut.size());
  }

  Discard sink;
  common::DatOptions options;
  options.profile = (mode & 1) ? common::DatProfile::kArchiveManager : common::DatProfile::kClient;
  options.sink = &sink;
  options.on_window_thread = (mode & 4) != 0;
  options.free_space = [](const fs::path&) { return std::optional<uint64_t>(uint64_t(1) << 40); };
  std::string container = platform::program_folder(volumes) + "v_01.dat";
  (void)common::ImportFromArch(platform::program_folder(dest), container,
                               (mode & 2) ? common::ArchiveNameRules() : common::SettingsNameRules(), options);

  // Beside the volumes only what this harness wrote; nothing through the
  // link; nothing else in the run's folder.
  std::vector<fs::path> outside = Outside(run, dest);
  for (const fs::path& p : outside) {
    if (p == volumes || p == beside) continue;
    if (p.parent_path() == volumes &&
        std::find(written.begin(), written.end(), p.filename().string()) != written.end())
      continue;
    std::fprintf(stderr, "written outside the destination: %s\n", p.c_str());
    abort();
  }
  // No file is left half written under a temporary name.
  for (fs::recursive_directory_iterator it(dest, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(".dat-") && name.ends_with(".part")) {
      std::fprintf(stderr, "partial file left: %s\n", it->path().c_str());
      abort();
    }
  }
  return 0;
}
