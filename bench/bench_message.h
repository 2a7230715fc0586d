// What the benchmarks that need a packed message share: alice packs a folder
// enveloped for bob and herself and signed by her, through the CArch
// exports, with the key containers of a test PKI.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "quenby.h"

namespace bench {

inline const char* const kAlice = "C=RU;O=Test Network;CN=\xC0\xEB\xE8\xF1\xE0 \xC8\xE2\xE0\xED\xEE\xE2\xE0";
inline const char* const kBob = "C=RU;O=Test Network;CN=\xC1\xEE\xF0\xE8\xF1 \xCF\xE5\xF2\xF0\xEE\xE2";

inline std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 0, or the first failing export's result (100 + result for the create).
inline int pack_message(const std::filesystem::path& folder, const std::filesystem::path& archive,
                        const std::filesystem::path& pki) {
  CArchHandle h = nullptr;
  if (int rc = CArchCreate(&h, 3, archive.c_str(), nullptr, 0)) return 100 + rc;
  const std::vector<uint8_t> bob = file_bytes(pki / "bob-exch.der");
  int rc = CArchAddCertificate(h, bob.data(), uint32_t(bob.size()));
  if (rc == 0) rc = CArchInitCrypt(h, "alice", kAlice);
  const char* names[] = {kBob, kAlice};
  if (rc == 0) rc = CArchSetRecipients(h, names, 2);
  const CArchFileEntry* list = nullptr;
  uint32_t count = 0;
  if (rc == 0) rc = CArchListDir(h, folder.c_str(), 1, &list, &count);
  for (uint32_t i = 0; rc == 0 && i < count; ++i) rc = CArchAddListFile(h, &list[i]);
  if (rc) {
    CArchClose(h);
    return rc;
  }
  return CArchClose(h);
}

}  // namespace bench
