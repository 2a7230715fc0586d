// Small DER builder for the provider's tests: certificates that carry a
// given public key, without a CA.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "csp/der_write.h"

namespace csp_test {

using Bytes = std::vector<uint8_t>;
using softcsp::der::cat;
using softcsp::der::oid;
using softcsp::der::seq;
using softcsp::der::set;
using softcsp::der::text;
using softcsp::der::tlv;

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
