// Test helpers for the parallel bzip2 streams: plain bzip2 files written
// and read through the stream calls on a chosen number of threads, and
// inputs that make several blocks.
#pragma once
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/bzip_hook.h"
#include "archive/bzip_parallel.h"
#include "platform/testing/test_support.h"

namespace quenby::testing_streams {

// Text lines with a random quarter, so blocks compress unevenly.
inline std::string mixed_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n + 64);
  while (s.size() < n) {
    if (rng() % 4 == 0) {
      for (int i = 0; i < 512; ++i) s.push_back(static_cast<char>(rng()));
    } else {
      s += "line " + std::to_string(rng() % 100000) + " of a document\n";
    }
  }
  s.resize(n);
  return s;
}

// Writes `data` as a bzip2 file in pieces of 16384 bytes on `threads`
// threads; 0 or the stream's error.
inline int pack_file(const std::filesystem::path& file, const std::string& data, int threads) {
  testing_support::ScopedEnv env("PELMORA_ARCHIVE_THREADS", std::to_string(threads));
  BzHookStream* s = bz_hook_open(file.string().c_str(), "wb", nullptr);
  if (!s) return -100;
  for (size_t at = 0; at < data.size(); at += kBzStreamBuffer) {
    const int n = static_cast<int>(std::min<size_t>(kBzStreamBuffer, data.size() - at));
    if (bz_hook_write(s, data.data() + at, n) != n) {
      int code = 0;
      bz_hook_error(s, &code);
      bz_hook_close(s);
      return code;
    }
  }
  return bz_hook_close(s);
}

// Reads a bzip2 file on `threads` threads: 0 or bzip2's status.
inline int unpack_file(const std::filesystem::path& file, int threads, std::string& out) {
  testing_support::ScopedEnv env("PELMORA_ARCHIVE_THREADS", std::to_string(threads));
  out.clear();
  BzHookStream* s = bz_hook_open(file.string().c_str(), "rb", nullptr);
  if (!s) return -100;
  std::vector<char> buf(kBzStreamBuffer);
  int code = 0;
  for (;;) {
    const int n = bz_hook_read(s, buf.data(), kBzStreamBuffer);
    if (n < 0) {
      bz_hook_error(s, &code);
      break;
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  bz_hook_close(s);
  return code;
}

// Where the 48-bit block magic stands in a stream, at any bit offset.
inline std::vector<uint64_t> block_magic_bits(const std::string& stream) {
  std::vector<uint64_t> at;
  const auto* p = reinterpret_cast<const uint8_t*>(stream.data());
  for (uint64_t bit = 0; bit + 48 <= uint64_t(stream.size()) * 8; ++bit)
    if (read_bits(p, bit, 48) == kBzBlockMagic) at.push_back(bit);
  return at;
}

}  // namespace quenby::testing_streams
