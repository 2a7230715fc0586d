/*
 * Builds and reads the EnvelopedData message, with state_ guarding the order of calls: 0 means
 * nothing usable, 1 a collected recipient list, 2 a message in the codec. To send, SetRecipients
 * fills list_ with the sender at index 0, AddRecipient may extend it, the caller wraps a key for
 * each other entry, and Encode hands both to the codec. To receive, Decode loads the codec and the
 * look-up methods copy out public keys. Look-ups share one store_, whose current certificate
 * changes with the next one, so results are copied at once.
 */
#include "engines/envelope.h"

#include <cstring>

#include "core/dn_text.h"
#include "core/ext_error_code.h"
#include "ldap/cert_store.h"

namespace quenby {

namespace {
// The key algorithm text of the sender's certificate is kept within this.
constexpr size_t kMaxKeyAlgorithm = 127;

// A certificate carried inside a message stands for its owner only after
// the verifier accepted it, whatever mode the caller asked for.
int verifying_mode(int mode) {
  return mode == kStoreModePlain || mode == kStoreModeUnverified ? kStoreModeVerify : mode;
}
}  // namespace

TEnvelope::TEnvelope() : store_(std::make_unique<TCertStore>()), codec_(std::make_unique<TCmsCodec>()) {
  // With flag 1, FindPublicKey searches the certificates inside the message before it turns to the
  // store.
  codec_->SetFlag(1);
}

// Defined here because the header only forward-declares TCertStore, and unique_ptr needs the
// complete type to delete it.
TEnvelope::~TEnvelope() = default;

void TEnvelope::Reset() {
  codec_->Reset();
  list_.clear();
  state_ = 0;
}

// Copies the store's current certificate into an entry that outlives the next look-up. Key bits of
// at least one byte are required, so a filled entry has a key to hand out.
int TEnvelope::TakeCurrent(RecipientCert& entry) {
  const CertDetails& d = store_->details();
  if (!store_->current() || !d.key_bits || d.key_bits_length < 1) return kStoreLoadFailed;
  entry.certificate.assign(store_->current(), store_->current() + store_->current_length());
  entry.public_key.assign(d.key_bits, d.key_bits + d.key_bits_length);
  entry.subject_name = d.subject;
  entry.subject_compare = d.subject_compare;
  return 0;
}

int TEnvelope::SetRecipients(int by_serial, const char* const* names, int name_count, const std::uint8_t* sender,
                             int sender_length) {
  Reset();
  key_algorithm_.clear();
  if (!names || name_count < 1 || !sender || sender_length < 1) return kStoreArgument;
  list_.assign(static_cast<size_t>(name_count), RecipientCert{});
  // Any by_serial other than 1 reads `sender` as a DER certificate; names[0] then serves only for
  // the comparison in the loop below.
  int r = by_serial == 1 ? store_->FindBySerial(kStoreModeVerify, names[0], sender, sender_length, nullptr, nullptr)
                         : store_->SetCertificate(kStoreModeVerify, sender, sender_length, nullptr, nullptr);
  if (r == 0) r = TakeCurrent(list_[0]);
  // The sender's key algorithm selects the recipients' certificates, here and later in
  // AddRecipient, so it must be known before the loop starts.
  if (r == 0) {
    const char* alg = store_->details().key_algorithm;
    if (!alg || std::strlen(alg) > kMaxKeyAlgorithm) r = kStoreLoadFailed;
    else key_algorithm_ = alg;
  }
  for (int i = 1; r == 0 && i < name_count; ++i) {
    // The sender as a recipient of her own message: the certificate of her
    // exchange key is in hand, and it is the key that must open the package.
    if (names[i] && names[0] && dn_compare_parts(names[i], names[0]) == 0) {
      list_[static_cast<size_t>(i)] = list_[0];
      continue;
    }
    r = store_->FindByOid(kStoreModeVerify, names[i], key_algorithm_.c_str(), nullptr, nullptr);
    if (r == 0) r = TakeCurrent(list_[static_cast<size_t>(i)]);
  }
  // One failed look-up drops the whole list. state_ is still 0 from Reset, so AddRecipient and
  // Encode refuse until a call succeeds.
  if (r != 0) {
    list_.clear();
    return r;
  }
  state_ = 1;
  return 0;
}

int TEnvelope::AddRecipient(const char* dn) {
  if (state_ != 1) return kExtCmsMessageNotLoaded;
  if (int r = store_->FindByOid(kStoreModeVerify, dn, key_algorithm_.c_str(), nullptr, nullptr)) return r;
  // Filled aside and appended last, so a failure leaves list_ and its count unchanged.
  RecipientCert entry;
  if (int r = TakeCurrent(entry)) return r;
  list_.push_back(std::move(entry));
  return 0;
}

// The first match wins, and the search includes the sender at index 0. The returned pointer
// belongs to list_: Reset or another SetRecipients invalidates it.
int TEnvelope::FindRecipient(const char* dn, const std::uint8_t** key, int* length) {
  if (key) *key = nullptr;
  if (length) *length = 0;
  if (!dn) return kExtCmsKeyByName;
  for (const RecipientCert& e : list_) {
    if (dn_compare_parts(e.subject_compare.c_str(), dn) != 0) continue;
    if (key) *key = e.public_key.data();
    if (length) *length = static_cast<int>(e.public_key.size());
    return 0;
  }
  return kExtCmsKeyByName;
}

int TEnvelope::GetRecipientKey(int index, const std::uint8_t** key, int* length) {
  if (key) *key = nullptr;
  if (length) *length = 0;
  if (index < 0 || index >= static_cast<int>(list_.size())) return kExtCmsKeyByNumber;
  const RecipientCert& e = list_[static_cast<size_t>(index)];
  if (key) *key = e.public_key.data();
  if (length) *length = static_cast<int>(e.public_key.size());
  return 0;
}

int TEnvelope::Encode(const std::uint8_t* const* keys, const int* key_lengths, int key_count) {
  if (state_ != 1) return kExtCmsMessageNotLoaded;
  // The sender's own entry needs no wrapped key: with three entries in list_, exactly two keys
  // must come, in the order of entries 1 and 2.
  if (key_count != static_cast<int>(list_.size()) - 1) return kExtCmsKeyCountMismatch;
  std::vector<const std::uint8_t*> certs;
  std::vector<int> lengths;
  for (const RecipientCert& e : list_) {
    certs.push_back(e.certificate.data());
    lengths.push_back(static_cast<int>(e.certificate.size()));
  }
  // The arrays only point into list_, and the count passed is that of the certificates, one more
  // than the keys. On failure state_ stays 1, so Encode can be called again.
  if (int r = codec_->EncodeEnveloped(certs.data(), lengths.data(), keys, key_lengths,
                                      static_cast<int>(certs.size())))
    return r;
  state_ = 2;
  return 0;
}

int TEnvelope::GetEncodedSize() {
  if (state_ != 2) return kExtCmsMessageNotLoaded;
  return codec_->EncodedSize();
}

int TEnvelope::GetEncoded(std::uint8_t* buffer) {
  if (state_ != 2) return kExtCmsMessageNotLoaded;
  return codec_->Encode(buffer);
}

int TEnvelope::Decode(const std::uint8_t* der, int length, CmsEnvelopInfo** info) {
  // Cleared first, so that a failed decode leaves GetEncoded refusing instead of serving what was
  // there before.
  state_ = 0;
  if (int r = codec_->DecodeEnveloped(der, length, info)) return r;
  state_ = 2;
  return 0;
}

int TEnvelope::CopyCurrentKey(std::uint8_t* buffer, int* length) {
  const CertDetails& d = store_->details();
  if (!buffer || !length || !d.key_bits || d.key_bits_length < 1) return kStoreArgument;
  // *length is the room on entry: a 100-byte key with *length 64 is refused before anything is
  // written.
  if (d.key_bits_length > *length) return kStoreArgument;
  std::memcpy(buffer, d.key_bits, static_cast<size_t>(d.key_bits_length));
  *length = d.key_bits_length;
  return 0;
}

int TEnvelope::LookupRecipientKey(int mode, const char* dn, std::uint8_t* buffer, int* length) {
  if (int r = store_->FindByOid(mode, dn, kOidKeyEncryptionAlg, nullptr, nullptr)) return r;
  return CopyCurrentKey(buffer, length);
}

int TEnvelope::FindPublicKey(int mode, const char* dn, const std::uint8_t* serial, int serial_length,
                             std::uint8_t* buffer, int* length) {
  bool found = false;
  if (codec_->Flag() == 1)
    found = codec_->FindSignerCertificate(verifying_mode(mode), dn, serial, serial_length, store_.get()) == 0;
  // A failed search in the message, for whatever reason, falls back to the store, this time with
  // the caller's own mode. Both paths leave their result in store_, where CopyCurrentKey reads it.
  if (!found) {
    if (int r = store_->FindBySerial(mode, dn, serial, serial_length, nullptr, nullptr)) return r;
  }
  return CopyCurrentKey(buffer, length);
}

int TEnvelope::GetCertificate(int mode, const char* dn, const std::uint8_t* serial, int serial_length,
                              TCertStore* store) {
  return codec_->FindSignerCertificate(mode, dn, serial, serial_length, store);
}

void TEnvelope::SetStoreUrl(const char* url) { store_->SetUrl(url); }
void TEnvelope::SetStoreLifetime(std::uint32_t seconds) { store_->SetLifetime(seconds); }
int TEnvelope::SetStoreProxy(const char* proxy_url) { return store_->SetProxy(proxy_url); }
void TEnvelope::SetCodecFlags(std::uint8_t flag) { codec_->SetFlag(flag); }

}  // namespace quenby
