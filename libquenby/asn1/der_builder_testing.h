// A few DER building blocks for tests that need hand-made structures.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "asn1/der_tree.h"

namespace quenby::testder {

using Bytes = std::vector<std::uint8_t>;

// Builds DER from the inside out: each helper returns a finished element as bytes, and tlv puts
// the tag and the length in front of contents already complete. Inner results are passed to seq or
// set, which join them in the order given.
inline Bytes tlv(std::uint8_t tag, const Bytes& contents) {
  std::uint8_t hdr[6];
  const int h = asn1_write_header(tag, static_cast<int>(contents.size()), hdr);
  Bytes out(hdr, hdr + h);
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); }
// The parts are not sorted; where DER wants a SET OF in order, the caller gives them so.
inline Bytes set(std::initializer_list<Bytes> parts) { return tlv(0x31, cat(parts)); }
inline Bytes octets(const Bytes& b) { return tlv(0x04, b); }
inline Bytes octets(const std::string& s) { return tlv(0x04, Bytes(s.begin(), s.end())); }
inline Bytes text(std::uint8_t tag, const std::string& s) { return tlv(tag, Bytes(s.begin(), s.end())); }
inline Bytes boolean(bool v) { return tlv(0x01, Bytes{static_cast<std::uint8_t>(v ? 0xFF : 0)}); }
// Takes the content octets as they are, sign octet included: 200 is 00 C8.
inline Bytes integer(const Bytes& contents) { return tlv(0x02, contents); }

// A text that cannot be encoded gives n = 0 and so an empty OID, 06 00.
inline Bytes oid(const char* dotted) {
  std::uint8_t c[kAsn1OidMaxOctets];
  const int n = asn1_oid_from_text(dotted, c);
  return tlv(0x06, Bytes(c, c + n));
}

// One Extension; `critical` < 0 leaves the BOOLEAN out.
inline Bytes extension(const char* id, const Bytes& value, int critical = -1) {
  if (critical < 0) return seq({oid(id), octets(value)});
  return seq({oid(id), boolean(critical != 0), octets(value)});
}

}  // namespace quenby::testder
