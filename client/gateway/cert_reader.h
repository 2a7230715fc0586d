// The client's certificate and CRL reader on libcrypto: the three name
// parts it compares (C, O, CN), validity, certificate policies, and the
// revoked serials of a CRL with their reason codes. Outside input: every
// field is bounded and a damaged structure is refused as a whole.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The last C, O and CN of a name, in the client's code page (UTF8String and
// BMPString values converted; other string types as stored), at most 255
// bytes each.
struct CertNameParts {
  std::string C, O, CN;
  bool operator==(const CertNameParts&) const = default;
};

struct CertInfo {
  CertNameParts subject;
  CertNameParts issuer;
  int64_t not_before = 0;  // seconds since 1970 (UTC)
  int64_t not_after = 0;
  std::string serial_hex;  // CrlSerialToHex form
  bool has_policies = false;
  bool policies_damaged = false;  // a certificate-policies extension that does not decode
  std::vector<std::string> policies;  // policy identifiers, dotted
};

// nullopt: not a DER certificate or validity times that do not read.
std::optional<CertInfo> ReadCertificate(std::span<const uint8_t> der);

struct CrlEntry {
  std::string serial_hex;  // CrlSerialToHex form
  int reason = 0;          // RFC 5280 reason code; 0 when the entry has none
};

// nullopt: not a DER CRL, or an entry whose reason code does not decode.
std::optional<std::vector<CrlEntry>> ReadCrlEntries(std::span<const uint8_t> der);

// A serial's magnitude (big-endian octets as the certificate stores them)
// as upper-case hex, two digits an octet, leading zero octets dropped: the
// same text for a certificate's serial, a provider key serial and a CRL
// entry.
std::string CrlSerialToHex(std::span<const uint8_t> octets);
// Two upper-case hex digits an octet, in the order given.
std::string HexText(std::span<const uint8_t> octets);
// The same normalisation of a hex text (leading "00" pairs dropped, upper case).
std::string NormalizeSerialText(std::string_view hex);

// "YYYY.MM.DD HH:NN:SS" in local time.
std::string LocalTimeText(int64_t t);
