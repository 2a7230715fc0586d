// New key pairs and their certificate requests: one PKCS#10 request per new
// key, signed by that key, wrapped into a signed message by the user's
// current signature key. GUI thread only; the provider must be bound
// (LoadCspModule).
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "platform/csp_interface.h"

inline constexpr const char* kOidSignatureKeyAlg = "1.3.6.1.4.1.32473.1.5.8";
inline constexpr const char* kOidExchangeKeyAlg = "1.3.6.1.4.1.32473.1.8.8";
inline constexpr const char* kOidRequestSignatureAlg = "1.3.6.1.4.1.32473.1.2.2";
inline constexpr const char* kOidTemplateName = "1.3.6.1.4.1.311.20.2";
inline constexpr const char* kOidTransactionIdAttr = "2.16.840.1.113733.1.9.7";

inline constexpr std::uint32_t kRequestBufferSize = 8192;
inline constexpr std::uint32_t kRequestSignatureSize = 1024;
inline constexpr std::uint32_t kKeySerialBufferSize = 256;

// The provider error for an output that is too small.
inline constexpr std::uint32_t kOutputTooSmall = CSP_ERROR_MORE_DATA;

// One signed request for `key` (a new key pair of the kind keySpec names:
// 2 signature, else exchange) into `request`; *length is the room in and
// the request's length out. 0, the provider's last error of the failing
// step, a request object's code, or kOutputTooSmall (nothing written).
int BuildCertRequest(const std::string& subject, const std::string& templateName, csp_prov_t context, csp_key_t key,
                     std::uint32_t keySpec, std::uint8_t* request, std::uint32_t* length);

// An output buffer: room in `data`, the length written goes to `length`.
struct RequestOutput {
  std::span<std::uint8_t> data;
  std::uint32_t length = 0;
};

// Makes a new signature and a new exchange key pair in the container of
// the settings (LastClientCont) with their wrapped requests and serials.
// 0, or the provider's last error (or a request's code) of the failing
// step; an output without room gives kOutputTooSmall and nothing is
// written to any output.
int CreateKeyPairRequests(RequestOutput& signRequest, RequestOutput& exchRequest, RequestOutput& signSerial,
                          RequestOutput& exchSerial);
