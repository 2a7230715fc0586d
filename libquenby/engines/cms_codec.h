// TCmsCodec: writes and reads the system's two CMS message kinds on top of
// TCMS and turns them into the plain records of quenby.h:
//  - the envelope, an EnvelopedData without encrypted content of its own: the
//    originator, one encrypted content key per recipient and unprotected
//    attributes naming the sender, the recipients and the time;
//  - the signature, a SignedData built in two phases: the codec prepares the
//    signed attributes, the provider signs them, the codec inserts the value.
// The codec computes no digest, signature or key. One message at a time;
// records and references live until the next operation of the same kind.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cms/cms.h"
#include "quenby.h"

namespace quenby {

class TCertStore;

// The system's algorithm and attribute identifiers.
inline constexpr const char kOidEnvelopeContentAlg[] = "1.3.6.1.4.1.32473.1.2.4";
inline constexpr const char kOidKeyEncryptionAlg[] = "1.3.6.1.4.1.32473.1.4.4";
inline constexpr const char kOidSignerDigestAlg[] = "1.3.6.1.4.1.32473.1.2.1";
inline constexpr const char kOidSignerSignatureAlg[] = "1.3.6.1.4.1.32473.1.2.2";
inline constexpr const char kOidSenderNameAttr[] = "1.3.6.1.4.1.32473.2.8";
inline constexpr const char kOidRecipientNamesAttr[] = "1.3.6.1.4.1.32473.2.9";

class TCmsCodec {
 public:
  TCmsCodec();
  ~TCmsCodec();
  TCmsCodec(const TCmsCodec&) = delete;
  TCmsCodec& operator=(const TCmsCodec&) = delete;

  void SetFlag(std::uint8_t flag) { flag_ = flag; }
  std::uint8_t Flag() const { return flag_; }
  int State() const { return state_; }
  void Reset();
  int EncodedSize();
  int Encode(std::uint8_t* buffer);

  // Certificates c0 (the sender) .. cn; keys k1..kn; count = n + 1.
  int EncodeEnveloped(const std::uint8_t* const* certificates, const int* certificate_lengths,
                      const std::uint8_t* const* keys, const int* key_lengths, int count);
  int DecodeEnveloped(const std::uint8_t* der, int length, CmsEnvelopInfo** info);

  int SetContent(const std::uint8_t* content, int length);
  int PrepareSignedAttributes(const std::uint8_t* certificate, int certificate_length, const std::uint8_t* digest,
                              int digest_length, const std::uint8_t** out, int* out_length);
  int PrepareSignedAttributesForName(const char* dn, const std::uint8_t* certificate, int certificate_length,
                                     const std::uint8_t* digest, int digest_length, const std::uint8_t** out,
                                     int* out_length);
  int AddSignerInfo(const std::uint8_t* certificate, int certificate_length, const std::uint8_t* attributes,
                    int attributes_length, const std::uint8_t* signature, int signature_length);
  int DecodeSigned(const std::uint8_t* der, int length, CmsSignInfo** info);

  // Looks for a certificate among the message's own certificates; each one is
  // handed to the store (SetCertificate with `mode`), so a verifying mode
  // takes only certificates the verifier accepts. A match needs the serial
  // (when given) with the same bytes, the issuer Name (when given, DER) equal
  // to the certificate's, and the subject equal to `dn` (when given).
  int FindSignerCertificate(int mode, const char* dn, const std::uint8_t* serial, int serial_length,
                            TCertStore* store, const std::uint8_t* issuer = nullptr, int issuer_length = 0);
  int IncludeCertificate(const std::uint8_t* certificate, int length);

  // The text form of a DER Name into `text` (room `size`): 0, or 1 when the
  // Name cannot be read or its text does not fit.
  static int NameText(const std::uint8_t* der, int length, char* text, int size);
  static int NameText(const std::uint8_t* der, int length, std::string& text);

  TCMS& Tree() { return *tree_; }
  CmsSignInfo* SignInfo() { return &sign_; }
  CmsEnvelopInfo* EnvelopInfo() { return &envelope_; }

 private:
  void ClearTree() { tree_ = std::make_unique<TCMS>(); }
  void ReleaseEnvelope();
  void ReleaseSign();
  int PrepareAttributes(const char* dn, const std::uint8_t* certificate, int certificate_length,
                        const std::uint8_t* digest, int digest_length, const std::uint8_t** out, int* out_length);
  char* Keep(std::string text);                       // owned text of the records
  std::uint8_t* KeepBytes(const std::uint8_t* p, int n);  // owned bytes of the records

  std::uint8_t flag_ = 0;
  int state_ = 0;
  std::unique_ptr<TCMS> tree_;
  std::vector<std::uint8_t> pending_;
  CmsEnvelopInfo envelope_{};
  CmsSignInfo sign_{};
  std::vector<CmsRecipientEntry> recipients_;
  std::vector<std::unique_ptr<CmsSignerEntry>> signer_entries_;
  std::vector<CmsSignerEntry*> signer_refs_;
  std::deque<std::string> envelope_texts_, sign_texts_;
  std::deque<std::vector<std::uint8_t>> sign_bytes_;
  bool keeping_envelope_ = false;
};

}  // namespace quenby
