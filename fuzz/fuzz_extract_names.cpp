// Extraction of archive members to a folder under names from the archive:
// whatever the name (separators, "..", drive letters, control bytes), the
// extraction creates nothing outside the target folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/testing/archive_fixtures.h"
#include "fuzz/fuzz_temp_dir.h"
#include "fuzz_container_repair.h"

namespace fs = std::filesystem;

namespace {

fs::path g_base, g_target, g_archive;

// Everything below `dir` that is not `keep`: nothing may be there.
bool only(const fs::path& dir, const std::vector<fs::path>& keep) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    bool kept = false;
    for (const auto& k : keep) kept = kept || e.path() == k;
    if (!kept) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& dir = fuzz_support::temp_dir();
  if (dir.empty()) std::abort();
  g_base = fs::path(dir) / "base";
  g_target = g_base / "out";
  g_archive = fs::path(dir) / "m.cms";
  fs::create_directories(g_base);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quenby;
  if (size < 2 || size > 256) return 0;
  const bool dir = data[0] & 1, keep_paths = data[0] & 2;
  const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
  if (name.find('\0') != std::string::npos) return 0;

  // An archive with a placeholder of the same length, then the name put in
  // its place with the checksums made right.
  archive_testing::ArchiveSpec spec;
  spec.members.push_back({std::string(name.size(), 'q') + (dir ? "/" : ""), dir ? "" : "x"});
  if (archive_testing::write_archive(g_archive, spec) != 0) return 0;
  std::string text;
  {
    std::ifstream in(g_archive, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t at = kMainHeaderSize + (dir ? kDirHeaderSize : kFileHeaderSize);
  if (text.size() < at + name.size()) return 0;
  text.replace(at, name.size(), name);
  std::vector<uint8_t> bytes(text.begin(), text.end());
  fuzz_support::repair(bytes);
  {
    std::ofstream out(g_archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  fs::create_directories(g_target);
  {
    TArchReader reader;
    uint8_t flags = 0;
    if (reader.Open(archive_testing::prog(g_archive), &flags) == 0) {
      const CArchFileEntry* list = nullptr;
      uint32_t count = 0;
      if (reader.List(&list, &count) == 0 && count == 1) {
        const std::string member = list[0].name;
        (void)reader.ExtractToDirectory(member, archive_testing::prog(g_target), keep_paths ? 1 : 0);
      }
      reader.Close();
    }
  }
  // Nothing beside the target, nothing beside the base folder and the archive.
  if (!only(g_base, {g_target}) || !only(g_base.parent_path(), {g_base, g_archive})) __builtin_trap();
  std::error_code ec;
  fs::remove_all(g_target, ec);
  return 0;
}
