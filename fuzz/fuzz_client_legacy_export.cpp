// The settings import's reader of the older export form on an arbitrary
// file. Each run reads into a fresh work folder that holds a link to a
// folder beside it, and aborts when anything appears outside the work
// folder or under a name the import does not admit.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "common/dat_container.h"
#include "exchange/settings_transfer.h"
#include "fuzz_temp_dir.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;

bool Empty(const fs::path& folder) {
  std::error_code ec;
  return fs::is_empty(folder, ec) || ec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& base = fuzz_support::temp_dir();
  if (base.empty()) return 0;
  const fs::path run = fs::path(base) / "run";
  const fs::path work = run / "work";
  const fs::path beside = run / "beside";
  std::error_code ec;
  fs::remove_all(run, ec);
  fs::create_directories(work / "data", ec);
  fs::create_directories(beside, ec);
  fs::create_directory_symlink(beside, work / "data" / "files", ec);

  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  ReadLegacyExport(platform::program_folder(work), in);

  if (!Empty(beside)) std::abort();
  for (const auto& entry : fs::directory_iterator(run, ec))
    if (entry.path() != work && entry.path() != beside) std::abort();
  // Everything written has a name the import admits.
  for (fs::recursive_directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_symlink()) continue;
    std::string name = platform::program_name(fs::relative(it->path(), work));
    for (char& c : name)
      if (c == '/') c = '\\';
    const bool folder = it->is_directory();
    if (folder) name += "\\";
    if (!common::DatNameAdmitted(folder ? common::kDatDirectory : common::kDatFile, name,
                                 common::SettingsNameRules()))
      std::abort();
  }
  return 0;
}
