// TEnvelope: the envelope of a crypto archive. On the sending side it
// collects the sender's and the recipients' certificates from its store,
// hands out each recipient's public key for the provider's key wrap and has
// the codec write the EnvelopedData; on the receiving side it decodes an
// envelope and finds the public keys needed to unwrap the content key.
// It never computes or unwraps a key itself.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/cms_codec.h"

namespace quenby {

class TCertStore;

struct RecipientCert {
  std::vector<std::uint8_t> certificate;
  std::vector<std::uint8_t> public_key;
  std::string subject_name;
  std::string subject_compare;  // for comparisons (TRDName::ToCompareText)
};

// Room of a public key copied out by the look-ups.
inline constexpr int kEnvelopeKeyBuffer = 1280;

class TEnvelope {
 public:
  TEnvelope();
  ~TEnvelope();
  TEnvelope(const TEnvelope&) = delete;
  TEnvelope& operator=(const TEnvelope&) = delete;

  void Reset();
  // by_serial 1: `sender` is the sender's serial number, 0: its DER
  // certificate. names[0] is the sender's DN, then one DN per recipient.
  int SetRecipients(int by_serial, const char* const* names, int name_count, const std::uint8_t* sender,
                    int sender_length);
  int AddRecipient(const char* dn);
  int FindRecipient(const char* dn, const std::uint8_t** key, int* length);
  int GetRecipientKey(int index, const std::uint8_t** key, int* length);
  int Encode(const std::uint8_t* const* keys, const int* key_lengths, int key_count);
  int GetEncodedSize();
  int GetEncoded(std::uint8_t* buffer);
  int Decode(const std::uint8_t* der, int length, CmsEnvelopInfo** info);
  // The buffers hold *length bytes on entry (room) and the key's length on
  // return; a key that does not fit gives 1.
  int LookupRecipientKey(int mode, const char* dn, std::uint8_t* buffer, int* length);
  int FindPublicKey(int mode, const char* dn, const std::uint8_t* serial, int serial_length, std::uint8_t* buffer,
                    int* length);
  int GetCertificate(int mode, const char* dn, const std::uint8_t* serial, int serial_length, TCertStore* store);
  void SetStoreUrl(const char* url);
  void SetStoreLifetime(std::uint32_t seconds);
  int SetStoreProxy(const char* proxy_url);
  void SetCodecFlags(std::uint8_t flag);

  TCertStore& Store() { return *store_; }
  TCmsCodec& Codec() { return *codec_; }
  int State() const { return state_; }
  int RecipientCount() const { return static_cast<int>(list_.size()); }
  const RecipientCert& Recipient(int i) const { return list_[static_cast<size_t>(i)]; }
  const std::string& KeyAlgorithm() const { return key_algorithm_; }

 private:
  int TakeCurrent(RecipientCert& entry);
  int CopyCurrentKey(std::uint8_t* buffer, int* length);

  std::unique_ptr<TCertStore> store_;
  std::vector<RecipientCert> list_;
  int state_ = 0;
  std::unique_ptr<TCmsCodec> codec_;
  std::string key_algorithm_;
};

}  // namespace quenby
