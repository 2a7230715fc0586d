// What the provider reads from a certificate attached to a key: the public
// key bits, the validity and the subject in the system's short form.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "csp/gost_crypto.h"

namespace softcsp {

struct CertInfo {
  Bytes public_key_bits;   // subjectPublicKey without its unused-bits octet
  std::string not_before;  // "YYYYMMDDHHMMSSZ"
  std::string not_after;
  int64_t not_before_t = 0;
  int64_t not_after_t = 0;
  std::string subject;     // "C=..;O=..;CN=.." in Windows-1251
};

std::optional<CertInfo> read_certificate(std::span<const uint8_t> der);

}  // namespace softcsp
