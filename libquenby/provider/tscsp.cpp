/*
 * Wraps the provider module's entry points in a session that signs, verifies, encrypts and moves
 * session keys. Opening loads the module, acquires the main context, lets the key choice settle
 * which keys are current, and then stores their handles for the later calls. Verification can run
 * without opening, on a second context made at first need. One stored hash serves both contexts,
 * and a flag records which of them it belongs to. Methods return 0 or an error code and check
 * handles before calling the provider.
 */
#include "provider/tscsp.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "provider/csp_loader.h"
#include "provider/key_choice.h"

namespace quenby {
namespace {

const CspEntryPoints& fn() { return csp_entry_points(); }

// Caps the caller's stated length at the library's own limit before the provider sees it. len must
// not be null.
uint32_t room(const uint32_t* len, uint32_t most) { return std::min(*len, most); }

}  // namespace

TSCSP::~TSCSP() { Release(); }

// Can be called again at any time, since the zeroed contexts are skipped. The module is checked
// first because a session that was never opened may be destroyed with no entry points bound.
// Clearing the handles makes later calls return a "no context" or "no key" code instead of using
// dead ones.
void TSCSP::Release() {
  if (csp_module_loaded()) {
    if (main_) fn().CPReleaseContext(main_, 0);
    if (verify_) fn().CPReleaseContext(verify_, 0);
  }
  main_ = verify_ = 0;
  session_key_ = signature_key_ = exchange_key_ = 0;
  hash_ = 0;
  hash_in_verify_ = false;
}

// Differs from OpenForOwner in the key choice: repair reports nothing, so opening goes on whatever
// it finds, while a failed owner choice ends the open.
int TSCSP::Open(const char* name, uint8_t* exchange_public, uint32_t* exchange_len, uint8_t* signature_public,
                uint32_t* signature_len, bool make_session_key, bool make_hash) {
  return OpenWith(KeyChoice::Repair, name, nullptr, exchange_public, exchange_len, signature_public, signature_len,
                  make_session_key, make_hash);
}

int TSCSP::OpenForOwner(const char* name, const char* owner_dn, uint8_t* exchange_public, uint32_t* exchange_len,
                        uint8_t* signature_public, uint32_t* signature_len, bool make_session_key, bool make_hash) {
  return OpenWith(KeyChoice::Owner, name, owner_dn, exchange_public, exchange_len, signature_public, signature_len,
                  make_session_key, make_hash);
}

// Both public opens end here. The order matters: the key choice changes which keys are current, so
// it has to run before CPGetUserKey stores their handles. A failure after the context is acquired
// leaves it in main_, to be given back by the next open or the destructor.
int TSCSP::OpenWith(KeyChoice choice, const char* name, const char* owner_dn, uint8_t* exchange_public,
                    uint32_t* exchange_len, uint8_t* signature_public, uint32_t* signature_len,
                    bool make_session_key, bool make_hash) {
  if (csp_load_module(nullptr) != 0) return kCspNotLoaded;
  // A session opens once; opening again starts from nothing.
  Release();
  // Checked after Release, so even a call with bad parameters ends the earlier session.
  if ((exchange_public && !exchange_len) || (signature_public && !signature_len)) return kCspBadParams;

  const bool named = name && *name;
  if (named) {
    // A name with "://" is taken as complete; a plain one gets the profile prefix, and the length
    // limit applies to the result.
    std::string container = std::strstr(name, "://") ? std::string(name) : CSP_PROFILE_PREFIX + std::string(name);
    // A name that does not fit would open another container: refused.
    if (container.size() > kCspContainerNameMax) return kCspBadParams;
    if (!fn().CPAcquireContext(&main_, container.c_str(), 0, nullptr)) {
      main_ = 0;
      return kCspAcquireContext;
    }
  } else {
    // With no public key asked for, the default container is not needed and a verify context will
    // do.
    const uint32_t flags = exchange_public || signature_public ? 0 : CSP_VERIFY_CONTEXT;
    if (!fn().CPAcquireContext(&main_, nullptr, flags, nullptr)) {
      main_ = 0;
      return kCspAcquireContext;
    }
  }

  // A name that picks its key by serial ("sn=") keeps exactly that key.
  // An empty name still runs the choice: on the default container it picks
  // the owner's keys there.
  if (name && !std::strstr(name, CSP_SERIAL_MARK)) {
    if (choice == KeyChoice::Repair) {
      csp_select_usable_keys(main_);
    } else if (csp_select_keys_by_owner(main_, owner_dn) != 0) {
      return kCspOwnerKeys;
    }
  }

  if (make_session_key && !fn().CPGenKey(main_, CSP_ALG_KUZNYECHIK, CSP_EXPORTABLE, &session_key_)) {
    session_key_ = 0;
    return kCspGenKey;
  }
  // Made in the main context, which agrees with hash_in_verify_ as Release left it.
  if (make_hash && !fn().CPCreateHash(main_, CSP_ALG_STREEBOG_256, 0, 0, &hash_)) {
    hash_ = 0;
    return kCspCreateHash;
  }

  // A named container must have both current keys, even when the caller asks for one public key or
  // none.
  if (named) {
    if (!fn().CPGetUserKey(main_, CSP_AT_KEYEXCHANGE, &exchange_key_)) {
      exchange_key_ = 0;
      return kCspGetUserKey;
    }
    if (!fn().CPGetUserKey(main_, CSP_AT_SIGNATURE, &signature_key_)) {
      signature_key_ = 0;
      return kCspGetUserKey;
    }
  } else {
    // The default container: the keys whose public key is asked for.
    if (exchange_public && !fn().CPGetUserKey(main_, CSP_AT_KEYEXCHANGE, &exchange_key_)) exchange_key_ = 0;
    if (signature_public && !fn().CPGetUserKey(main_, CSP_AT_SIGNATURE, &signature_key_)) signature_key_ = 0;
  }

  // For the default container a key that could not be fetched is reported here, as a zero handle.
  if (exchange_public) {
    if (!exchange_key_) return kCspGetUserKey;
    if (int rc = ExportPublic(exchange_key_, exchange_public, exchange_len)) return rc;
  }
  if (signature_public) {
    if (!signature_key_) return kCspGetUserKey;
    // The exchange blob and its length are already written when this export fails.
    if (int rc = ExportPublic(signature_key_, signature_public, signature_len)) return rc;
  }
  return 0;
}

// *len goes in as the buffer's room and comes out as the blob's length; on failure it keeps the
// caller's value.
int TSCSP::ExportPublic(csp_key_t key, uint8_t* buffer, uint32_t* len) {
  uint32_t n = room(len, kCspBlobBufferSize);
  if (!fn().CPExportKey(main_, key, 0, CSP_PUBLICKEYBLOB, 0, buffer, &n)) return kCspExportKey;
  *len = n;
  return 0;
}

// Makes the verify context once and keeps it until Release. The module is loaded here if need be,
// which is what lets verification work without Open. The caller passes the code it wants for
// failure, as StartHash and VerifyHash report it differently.
int TSCSP::EnsureVerifyContext(int failure) {
  if (verify_) return 0;
  if (!csp_module_loaded() && csp_load_module(nullptr) != 0) return failure;
  if (!fn().CPAcquireContext(&verify_, nullptr, CSP_VERIFY_CONTEXT, nullptr)) {
    verify_ = 0;
    return failure;
  }
  return 0;
}

// Makes the key with the given id the current exchange key. Writing the id onto the present handle
// asks the provider to switch, and the stored handle is stale until CPGetUserKey reads the new
// one.
int TSCSP::SelectExchangeKey(const uint8_t* key_id, uint32_t len) {
  if (!exchange_key_) return kCspGetUserKey;
  uint8_t current[64];
  uint32_t n = sizeof current;
  // The reported length is checked against the buffer before memcmp relies on it.
  if (!fn().CPGetKeyParam(main_, exchange_key_, CSP_KP_KEY_ID, current, &n, 0) || n == 0 || n > sizeof current)
    return kCspReadKeyParam;
  // The wanted key is already current, so the container is left alone.
  if (key_id && n == len && std::memcmp(current, key_id, n) == 0) return 0;
  if (!key_id || !fn().CPSetKeyParam(main_, exchange_key_, CSP_KP_KEY_ID, key_id, 0)) return kCspWriteKeyParam;
  if (!fn().CPGetUserKey(main_, CSP_AT_KEYEXCHANGE, &exchange_key_)) {
    exchange_key_ = 0;
    return kCspGetUserKey;
  }
  return 0;
}

// Wraps the one session key for each recipient in turn, with one imported public key alive at a
// time. out_lens[i] holds the room on entry and the blob's length on success. An error at
// recipient 2 leaves the outputs of recipients 0 and 1 filled.
int TSCSP::WrapSessionKey(const uint8_t* const* blobs, const uint32_t* blob_lens, uint32_t count,
                          uint8_t* const* out, uint32_t* out_lens) {
  if (!main_) return kCspNoContext;
  if (count == 0 || !blobs || !blob_lens || !out || !out_lens) return kCspBadParams;
  if (!session_key_) return kCspNoSessionKey;
  for (uint32_t i = 0; i < count; ++i) {
    csp_key_t recipient = 0;
    if (!fn().CPImportKey(main_, blobs[i], blob_lens[i], 0, 0, &recipient)) {
      if (recipient) fn().CPDestroyKey(main_, recipient);
      return kCspImportKey;
    }
    uint32_t n = room(&out_lens[i], kCspBlobBufferSize);
    const bool exported = fn().CPExportKey(main_, session_key_, recipient, CSP_SIMPLEBLOB, 0, out[i], &n);
    // Destroyed before the export result is looked at, so a failed export does not leave the key
    // behind.
    fn().CPDestroyKey(main_, recipient);
    if (!exported) return kCspExportKey;
    out_lens[i] = n;
  }
  return 0;
}

// Replaces the session key with one unwrapped by means of the sender's public key. If the sender's
// key cannot be imported the old session key stays; once that succeeds the old key is destroyed,
// so a damaged wrapped blob leaves the session with none.
int TSCSP::ImportSessionKey(const uint8_t* wrapped, uint32_t wrapped_len, const uint8_t* sender_public,
                            uint32_t sender_len) {
  if (!main_) return kCspNoContext;
  if (!wrapped || wrapped_len == 0) return kCspBadParams;
  // A missing sender key is a key that cannot be imported.
  csp_key_t sender = 0;
  if (!sender_public || sender_len == 0 || !fn().CPImportKey(main_, sender_public, sender_len, 0, 0, &sender))
    return kCspImportKey;
  if (session_key_) fn().CPDestroyKey(main_, session_key_);
  session_key_ = 0;
  const bool imported = fn().CPImportKey(main_, wrapped, wrapped_len, sender, 0, &session_key_);
  if (!imported) session_key_ = 0;
  // Needed for the unwrapping alone, so it goes on success and on failure.
  fn().CPDestroyKey(main_, sender);
  return imported ? 0 : kCspImportKey;
}

int TSCSP::StartHash(bool verify_only) {
  if (verify_only) {
    if (int rc = EnsureVerifyContext(kCspAcquireContext)) return rc;
  }
  const csp_prov_t ctx = verify_only ? verify_ : main_;
  if (!ctx) return kCspNoContext;
  // The old hash must be destroyed in the context that made it, so hash_in_verify_ is read here
  // and changed after the new hash exists.
  if (hash_) fn().CPDestroyHash(hash_in_verify_ ? verify_ : main_, hash_);
  hash_ = 0;
  if (!fn().CPCreateHash(ctx, CSP_ALG_STREEBOG_256, 0, 0, &hash_)) {
    hash_ = 0;
    return kCspCreateHash;
  }
  hash_in_verify_ = verify_only;
  return 0;
}

// verify_only has to match the StartHash call, since it picks the context in which hash_ is used.
// Null data is accepted with length 0.
int TSCSP::HashData(bool verify_only, const uint8_t* data, uint32_t len) {
  const csp_prov_t ctx = verify_only ? verify_ : main_;
  if (!ctx) return kCspNoContext;
  if (!hash_) return kCspNoHash;
  if (!data && len) return kCspBadParams;
  return fn().CPHashData(ctx, hash_, data, len, 0) ? 0 : kCspHashData;
}

int TSCSP::GetHashValue(bool verify_only, uint8_t* value, uint32_t* len) {
  const csp_prov_t ctx = verify_only ? verify_ : main_;
  if (!ctx) return kCspNoContext;
  if (!hash_) return kCspNoHash;
  // The buffer must hold a whole hash value; a shorter one is refused before the provider is
  // called.
  if (!value || !len || *len < kCspHashValueSize) return kCspBadParams;
  uint32_t n = kCspHashValueSize;
  if (!fn().CPGetHashParam(ctx, hash_, CSP_HP_HASHVAL, value, &n, 0)) {
    // The provider's own reason stands for the failure.
    const unsigned reason = csp_provider_error(main_);
    // The result may therefore be a provider code outside the library's own constants; a zero
    // reason falls back to kCspGetHashParam.
    return reason ? static_cast<int>(reason) : kCspGetHashParam;
  }
  *len = n;
  return 0;
}

int TSCSP::SignData(const uint8_t* data, uint32_t len, uint8_t* signature, uint32_t* signature_len) {
  if (!main_) return kCspNoContext;
  if ((!data && len) || !signature || !signature_len) return kCspBadParams;
  // A hash of its own, so a running StartHash and HashData sequence in hash_ is not disturbed.
  csp_hash_t h = 0;
  if (!fn().CPCreateHash(main_, CSP_ALG_STREEBOG_256, 0, 0, &h)) return kCspCreateHash;
  int rc = 0;
  uint32_t n = room(signature_len, kCspSignatureBufferSize);
  // The chain stops at the first failing step and keeps its code, and every outcome passes the one
  // CPDestroyHash below. The signature's length is stored on success alone.
  if (!fn().CPHashData(main_, h, data, len, 0))
    rc = kCspHashData;
  else if (!fn().CPSignHash(main_, h, CSP_AT_SIGNATURE, nullptr, 0, signature, &n))
    rc = kCspSignHash;
  else
    *signature_len = n;
  fn().CPDestroyHash(main_, h);
  return rc;
}

int TSCSP::VerifyData(const uint8_t* data, uint32_t len, const uint8_t* signature, uint32_t signature_len,
                      const uint8_t* signer_public, uint32_t signer_len) {
  // An open session verifies in its main context; the verify context is a fallback for an object
  // that was not opened.
  csp_prov_t ctx = main_;
  if (!ctx) {
    if (int rc = EnsureVerifyContext(kCspNoContext)) return rc;
    ctx = verify_;
  }
  if (!data && len) return kCspBadParams;
  csp_hash_t h = 0;
  if (!fn().CPCreateHash(ctx, CSP_ALG_STREEBOG_256, 0, 0, &h)) return kCspCreateHash;
  csp_key_t signer = 0;
  int rc = 0;
  // Each step has its own code: a signer key that cannot be imported gives kCspImportKey, and the
  // signature is then not checked at all.
  if (!fn().CPHashData(ctx, h, data, len, 0))
    rc = kCspHashData;
  else if (!fn().CPImportKey(ctx, signer_public, signer_len, 0, 0, &signer))
    rc = kCspImportKey;
  else if (!fn().CPVerifySignature(ctx, h, signature, signature_len, signer, nullptr, 0))
    rc = kCspVerifySignature;
  fn().CPDestroyHash(ctx, h);
  if (signer) fn().CPDestroyKey(ctx, signer);
  return rc;
}

int TSCSP::Encrypt(uint8_t* data, uint32_t len, bool final) {
  if (!main_) return kCspNoContext;
  if (!data || len == 0) return kCspBadParams;
  if (!session_key_) return kCspNoSessionKey;
  // Works in place with the buffer size equal to the data length, so there is no room for output
  // longer than the input.
  uint32_t n = len;
  return fn().CPEncrypt(main_, session_key_, 0, final, 0, data, &n, len) ? 0 : kCspEncrypt;
}

int TSCSP::Decrypt(uint8_t* data, uint32_t len, bool final) {
  if (!main_) return kCspNoContext;
  if (!data || len == 0) return kCspBadParams;
  if (!session_key_) return kCspNoSessionKey;
  uint32_t n = len;
  return fn().CPDecrypt(main_, session_key_, 0, final, 0, data, &n) ? 0 : kCspDecrypt;
}

int TSCSP::GetKeyId(int which, uint8_t* buffer, uint32_t* len) {
  if (!main_) return kCspNoContext;
  // Zero picks the exchange key and any other value the signature key, in the two certificate
  // methods as well.
  const csp_key_t key = which ? signature_key_ : exchange_key_;
  if (!key) return kCspGetUserKey;
  if (!buffer || !len) return kCspBadParams;
  return fn().CPGetKeyParam(main_, key, CSP_KP_KEY_ID, buffer, len, 0) ? 0 : kCspReadKeyParam;
}

int TSCSP::GetCertificate(int which, uint8_t* buffer, uint32_t* len) {
  if (!main_) return kCspNoContext;
  const csp_key_t key = which ? signature_key_ : exchange_key_;
  if (!key) return kCspGetUserKey;
  // Unlike GetKeyId, a null buffer is passed on to the provider here.
  if (!len) return kCspBadParams;
  return fn().CPGetKeyParam(main_, key, CSP_KP_CERTIFICATE, buffer, len, 0) ? 0 : kCspReadKeyParam;
}

int TSCSP::SetCertificate(int which, const uint8_t* der) {
  if (!main_) return kCspNoContext;
  const csp_key_t key = which ? signature_key_ : exchange_key_;
  if (!key) return kCspGetUserKey;
  if (!der) return kCspBadParams;
  // The provider is given no length, so der must be a complete encoding whose own header tells its
  // size.
  return fn().CPSetKeyParam(main_, key, CSP_KP_CERTIFICATE, der, 0) ? 0 : kCspWriteKeyParam;
}

// Makes a new key pair with the algorithm of the current key of that kind, and exports it as a
// request under the session's signature key. Kind 0 asks for key spec 1 and kind 1 for key spec 2.
// The check of signature_key_ also covers the context, because the handle is set by opening and
// cleared by Release.
int TSCSP::MakeRequestBlob(int kind, uint8_t* buffer, uint32_t* len) {
  if (!signature_key_) return kCspGetUserKey;
  if ((kind != 0 && kind != 1) || !buffer || !len) return kCspBadParams;
  csp_key_t current = 0;
  if (!fn().CPGetUserKey(main_, static_cast<uint32_t>(kind) + 1, &current)) return kCspGetUserKey;
  // The provider may hand out the handle this session holds for the same
  // key: that one must stay alive, it wraps the request below.
  auto drop = [&](csp_key_t k) {
    if (k && k != signature_key_ && k != exchange_key_) fn().CPDestroyKey(main_, k);
  };
  uint32_t alg = 0;
  uint32_t n = sizeof alg;
  if (!fn().CPGetKeyParam(main_, current, CSP_KP_ALGID, reinterpret_cast<uint8_t*>(&alg), &n, 0)) {
    drop(current);
    return kCspReadKeyParam;
  }
  // The current key was needed for its algorithm alone.
  drop(current);
  csp_key_t fresh = 0;
  if (!fn().CPGenKey(main_, alg, CSP_EXPORTABLE, &fresh)) return kCspGenKey;
  n = *len;
  const bool exported = fn().CPExportKey(main_, fresh, signature_key_, CSP_REQUESTBLOB, 0, buffer, &n);
  drop(fresh);  // the handle only: the key stays in the container
  if (!exported) return kCspExportKey;
  *len = n;
  return 0;
}

int TSCSP::SetHashParam(const uint8_t* value) {
  // The context comes from the stored flag, so the caller need not say where the hash was started.
  const csp_prov_t ctx = hash_in_verify_ ? verify_ : main_;
  if (!ctx) return kCspNoContext;
  if (!hash_) return kCspNoHash;
  return fn().CPSetHashParam(ctx, hash_, CSP_HP_HASHVAL, value, 0) ? 0 : kCspSetHashParam;
}

// Signs in the main context, so hash_ has to come from there: from Open with make_hash or from
// StartHash(false).
int TSCSP::SignHash(uint8_t* signature, uint32_t* len) {
  if (!main_) return kCspNoContext;
  if (!hash_) return kCspNoHash;
  if (!signature || !len) return kCspBadParams;
  uint32_t n = room(len, kCspSignatureBufferSize);
  if (!fn().CPSignHash(main_, hash_, CSP_AT_SIGNATURE, nullptr, 0, signature, &n)) return kCspSignHash;
  *len = n;
  return 0;
}

int TSCSP::VerifyHash(const uint8_t* signature, uint32_t signature_len, const uint8_t* signer_public,
                      uint32_t signer_len) {
  // The counterpart of SignHash: hash_ must have been started with StartHash(true), because the
  // check runs in the verify context even when a main one is open.
  if (int rc = EnsureVerifyContext(kCspNoContext)) return rc;
  if (!hash_) return kCspNoHash;
  csp_key_t signer = 0;
  if (!fn().CPImportKey(verify_, signer_public, signer_len, 0, 0, &signer)) {
    if (signer) fn().CPDestroyKey(verify_, signer);
    return kCspImportKey;
  }
  const bool ok = fn().CPVerifySignature(verify_, hash_, signature, signature_len, signer, nullptr, 0);
  fn().CPDestroyKey(verify_, signer);
  return ok ? 0 : kCspVerifySignature;
}

int TSCSP::GetCaCertificate(uint8_t* buffer, uint32_t* len) {
  if (!main_) return kCspNoContext;
  // Read through the signature key, so a session without one cannot answer even if it has an
  // exchange key.
  if (!signature_key_) return kCspGetUserKey;
  if (!len) return kCspBadParams;
  return fn().CPGetKeyParam(main_, signature_key_, CSP_KP_CA_CERTIFICATE, buffer, len, 0) ? 0 : kCspReadKeyParam;
}

}  // namespace quenby
