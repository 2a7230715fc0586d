// A few DER writers for the fixed structures the provider makes itself.
#pragma once
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace softcsp::der {

using Bytes = std::vector<uint8_t>;

inline Bytes tlv(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    Bytes len;
    for (size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); }
inline Bytes set(std::initializer_list<Bytes> parts) { return tlv(0x31, cat(parts)); }
inline Bytes text(uint8_t tag, const std::string& s) { return tlv(tag, Bytes(s.begin(), s.end())); }

// For the fixed OID texts of the code (well-formed, at least two arcs).
inline Bytes oid(const std::string& dotted) {
  std::vector<uint64_t> arcs;
  std::stringstream ss(dotted);
  for (std::string part; std::getline(ss, part, '.');) arcs.push_back(std::stoull(part));
  Bytes body{static_cast<uint8_t>(arcs[0] * 40 + arcs[1])};
  for (size_t i = 2; i < arcs.size(); ++i) {
    Bytes enc;
    uint64_t v = arcs[i];
    enc.insert(enc.begin(), static_cast<uint8_t>(v & 0x7F));
    for (v >>= 7; v; v >>= 7) enc.insert(enc.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    body.insert(body.end(), enc.begin(), enc.end());
  }
  return tlv(0x06, body);
}

// UTCTime text "YYMMDDhhmmssZ" of a time.
inline std::string utc_time(std::time_t t) {
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[20];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
  return buf + 2;  // two digits of the year
}

}  // namespace softcsp::der
