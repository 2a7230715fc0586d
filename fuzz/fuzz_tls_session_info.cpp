// What a TLS handshake reads from the peer: the subject text of its
// certificate (escapes, UTF-8, separators) and the serial number found in
// its DER image.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "net/tls_layer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  quenby::tls_subject_text(text.c_str());
  auto serial = quenby::der_certificate_serial(std::span<const uint8_t>(data, size));
  if (serial.size() > size) __builtin_trap();
  return 0;
}
