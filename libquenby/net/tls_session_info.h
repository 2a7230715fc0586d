// What a TLS handshake established: protocol, cipher and both ends'
// certificates. Made after each successful handshake and owned by the TSOCK.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quenby {

struct TlsSessionInfo {
  // "TLS/1.0", "TLS/1.1", "TLS/1.2", "TLS/1.3", "SSL/3.0", "SSL/2.0" or "Latest".
  std::string protocol;
  std::string cipher;
  // Subject texts are 8-bit (Windows-1251) with ";" between the parts.
  std::string peer_subject;
  std::vector<uint8_t> peer_serial;  // content octets of the DER INTEGER
  int32_t peer_serial_length = 0;
  std::vector<uint8_t> peer_certificate;  // DER
  int32_t peer_certificate_length = 0;
  std::string own_subject;
  std::vector<uint8_t> own_serial;
  int32_t own_serial_length = 0;
  std::vector<uint8_t> own_certificate;
  int32_t own_certificate_length = 0;
  // The peer's chain was verified against the configured CA certificates and
  // its host name checked; false when no CA was configured.
  bool authenticated = false;
};

}  // namespace quenby
