// TSCSP: the library's session on one key container of the provider, used
// by the archive engines and the CMS and certificate exports.
#pragma once
#include <cstdint>

#include "platform/csp_interface.h"

namespace quenby {

// Result codes (ExtErrorCode values).
inline constexpr int kCspOwnerKeys = 110;       // the owner key choice failed
inline constexpr int kCspNotLoaded = 151;       // provider module not loaded
inline constexpr int kCspBadParams = 152;
inline constexpr int kCspNoContext = 153;
inline constexpr int kCspNoHash = 154;
inline constexpr int kCspNoSessionKey = 155;
inline constexpr int kCspAcquireContext = 156;
inline constexpr int kCspGenKey = 157;
inline constexpr int kCspGetUserKey = 158;
inline constexpr int kCspExportKey = 159;
inline constexpr int kCspImportKey = 160;
inline constexpr int kCspCreateHash = 161;
inline constexpr int kCspHashData = 162;
inline constexpr int kCspGetHashParam = 163;
inline constexpr int kCspSignHash = 164;
inline constexpr int kCspEncrypt = 165;
inline constexpr int kCspDecrypt = 166;
inline constexpr int kCspVerifySignature = 167;
inline constexpr int kCspReadKeyParam = 168;
inline constexpr int kCspWriteKeyParam = 169;
inline constexpr int kCspSetHashParam = 170;

// Buffer sizes the callers provide.
inline constexpr uint32_t kCspBlobBufferSize = 8192;     // public key and wrapped key blobs
inline constexpr uint32_t kCspSignatureBufferSize = 2048;
inline constexpr uint32_t kCspHashValueSize = 32;
inline constexpr uint32_t kCspContainerNameMax = 255;    // the text given to the provider

// Every length argument that goes with a caller's buffer is in and out:
// in, the room of the buffer (at most the size stated at the operation is
// used); out, the length written.
class TSCSP {
 public:
  TSCSP() = default;
  // Releases the main and the verify-only contexts; the provider drops
  // their keys and hashes with them.
  ~TSCSP();
  TSCSP(const TSCSP&) = delete;
  TSCSP& operator=(const TSCSP&) = delete;

  // Opens the container `name` ("alice" is "profile://alice"; a name with
  // "://" is given as it is). A null or empty name opens the default
  // container when a public key buffer is given, else a verify-only
  // context. Exports the current exchange and signature public keys into
  // the buffers given (8192 bytes), makes a session key and starts a
  // digest when asked.
  int Open(const char* name, uint8_t* exchange_public, uint32_t* exchange_len, uint8_t* signature_public,
           uint32_t* signature_len, bool make_session_key, bool make_hash);
  // The same with the keys of `owner_dn` that are valid now made current.
  int OpenForOwner(const char* name, const char* owner_dn, uint8_t* exchange_public, uint32_t* exchange_len,
                   uint8_t* signature_public, uint32_t* signature_len, bool make_session_key, bool make_hash);

  // Makes the exchange key with this identifier current.
  int SelectExchangeKey(const uint8_t* key_id, uint32_t len);
  // Wraps the session key for each recipient's public key blob; outputs of
  // 8192 bytes each.
  int WrapSessionKey(const uint8_t* const* blobs, const uint32_t* blob_lens, uint32_t count, uint8_t* const* out,
                     uint32_t* out_lens);
  // Replaces the session key by one wrapped for us by `sender_public`.
  int ImportSessionKey(const uint8_t* wrapped, uint32_t wrapped_len, const uint8_t* sender_public,
                       uint32_t sender_len);

  int StartHash(bool verify_only);
  int HashData(bool verify_only, const uint8_t* data, uint32_t len);
  // At least 32 bytes of room. A failure gives the provider's own reason
  // (163 when it has none).
  int GetHashValue(bool verify_only, uint8_t* value, uint32_t* len);

  // Digest and signature with the signature key (2048 bytes of room).
  int SignData(const uint8_t* data, uint32_t len, uint8_t* signature, uint32_t* signature_len);
  int VerifyData(const uint8_t* data, uint32_t len, const uint8_t* signature, uint32_t signature_len,
                 const uint8_t* signer_public, uint32_t signer_len);

  // In place with the session key, the length unchanged; `final` ends one
  // message of the cipher.
  int Encrypt(uint8_t* data, uint32_t len, bool final);
  int Decrypt(uint8_t* data, uint32_t len, bool final);

  // `which`: 0 the exchange key, otherwise the signature key.
  int GetKeyId(int which, uint8_t* buffer, uint32_t* len);
  // A null buffer asks only for the length.
  int GetCertificate(int which, uint8_t* buffer, uint32_t* len);
  int SetCertificate(int which, const uint8_t* der);
  // A new key of the kind (0 exchange, 1 signature) and its request blob,
  // signed by the signature key. The new key stays in the container.
  int MakeRequestBlob(int kind, uint8_t* buffer, uint32_t* len);

  // Operations nothing in the library calls at present.
  int SetHashParam(const uint8_t* value);
  int SignHash(uint8_t* signature, uint32_t* len);
  int VerifyHash(const uint8_t* signature, uint32_t signature_len, const uint8_t* signer_public, uint32_t signer_len);
  int GetCaCertificate(uint8_t* buffer, uint32_t* len);

  csp_prov_t main_context() const { return main_; }
  csp_prov_t verify_context() const { return verify_; }
  csp_key_t session_key() const { return session_key_; }
  csp_key_t signature_key() const { return signature_key_; }
  csp_key_t exchange_key() const { return exchange_key_; }
  csp_hash_t hash() const { return hash_; }

 private:
  enum class KeyChoice { Repair, Owner };
  int OpenWith(KeyChoice choice, const char* name, const char* owner_dn, uint8_t* exchange_public,
               uint32_t* exchange_len, uint8_t* signature_public, uint32_t* signature_len, bool make_session_key,
               bool make_hash);
  int ExportPublic(csp_key_t key, uint8_t* buffer, uint32_t* len);
  int EnsureVerifyContext(int failure);
  void Release();

  csp_prov_t main_ = 0;
  csp_prov_t verify_ = 0;
  csp_key_t session_key_ = 0;
  csp_key_t signature_key_ = 0;
  csp_key_t exchange_key_ = 0;
  csp_hash_t hash_ = 0;
  bool hash_in_verify_ = false;  // the context the hash object belongs to
};

}  // namespace quenby
