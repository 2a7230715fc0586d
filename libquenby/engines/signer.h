// TSigner: the system's CMS signatures in two phases, because the provider
// computes the signature itself. A preparation finds or takes the signer's
// certificate and has the codec build the signed attributes; the caller has
// the provider sign them; FinishSign inserts the value as a SignerInfo.
// Verify decodes a SignedData and attaches each chosen signer's public key,
// taken only from a certificate the verifier accepts and whose subject is
// the signer's signing name; the caller then checks the signature with it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engines/cms_codec.h"

namespace quenby {

class TCertStore;

// Signer choices of Verify.
inline constexpr int kVerifyAllSigners = -1;
inline constexpr int kVerifyNoSigner = -2;
inline constexpr int kExtSignerIndex = 76;

class TSigner {
 public:
  TSigner();
  ~TSigner();
  TSigner(const TSigner&) = delete;
  TSigner& operator=(const TSigner&) = delete;

  void Reset();
  int SetContent(const std::uint8_t* content, int length);
  int BeginSign(const char* dn, const std::uint8_t* serial, int serial_length, const std::uint8_t* digest,
                int digest_length, const std::uint8_t** out, int* out_length);
  int BeginSignWithCertificate(const std::uint8_t* certificate, int certificate_length, const std::uint8_t* digest,
                               int digest_length, const std::uint8_t** out, int* out_length);
  int BeginSignForDn(const char* dn, const std::uint8_t* certificate, int certificate_length,
                     const std::uint8_t* digest, int digest_length, const std::uint8_t** out, int* out_length);
  int FinishSign(const std::uint8_t* attributes, int attributes_length, const std::uint8_t* signature,
                 int signature_length);
  int GetEncodedSize();
  int GetEncoded(std::uint8_t* buffer);
  int Verify(int index, const std::uint8_t* der, int length, CmsSignInfo** info);
  int GetCertificate(int mode, const char* dn, const std::uint8_t* serial, int serial_length, TCertStore* store);
  void SetStoreUrl(const char* url);
  void SetStoreLifetime(std::uint32_t seconds);
  int SetStoreProxy(const char* proxy_url);
  void SetCodecFlags(std::uint8_t flag);

  TCertStore& Store() { return *store_; }
  TCmsCodec& Codec() { return *codec_; }
  int State() const { return state_; }
  bool Prepared() const { return prepared_; }
  // The certificate of the last preparation (found in the directory or given).
  const std::vector<std::uint8_t>& Certificate() const { return certificate_; }

 private:
  int Prepare(const char* dn, const std::uint8_t* certificate, int certificate_length, const std::uint8_t* digest,
              int digest_length, const std::uint8_t** out, int* out_length);
  int AttachKey(int i);

  std::unique_ptr<TCertStore> store_;
  std::vector<std::uint8_t> certificate_;
  int state_ = 0;
  bool prepared_ = false;
  std::unique_ptr<TCmsCodec> codec_;
  std::vector<std::vector<std::uint8_t>> keys_;
};

}  // namespace quenby
