// The certificate answer's readers: the signed answer's certificate set and
// the text body.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "exchange/cert_answer_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  for (const auto& cert : AnswerCertificates(input)) (void)CertificateSerial(cert);
  (void)CertificateSerial(input);
  (void)ParseAnswerBody(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
