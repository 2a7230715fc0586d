// The archive reader on a received file: open, block checks, reference,
// listing, blocks, and every listed member and CMS block extracted to
// memory. Each input is read as given and once more with its checksums
// repaired, so that the listing and the bzip2 streams behind the CRCs and
// digests get exercised too.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/member_digest.h"
#include "archive/message_container.h"
#include "fuzz_container_repair.h"

namespace {

constexpr uint32_t kMaxExtract = 8u << 20;  // members the harness gives room for
constexpr uint32_t kMaxMembers = 64;

// A private folder for the one archive file, removed at exit (plain arrays,
// so the exit handler never sees a destroyed object).
char g_dir[] = "/tmp/fuzz_archive_reader.XXXXXX";
char g_file[sizeof g_dir + 8];

const char* archive_path() {
  static const bool made = [] {
    if (!::mkdtemp(g_dir)) abort();
    std::snprintf(g_file, sizeof g_file, "%s/m.cms", g_dir);
    ::atexit([] {
      ::unlink(g_file);
      ::rmdir(g_dir);
    });
    return true;
  }();
  (void)made;
  return g_file;
}

void read_archive(std::span<const uint8_t> bytes) {
  const std::string path = archive_path();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  quenby::TArchReader reader;
  uint8_t flags = 0;
  if (reader.Open(path, &flags) != 0) return;
  (void)reader.CheckBlocks();
  std::string reference;
  (void)reader.GetReference(reference);
  const char* comment = nullptr;
  uint32_t comment_length = 0;
  (void)reader.GetComment(&comment, &comment_length);

  for (int kind : {2, 3}) {
    uint32_t length = 0;
    if (reader.BlockLength(kind, &length) != 0 || length == 0 || length > kMaxExtract) continue;
    std::vector<uint8_t> block(length);
    (void)reader.ReadBlock(kind, block);
    (void)reader.ExtractToMemory(kind == 2 ? "$$CMSEnvp$$.cms" : "$$CMSSign$$.cms", block);
  }

  const CArchFileEntry* list = nullptr;
  uint32_t count = 0;
  if (reader.List(&list, &count) != 0) return;
  struct Entry {
    std::string name;
    uint32_t size;
  };
  std::vector<Entry> entries;
  for (uint32_t i = 0; i < count && i < kMaxMembers; ++i) entries.push_back({list[i].name, list[i].size});
  for (const Entry& e : entries) {
    if (e.size > kMaxExtract) continue;
    std::vector<uint8_t> buffer(e.size);
    (void)reader.ExtractToMemory(e.name, buffer);
    (void)reader.GetBzipStatus();
  }
  (void)reader.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  read_archive({data, size});
  std::vector<uint8_t> copy(data, data + size);
  fuzz_support::repair(copy);
  read_archive(copy);
  return 0;
}
