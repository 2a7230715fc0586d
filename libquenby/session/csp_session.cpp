/*
 * Runs a session with a cryptographic provider: it opens a key container, trades session keys with
 * a peer, tags and checks the lines exchanged, and signs or verifies data and whole messages.
 * OpenWith fills the handles that the keyed calls depend on, and Release clears them. The two
 * session keys cross over: ExportSessionKey hands out the key CheckMac uses, while
 * ImportSessionKey brings in the one AppendMac uses. Hashing and signature checks also work
 * without a container, through a second context made on demand. Message signing and verification
 * combine these raw operations with the message handling of signer_.
 */
#include "session/csp_session.h"

#include <algorithm>
#include <cstring>

#include "core/base64.h"
#include "x509/certificate.h"
#include "core/dn_text.h"
#include "x509/rd_name.h"
#include "engines/signer.h"
#include "ldap/cert_store.h"
#include "provider/crt_verify.h"
#include "core/ext_error_code.h"
#include "provider/csp_loader.h"
#include "provider/key_choice.h"
#include "store/tarnels.h"

namespace quenby {
namespace {

// The table is usable once the provider module is loaded, so OpenWith and EnsureVerifyContext load
// it first and Release asks before calling through it.
const CspEntryPoints& fn() { return csp_entry_points(); }

// Small codes of Digest, SignData and VerifyData: the step that failed.
enum SmallStep { kStepContext = 1, kStepHash = 2, kStepData = 3, kStepValue = 4, kStepCheck = 5 };

// The limit applies to the decoded bytes, not to the text: with most = 4, "AAECAw==" passes
// because its 8 characters give 4 bytes. Input that decodes to nothing is refused as well. out may
// hold data even when the result is false.
bool decode_limited(std::string_view text, size_t most, std::vector<uint8_t>& out) {
  if (text.empty()) return false;
  if (!base64_decode(text, out)) return false;
  return !out.empty() && out.size() <= most;
}

std::string encode(const uint8_t* bytes, size_t n) { return base64_encode(std::vector<uint8_t>(bytes, bytes + n)); }

}  // namespace

// The signer exists before a container is opened and Release leaves it alone, so store settings
// can be made before Open and survive opening again.
TCspSession::TCspSession() : signer_(std::make_unique<TSigner>()) {}

TCspSession::~TCspSession() { Release(); }

void TCspSession::Release() {
  if (csp_module_loaded()) {
    // Releasing a context drops its keys and hashes with it.
    if (main_) fn().CPReleaseContext(main_, 0);
    if (verify_) fn().CPReleaseContext(verify_, 0);
  }
  // The handles are zeroed even when the module is not loaded. Other methods take 0 to mean "not
  // there", so a second Release, or the destructor after it, does nothing more.
  main_ = verify_ = 0;
  exchange_key_ = signature_key_ = own_session_key_ = peer_session_key_ = 0;
  check_chain_ = tag_chain_ = 0;
  exchange_public_.clear();
  signature_public_.clear();
}

int TCspSession::Open(const char* name) { return OpenWith(name, nullptr, false); }

int TCspSession::OpenForLogin(const char* name, const char* login_dn) { return OpenWith(name, login_dn, true); }

// A null name gives a context without keys and stops early; an empty one gets the same kind of
// context but goes on to the key steps. On failure, handles obtained so far stay in their fields
// until the next Release, so a nonzero result does not mean that main_ is 0.
int TCspSession::OpenWith(const char* name, const char* login_dn, bool for_login) {
  if (csp_load_module(nullptr) != 0) return kExtCspNotLoaded;
  // A session is opened once; opening again starts from nothing.
  Release();

  if (name && *name) {
    // A name with "://" is taken as a full container path; a plain one gets the profile prefix.
    // The length limit below counts the prefix too.
    std::string container = std::strstr(name, "://") ? std::string(name) : CSP_PROFILE_PREFIX + std::string(name);
    // A name that does not fit would name another container: refused.
    if (container.size() > (for_login ? kSessionLoginNameMax : kSessionOpenNameMax)) return kExtCspContext;
    if (!fn().CPAcquireContext(&main_, container.c_str(), 0, nullptr)) {
      main_ = 0;
      return kExtCspContext;
    }
  } else {
    if (!fn().CPAcquireContext(&main_, nullptr, CSP_VERIFY_CONTEXT, nullptr)) {
      main_ = 0;
      return kExtCspContext;
    }
  }
  if (!name) return 0;  // digests and signature checks only

  // A name that picks its keys by serial keeps exactly those keys.
  if (!std::strstr(name, CSP_SERIAL_MARK)) {
    // Selection must come before the CPGetUserKey calls below, which fetch the keys it settles on.
    // A login needs an owner to select by, so a null login_dn fails here, but it is not looked at
    // when the name carries the serial mark.
    if (!for_login) {
      csp_select_usable_keys(main_);
    } else if (!login_dn || csp_select_keys_by_owner(main_, login_dn) != 0) {
      return kExtLoadKeys;
    }
  }

  // The key must be exportable because ExportSessionKey later wraps it for the peer. It is made
  // once per opening, so tags checked before and after a reopening use different keys.
  if (!fn().CPGenKey(main_, CSP_ALG_KUZNYECHIK, CSP_EXPORTABLE, &own_session_key_)) {
    own_session_key_ = 0;
    return kExtGenSessionKey;
  }
  if (!fn().CPGetUserKey(main_, CSP_AT_KEYEXCHANGE, &exchange_key_)) {
    exchange_key_ = 0;
    return kExtGetUserKey;
  }
  if (int rc = ExportPublic(exchange_key_, exchange_public_)) return rc;
  if (!fn().CPGetUserKey(main_, CSP_AT_SIGNATURE, &signature_key_)) {
    signature_key_ = 0;
    return kExtGetUserKey;
  }
  return ExportPublic(signature_key_, signature_public_);
}

// Starts with a buffer of the largest size allowed and shrinks it to the length the provider
// reports. On failure out is left empty, so no zero padding can pass for a key.
int TCspSession::ExportPublic(csp_key_t key, std::vector<uint8_t>& out) {
  out.assign(kSessionBlobMax, 0);
  uint32_t n = kSessionBlobMax;
  if (!fn().CPExportKey(main_, key, 0, CSP_PUBLICKEYBLOB, 0, out.data(), &n) || n > kSessionBlobMax) {
    out.clear();
    return kExtExportKey;
  }
  out.resize(n);
  return 0;
}

// Does nothing when the context already exists, so callers may ask each time. It returns the small
// step code, not one of the kExt codes.
int TCspSession::EnsureVerifyContext() {
  if (verify_) return 0;
  if (!csp_module_loaded() && csp_load_module(nullptr) != 0) return kStepContext;
  if (!fn().CPAcquireContext(&verify_, nullptr, CSP_VERIFY_CONTEXT, nullptr)) {
    verify_ = 0;
    return kStepContext;
  }
  return 0;
}

// A nonzero which picks the signature key, zero the exchange key; GetCertificate and
// SetCertificate choose the same way. *len is the buffer's capacity going in and the identifier's
// length coming out.
int TCspSession::GetKeyId(int which, uint8_t* buffer, uint32_t* len) {
  if (!main_) return kExtCspContext;
  const csp_key_t key = which ? signature_key_ : exchange_key_;
  if (!key) return kExtCpGetUserKey;
  if (!buffer || !len) return kExtInvalidParameter;
  return fn().CPGetKeyParam(main_, key, CSP_KP_KEY_ID, buffer, len, 0) ? 0 : static_cast<int>(kExtCpGetProvParam);
}

int TCspSession::GetKeyTag(int which, std::string& text) {
  uint8_t id[kSessionKeyIdMax];
  uint32_t n = sizeof id;
  if (int rc = GetKeyId(which, id, &n)) return rc;
  if (n > sizeof id) return kExtCpGetProvParam;
  text = encode(id, n);
  return 0;
}

// The challenge is the peer certificate's serial number in base64. It is decoded, used to find the
// certificate, and the public key inside is imported into main_. On success the caller owns *key
// and must destroy it; on failure *key is 0.
int TCspSession::PeerPublicKey(const char* peer_dn, std::string_view challenge, csp_key_t* key) {
  *key = 0;
  std::vector<uint8_t> serial;
  if (!decode_limited(challenge, kSessionSerialMax, serial)) return kExtCertSerialConvert;
  if (!peer_dn) return kExtInvalidParameter;

  // The certificate store verifies what it finds.
  const uint8_t* found = nullptr;
  int found_len = 0;
  if (int rc = signer_->Store().FindBySerial(1, peer_dn, serial.data(), static_cast<int>(serial.size()), &found,
                                             &found_len))
    return rc;
  if (!found || found_len <= 0) return kExtCertNotFound;
  // The store lends a pointer into its own memory, so the certificate is copied before it is
  // parsed.
  const std::vector<uint8_t> der(found, found + found_len);
  TCertificate cert;
  if (cert.Parse(der.data(), static_cast<int>(der.size())) != 0) return kExtCertStructure;

  // Its subject must be the peer we talk to.
  const int subject_size = cert.GetSubjectSize();
  if (subject_size <= 0) return kExtCertStructure;
  std::vector<uint8_t> subject(static_cast<size_t>(subject_size));
  if (cert.GetSubject(subject.data()) != 0) return kExtCertStructure;
  TRDName name;
  if (name.Parse(subject.data(), subject.size()) != 0) return kExtCertDnInvalid;
  const char* subject_text = name.ToCompareText();
  // A serial number is unique only within one issuer, so finding a match is not enough. Without
  // this comparison a session key could be wrapped for someone other than peer_dn.
  if (!subject_text || dn_compare_parts(subject_text, peer_dn) != 0) return kExtInvalidParameter;

  const char* algorithm = nullptr;
  const uint8_t* bits = nullptr;
  int bits_len = 0;
  // The length must be positive before the cast: a negative int would turn into a huge unsigned
  // value.
  if (cert.GetPublicKey(&algorithm, &bits, &bits_len) != 0 || bits_len <= 0 ||
      static_cast<uint32_t>(bits_len) > kSessionPublicKeyMax)
    return kExtImportKey;
  if (!fn().CPImportKey(main_, bits, static_cast<uint32_t>(bits_len), 0, 0, key)) {
    *key = 0;
    return kExtImportKey;
  }
  return 0;
}

int TCspSession::ExportSessionKey(const char* peer_dn, std::string_view challenge, std::string& out) {
  if (!main_) return kExtCspContext;
  if (!own_session_key_) return kExtExportKey;
  csp_key_t peer = 0;
  if (int rc = PeerPublicKey(peer_dn, challenge, &peer)) return rc;
  uint8_t blob[kSessionWrappedMax];
  uint32_t n = sizeof blob;
  const bool exported = fn().CPExportKey(main_, own_session_key_, peer, CSP_SIMPLEBLOB, 0, blob, &n);
  // The peer key is needed for this one export, so it is dropped before the result is examined and
  // both outcomes free it.
  fn().CPDestroyKey(main_, peer);
  if (!exported || n > sizeof blob) return kExtExportKey;
  out = encode(blob, n);
  return 0;
}

int TCspSession::ImportSessionKey(const char* peer_dn, std::string_view challenge, std::string_view wrapped) {
  if (!main_) return kExtCspContext;
  csp_key_t peer = 0;
  if (int rc = PeerPublicKey(peer_dn, challenge, &peer)) return rc;
  std::vector<uint8_t> blob;
  // The wrapped key is decoded before the old one is touched, so malformed text leaves the current
  // key and its chain working.
  if (!decode_limited(wrapped, kSessionWrappedMax, blob)) {
    fn().CPDestroyKey(main_, peer);
    return kExtCertSerialConvert;
  }
  // A new key replaces the old one; the chain it keyed starts again.
  if (tag_chain_) fn().CPDestroyHash(main_, tag_chain_);
  // The hash goes before the key it was created with, and its handle is cleared so that AppendMac
  // builds a new chain under the new key.
  tag_chain_ = 0;
  if (peer_session_key_) fn().CPDestroyKey(main_, peer_session_key_);
  peer_session_key_ = 0;
  const bool imported =
      fn().CPImportKey(main_, blob.data(), static_cast<uint32_t>(blob.size()), peer, 0, &peer_session_key_);
  // The old key is already gone, so after a failed import AppendMac refuses with
  // kExtCmdNoSessionKey until another import succeeds.
  if (!imported) peer_session_key_ = 0;
  fn().CPDestroyKey(main_, peer);
  return imported ? 0 : static_cast<int>(kExtExportKey);
}

// The tag covers this command and the ones before it since the key was imported, so both sides
// must process the same commands in the same order. The command text changes only on success, but
// once CPHashData has run the chain has moved on, and calling again with the same text would hash
// it twice.
int TCspSession::AppendMac(std::string& command) {
  if (!peer_session_key_) return kExtCmdNoSessionKey;
  // The chain is created at the first command and kept in tag_chain_ for later ones.
  if (!tag_chain_ && !fn().CPCreateHash(main_, CSP_ALG_HMAC_STREEBOG, peer_session_key_, 0, &tag_chain_)) {
    tag_chain_ = 0;
    return kExtCmdCreateHash;
  }
  if (!fn().CPHashData(main_, tag_chain_, reinterpret_cast<const uint8_t*>(command.data()),
                       static_cast<uint32_t>(command.size()), 0))
    return kExtCmdHashData;
  // The chain runs on; its value is read from a copy.
  csp_hash_t copy = 0;
  if (!fn().CPDuplicateHash(main_, tag_chain_, nullptr, 0, &copy)) return kExtCmdDuplicateHash;
  uint8_t value[64];
  uint32_t n = sizeof value;
  const bool read = fn().CPGetHashParam(main_, copy, CSP_HP_HASHVAL, value, &n, 0);
  fn().CPDestroyHash(main_, copy);
  if (!read || n > sizeof value) return kExtCmdHashParam;
  // The tag is added after hashing and is not part of the chain: "PING" is hashed as it is and
  // leaves as "PING [tag]".
  command += " [";
  command += encode(value, n);
  command += "]";
  return 0;
}

// Takes the tag off the line, adds the remaining text to the chain and compares. The line is
// shortened before the provider is called, so it comes back without its tag even when the check
// fails. A mismatch also leaves its text in the chain.
int TCspSession::CheckMac(std::string& line) {
  if (!own_session_key_) return kExtChkNoSessionKey;
  // Servers send no longer tagged lines than this.
  if (line.size() < kSessionMinTaggedLine || line.size() > kSessionReplyWorkMax) return kExtChkCommandSize;
  if (line.back() != ']') return kExtChkCommandFormat;
  // The last bracket is searched for, so the text itself may contain "[".
  const size_t open = line.rfind('[');
  if (open == std::string::npos) return kExtStoreDisconnect;  // a reply without its tag is never taken
  // With the bracket at 0 there is no blank before it, and open - 1 below would wrap around.
  if (open == 0) return kExtChkCommandFormat;
  // At most 64 characters of the tag are compared: a longer one cannot
  // match, but the text it came with still goes into the chain.
  const size_t tag_len = std::min(line.size() - open - 2, kSessionTagMax);
  const std::string tag = line.substr(open + 1, tag_len);
  // The character before "[" (a blank) belongs to neither part.
  line.resize(open - 1);

  if (!check_chain_ && !fn().CPCreateHash(main_, CSP_ALG_HMAC_STREEBOG, own_session_key_, 0, &check_chain_)) {
    check_chain_ = 0;
    return kExtChkCreateHash;
  }
  if (!fn().CPHashData(main_, check_chain_, reinterpret_cast<const uint8_t*>(line.data()),
                       static_cast<uint32_t>(line.size()), 0))
    return kExtChkHashData;
  // Reading a hash value finishes the hash, so the value comes from a duplicate and check_chain_
  // can take the next line.
  csp_hash_t copy = 0;
  if (!fn().CPDuplicateHash(main_, check_chain_, nullptr, 0, &copy)) return kExtChkDuplicateHash;
  uint8_t value[64];
  uint32_t n = sizeof value;
  const bool read = fn().CPGetHashParam(main_, copy, CSP_HP_HASHVAL, value, &n, 0);
  fn().CPDestroyHash(main_, copy);
  if (!read || n > sizeof value) return kExtChkHashParam;
  // The fresh value is encoded and compared as text, so a tag must match the encoder's output
  // character for character.
  return encode(value, n) == tag ? 0 : static_cast<int>(kExtChkAuthentication);
}

int TCspSession::GetProvParamWord() const { return static_cast<int>(csp_provider_error(main_)); }

// The wider return type keeps -1 apart from real words: 0xFFFFFFFF comes back as 4294967295. When
// there is no main context or it does not answer, the loader's own error word is used.
int64_t TCspSession::GetProviderErrorWord() const {
  if (!csp_module_loaded()) return -1;
  uint32_t word = 0;
  uint32_t n = sizeof word;
  if (main_ && fn().CPGetProvParam(main_, CSP_PP_LAST_ERROR, reinterpret_cast<uint8_t*>(&word), &n, 0)) return word;
  return csp_provider_error_word();
}

// Unlike GetKeyId, this lets a null buffer through to the provider; only len is required.
int TCspSession::GetCertificate(int which, uint8_t* buffer, uint32_t* len) {
  if (!main_) return kExtCspContext;
  const csp_key_t key = which ? signature_key_ : exchange_key_;
  if (!key) return kExtCpGetUserKey;
  if (!len) return kExtInvalidParameter;
  return fn().CPGetKeyParam(main_, key, CSP_KP_CERTIFICATE, buffer, len, 0) ? 0 : static_cast<int>(kExtCpGetProvParam);
}

int TCspSession::SetCertificate(int which, const uint8_t* der, uint32_t len) {
  if (!main_) return kExtCspContext;
  const csp_key_t key = which ? signature_key_ : exchange_key_;
  if (!key) return kExtCpGetUserKey;
  if (!der || len == 0) return kExtInvalidParameter;
  // The provider call takes no length, so len serves only to refuse empty input.
  return fn().CPSetKeyParam(main_, key, CSP_KP_CERTIFICATE, der, 0) ? 0 : static_cast<int>(kExtCpSetProvParam);
}

int TCspSession::GetCaCertificate(uint8_t* buffer, uint32_t* len) {
  if (!main_) return kExtCspContext;
  if (!signature_key_) return kExtCpGetUserKey;
  if (!len) return kExtInvalidParameter;
  return fn().CPGetKeyParam(main_, signature_key_, CSP_KP_CA_CERTIFICATE, buffer, len, 0) ? 0 : static_cast<int>(kExtCpGetProvParam);
}

// *value_len is the capacity going in and the digest's length coming out; it stays unchanged on
// failure. The result is 0 or the number of the step that failed. Null data is accepted when len
// is 0, so empty content can be hashed.
int TCspSession::Digest(const uint8_t* data, uint32_t len, uint8_t* value, uint32_t* value_len) {
  if (!main_ && EnsureVerifyContext() != 0) return kStepContext;
  const csp_prov_t ctx = work_context();
  if ((!data && len) || !value || !value_len) return kStepContext;
  csp_hash_t h = 0;
  if (!fn().CPCreateHash(ctx, CSP_ALG_STREEBOG_256, 0, 0, &h)) return kStepHash;
  int rc = 0;
  uint32_t n = std::min<uint32_t>(*value_len, 128);
  if (!fn().CPHashData(ctx, h, data, len, 0))
    rc = kStepData;
  else if (!fn().CPGetHashParam(ctx, h, CSP_HP_HASHVAL, value, &n, 0))
    rc = kStepValue;
  else
    *value_len = n;
  // Reached from each outcome after the hash was created, which is why the steps above set rc and
  // do not return.
  fn().CPDestroyHash(ctx, h);
  return rc;
}

// Needs main_, since the verify context holds no private key. The data is hashed here and the hash
// signed with the container's signature key, so callers pass the data itself and not its digest.
int TCspSession::SignData(const uint8_t* data, uint32_t len, uint8_t* signature, uint32_t* signature_len) {
  if (!main_ || !signature || !signature_len || (!data && len)) return kStepContext;
  csp_hash_t h = 0;
  if (!fn().CPCreateHash(main_, CSP_ALG_STREEBOG_256, 0, 0, &h)) return kStepHash;
  int rc = 0;
  uint32_t n = std::min<uint32_t>(*signature_len, 2048);
  if (!fn().CPHashData(main_, h, data, len, 0))
    rc = kStepData;
  else if (!fn().CPSignHash(main_, h, CSP_AT_SIGNATURE, nullptr, 0, signature, &n))
    rc = kStepValue;
  else
    *signature_len = n;
  fn().CPDestroyHash(main_, h);
  return rc;
}

// Here kStepValue (4) means the public key could not be imported, and kStepCheck (5) that the
// provider did not accept the signature over the hash.
int TCspSession::VerifyData(const uint8_t* data, uint32_t len, const uint8_t* signature, uint32_t signature_len,
                            const uint8_t* public_key, uint32_t public_len) {
  if (!main_ && EnsureVerifyContext() != 0) return kStepContext;
  if ((!data && len) || !signature || !public_key) return kStepContext;
  const csp_prov_t ctx = work_context();
  csp_hash_t h = 0;
  if (!fn().CPCreateHash(ctx, CSP_ALG_STREEBOG_256, 0, 0, &h)) return kStepHash;
  csp_key_t key = 0;
  int rc = 0;
  if (!fn().CPHashData(ctx, h, data, len, 0))
    rc = kStepData;
  else if (!fn().CPImportKey(ctx, public_key, public_len, 0, 0, &key))
    rc = kStepValue;
  else if (!fn().CPVerifySignature(ctx, h, signature, signature_len, key, nullptr, 0))
    rc = kStepCheck;
  fn().CPDestroyHash(ctx, h);
  // key is still 0 when hashing failed, because the import was not reached.
  if (key) fn().CPDestroyKey(ctx, key);
  return rc;
}

void TCspSession::AttachRemoteStore(TTarnels* store) { signer_->Store().SetRemoteStore(store); }

void TCspSession::SetStoreUrl(const char* url) {
  if (url) signer_->SetStoreUrl(url);
}

void TCspSession::SetStoreLifetime(uint32_t seconds) { signer_->SetStoreLifetime(seconds); }

int TCspSession::SetStoreProxy(const char* proxy_url) { return signer_->SetStoreProxy(proxy_url); }

void TCspSession::SetCodecFlags(uint8_t flags) { signer_->SetCodecFlags(flags); }

// Builds a signed message in stages: the engine takes the content and its digest and returns the
// attributes to sign, SignData signs them, and FinishSign puts the message together. The order
// matters, as each stage uses the result of the one before.
int TCspSession::SignText(const char* signer_dn, const uint8_t* text, uint32_t len, uint8_t* out, uint32_t* out_len) {
  if (!out || !out_len || (!text && len) || len > INT32_MAX) return kExtInvalidParameter;
  if (int rc = signer_->SetContent(text, static_cast<int>(len))) return rc;
  uint8_t digest[128];
  uint32_t digest_len = sizeof digest;
  if (Digest(text, len, digest, &digest_len) != 0) return kExtMsgHash;

  const uint8_t* to_sign = nullptr;
  int to_sign_len = 0;
  std::vector<uint8_t> cert(4096);
  uint32_t cert_len = static_cast<uint32_t>(cert.size());
  // The certificate kept with the signature key is tried first. If there is none, or it does not
  // fit in 4096 bytes, the engine looks one up by signer name and key identifier.
  if (GetCertificate(1, cert.data(), &cert_len) == 0 && cert_len > 0 && cert_len <= cert.size()) {
    if (int rc = signer_->BeginSignWithCertificate(cert.data(), static_cast<int>(cert_len), digest,
                                                   static_cast<int>(digest_len), &to_sign, &to_sign_len))
      return rc;
  } else {
    uint8_t id[64];
    uint32_t id_len = sizeof id;
    if (int rc = GetKeyId(1, id, &id_len)) return rc;
    if (int rc = signer_->BeginSign(signer_dn, id, static_cast<int>(id_len), digest, static_cast<int>(digest_len),
                                    &to_sign, &to_sign_len))
      return rc;
    // The certificate found goes with the key, for the next signature.
    if (const uint8_t* found = signer_->Store().current())
      SetCertificate(1, found, static_cast<uint32_t>(signer_->Store().current_length()));
  }
  if (!to_sign || to_sign_len <= 0) return kExtMsgSign;
  // The bytes to sign live in the engine until FinishSign.
  const std::vector<uint8_t> attributes(to_sign, to_sign + to_sign_len);
  uint8_t signature[2048];
  uint32_t signature_len = sizeof signature;
  if (SignData(attributes.data(), static_cast<uint32_t>(attributes.size()), signature, &signature_len) != 0)
    return kExtMsgSign;
  if (int rc = signer_->FinishSign(attributes.data(), static_cast<int>(attributes.size()), signature,
                                   static_cast<int>(signature_len)))
    return rc;
  const int size = signer_->GetEncodedSize();
  if (size <= 0) return kExtCmsMessageNotLoaded;
  // The size is known only once the message is complete, so a short buffer is refused after
  // signing. *out_len is not changed then and does not tell the size needed.
  if (static_cast<uint32_t>(size) > *out_len) return kExtNoMemory;
  if (int rc = signer_->GetEncoded(out)) return rc;
  *out_len = static_cast<uint32_t>(size);
  return 0;
}

// Ties three things together: the content to the signer's digest, the signed attributes to the
// signature, and the signer to expected_dn. *out is cleared first and set only after these checks
// pass, so callers need not look at it after an error.
int TCspSession::VerifySignedText(const char* expected_dn, const uint8_t* data, uint32_t len, CmsSignInfo** out) {
  if (out) *out = nullptr;
  if (!data || len == 0 || len > INT32_MAX || !expected_dn) return kExtInvalidParameter;
  CmsSignInfo* info = nullptr;
  if (int rc = signer_->Verify(kVerifyAllSigners, data, static_cast<int>(len), &info)) return rc;
  if (!info || info->signer_count <= 0 || !info->signers) return kExtChkSignerCount;
  if ((!info->content && info->content_length) || info->content_length < 0) return kExtChkMsgHash;
  uint8_t digest[128];
  uint32_t digest_len = sizeof digest;
  if (Digest(info->content, static_cast<uint32_t>(info->content_length), digest, &digest_len) != 0)
    return kExtChkMsgHash;
  const CmsSignerEntry* signer = nullptr;
  // The first entry with the expected name decides; a later one under the same name is not tried
  // if the first fails.
  for (int i = 0; i < info->signer_count && !signer; ++i) {
    const CmsSignerEntry* e = info->signers[i];
    if (e && e->signer_name && dn_compare_parts(e->signer_name, expected_dn) == 0) signer = e;
  }
  if (!signer) return kExtCertDnTooLong;  // 7: no signer of that name
  // The lengths are compared first, so memcmp reads no more than the signer's digest holds.
  if (!signer->message_digest || signer->message_digest_length != static_cast<int32_t>(digest_len) ||
      std::memcmp(signer->message_digest, digest, digest_len) != 0)
    return kExtBadMsgHash;
  // Without a public key the signer's certificate was not accepted.
  if (!signer->public_key || signer->public_key_length <= 0 || !signer->signed_attributes ||
      signer->signed_attributes_length <= 0 || !signer->signature || signer->signature_length <= 0 ||
      VerifyData(signer->signed_attributes, static_cast<uint32_t>(signer->signed_attributes_length), signer->signature,
                 static_cast<uint32_t>(signer->signature_length), signer->public_key,
                 static_cast<uint32_t>(signer->public_key_length)) != 0)
    return kExtBadMsgSignature;
  if (out) *out = info;
  return 0;
}

// A CA already present wins and the call succeeds without reading the container. The verifier is
// not part of the session, so Release does not remove what is set here.
int TCspSession::LoadCaFromContainer() {
  TCrtVerify& verifier = process_crt_verify();
  if (verifier.HasCa()) return 0;
  uint32_t n = 0;
  // The first call passes no buffer and obtains the size, the second fetches the bytes. The size
  // is limited to 262144 before memory is set aside for it.
  if (int rc = GetCaCertificate(nullptr, &n)) return rc;
  if (n == 0 || n > 256 * 1024) return kExtCpGetProvParam;
  std::vector<uint8_t> der(n);
  if (int rc = GetCaCertificate(der.data(), &n)) return rc;
  return verifier.SetCaCertificate(der.data(), static_cast<int>(n));
}

// With a CA in place this returns 0 without examining its arguments, so success does not mean that
// this certificate was installed.
int TCspSession::SetCaCertificate(const uint8_t* der, uint32_t len) {
  TCrtVerify& verifier = process_crt_verify();
  if (verifier.HasCa()) return 0;
  if (!der || len == 0 || len > INT32_MAX) return kExtInvalidParameter;
  return verifier.SetCaCertificate(der, static_cast<int>(len));
}

// Once the verifier has a CRL, the store is not asked again and url is ignored, even when it is
// null.
int TCspSession::LoadCrlFromStore(const char* url) {
  TCrtVerify& verifier = process_crt_verify();
  if (verifier.HasCrl()) return 0;
  if (!url) return kExtInvalidParameter;
  const uint8_t* der = nullptr;
  int n = 0;
  if (int rc = signer_->Store().GetCrl(url, &der, &n)) return rc;
  if (!der || n <= 0) return kExtCrlNotFound;
  return verifier.SetCrl(der, n, 1);
}

int TCspSession::SetCrl(const uint8_t* der, uint32_t len) {
  TCrtVerify& verifier = process_crt_verify();
  if (verifier.HasCrl()) return 0;
  // The upper bound keeps the cast to int below from turning negative.
  if (!der || len == 0 || len > INT32_MAX) return kExtInvalidParameter;
  return verifier.SetCrl(der, static_cast<int>(len), 1);
}

}  // namespace quenby
