// The library's helpers over the test PKI (tools/test-pki/testing/pki_folder.h):
// opening a party with the provider session, forging a certificate.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/test-pki/testing/pki_folder.h"
#include "x509/certificate.h"
#include "platform/testing/test_support.h"
#include "provider/tscsp.h"

namespace pki_testing {

// Opens a party's container and gives its signature public key blob.
inline Bytes open_party(quenby::TSCSP& csp, const char* party) {
  Bytes e(quenby::kCspBlobBufferSize), s(quenby::kCspBlobBufferSize);
  std::uint32_t el = static_cast<std::uint32_t>(e.size()), sl = static_cast<std::uint32_t>(s.size());
  if (csp.Open(party, e.data(), &el, s.data(), &sl, false, false) != 0) return {};
  s.resize(sl);
  return s;
}

// `certificate` with every field kept (name, serial, issuer, extensions)
// but the public key `key` and a signature by `signer`'s signature key: what
// a forger makes of someone else's certificate.
inline Bytes reissued(const Bytes& certificate, quenby::TSCSP& signer, const Bytes& key) {
  quenby::TCertificate c;
  if (c.Parse(certificate.data(), static_cast<int>(certificate.size())) != 0) return {};
  const char* algorithm = nullptr;
  const std::uint8_t* bits = nullptr;
  int length = 0;
  if (c.GetPublicKey(&algorithm, &bits, &length) != 0) return {};
  const std::string alg = algorithm;
  if (c.SetPublicKey(alg.c_str(), key.data(), static_cast<int>(key.size())) != 0) return {};
  Bytes tbs(static_cast<size_t>(c.GetTbsSize()));
  if (c.GetTbs(tbs.data()) != 0) return {};
  Bytes signature(quenby::kCspSignatureBufferSize);
  std::uint32_t n = static_cast<std::uint32_t>(signature.size());
  if (signer.SignData(tbs.data(), static_cast<std::uint32_t>(tbs.size()), signature.data(), &n) != 0) return {};
  if (c.SetSignatureValue(signature.data(), static_cast<int>(n)) != 0) return {};
  Bytes der(static_cast<size_t>(c.GetSize()));
  if (c.Encode(der.data()) != 0) return {};
  return der;
}

}  // namespace pki_testing
