// Small DER builder for the provider's tests: certificates that carry a
// given public key, without a CA.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace csp_test {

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

inline Bytes name(const std::string& c, const std::string& o, const std::string& cn_utf8) {
  return seq({set({seq({oid("2.5.4.6"), text(0x13, c)})}), set({seq({oid("2.5.4.10"), text(0x0C, o)})}),
              set({seq({oid("2.5.4.3"), text(0x0C, cn_utf8)})})});
}

// A certificate for the public key bits (the key blob), not signed by
// anyone: enough for what the provider reads.
inline Bytes certificate(const Bytes& key_bits, const std::string& cn_utf8, const std::string& not_before,
                         const std::string& not_after, const std::string& key_oid = "1.3.6.1.4.1.32473.1.5.8") {
  Bytes alg = seq({oid("1.3.6.1.4.1.32473.1.2.2"), tlv(0x05, {})});
  Bytes bits{0};
  bits.insert(bits.end(), key_bits.begin(), key_bits.end());
  Bytes tbs = seq({tlv(0xA0, tlv(0x02, {2})), tlv(0x02, {0x01, 0x23}), alg, name("RU", "Test CA", "CA"),
                   seq({text(0x17, not_before), text(0x17, not_after)}), name("RU", "Test Org", cn_utf8),
                   seq({seq({oid(key_oid), tlv(0x05, {})}), tlv(0x03, bits)})});
  Bytes sig(65, 0);
  return seq({tbs, alg, tlv(0x03, sig)});
}

}  // namespace csp_test
