// A scripted provider module (see fake_csp.h). Built twice: complete, and
// with FAKE_CSP_NO_HASH_SESSION_KEY without the entry point
// CPHashSessionKey, which the library binds but never calls.
#include "provider/testing/fake_csp.h"

#include <cstring>

#include "platform/csp_interface.h"

namespace {

// Shared by all entry points. They do not look at the context handle they are given, so two open
// contexts see the same keys and the same current keys.
FakeCspScenario g_scenario;
// One place per list, shared by all contexts: walking list 51 does not disturb a walk of list 45,
// but two walks of the same list do disturb each other.
uint32_t g_cursor45, g_cursor51, g_cursor52;
// The starting points double as type marks. CPExportKey takes 0x5000 to 0x6FFF for session keys
// and CPDestroyKey takes 0x7000 to 0x8FFF for imported public keys, so handles scripted by a test
// should stay clear of both ranges.
uint32_t g_next_session = 0x5000, g_next_public = 0x7000, g_next_hash = 0x9000, g_next_pair = 0x3000;

// Gives the 0 that entry points return on failure, so a caller can write "return fail(code)". A
// later success does not clear the code.
csp_bool_t fail(uint32_t error) {
  g_scenario.last_error = error;
  return 0;
}

// Finds key pairs alone; session and imported public keys have no record, so parameter calls on
// them end in CSP_E_BAD_KEY.
FakeCspKey* key_by_handle(uint32_t handle) {
  for (uint32_t i = 0; i < g_scenario.key_count && i < FAKE_CSP_MAX_KEYS; ++i)
    if (g_scenario.keys[i].handle == handle) return &g_scenario.keys[i];
  return nullptr;
}

// Returns a reference so that callers can assign through it. A kind other than the signature one
// counts as exchange.
uint32_t& current_of(uint32_t kind) {
  return kind == CSP_ALG_GOST_SIGN ? g_scenario.current_signature : g_scenario.current_exchange;
}

// The length protocol shared by the reading calls. Without a buffer it reports the size and
// succeeds; with one that is too short it reports the size and fails. For a 32-byte key id and a
// buffer of 4, *len becomes 32, nothing is copied and the result is 0.
csp_bool_t put(uint8_t* data, uint32_t* len, const void* value, uint32_t size) {
  if (!len) return fail(CSP_ERROR_INVALID_PARAMETER);
  if (data) {
    if (*len < size) {
      *len = size;
      return fail(CSP_ERROR_MORE_DATA);
    }
    std::memcpy(data, value, size);
  }
  *len = size;
  return 1;
}

// Keys listed in list 45 (all) or in list 51/52 (with a certificate, of that kind).
bool listed(const FakeCspKey& k, uint32_t param) {
  if (param == CSP_PP_ENUMKEYS) return true;
  uint32_t kind = param == CSP_PP_ENUM_SIGNATURE ? CSP_ALG_GOST_SIGN : CSP_ALG_GOST_EXCHANGE;
  return k.has_certificate && k.kind == kind;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) FakeCspScenario* fake_csp_scenario(void) { return &g_scenario; }

CSP_EXPORT csp_bool_t CPAcquireContext(csp_prov_t* prov, const char* container, uint32_t flags, const void*) {
  // Counted and recorded before the name is judged, so a test can also inspect an open that was
  // refused.
  ++g_scenario.acquire_calls;
  g_scenario.last_acquire_flags = flags;
  std::memset(g_scenario.last_container, 0, sizeof g_scenario.last_container);
  // The cleared array and the one byte held back keep the copy terminated; a name over 511
  // characters is cut.
  if (container) std::strncpy(g_scenario.last_container, container, sizeof g_scenario.last_container - 1);
  // A test makes the open fail by putting "missing" in the container name. Otherwise the handle is
  // 0x100 plus the call count, 0x101 for the first, so it is nonzero and differs from call to
  // call.
  if (container && std::strstr(container, "missing")) return fail(CSP_E_BAD_KEYSET);
  *prov = 0x100 + g_scenario.acquire_calls;
  return 1;
}

CSP_EXPORT csp_bool_t CPReleaseContext(csp_prov_t, uint32_t) {
  ++g_scenario.release_calls;
  return 1;
}

CSP_EXPORT csp_bool_t CPGetProvParam(csp_prov_t, uint32_t param, uint8_t* data, uint32_t* len, uint32_t flags) {
  if (param == CSP_PP_LAST_ERROR) return put(data, len, &g_scenario.last_error, 4);
  if (param == CSP_PP_VERSION) {
    uint32_t v = CSP_PROVIDER_VERSION;
    return put(data, len, &v, 4);
  }
  if (param != CSP_PP_ENUMKEYS && param != CSP_PP_ENUM_EXCHANGE && param != CSP_PP_ENUM_SIGNATURE)
    return fail(CSP_E_BAD_TYPE);
  ++g_scenario.list_calls;
  uint32_t& cursor = param == CSP_PP_ENUMKEYS ? g_cursor45 : param == CSP_PP_ENUM_EXCHANGE ? g_cursor51 : g_cursor52;
  // Without this flag the walk goes on from where the last call on the same list stopped.
  if (flags & CSP_ENUM_FIRST) cursor = 0;
  // The cursor counts listed records.
  uint32_t seen = 0;
  for (uint32_t i = 0; i < g_scenario.key_count && i < FAKE_CSP_MAX_KEYS; ++i) {
    const FakeCspKey& k = g_scenario.keys[i];
    if (!listed(k, param)) continue;
    // Skips listed records already given out. With cursor at 1 and listed keys A and C around an
    // unlisted B, A is passed over, B is not counted and C is returned.
    if (seen++ < cursor) continue;
    // Moved before the answer is written, so a call that just asks for the length uses up the
    // record as well.
    ++cursor;
    if (param == CSP_PP_ENUMKEYS) {
      csp_key_record r{};
      r.key = k.handle;
      r.kind = r.alg_id = k.kind;
      r.status = k.status;
      r.key_id_len = 32;
      // Points into the scenario instead of copying, so a later change to the key's id shows
      // through a record already handed out. The certificate record below carries its own 32
      // bytes.
      r.key_id = k.id;
      r.has_certificate = k.has_certificate;
      return put(data, len, &r, sizeof r);
    }
    csp_cert_record r{};
    r.key = k.handle;
    r.kind = r.alg_id = k.kind;
    r.status = k.status;
    r.state = k.cert_state;
    std::memcpy(r.key_id, k.id, 32);
    return put(data, len, &r, sizeof r);
  }
  return fail(CSP_ERROR_NO_MORE_ITEMS);
}

CSP_EXPORT csp_bool_t CPSetProvParam(csp_prov_t, uint32_t, const uint8_t*, uint32_t) { return fail(CSP_E_BAD_TYPE); }

CSP_EXPORT csp_bool_t CPDeriveKey(csp_prov_t, csp_alg_t, csp_hash_t, uint32_t, csp_key_t*) {
  return fail(CSP_E_NOT_SUPPORTED);
}

CSP_EXPORT csp_bool_t CPDestroyKey(csp_prov_t, csp_key_t key) {
  // Tells imported public keys by their range. The check for a nonzero count keeps an extra
  // destroy from wrapping the counter, and a count left above 0 shows a test that a key was not
  // destroyed.
  if (key >= 0x7000 && key < 0x9000 && g_scenario.imported_live) --g_scenario.imported_live;
  return 1;
}

CSP_EXPORT csp_bool_t CPDuplicateKey(csp_prov_t, csp_key_t, uint32_t*, uint32_t, csp_key_t*) {
  return fail(CSP_E_NOT_SUPPORTED);
}

CSP_EXPORT csp_bool_t CPExportKey(csp_prov_t, csp_key_t key, csp_key_t wrap_key, uint32_t blob_type, uint32_t,
                                  uint8_t* data, uint32_t* len) {
  // Sized for a request blob; the other two lengths must fit in it as well, because put copies
  // size bytes from here.
  uint8_t blob[CSP_REQUEST_BLOB_LEN] = {};
  uint32_t size = 0;
  if (blob_type == CSP_PUBLICKEYBLOB && key_by_handle(key)) {
    size = CSP_PUBLIC_BLOB_LEN;
    blob[0] = 0x04;
    blob[1] = 0x40;
    // The handle inside makes the blobs of two keys differ, so a test can tell which key was
    // exported.
    std::memcpy(blob + 2, &key, 4);
  } else if (blob_type == CSP_SIMPLEBLOB && key >= 0x5000 && key < 0x7000 && wrap_key) {
    size = CSP_SIMPLE_BLOB_LEN;
    // Records which recipient key the session key was wrapped for.
    std::memcpy(blob, &wrap_key, 4);
  } else if (blob_type == CSP_REQUESTBLOB && key_by_handle(key) && wrap_key) {
    size = CSP_REQUEST_BLOB_LEN;
    std::memcpy(blob, &key, 4);
  } else {
    return fail(CSP_E_BAD_KEY);
  }
  if (!put(data, len, blob, size)) return 0;
  // A call without a buffer asks for the length and is not counted as an export.
  if (data) ++g_scenario.exports_done;
  return 1;
}

CSP_EXPORT csp_bool_t CPGenKey(csp_prov_t, csp_alg_t alg, uint32_t, csp_key_t* key) {
  if (alg == CSP_ALG_KUZNYECHIK) {
    *key = g_next_session++;
    return 1;
  }
  // The bound is checked before the table is indexed; a full table gives the same error as an
  // unknown algorithm.
  if ((alg != CSP_ALG_GOST_SIGN && alg != CSP_ALG_GOST_EXCHANGE) || g_scenario.key_count >= FAKE_CSP_MAX_KEYS)
    return fail(CSP_E_BAD_ALGID);
  FakeCspKey& k = g_scenario.keys[g_scenario.key_count++];
  // The new pair has no certificate, so it appears in list 45 but not in 51 or 52, and it does not
  // become current.
  std::memset(&k, 0, sizeof k);
  k.handle = g_next_pair++;
  k.kind = alg;
  k.status = CSP_KEY_STATUS_PENDING;
  std::memcpy(k.id, &k.handle, 4);
  *key = k.handle;
  return 1;
}

CSP_EXPORT csp_bool_t CPGenRandom(csp_prov_t, uint32_t len, uint8_t* buffer) {
  // A constant fill keeps test results repeatable.
  std::memset(buffer, 0x42, len);
  return 1;
}

CSP_EXPORT csp_bool_t CPGetKeyParam(csp_prov_t, csp_key_t key, uint32_t param, uint8_t* data, uint32_t* len,
                                    uint32_t) {
  FakeCspKey* k = key_by_handle(key);
  if (!k) return fail(CSP_E_BAD_KEY);
  switch (param) {
    case CSP_KP_ALGID:
      return put(data, len, &k->kind, 4);
    case CSP_KP_KEY_ID:
      return put(data, len, k->id, 32);
    case CSP_KP_SUBJECT:
      // The length takes in the terminator, here and for the two dates: eight characters report 9.
      return put(data, len, k->subject, static_cast<uint32_t>(std::strlen(k->subject) + 1));
    case CSP_KP_NOT_BEFORE:
      return put(data, len, k->not_before, static_cast<uint32_t>(std::strlen(k->not_before) + 1));
    case CSP_KP_NOT_AFTER:
      return put(data, len, k->not_after, static_cast<uint32_t>(std::strlen(k->not_after) + 1));
    case CSP_KP_CERTIFICATE:
      if (!k->has_certificate) return fail(CSP_E_NOT_FOUND);
      // Five fixed bytes for whichever key has a certificate; the size leaves out the literal's
      // terminator.
      return put(data, len, "\x30\x03\x02\x01\x01", 5);
    default:
      return fail(CSP_E_BAD_TYPE);
  }
}

CSP_EXPORT csp_bool_t CPGetUserKey(csp_prov_t, uint32_t key_spec, csp_key_t* key) {
  uint32_t k = key_spec == CSP_AT_KEYEXCHANGE ? g_scenario.current_exchange
               : key_spec == CSP_AT_SIGNATURE ? g_scenario.current_signature
                                              : 0;
  // On success the caller gets the scripted handle itself, not a duplicate, so two calls for the
  // same key give equal handles.
  if (!k) return fail(CSP_E_NO_KEY);
  *key = k;
  return 1;
}

CSP_EXPORT csp_bool_t CPImportKey(csp_prov_t, const uint8_t* data, uint32_t len, csp_key_t unwrap_key, uint32_t,
                                  csp_key_t* key) {
  *key = 0;
  if (!data || len == 0 || data[0] == FAKE_CSP_DAMAGED_BLOB) return fail(CSP_E_BAD_DATA);
  // The length alone separates a public key from a wrapped session key; the latter also needs a
  // key to unwrap it.
  if (len == CSP_PUBLIC_BLOB_LEN) {
    *key = g_next_public++;
    ++g_scenario.imported_live;
    return 1;
  }
  if (!unwrap_key) return fail(CSP_E_NO_KEY);
  *key = g_next_session++;
  return 1;
}

CSP_EXPORT csp_bool_t CPSetKeyParam(csp_prov_t, csp_key_t key, uint32_t param, const uint8_t* data, uint32_t) {
  FakeCspKey* k = key_by_handle(key);
  if (!k) return fail(CSP_E_BAD_KEY);
  if (param == CSP_KP_MAKE_CURRENT) {
    ++g_scenario.make_current_calls;
    g_scenario.last_make_current = key;
    current_of(k->kind) = k->handle;
    return 1;
  }
  // The given key supplies just the kind. The first key of that kind with a matching id becomes
  // current, so the caller has to fetch the current key again to get its handle.
  if (param == CSP_KP_KEY_ID && data) {
    ++g_scenario.set_key_id_calls;
    for (uint32_t i = 0; i < g_scenario.key_count; ++i) {
      FakeCspKey& t = g_scenario.keys[i];
      if (t.kind == k->kind && std::memcmp(t.id, data, 32) == 0) {
        current_of(t.kind) = t.handle;
        return 1;
      }
    }
    return fail(CSP_E_NO_KEY);
  }
  return fail(CSP_E_BAD_TYPE);
}

CSP_EXPORT csp_bool_t CPDecrypt(csp_prov_t, csp_key_t, csp_hash_t, csp_bool_t, uint32_t, uint8_t* data, uint32_t* len) {
  // XOR with one constant undoes itself, so CPEncrypt followed by CPDecrypt restores the data:
  // 0x00 becomes 0x5A and then 0x00 again. The key plays no part.
  for (uint32_t i = 0; i < *len; ++i) data[i] ^= 0x5A;
  return 1;
}

CSP_EXPORT csp_bool_t CPEncrypt(csp_prov_t, csp_key_t, csp_hash_t, csp_bool_t, uint32_t, uint8_t* data, uint32_t* len,
                                uint32_t) {
  for (uint32_t i = 0; i < *len; ++i) data[i] ^= 0x5A;
  return 1;
}

CSP_EXPORT csp_bool_t CPCreateHash(csp_prov_t, csp_alg_t, csp_key_t, uint32_t, csp_hash_t* hash) {
  *hash = g_next_hash++;
  return 1;
}

CSP_EXPORT csp_bool_t CPDestroyHash(csp_prov_t, csp_hash_t) { return 1; }

CSP_EXPORT csp_bool_t CPDuplicateHash(csp_prov_t, csp_hash_t hash, uint32_t*, uint32_t, csp_hash_t* copy) {
  *copy = hash + 1;
  return 1;
}

CSP_EXPORT csp_bool_t CPGetHashParam(csp_prov_t, csp_hash_t, uint32_t, uint8_t* data, uint32_t* len, uint32_t) {
  // The same value whatever was hashed, so tests can check the path of a hash but not its content.
  static const uint8_t value[32] = {1, 2, 3};
  return put(data, len, value, sizeof value);
}

CSP_EXPORT csp_bool_t CPHashData(csp_prov_t, csp_hash_t, const uint8_t*, uint32_t, uint32_t) { return 1; }

#ifndef FAKE_CSP_NO_HASH_SESSION_KEY
CSP_EXPORT csp_bool_t CPHashSessionKey(csp_prov_t, csp_hash_t, csp_key_t, uint32_t) { return 1; }
#endif

CSP_EXPORT csp_bool_t CPSetHashParam(csp_prov_t, csp_hash_t, uint32_t, const uint8_t*, uint32_t) { return 1; }

CSP_EXPORT csp_bool_t CPSignHash(csp_prov_t, csp_hash_t, uint32_t, const uint16_t*, uint32_t, uint8_t* signature,
                                 uint32_t* len) {
  uint8_t sig[CSP_SIGNATURE_LEN];
  std::memset(sig, 0x11, sizeof sig);
  return put(signature, len, sig, sizeof sig);
}

CSP_EXPORT csp_bool_t CPVerifySignature(csp_prov_t, csp_hash_t, const uint8_t* signature, uint32_t len, csp_key_t,
                                        const uint16_t*, uint32_t) {
  // Neither the hash nor the signer's key is consulted. What CPSignHash produces passes, and a
  // test makes a signature fail by setting its first byte to 0xFF.
  if (!signature || len == 0 || signature[0] == 0xFF) return fail(CSP_E_BAD_SIGNATURE);
  return 1;
}

}  // extern "C"
