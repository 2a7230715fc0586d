// Helpers of the archive writer and reader tests: data, progress records,
// archives made from memory and byte patches of finished archives.
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/message_container.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace quenby::archive_testing {

namespace fs = std::filesystem;

inline std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

inline std::string text_bytes(size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + " of a document that compresses well\n";
  s.resize(n);
  return s;
}

inline const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A program path (Windows-1251) of a disk path.
inline std::string prog(const fs::path& p) { return platform::program_name(p); }

struct ProgressLog {
  using Call = std::tuple<std::string, uint32_t, uint32_t>;
  std::vector<Call> calls;
  static void record(void* self, const char* name, uint32_t size, uint32_t done) {
    static_cast<ProgressLog*>(self)->calls.emplace_back(name, size, done);
  }
  std::vector<uint32_t> done_of(const std::string& name) const {
    std::vector<uint32_t> out;
    for (const auto& [n, size, done] : calls)
      if (n == name) out.push_back(done);
    return out;
  }
};

// One member added from memory: a name ending in "/" is a directory.
struct MemMember {
  std::string name;
  std::string data;
  uint32_t mode = 0;  // 0: 0x8000|0644 for files, 0x4000|0755 for directories
};

inline CArchFileEntry mem_entry(const MemMember& m) {
  const bool dir = !m.name.empty() && m.name.back() == '/';
  CArchFileEntry e{};
  e.is_file = dir ? 0 : 1;
  e.name = m.name.c_str();
  e.stored_size = static_cast<uint32_t>(m.data.size());
  e.size = e.stored_size;
  e.mode = m.mode ? m.mode : dir ? 0x41ED : 0x81A4;
  e.modified = 1600000000;
  e.accessed = 1600000100;
  return e;
}

struct ArchiveSpec {
  std::vector<MemMember> members;
  std::string comment;
  std::string envelope_block;
  std::string signature_block;
  uint8_t flags = 0;
};

// Writes an archive; gives the writer's first failing code (0 when all went).
inline int write_archive(const fs::path& path, const ArchiveSpec& spec) {
  TArchWriter w(spec.flags);
  if (int rc = w.Create(prog(path), bytes_of(spec.comment), spec.comment.size())) return rc;
  for (const MemMember& m : spec.members) {
    MemMember copy = m;
    if (!copy.name.empty() && copy.name.back() == '/') copy.name.pop_back();
    CArchFileEntry e = mem_entry(m);
    e.name = copy.name.c_str();
    if (int rc = w.AddMemFile(e, bytes_of(m.data))) return rc;
  }
  if (!spec.envelope_block.empty())
    if (int rc = w.SetBlock(2, bytes_of(spec.envelope_block), spec.envelope_block.size())) return rc;
  if (!spec.signature_block.empty())
    if (int rc = w.SetBlock(3, bytes_of(spec.signature_block), spec.signature_block.size())) return rc;
  return w.Finish();
}

inline void put32(std::string& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>(v >> (8 * i));
}
inline uint32_t get32(const std::string& f, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(f[at + i]);
  return v;
}
inline std::span<const uint8_t> span_of(const std::string& f, size_t at, size_t n) {
  return {bytes_of(f) + at, n};
}
// Recomputes the CRC of the main header, or of the member header at `at`.
inline void fix_main_crc(std::string& f) { put32(f, 4, container_crc(span_of(f, 8, 40))); }
inline void fix_member_crc(std::string& f, size_t at) {
  const size_t n = f[at + 4] == 0 ? kDirHeaderSize : kFileHeaderSize;
  put32(f, at, container_crc(span_of(f, at + 4, n - 4)));
}

inline ContainerIndex index_of(const std::string& f) {
  ContainerIndex index;
  read_container_index({bytes_of(f), f.size()}, index);
  return index;
}

}  // namespace quenby::archive_testing
