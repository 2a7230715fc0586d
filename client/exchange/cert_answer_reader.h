// Readers of the certification centre's answers to a certificate request:
// the certificate set of its signed answer and the text body of the
// network's own processing. Outside input: every length is checked against
// the data present.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The certificates (whole DER elements) of the certificate set of a
// ContentInfo holding a SignedData; empty when there are none or the
// structure does not read.
std::vector<std::vector<uint8_t>> AnswerCertificates(std::span<const uint8_t> cms);

// The serial octets of a DER certificate as it stores them; empty when it
// does not read.
std::vector<uint8_t> CertificateSerial(std::span<const uint8_t> certificate);

struct TAnswerBody {
  // The decimal number 12 characters after "Error Code:", up to the end of
  // its line (at most 255 characters); null when absent or not a number.
  std::optional<int> errorCode;
  // The 32 characters 9 characters after "message"; empty when absent or cut.
  std::string reference;
};
TAnswerBody ParseAnswerBody(std::string_view text);
