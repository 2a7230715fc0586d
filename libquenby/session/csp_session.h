// TCspSession: the provider session of a store connection. It opens the
// key container, runs the cryptographic half of the store login (key tags
// and the exchange of session keys), tags protected commands and checks the
// tags of protected replies with two running keyed hashes, and signs and
// checks confirmation texts. The operations are symmetric, so the same
// session serves the client and the server side of a connection.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "include/quenby.h"
#include "platform/csp_interface.h"

namespace quenby {

class TTarnels;
class TSigner;

// Buffer limits of the session.
inline constexpr uint32_t kSessionBlobMax = 1280;        // exported public key blobs
inline constexpr uint32_t kSessionKeyIdMax = 128;        // key identifier read for a tag
inline constexpr uint32_t kSessionSerialMax = 128;       // decoded challenge
inline constexpr uint32_t kSessionWrappedMax = 256;      // wrapped session key
inline constexpr uint32_t kSessionPublicKeyMax = 256;    // a certificate's public key
inline constexpr size_t kSessionReplyWorkMax = 511;      // checked reply lines
inline constexpr size_t kSessionTagMax = 64;             // tag text of a reply
inline constexpr size_t kSessionMinTaggedLine = 19;
inline constexpr uint32_t kSessionOpenNameMax = 255;
inline constexpr uint32_t kSessionLoginNameMax = 4095;

class TCspSession {
 public:
  TCspSession();
  ~TCspSession();
  TCspSession(const TCspSession&) = delete;
  TCspSession& operator=(const TCspSession&) = delete;

  // A null name: a verify-only context without keys. 0, 83, 84, 85, 86, 88.
  int Open(const char* name);
  // The keys of `login_dn` that are valid now become current; 110 when the
  // container holds none.
  int OpenForLogin(const char* name, const char* login_dn);

  // `which`: 0 the exchange key, otherwise the signature key. `len` is in
  // and out. 84 no context, 158 no key, 168 the read failed.
  int GetKeyId(int which, uint8_t* buffer, uint32_t* len);
  // The Base64 text of the key identifier.
  int GetKeyTag(int which, std::string& text);

  // Wraps our own session key for the peer's certificate found by `peer_dn`
  // and the serial in `challenge` (Base64); `out` receives the Base64 blob.
  int ExportSessionKey(const char* peer_dn, std::string_view challenge, std::string& out);
  // Unwraps the peer's session key (Base64 `wrapped`) sent by the same
  // certificate; it keys the chain of the commands we tag.
  int ImportSessionKey(const char* peer_dn, std::string_view challenge, std::string_view wrapped);

  // Appends " [tag]" to a protected command: the keyed hash of every
  // command tagged on this session so far, this one included.
  int AppendMac(std::string& command);
  // Checks and removes the tag of a protected reply; the line is cut before
  // the blank that precedes "[" once the tag was found.
  int CheckMac(std::string& line);

  // The provider's reason for the last failure of this session's context.
  int GetProvParamWord() const;
  // The provider's error word (parameter 55) of the session's context, or
  // the same read without a context; -1 when neither can be read.
  int64_t GetProviderErrorWord() const;

  int GetCertificate(int which, uint8_t* buffer, uint32_t* len);
  int SetCertificate(int which, const uint8_t* der, uint32_t len);
  // A null buffer asks for the length only.
  int GetCaCertificate(uint8_t* buffer, uint32_t* len);

  // A CMS SignedData over `text` signed with the signature key; `out_len`
  // is in and out. An output too small for it: 125, nothing written.
  int SignText(const char* signer_dn, const uint8_t* text, uint32_t len, uint8_t* out, uint32_t* out_len);
  // Checks a SignedData signed by `expected_dn`; the signer information
  // stays owned by the session's signer engine.
  int VerifySignedText(const char* expected_dn, const uint8_t* data, uint32_t len, CmsSignInfo** out);

  // The process-wide verifier: its CA certificate and its CRL. Nothing is
  // replaced while it holds one.
  int LoadCaFromContainer();
  int SetCaCertificate(const uint8_t* der, uint32_t len);
  int LoadCrlFromStore(const char* url);
  int SetCrl(const uint8_t* der, uint32_t len);

  // Settings of the session's certificate store.
  void SetStoreUrl(const char* url);
  void SetStoreLifetime(uint32_t seconds);
  int SetStoreProxy(const char* proxy_url);
  void SetCodecFlags(uint8_t flags);

  // Digest, signature and check on the session's context (small codes 1
  // to 5 of the step that failed, turned into their callers' codes).
  int Digest(const uint8_t* data, uint32_t len, uint8_t* value, uint32_t* value_len);
  int SignData(const uint8_t* data, uint32_t len, uint8_t* signature, uint32_t* signature_len);
  int VerifyData(const uint8_t* data, uint32_t len, const uint8_t* signature, uint32_t signature_len,
                 const uint8_t* public_key, uint32_t public_len);

  // Where the session finds certificates of peers that the directory does
  // not give: the store connection itself (not owned).
  void AttachRemoteStore(TTarnels* store);
  TSigner& signer() { return *signer_; }

  const std::vector<uint8_t>& exchange_public() const { return exchange_public_; }
  const std::vector<uint8_t>& signature_public() const { return signature_public_; }
  csp_prov_t main_context() const { return main_; }
  bool has_own_session_key() const { return own_session_key_ != 0; }
  bool has_peer_session_key() const { return peer_session_key_ != 0; }

 // Drops the provider handles without calling the provider: at process exit
  // the provider's own destructors have already run when the library's run.
  void ForgetProviderHandles() { main_ = verify_ = 0; }

 private:
  int OpenWith(const char* name, const char* login_dn, bool for_login);
  int PeerPublicKey(const char* peer_dn, std::string_view challenge, csp_key_t* key);
  int ExportPublic(csp_key_t key, std::vector<uint8_t>& out);
  int EnsureVerifyContext();
  csp_prov_t work_context() const { return main_ ? main_ : verify_; }
  void Release();

  std::vector<uint8_t> exchange_public_;  // exported by Open
  std::vector<uint8_t> signature_public_;
  csp_prov_t main_ = 0;
  csp_prov_t verify_ = 0;
  csp_key_t exchange_key_ = 0;
  csp_key_t signature_key_ = 0;
  csp_key_t own_session_key_ = 0;   // ours; keys the chain of replies we check
  csp_key_t peer_session_key_ = 0;  // the peer's; keys the chain of commands we tag
  csp_hash_t check_chain_ = 0;
  csp_hash_t tag_chain_ = 0;
  std::unique_ptr<TSigner> signer_;
};

}  // namespace quenby
