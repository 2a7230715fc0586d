// Byte-level changes of finished packages for the registration tests: a
// creation time of 0, a signature left to one signer or damaged, with the
// container's checksums and block digests repaired by the library's own
// archive code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/message_container.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace registration_testing {

// Changes the main header and repairs its checksum.
template <typename Edit>
bool PatchMainHeader(const std::string& package, Edit edit) {
  const auto disk = platform::store_disk_path(package);
  std::string f = testing_support::read_file(disk);
  if (f.size() < quenby::kMainHeaderSize) return false;
  quenby::ContainerMainHeader h;
  if (quenby::decode_main_header({reinterpret_cast<const uint8_t*>(f.data()), quenby::kMainHeaderSize}, h) != 0)
    return false;
  edit(h);
  const auto bytes = quenby::encode_main_header(h);
  f.replace(0, bytes.size(), reinterpret_cast<const char*>(bytes.data()), bytes.size());
  testing_support::write_file(disk, f);
  return true;
}

namespace der {

struct Tlv {
  size_t start = 0, header = 0, length = 0;  // element at start: header bytes, then length bytes
  size_t end() const { return start + header + length; }
};

inline bool Read(const std::string& d, size_t at, Tlv& t) {
  if (at + 2 > d.size()) return false;
  t.start = at;
  size_t pos = at + 1;
  const auto first = static_cast<uint8_t>(d[pos++]);
  size_t length = first;
  if (first & 0x80) {
    const int n = first & 0x7F;
    if (n < 1 || n > 4 || pos + static_cast<size_t>(n) > d.size()) return false;
    length = 0;
    for (int i = 0; i < n; ++i) length = length << 8 | static_cast<uint8_t>(d[pos++]);
  }
  t.header = pos - at;
  t.length = length;
  return t.end() <= d.size();
}

inline std::string Header(uint8_t tag, size_t length) {
  std::string h(1, static_cast<char>(tag));
  if (length < 0x80) return h + static_cast<char>(length);
  std::string n;
  for (size_t l = length; l; l >>= 8) n.insert(n.begin(), static_cast<char>(l & 0xFF));
  return h + static_cast<char>(0x80 | n.size()) + n;
}

// The children of a constructed element.
inline std::vector<Tlv> Children(const std::string& d, const Tlv& parent) {
  std::vector<Tlv> out;
  for (size_t at = parent.start + parent.header; at < parent.end();) {
    Tlv t;
    if (!Read(d, at, t)) return {};
    out.push_back(t);
    at = t.end();
  }
  return out;
}

// Rebuilds an element with new content.
inline std::string With(const std::string& d, const Tlv& t, const std::string& content) {
  return Header(static_cast<uint8_t>(d[t.start]), content.size()) + content;
}

}  // namespace der

// A CMS SignedData block without its first signer: what a co-signer's
// signature alone looks like.
inline std::string DropFirstSigner(const std::string& block) {
  using namespace der;
  Tlv info, explicit0, signed_data;
  if (!Read(block, 0, info)) return {};
  auto top = Children(block, info);  // OID, [0]
  if (top.size() != 2 || !Read(block, top[1].start + top[1].header, signed_data)) return {};
  explicit0 = top[1];
  auto parts = Children(block, signed_data);
  if (parts.size() < 4) return {};
  std::string content;
  for (const Tlv& p : parts) {
    if (&p == &parts.back()) {
      // signerInfos: drop the first entry.
      auto entries = Children(block, p);
      if (entries.size() < 2) return {};
      std::string rest = block.substr(entries[1].start, p.end() - entries[1].start);
      content += With(block, p, rest);
    } else {
      content += block.substr(p.start, p.end() - p.start);
    }
  }
  const std::string sd = With(block, signed_data, content);
  const std::string e0 = With(block, explicit0, sd);
  return With(block, info, block.substr(top[0].start, top[0].end() - top[0].start) + e0);
}

// Replaces the signature block of a package through the library's reader,
// which rewrites the block's digest and the headers. edit gets the old block.
template <typename Edit>
bool EditSignature(const std::string& package, Edit edit) {
  quenby::TArchReader reader;
  uint8_t flags = 0;
  if (reader.Open(package, &flags) != 0) return false;
  uint32_t length = 0;
  bool ok = reader.BlockLength(3, &length) == 0 && length > 0;
  std::string block(length, '\0');
  ok = ok && reader.ReadBlock(3, {reinterpret_cast<uint8_t*>(block.data()), block.size()}) == 0;
  const std::string changed = ok ? edit(block) : std::string();
  ok = ok && !changed.empty() &&
       reader.ReplaceSignature(reinterpret_cast<const uint8_t*>(changed.data()),
                               static_cast<uint32_t>(changed.size())) == 0;
  reader.Close();
  return ok;
}

}  // namespace registration_testing
