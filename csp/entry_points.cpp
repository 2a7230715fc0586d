// The 25 provider entry points. Each checks its handles, works under the
// context's mutex (and the mutexes of the keys and hashes whose state it
// touches) and reports a failure through the thread's last error.
#include <openssl/crypto.h>

#include <chrono>
#include <cstring>
#include <new>

#include "csp/cert_info.h"
#include "csp/container_store.h"
#include "csp/key_blobs.h"
#include "csp/provider_objects.h"
#include "csp/signed_attribute.h"
#include "csp/signed_message.h"
#include "platform/csp_interface.h"

using namespace softcsp;

namespace {

// Every entry point passes its body as a lambda that returns 0 or an error code, and this turns
// the code into the 1 or 0 of the C interface. Exceptions are caught here because they must not
// cross the extern "C" boundary. A success does not clear the last error, so a caller should read
// it only after a call that returned 0.
template <class F>
csp_bool_t run(F&& body) {
  try {
    uint32_t err = body();
    if (err != 0) {
      set_last_error(err);
      return 0;
    }
    // Nothing is written to the last error here, so the code of an earlier failure stays readable
    // after later calls that succeed.
    return 1;
  } catch (const std::bad_alloc&) {
    // The handler for bad_alloc has to stand before the catch-all, which would otherwise turn
    // memory shortage into the general failure code.
    set_last_error(CSP_E_NO_MEMORY);
  } catch (...) {
    set_last_error(CSP_E_FAIL);
  }
  return 0;
}

// The usual size protocol: no buffer asks for the size, a short buffer
// fails with "more data" and the size.
uint32_t put_bytes(uint8_t* data, uint32_t* len, const void* src, size_t n) {
  if (!len) return CSP_ERROR_INVALID_PARAMETER;
  // The interface counts in 32 bits, so a larger size is refused before the casts below could cut
  // it down.
  if (n > UINT32_MAX) return CSP_E_FAIL;
  // With n = 32: no buffer sets *len to 32 and succeeds; a buffer of 16 sets *len to 32, copies
  // nothing and returns "more data"; a buffer of 64 gets 32 bytes and *len becomes 32.
  if (!data) {
    *len = static_cast<uint32_t>(n);
    return 0;
  }
  if (*len < n) {
    *len = static_cast<uint32_t>(n);
    return CSP_ERROR_MORE_DATA;
  }
  // An empty source may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) std::memcpy(data, src, n);
  *len = static_cast<uint32_t>(n);
  return 0;
}

// The size answer alone, for a caller whose buffer is missing (0) or too
// small ("more data").
uint32_t put_size(const uint8_t* data, uint32_t* len, uint32_t n) {
  // Used where making the real output is costly or changes state, so that a size question is
  // answered before any of that happens. Callers use it only when the buffer is null or too small;
  // it never writes to data.
  if (!len) return CSP_ERROR_INVALID_PARAMETER;
  *len = n;
  return data ? CSP_ERROR_MORE_DATA : 0;
}

// Writes the four bytes in the machine's own byte order, as the caller reads them back into a
// uint32_t.
uint32_t put_u32(uint8_t* data, uint32_t* len, uint32_t v) { return put_bytes(data, len, &v, sizeof v); }

// The size includes the terminating zero: "abc" needs a buffer of 4 and reports 4.
uint32_t put_text(uint8_t* data, uint32_t* len, const std::string& text) {
  return put_bytes(data, len, text.c_str(), text.size() + 1);
}

// One step of a list parameter: CSP_ENUM_FIRST takes a new snapshot; a call
// with no buffer reports the record size and still advances.
template <class T, class Fill>
uint32_t enum_step(Cursor<T>& c, uint32_t flags, uint8_t* data, uint32_t* len, Fill fill) {
  if (!len) return CSP_ERROR_INVALID_PARAMETER;
  // The snapshot is taken on the first call even without the flag. Later changes to the list are
  // not seen until the caller passes CSP_ENUM_FIRST again, which also is the way to start over
  // after the end was reached.
  if ((flags & CSP_ENUM_FIRST) || !c.started) {
    c.items.clear();
    c.pos = 0;
    c.started = true;
    fill(c.items);
  }
  // An empty list ends here on the first call, and a finished one keeps answering this way because
  // the position stays at the end.
  if (c.pos >= c.items.size()) return CSP_ERROR_NO_MORE_ITEMS;
  const T& item = c.items[c.pos];
  uint32_t err;
  // Text items have their own length each, so the size reported is that of the current item and
  // not of the longest one. Other record types have one fixed size and are copied out byte for
  // byte.
  if constexpr (std::is_same_v<T, std::string>)
    err = put_text(data, len, item);
  else
    err = put_bytes(data, len, &item, sizeof item);
  // A buffer that is too small leaves the position alone, so the caller can retry and get the same
  // item. With items A and B, a short buffer for A followed by a larger one yields A, and the call
  // after that yields B.
  if (err == 0) ++c.pos;
  return err;
}

// Wall-clock time in microseconds since the epoch. It follows changes of the system clock, so two
// values need not be in the order in which they were taken.
int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Returns a reference into the context, so callers can assign through it to change the selection;
// once the context is published they must hold its mutex. Whatever is not the signature algorithm
// lands in the exchange slot, so the algorithm has to be checked beforehand.
std::optional<KeyId>& current_slot(ContextObject& ctx, uint32_t alg) {
  return alg == CSP_ALG_GOST_SIGN ? ctx.current.signature : ctx.current.exchange;
}

// The handle of a container key in this context: the same one every time
// while it lives, so CPGetUserKey and the key list agree.
uint32_t pair_handle(csp_prov_t prov, ContextObject& ctx, const KeyRecord& rec) {
  auto it = ctx.pair_handles.find(rec.id);
  if (it != ctx.pair_handles.end()) {
    // The map can hold a handle that no longer resolves, so it is looked up again before it is
    // reused. A live object takes over the caller's record, which may be newer than the one it
    // carries.
    if (std::shared_ptr<KeyObject> obj = Handles::instance().key(prov, it->second)) {
      obj->rec = rec;
      return it->second;
    }
  }
  auto obj = std::make_shared<KeyObject>();
  obj->kind = KeyObject::Kind::Pair;
  obj->rec = rec;
  uint32_t h = Handles::instance().add_key(prov, obj);
  // Replaces a dead entry for the same id if there was one. A failed add gives handle 0, which is
  // passed on as the failure and must not be remembered as a handle.
  if (h) ctx.pair_handles[rec.id] = h;
  return h;
}

// The current key pair of a kind, as a handle and its object.
uint32_t current_pair(csp_prov_t prov, ContextObject& ctx, uint32_t alg, std::shared_ptr<KeyObject>& out) {
  // A context opened for verification has no container, and therefore no key pairs of its own.
  if (!ctx.container) return CSP_E_NO_KEY;
  const std::optional<KeyId>& id = current_slot(ctx, alg);
  if (!id) return CSP_E_NO_KEY;
  // The short way: a pair that already has a live handle is returned without reading the
  // container, with the record its object holds at that moment.
  auto it = ctx.pair_handles.find(*id);
  if (it != ctx.pair_handles.end()) {
    out = Handles::instance().key(prov, it->second);
    if (out) return 0;
  }
  std::optional<KeyRecord> rec = ctx.container->key(*id);
  // The slot only holds an id. The key behind it may be gone from the container or be of the other
  // kind, and both count as having no key.
  if (!rec || rec->alg != alg) return CSP_E_NO_KEY;
  uint32_t h = pair_handle(prov, ctx, *rec);
  out = Handles::instance().key(prov, h);
  return out ? 0 : CSP_E_FAIL;
}

// Accepts both ways of naming a kind, the key spec and the algorithm id, and maps them to the
// algorithm id. The result 0 means neither kind; callers must turn it into an error before using
// it with current_slot.
uint32_t spec_alg(uint32_t spec) {
  if (spec == CSP_AT_KEYEXCHANGE || spec == CSP_ALG_GOST_EXCHANGE) return CSP_ALG_GOST_EXCHANGE;
  if (spec == CSP_AT_SIGNATURE || spec == CSP_ALG_GOST_SIGN) return CSP_ALG_GOST_SIGN;
  return 0;
}

// A key pair's stored record as it is now on disk (another context or
// process may have attached a certificate meanwhile).
void refresh(ContextObject& ctx, KeyObject& key) {
  // Public keys and session keys have no stored record, so there is nothing to reread for them.
  // The caller holds the mutexes of the context and the key, because the record is replaced in
  // place.
  if (key.kind != KeyObject::Kind::Pair || !ctx.container) return;
  // If the container no longer has the key, the object keeps the record it had.
  if (std::optional<KeyRecord> fresh = ctx.container->key(key.rec.id)) key.rec = std::move(*fresh);
}

// The length of a DER SEQUENCE from its header; parameters that carry a
// certificate have no length argument.
std::optional<size_t> der_sequence_length(const uint8_t* p) {
  // Only the header is read here, but the caller of the parameter must supply the whole element:
  // the length found is then used to copy that many bytes from the same pointer.
  if (!p || p[0] != 0x30) return std::nullopt;
  size_t len = 0, header = 2;
  // Short form: the second byte is the length itself. The bytes 30 05 give 5 + 2 = 7 in all.
  if (p[1] < 0x80) {
    len = p[1];
  } else {
    // Long form: the low seven bits count the length bytes that follow. For 30 82 01 0A that is n
    // = 2, len = 0x010A = 266 and header = 4, so the whole element has 270 bytes.
    size_t n = p[1] & 0x7F;
    // A count of zero is the indefinite form, which DER does not allow. More than three length
    // bytes are refused before any of them is read.
    if (n == 0 || n > 3) return std::nullopt;
    for (size_t i = 0; i < n; ++i) len = len << 8 | p[2 + i];
    header += n;
  }
  // The limit covers header and content together and bounds the copy that CPSetKeyParam makes.
  if (len + header > kMaxCertificateSize) return std::nullopt;
  return len + header;
}

// Drops both running streams. The next call of cipher builds a new one from key.secret, so this
// must follow each change of the IV, or data would go on under the old one.
void restart_cipher(KeyObject& key) {
  key.enc.reset();
  key.dec.reset();
}

// Works in place on data. The encrypting and decrypting streams are separate and are made on first
// use, so one key can do both at once without either disturbing the other. The caller holds the
// key's mutex and has checked that it is a session key.
uint32_t cipher(KeyObject& key, bool encrypt, bool final, uint8_t* data, uint32_t len) {
  std::unique_ptr<KuznyechikCfb>& c = encrypt ? key.enc : key.dec;
  // An existing stream is continued: calls of 10 and then 6 bytes without "final" pass through the
  // same object as one run of 16 bytes.
  if (!c) {
    c = std::make_unique<KuznyechikCfb>(key.secret.key, key.secret.iv, encrypt);
    if (!c->ok()) {
      // A stream that failed to set up is not kept, so the next call tries again instead of using
      // it.
      c.reset();
      return CSP_E_FAIL;
    }
  }
  // A call without data is valid and is how a caller can end a stream: with "final" set it only
  // does the restart.
  if (len > 0 && !c->process(data, len)) return CSP_E_FAIL;
  if (final) restart_cipher(key);  // "final" goes back to the starting key and IV
  return 0;
}

// Computes the value once and keeps it, so reading, signing, verifying and deriving can follow
// each other on the same hash. After this the hash takes no more data. The caller holds the hash's
// mutex.
uint32_t hash_value(HashObject& h) {
  // This test must come before digest or mac is touched: a duplicate of a finished hash has
  // neither object, only the value.
  if (h.finished) return 0;
  bool ok = h.digest ? h.digest->final(h.value) : h.mac->final(h.value);
  if (!ok) return CSP_E_FAIL;
  h.finished = true;
  return 0;
}

// The key sizes are fixed, so default, minimum and maximum are the same number of bits.
csp_alg_record alg_record(uint32_t id, uint32_t bits, const char* name, const char* long_name) {
  csp_alg_record r{};
  r.alg_id = id;
  r.default_bits = r.min_bits = r.max_bits = bits;
  // Copies one byte less than the field holds. The record was zeroed above, so even a name that is
  // cut short stays terminated.
  std::strncpy(r.name, name, sizeof r.name - 1);
  // The length is taken from the stored text and counts the terminator: "GR3412_2015_K" has 13
  // characters and gives 14, provided that the field holds it whole.
  r.name_len = static_cast<uint32_t>(std::strlen(r.name) + 1);
  std::strncpy(r.long_name, long_name, sizeof r.long_name - 1);
  r.long_name_len = static_cast<uint32_t>(std::strlen(r.long_name) + 1);
  return r;
}

// Judges the certificate by its dates alone, against the system clock in seconds. It does not look
// at the issuer or a signature.
uint32_t cert_state(const KeyRecord& rec) {
  std::optional<CertInfo> info = read_certificate(rec.certificate);
  if (!info) return CSP_CERT_STATE_NONE;
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // Both limits belong to the valid period: a certificate is valid in the very second of
  // not_before_t and still in that of not_after_t.
  if (now < info->not_before_t) return CSP_CERT_STATE_NOT_YET_VALID;
  if (now > info->not_after_t) return CSP_CERT_STATE_EXPIRED;
  return CSP_CERT_STATE_VALID;
}

}  // namespace

extern "C" {

// Opens a context with or without a container. The context is filled completely while only this
// call knows it and gets its handle last, so no other thread can see it half made. On each failure
// past the pointer check *prov stays 0.
CSP_EXPORT csp_bool_t CPAcquireContext(csp_prov_t* prov, const char* container, uint32_t flags, const void*) {
  return run([&]() -> uint32_t {
    if (!prov) return CSP_ERROR_INVALID_PARAMETER;
    *prov = 0;
    if (!crypto_available()) return CSP_E_FAIL;
    auto ctx = std::make_shared<ContextObject>();
    // An empty name counts as no name, just like a null pointer.
    bool named = container && *container;
    // Compared as a whole value and not as a bit: a verification context takes no further flags
    // and no container name.
    if (flags == CSP_VERIFY_CONTEXT) {
      if (named) return CSP_E_BAD_FLAGS;
    } else {
      if (flags & ~(CSP_NEW_KEYSET | CSP_ALLOW_NEW_KEYS)) return CSP_E_BAD_FLAGS;
      // Without a name the default container is opened, with no serial. A given name is parsed and
      // may carry the serial of one key besides the container's name.
      std::optional<ContainerRef> ref =
          named ? parse_container_ref(container) : std::optional<ContainerRef>(ContainerRef{default_container_name(), {}});
      if (!ref) return CSP_E_BAD_KEYSET_PARAM;
      unsigned err = 0;
      ctx->container = Container::open(ref->name, (flags & CSP_NEW_KEYSET) != 0, err);
      if (!ctx->container) return err;
      ctx->current = ctx->container->current();
      // A serial in the name selects that key as the current one of its kind, for this context
      // only. The choice stored in the container is not changed, and the slot of the other kind
      // keeps the stored key.
      if (ref->serial) {
        std::optional<KeyRecord> key = ctx->container->key(*ref->serial);
        if (!key) return CSP_E_NO_KEY;
        current_slot(*ctx, key->alg) = key->id;
      }
    }
    *prov = Handles::instance().add_context(std::move(ctx));
    return *prov ? 0 : CSP_E_FAIL;
  });
}

CSP_EXPORT csp_bool_t CPReleaseContext(csp_prov_t prov, uint32_t flags) {
  return run([&]() -> uint32_t {
    if (flags != 0) return CSP_E_BAD_FLAGS;
    // This pointer keeps the context, and with it the mutex locked below, alive after the handle
    // is removed. It must be declared before the lock so that the unlock happens first on return.
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    // The lookup above can succeed in two threads at once, so the result of the removal still
    // decides which of them released the context.
    return Handles::instance().remove_context(prov) ? 0 : CSP_E_BAD_UID;
  });
}

CSP_EXPORT csp_bool_t CPGetProvParam(csp_prov_t prov, uint32_t param, uint8_t* data, uint32_t* len, uint32_t flags) {
  // The last error is read before anything else can change it.
  uint32_t last = last_error();
  return run([&]() -> uint32_t {
    // Answered before the handle is looked up, so the error of a failed call can be read even when
    // there is no valid context, for example after CPAcquireContext failed.
    if (param == CSP_PP_LAST_ERROR) return put_u32(data, len, last);
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    switch (param) {
      case CSP_PP_VERSION:
        return put_u32(data, len, CSP_PROVIDER_VERSION);
      case CSP_PP_CONTAINER:
        if (!ctx->container) return CSP_E_BAD_KEYSET;
        return put_text(data, len, ctx->container->name());
      case CSP_PP_ENUMALGS:
        // The same digest is listed twice under one algorithm id, because each record has room for
        // one OID and the two differ. Callers that search by id meet both records.
        return enum_step(ctx->algs, flags, data, len, [](std::vector<csp_alg_record>& v) {
          v.push_back(alg_record(CSP_ALG_STREEBOG_256, 256, "GR3411_2012_256", CSP_OID_DIGEST));
          v.push_back(alg_record(CSP_ALG_STREEBOG_256, 256, "GR3411_2012_256", CSP_OID_DIGEST_STD));
          v.push_back(alg_record(CSP_ALG_HMAC_STREEBOG, 256, "HMAC_GR3411_2012", "1.2.643.7.1.1.4.1"));
          v.push_back(alg_record(CSP_ALG_KUZNYECHIK, 256, "GR3412_2015_K", "1.2.643.7.1.1.5.2"));
          v.push_back(alg_record(CSP_ALG_GOST_SIGN, 256, "GR3410_12_256", CSP_OID_SIGN_KEY));
          v.push_back(alg_record(CSP_ALG_GOST_EXCHANGE, 256, "GR3410_12_256_DH", CSP_OID_EXCHANGE_KEY));
        });
      case CSP_PP_ENUMKEYS: {
        if (!ctx->container) return CSP_E_BAD_KEYSET;
        // The records are built when the snapshot is taken, and a handle is made for every key of
        // the container at that point, not only for the ones the caller goes on to read.
        return enum_step(ctx->keys, flags, data, len, [&](std::vector<csp_key_record>& v) {
          for (const KeyRecord& rec : ctx->container->keys()) {
            csp_key_record r{};
            r.key = pair_handle(prov, *ctx, rec);
            r.kind = r.alg_id = rec.alg;
            r.status = rec.status;
            const std::optional<KeyId>& cur = current_slot(*ctx, rec.alg);
            r.is_current = cur && *cur == rec.id;
            r.key_id_len = CSP_KEY_ID_LEN;
            // The record carries a pointer to the id and not a copy, so the bytes must outlive the
            // loop's record. They are kept in the context's id_store; inserting an id that is
            // already there yields the existing entry.
            r.key_id = ctx->id_store.insert(rec.id).first->data();
            r.cert_len = static_cast<uint32_t>(rec.certificate.size());
            r.ca_cert_len = static_cast<uint32_t>(rec.ca_certificate.size());
            r.has_certificate = !rec.certificate.empty();
            v.push_back(r);
          }
        });
      }
      case CSP_PP_ENUM_EXCHANGE:
      case CSP_PP_ENUM_SIGNATURE: {
        if (!ctx->container) return CSP_E_BAD_KEYSET;
        uint32_t alg = param == CSP_PP_ENUM_SIGNATURE ? CSP_ALG_GOST_SIGN : CSP_ALG_GOST_EXCHANGE;
        // Each kind has its own cursor, so a caller can walk the exchange and the signature
        // certificates alternately without losing its place in either.
        auto& cursor = param == CSP_PP_ENUM_SIGNATURE ? ctx->signature_certs : ctx->exchange_certs;
        return enum_step(cursor, flags, data, len, [&](std::vector<csp_cert_record>& v) {
          for (const KeyRecord& rec : ctx->container->keys()) {
            // Keys still waiting for a certificate are left out here; CSP_PP_ENUMKEYS lists them.
            if (rec.alg != alg || rec.certificate.empty()) continue;
            csp_cert_record r{};
            r.key = pair_handle(prov, *ctx, rec);
            r.kind = r.alg_id = rec.alg;
            r.status = rec.status;
            r.cert_len = static_cast<uint32_t>(rec.certificate.size());
            r.state = cert_state(rec);
            // Unlike the key list, this record holds the id itself, so it needs nothing from the
            // context after it is copied out.
            std::memcpy(r.key_id, rec.id.data(), sizeof r.key_id);
            v.push_back(r);
          }
        });
      }
      // Lists the containers by name and needs no open container, so a verification context can
      // ask for it too.
      case CSP_PP_ENUM_CONTAINERS:
        return enum_step(ctx->containers, flags, data, len,
                         [](std::vector<std::string>& v) { v = list_containers(); });
      default:
        return CSP_E_BAD_TYPE;
    }
  });
}

// The one parameter that can be set removes a key that is still pending. Here data must point to a
// whole key id, since the call carries no length.
CSP_EXPORT csp_bool_t CPSetProvParam(csp_prov_t prov, uint32_t param, const uint8_t* data, uint32_t flags) {
  return run([&]() -> uint32_t {
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    if (flags != 0) return CSP_E_BAD_FLAGS;
    if (param != CSP_PP_DROP_PENDING) return CSP_E_BAD_TYPE;
    if (!data) return CSP_ERROR_INVALID_PARAMETER;
    if (!ctx->container) return CSP_E_BAD_KEYSET;
    KeyId id{};
    std::memcpy(id.data(), data, id.size());
    if (!ctx->container->remove_pending_key(id)) return CSP_E_NOT_FOUND;
    // The removed key may have been a current one, so both slots are read again from the
    // container. This also replaces a choice that only this context had made.
    ctx->current = ctx->container->current();
    return 0;
  });
}

// Makes either a session key, which lives only behind its handle, or a key pair, which is written
// to the container before a handle is given out.
CSP_EXPORT csp_bool_t CPGenKey(csp_prov_t prov, csp_alg_t alg, uint32_t flags, csp_key_t* key) {
  return run([&]() -> uint32_t {
    if (!key) return CSP_ERROR_INVALID_PARAMETER;
    *key = 0;
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    // This branch comes before the container check, so a session key can be made in a verification
    // context as well. Key and IV are both random; CPSetKeyParam can replace the IV later.
    if (alg == CSP_ALG_KUZNYECHIK) {
      auto obj = std::make_shared<KeyObject>();
      obj->kind = KeyObject::Kind::Session;
      obj->exportable = (flags & CSP_EXPORTABLE) != 0;
      if (!random_bytes(obj->secret.key) || !random_bytes(obj->secret.iv)) return CSP_E_FAIL;
      *key = Handles::instance().add_key(prov, std::move(obj));
      return *key ? 0 : CSP_E_FAIL;
    }
    uint32_t pair_alg = spec_alg(alg);
    if (!pair_alg) return CSP_E_BAD_ALGID;
    // A key pair has to be stored, so a context without a container cannot make one.
    if (!ctx->container) return CSP_E_PERM;
    KeyRecord rec;
    rec.alg = pair_alg;
    // The pair starts as pending and becomes ready when CPSetKeyParam attaches a certificate of
    // its public key.
    rec.status = CSP_KEY_STATUS_PENDING;
    rec.created_us = now_us();
    std::optional<Scalar> d = ec_generate_private();
    if (!d) return CSP_E_FAIL;
    rec.priv = *d;
    std::optional<Point> q = ec_public_from_private(rec.priv);
    if (!q) return CSP_E_FAIL;
    rec.pub = *q;
    // The id is computed from the public key, so the public half has to be known before the record
    // can be stored or found.
    rec.id = key_identifier(rec.pub);
    if (!ctx->container->add_key(rec, false)) return CSP_E_FAIL;
    // A kind that had no current key gets this one, here as on disk.
    std::optional<KeyId>& slot = current_slot(*ctx, pair_alg);
    // An existing selection is kept: a new pair does not become current just by being made. Only
    // an empty slot is filled, and with the container's answer, so context and container agree.
    if (!slot) {
      CurrentKeys disk = ctx->container->current();
      slot = pair_alg == CSP_ALG_GOST_SIGN ? disk.signature : disk.exchange;
    }
    *key = pair_handle(prov, *ctx, rec);
    return *key ? 0 : CSP_E_FAIL;
  });
}

CSP_EXPORT csp_bool_t CPGetUserKey(csp_prov_t prov, uint32_t key_spec, csp_key_t* key) {
  return run([&]() -> uint32_t {
    if (!key) return CSP_ERROR_INVALID_PARAMETER;
    *key = 0;
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    // spec_alg would also take algorithm ids, but this call accepts only the two key specs, hence
    // the test in front.
    uint32_t alg = (key_spec == CSP_AT_KEYEXCHANGE || key_spec == CSP_AT_SIGNATURE) ? spec_alg(key_spec) : 0;
    if (!alg) return CSP_ERROR_INVALID_PARAMETER;
    std::shared_ptr<KeyObject> obj;
    // current_pair leaves an entry for the key in pair_handles, which the next line relies on when
    // it looks up the handle by id.
    if (uint32_t err = current_pair(prov, *ctx, alg, obj)) return err;
    *key = ctx->pair_handles[obj->rec.id];
    return 0;
  });
}

// Ends the handle only. A key pair stays in the container, and CPGetUserKey or the key list gives
// it a new handle when asked.
CSP_EXPORT csp_bool_t CPDestroyKey(csp_prov_t prov, csp_key_t key) {
  return run([&]() -> uint32_t {
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    if (!Handles::instance().remove_key(prov, key)) return CSP_E_BAD_KEY;
    // The entry must go with the handle, so that the map does not go on offering a number that no
    // longer stands for this key. Handles without an entry, such as session keys, match nothing
    // here.
    std::erase_if(ctx->pair_handles, [key](const auto& e) { return e.second == key; });
    return 0;
  });
}

// The copy gets a handle of its own that is not entered in pair_handles, so for a pair
// CPGetUserKey goes on returning the original handle. Both reserved arguments must be empty.
CSP_EXPORT csp_bool_t CPDuplicateKey(csp_prov_t prov, csp_key_t key, uint32_t* reserved, uint32_t flags,
                                     csp_key_t* copy) {
  return run([&]() -> uint32_t {
    if (!copy || reserved || flags) return CSP_ERROR_INVALID_PARAMETER;
    *copy = 0;
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    std::shared_ptr<KeyObject> obj = Handles::instance().key(prov, key);
    if (!obj) return CSP_E_BAD_KEY;
    std::lock_guard key_lock(obj->mu);
    auto dup = std::make_shared<KeyObject>();
    dup->kind = obj->kind;
    // Running streams are not copied: enc and dec stay empty in the copy, and its first use builds
    // them from the starting key and IV, however far the original has come.
    dup->secret = obj->secret;  // a duplicate starts at the key's starting state
    dup->exportable = obj->exportable;
    dup->rec = obj->rec;
    *copy = Handles::instance().add_key(prov, std::move(dup));
    return *copy ? 0 : CSP_E_FAIL;
  });
}

// The handle only has to be valid; no state of the context is used, so its mutex is not taken.
CSP_EXPORT csp_bool_t CPGenRandom(csp_prov_t prov, uint32_t len, uint8_t* buffer) {
  return run([&]() -> uint32_t {
    if (!Handles::instance().context(prov)) return CSP_E_BAD_UID;
    if (!buffer && len) return CSP_ERROR_INVALID_PARAMETER;
    return random_bytes({buffer, len}) ? 0 : CSP_E_FAIL;
  });
}

// What wrap_key means depends on the blob: it must be absent for a public key, is the recipient
// for a session key, and supplies the private key for a request.
CSP_EXPORT csp_bool_t CPExportKey(csp_prov_t prov, csp_key_t key, csp_key_t wrap_key, uint32_t blob_type,
                                  uint32_t flags, uint8_t* data, uint32_t* len) {
  return run([&]() -> uint32_t {
    if (!len) return CSP_ERROR_INVALID_PARAMETER;
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    if (flags != 0) return CSP_E_BAD_FLAGS;
    std::shared_ptr<KeyObject> obj = Handles::instance().key(prov, key);
    if (!obj) return CSP_E_BAD_KEY;
    std::shared_ptr<KeyObject> wrap;
    if (wrap_key) {
      wrap = Handles::instance().key(prov, wrap_key);
      if (!wrap) return CSP_E_BAD_KEY;
    }
    std::lock_guard key_lock(obj->mu);
    switch (blob_type) {
      case CSP_PUBLICKEYBLOB: {
        if (obj->kind == KeyObject::Kind::Session) return CSP_E_BAD_KEY;
        if (wrap) return CSP_E_BAD_KEY;
        Bytes blob = public_blob(obj->rec.pub);
        return put_bytes(data, len, blob.data(), blob.size());
      }
      case CSP_SIMPLEBLOB: {
        if (obj->kind != KeyObject::Kind::Session) return CSP_E_BAD_KEY;
        // The mark is set when the key is generated, derived or imported, and CPDuplicateKey
        // carries it over, so copying a key does not make it exportable.
        if (!obj->exportable) return CSP_E_BAD_KEY_STATE;
        // Only the recipient's public key is needed, so an imported public key serves as well as a
        // pair.
        if (!wrap || wrap->kind == KeyObject::Kind::Session) return CSP_E_NO_KEY;
        // The blob has a fixed size, so a size question is answered before a key pair is made and
        // the agreement is computed.
        if (!data) return put_size(nullptr, len, CSP_SIMPLE_BLOB_LEN);
        if (*len < CSP_SIMPLE_BLOB_LEN) return put_size(data, len, CSP_SIMPLE_BLOB_LEN);
        // The originator is this container's exchange key; a context
        // without one agrees from a key pair made for this blob alone.
        Scalar d{};
        Point q{};
        std::shared_ptr<KeyObject> own;
        // Failing to find an exchange key is no error here, it only leads to the other branch. The
        // blob must then be opened by the recipient through the originator it names, which is not
        // a key of any container.
        if (ctx->container && current_pair(prov, *ctx, CSP_ALG_GOST_EXCHANGE, own) == 0) {
          d = own->rec.priv;
          q = own->rec.pub;
        } else {
          std::optional<Scalar> e = ec_generate_private();
          std::optional<Point> eq = e ? ec_public_from_private(*e) : std::nullopt;
          if (!eq) return CSP_E_FAIL;
          d = *e;
          q = *eq;
        }
        std::optional<Bytes> blob = wrap_session_key(obj->secret, d, q, wrap->rec.pub);
        // Clears the local copy of the private key before the result is tested, so the failure
        // path is covered too.
        OPENSSL_cleanse(d.data(), d.size());
        if (!blob) return CSP_E_FAIL;
        return put_bytes(data, len, blob->data(), blob->size());
      }
      case CSP_REQUESTBLOB: {
        // The exported key must be a pair of this provider, although only its algorithm and public
        // key go into the call; the private key used is that of wrap_key, which must therefore be
        // a pair too.
        if (obj->kind != KeyObject::Kind::Pair) return CSP_E_BAD_KEY;
        if (!wrap || wrap->kind != KeyObject::Kind::Pair) return CSP_E_NO_KEY;
        if (!data) return put_size(nullptr, len, CSP_REQUEST_BLOB_LEN);
        if (*len < CSP_REQUEST_BLOB_LEN) return put_size(data, len, CSP_REQUEST_BLOB_LEN);
        std::optional<Bytes> blob = make_request_blob(obj->rec.alg, obj->rec.pub, wrap->rec.priv);
        if (!blob) return CSP_E_FAIL;
        return put_bytes(data, len, blob->data(), blob->size());
      }
      default:
        return CSP_E_BAD_TYPE;
    }
  });
}

// The kind of blob is recognised from its first byte, and for a plain public key from its exact
// length as well. Everything imported lives only behind its handle; nothing is written to the
// container.
CSP_EXPORT csp_bool_t CPImportKey(csp_prov_t prov, const uint8_t* data, uint32_t len, csp_key_t unwrap_key,
                                  uint32_t flags, csp_key_t* key) {
  return run([&]() -> uint32_t {
    if (!key || (!data && len)) return CSP_ERROR_INVALID_PARAMETER;
    *key = 0;
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    if (flags & ~CSP_EXPORTABLE) return CSP_E_BAD_FLAGS;
    std::shared_ptr<KeyObject> peer;
    if (unwrap_key) {
      peer = Handles::instance().key(prov, unwrap_key);
      // The second key is used only for its public half, as the expected sender or as the key to
      // check a request with, so a session key cannot serve.
      if (!peer || peer->kind == KeyObject::Kind::Session) return CSP_E_BAD_KEY;
    }
    std::span<const uint8_t> blob(data, len);
    auto obj = std::make_shared<KeyObject>();
    // The length is compared first, which also makes sure that blob[0] exists. The branches below
    // test for at least one byte for the same reason, and empty input ends as a bad type.
    if (len == CSP_PUBLIC_BLOB_LEN && blob[0] == 0x04) {
      // A plain public key is neither wrapped nor signed, so a second key would have nothing to do
      // and is refused rather than ignored.
      if (peer) return CSP_E_BAD_KEY;
      std::optional<Point> q = parse_public_blob(blob);
      if (!q) return CSP_E_BAD_DATA;
      obj->kind = KeyObject::Kind::Public;
      obj->rec.alg = CSP_ALG_GOST_EXCHANGE;
      obj->rec.pub = *q;
      obj->rec.id = key_identifier(*q);
    } else if (len >= 1 && blob[0] == CSP_SIMPLEBLOB) {
      // Unwrapped with this container's current exchange key; a given
      // sender key must be the blob's originator.
      std::shared_ptr<KeyObject> own;
      if (current_pair(prov, *ctx, CSP_ALG_GOST_EXCHANGE, own) != 0) return CSP_E_NO_KEY;
      std::optional<Unwrapped> u = unwrap_session_key(blob, own->rec.priv, own->rec.pub);
      if (!u) return CSP_E_BAD_DATA;
      // Without a sender key the blob is accepted from whichever originator it names. With one,
      // unwrapping alone is not enough: the originator must be that same public key.
      if (peer && peer->rec.pub != u->originator) return CSP_E_BAD_DATA;
      obj->kind = KeyObject::Kind::Session;
      // The object takes its own copy of the secret, after which the key bytes in the temporary
      // result are cleared.
      obj->secret = u->secret;
      obj->exportable = (flags & CSP_EXPORTABLE) != 0;
      OPENSSL_cleanse(u->secret.key.data(), u->secret.key.size());
    } else if (len >= 1 && blob[0] == CSP_REQUESTBLOB) {
      // The algorithm of the new key comes from the request itself, unlike the plain public key
      // above, which is always entered as an exchange key.
      std::optional<RequestInfo> info = read_request_blob(blob, peer ? &peer->rec.pub : nullptr);
      if (!info) return CSP_E_BAD_DATA;
      obj->kind = KeyObject::Kind::Public;
      obj->rec.alg = info->alg;
      obj->rec.pub = info->pub;
      obj->rec.id = key_identifier(info->pub);
    } else {
      return CSP_E_BAD_TYPE;
    }
    *key = Handles::instance().add_key(prov, std::move(obj));
    return *key ? 0 : CSP_E_FAIL;
  });
}

CSP_EXPORT csp_bool_t CPGetKeyParam(csp_prov_t prov, csp_key_t key, uint32_t param, uint8_t* data, uint32_t* len,
                                    uint32_t flags) {
  return run([&]() -> uint32_t {
    if (!len) return CSP_ERROR_INVALID_PARAMETER;
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    if (flags != 0) return CSP_E_BAD_FLAGS;
    std::shared_ptr<KeyObject> obj = Handles::instance().key(prov, key);
    if (!obj) return CSP_E_BAD_KEY;
    std::lock_guard key_lock(obj->mu);
    bool session = obj->kind == KeyObject::Kind::Session;
    switch (param) {
      case CSP_KP_ALGID:
        return put_u32(data, len, session ? CSP_ALG_KUZNYECHIK : obj->rec.alg);
      case CSP_KP_KEYLEN:
        // In bits, and the same for each kind of key the provider handles.
        return put_u32(data, len, 256);
      case CSP_KP_IV:
        if (!session) return CSP_E_BAD_TYPE;
        // This is the starting IV, not the state of a running stream, so it stays the same while
        // data is being encrypted.
        return put_bytes(data, len, obj->secret.iv.data(), obj->secret.iv.size());
      case CSP_KP_MODE:
        if (!session) return CSP_E_BAD_TYPE;
        return put_u32(data, len, CSP_MODE_CFB);
      case CSP_KP_KEY_ID:
        if (session) return CSP_E_BAD_TYPE;
        return put_bytes(data, len, obj->rec.id.data(), obj->rec.id.size());
      case CSP_KP_CERTIFICATE:
      case CSP_KP_CA_CERTIFICATE:
      case CSP_KP_NOT_BEFORE:
      case CSP_KP_NOT_AFTER:
      case CSP_KP_SUBJECT: {
        // Only pairs have certificates here; a public key from CPImportKey carries none.
        if (obj->kind != KeyObject::Kind::Pair) return CSP_E_BAD_TYPE;
        // Reread before the certificate is tested, so one attached through another context is
        // found even though this object was made earlier.
        refresh(*ctx, *obj);
        const Bytes& der = param == CSP_KP_CA_CERTIFICATE ? obj->rec.ca_certificate : obj->rec.certificate;
        if (der.empty()) return CSP_E_NOT_FOUND;
        if (param == CSP_KP_CERTIFICATE || param == CSP_KP_CA_CERTIFICATE)
          return put_bytes(data, len, der.data(), der.size());
        std::optional<CertInfo> info = read_certificate(der);
        if (!info) return CSP_E_BAD_DATA;
        if (param == CSP_KP_SUBJECT) return put_text(data, len, info->subject);
        return put_text(data, len, param == CSP_KP_NOT_BEFORE ? info->not_before : info->not_after);
      }
      default:
        return CSP_E_BAD_TYPE;
    }
  });
}

CSP_EXPORT csp_bool_t CPSetKeyParam(csp_prov_t prov, csp_key_t key, uint32_t param, const uint8_t* data,
                                    uint32_t flags) {
  return run([&]() -> uint32_t {
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    if (flags != 0) return CSP_E_BAD_FLAGS;
    std::shared_ptr<KeyObject> obj = Handles::instance().key(prov, key);
    if (!obj) return CSP_E_BAD_KEY;
    std::lock_guard key_lock(obj->mu);
    bool pair = obj->kind == KeyObject::Kind::Pair;
    switch (param) {
      case CSP_KP_IV:
        // A new IV ends both running streams, so it should be set between messages and not within
        // one. The data must hold a full IV, as no length is given.
        if (obj->kind != KeyObject::Kind::Session) return CSP_E_BAD_TYPE;
        if (!data) return CSP_ERROR_INVALID_PARAMETER;
        std::memcpy(obj->secret.iv.data(), data, obj->secret.iv.size());
        restart_cipher(*obj);
        return 0;
      case CSP_KP_CERTIFICATE:
      case CSP_KP_CA_CERTIFICATE: {
        if (!pair || !ctx->container) return CSP_E_BAD_TYPE;
        std::optional<size_t> n = der_sequence_length(data);
        if (!n) return CSP_E_BAD_DATA;
        // The certificate is copied once and then parsed, checked and stored from this copy, so
        // the caller's buffer is not read again.
        Bytes der(data, data + *n);
        std::optional<CertInfo> info = read_certificate(der);
        if (!info) return CSP_E_BAD_DATA;
        bool own = param == CSP_KP_CERTIFICATE;
        // A key carries only a certificate of its own public key.
        if (own && info->public_key_bits != public_blob(obj->rec.pub)) return CSP_E_BAD_KEY;
        // The change is made on the container's record and not on the copy in this object, so
        // other fields changed there meanwhile are kept. Only the key's own certificate makes it
        // ready; a CA certificate leaves the status as it is.
        bool stored = ctx->container->update_key(obj->rec.id, [&](KeyRecord& rec) {
          (own ? rec.certificate : rec.ca_certificate) = der;
          if (own) rec.status = CSP_KEY_STATUS_READY;
          return true;
        });
        if (!stored) return CSP_E_FAIL;
        // Brings the new certificate and status into the object, since the update above touched
        // only the stored record.
        refresh(*ctx, *obj);
        return 0;
      }
      case CSP_KP_KEY_ID:
      // Both choose the current key of a kind. CSP_KP_MAKE_CURRENT takes the key behind the
      // handle, CSP_KP_KEY_ID takes another one by its id, which must be of the same kind as the
      // handle's key.
      case CSP_KP_MAKE_CURRENT: {
        if (!pair || !ctx->container) return CSP_E_BAD_TYPE;
        KeyId id = obj->rec.id;
        if (param == CSP_KP_KEY_ID) {
          if (!data) return CSP_ERROR_INVALID_PARAMETER;
          std::memcpy(id.data(), data, id.size());
        }
        std::optional<KeyRecord> target = ctx->container->key(id);
        if (!target || target->alg != obj->rec.alg) return CSP_E_NO_KEY;
        // The container is changed first, so if that fails the context keeps its old selection.
        if (!ctx->container->set_current(target->alg, target->id)) return CSP_E_FAIL;
        current_slot(*ctx, target->alg) = target->id;
        return 0;
      }
      default:
        return CSP_E_BAD_TYPE;
    }
  });
}

// Encrypts in place and, if a hash is given, feeds it the same data in plain form. Locks are taken
// in the order context, key, hash; CPDecrypt and CPHashSessionKey use the same order, and a new
// call that needs both must do so too, or two threads could block each other.
CSP_EXPORT csp_bool_t CPEncrypt(csp_prov_t prov, csp_key_t key, csp_hash_t hash, csp_bool_t final, uint32_t flags,
                                uint8_t* data, uint32_t* len, uint32_t buffer_len) {
  return run([&]() -> uint32_t {
    if (!len || (!data && *len)) return CSP_ERROR_INVALID_PARAMETER;
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::unique_lock lock(ctx->mu);
    if (flags != 0) return CSP_E_BAD_FLAGS;
    std::shared_ptr<KeyObject> obj = Handles::instance().key(prov, key);
    if (!obj || obj->kind != KeyObject::Kind::Session) return CSP_E_BAD_KEY;
    if (data && buffer_len < *len) return CSP_ERROR_MORE_DATA;  // a stream cipher: the length stays
    std::shared_ptr<HashObject> h;
    if (hash) {
      h = Handles::instance().hash(prov, hash);
      if (!h) return CSP_E_BAD_HASH;
    }
    // The key and hash are locked while the context is still held, and only then is the context
    // released. The shared pointers keep both objects alive if another thread destroys their
    // handles during the work.
    std::unique_lock key_lock(obj->mu);
    std::unique_lock<std::mutex> hash_lock;
    if (h) hash_lock = std::unique_lock(h->mu);
    lock.unlock();  // the work needs only its own objects
    // The hash must read the data first, because cipher overwrites it with the ciphertext. A
    // finished hash is refused before the stream moves.
    if (h) {
      if (h->finished) return CSP_E_BAD_HASH_STATE;
      bool ok = h->digest ? h->digest->update({data, *len}) : h->mac->update({data, *len});
      if (!ok) return CSP_E_FAIL;
    }
    return cipher(*obj, true, final != 0, data, *len);
  });
}

// The mirror of CPEncrypt, with the hash taken after the cipher, so both sides hash the plain text
// and can compare the results.
CSP_EXPORT csp_bool_t CPDecrypt(csp_prov_t prov, csp_key_t key, csp_hash_t hash, csp_bool_t final, uint32_t flags,
                                uint8_t* data, uint32_t* len) {
  return run([&]() -> uint32_t {
    if (!len || (!data && *len)) return CSP_ERROR_INVALID_PARAMETER;
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::unique_lock lock(ctx->mu);
    if (flags != 0) return CSP_E_BAD_FLAGS;
    std::shared_ptr<KeyObject> obj = Handles::instance().key(prov, key);
    if (!obj || obj->kind != KeyObject::Kind::Session) return CSP_E_BAD_KEY;
    std::shared_ptr<HashObject> h;
    if (hash) {
      h = Handles::instance().hash(prov, hash);
      if (!h) return CSP_E_BAD_HASH;
    }
    std::unique_lock key_lock(obj->mu);
    std::unique_lock<std::mutex> hash_lock;
    if (h) hash_lock = std::unique_lock(h->mu);
    lock.unlock();  // the work needs only its own objects
    // Tested before the data is touched: otherwise the buffer would already be decrypted and the
    // stream moved on when the call fails.
    if (h && h->finished) return CSP_E_BAD_HASH_STATE;
    if (uint32_t err = cipher(*obj, false, final != 0, data, *len)) return err;
    if (h && !(h->digest ? h->digest->update({data, *len}) : h->mac->update({data, *len}))) return CSP_E_FAIL;
    return 0;
  });
}

// Sets exactly one of digest and mac, and the other calls choose between them by testing digest. A
// plain hash takes no key, while the HMAC needs a session key and takes its key bytes at this
// point.
CSP_EXPORT csp_bool_t CPCreateHash(csp_prov_t prov, csp_alg_t alg, csp_key_t key, uint32_t flags, csp_hash_t* hash) {
  return run([&]() -> uint32_t {
    if (!hash) return CSP_ERROR_INVALID_PARAMETER;
    *hash = 0;
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    if (flags != 0) return CSP_E_BAD_FLAGS;
    auto h = std::make_shared<HashObject>();
    h->alg = alg;
    if (alg == CSP_ALG_STREEBOG_256) {
      if (key) return CSP_E_BAD_KEY;
      h->digest = std::make_unique<StreebogHash>();
      if (!h->digest->ok()) return CSP_E_FAIL;
    } else if (alg == CSP_ALG_HMAC_STREEBOG) {
      std::shared_ptr<KeyObject> k = Handles::instance().key(prov, key);
      if (!k || k->kind != KeyObject::Kind::Session) return CSP_E_BAD_KEY;
      std::lock_guard key_lock(k->mu);
      h->mac = std::make_unique<HmacStreebog>(k->secret.key);
      if (!h->mac->ok()) return CSP_E_FAIL;
    } else {
      return CSP_E_BAD_ALGID;
    }
    *hash = Handles::instance().add_hash(prov, std::move(h));
    return *hash ? 0 : CSP_E_FAIL;
  });
}

CSP_EXPORT csp_bool_t CPDestroyHash(csp_prov_t prov, csp_hash_t hash) {
  return run([&]() -> uint32_t {
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    return Handles::instance().remove_hash(prov, hash) ? 0 : CSP_E_BAD_HASH;
  });
}

// Lets a caller read the value of the data so far from the copy and go on adding data to the
// original.
CSP_EXPORT csp_bool_t CPDuplicateHash(csp_prov_t prov, csp_hash_t hash, uint32_t* reserved, uint32_t flags,
                                      csp_hash_t* copy) {
  return run([&]() -> uint32_t {
    if (!copy || reserved || flags) return CSP_ERROR_INVALID_PARAMETER;
    *copy = 0;
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    std::shared_ptr<HashObject> h = Handles::instance().hash(prov, hash);
    if (!h) return CSP_E_BAD_HASH;
    std::lock_guard hash_lock(h->mu);
    auto dup = std::make_shared<HashObject>();
    dup->alg = h->alg;
    dup->finished = h->finished;
    dup->value = h->value;
    // A finished hash needs only its value, so the copy has neither digest nor mac. This is why
    // the calls that add data test finished before using either. The embedded data, signed message
    // and attribute OID are not carried over.
    if (!h->finished) {
      if (h->digest) dup->digest = std::make_unique<StreebogHash>(*h->digest);
      if (h->mac) dup->mac = std::make_unique<HmacStreebog>(*h->mac);
      if ((dup->digest && !dup->digest->ok()) || (dup->mac && !dup->mac->ok())) return CSP_E_FAIL;
    }
    *copy = Handles::instance().add_hash(prov, std::move(dup));
    return *copy ? 0 : CSP_E_FAIL;
  });
}

CSP_EXPORT csp_bool_t CPGetHashParam(csp_prov_t prov, csp_hash_t hash, uint32_t param, uint8_t* data, uint32_t* len,
                                     uint32_t flags) {
  return run([&]() -> uint32_t {
    if (!len) return CSP_ERROR_INVALID_PARAMETER;
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    if (flags != 0) return CSP_E_BAD_FLAGS;
    std::shared_ptr<HashObject> h = Handles::instance().hash(prov, hash);
    if (!h) return CSP_E_BAD_HASH;
    std::lock_guard hash_lock(h->mu);
    switch (param) {
      case CSP_HP_ALGID:
        return put_u32(data, len, h->alg);
      case CSP_HP_HASHSIZE:
        return put_u32(data, len, CSP_HASH_LEN);
      case CSP_HP_ATTRIBUTE_SIZE:
      case CSP_HP_ATTRIBUTE_VALUE: {
        // Both the message and the OID must have been set through CPSetHashParam, in either order.
        // The search runs anew on each call, so a new OID can be set to read another attribute of
        // the same message.
        if (!h->signed_message || !h->attribute_oid) return CSP_E_BAD_HASH_STATE;
        std::optional<Bytes> value = find_signed_attribute(*h->signed_message, *h->attribute_oid);
        if (!value) return CSP_E_NOT_FOUND;
        if (param == CSP_HP_ATTRIBUTE_SIZE) return put_u32(data, len, static_cast<uint32_t>(value->size()));
        return put_bytes(data, len, value->data(), value->size());
      }
      case CSP_HP_HASHVAL:
        // The size questions come before hash_value because that finishes the hash. A caller may
        // thus ask for the size, or pass a short buffer, and still add data afterwards.
        if (!data) return put_size(nullptr, len, CSP_HASH_LEN);
        if (*len < CSP_HASH_LEN) return put_size(data, len, CSP_HASH_LEN);
        if (uint32_t err = hash_value(*h)) return err;
        return put_bytes(data, len, h->value.data(), h->value.size());
      default:
        return CSP_E_BAD_TYPE;
    }
  });
}

CSP_EXPORT csp_bool_t CPHashData(csp_prov_t prov, csp_hash_t hash, const uint8_t* data, uint32_t len, uint32_t flags) {
  return run([&]() -> uint32_t {
    if (!data && len) return CSP_ERROR_INVALID_PARAMETER;
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::unique_lock lock(ctx->mu);
    if (flags != 0) return CSP_E_BAD_FLAGS;
    std::shared_ptr<HashObject> h = Handles::instance().hash(prov, hash);
    if (!h) return CSP_E_BAD_HASH;
    std::lock_guard hash_lock(h->mu);
    // The hash is already locked here, so other calls in this context can go on while a long input
    // is processed, but calls on this same hash wait.
    lock.unlock();  // the work needs only its own hash
    if (h->finished) return CSP_E_BAD_HASH_STATE;
    bool ok = h->digest ? h->digest->update({data, len}) : h->mac->update({data, len});
    return ok ? 0 : CSP_E_FAIL;
  });
}

// Feeds the 32 key bytes into the hash without handing them to the caller, so it also works for
// keys that are not exportable. The IV is not included.
CSP_EXPORT csp_bool_t CPHashSessionKey(csp_prov_t prov, csp_hash_t hash, csp_key_t key, uint32_t flags) {
  return run([&]() -> uint32_t {
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    if (flags != 0) return CSP_E_BAD_FLAGS;
    std::shared_ptr<HashObject> h = Handles::instance().hash(prov, hash);
    if (!h) return CSP_E_BAD_HASH;
    std::shared_ptr<KeyObject> k = Handles::instance().key(prov, key);
    if (!k || k->kind != KeyObject::Kind::Session) return CSP_E_BAD_KEY;
    std::lock_guard key_lock(k->mu);
    std::lock_guard hash_lock(h->mu);
    if (h->finished) return CSP_E_BAD_HASH_STATE;
    bool ok = h->digest ? h->digest->update(k->secret.key) : h->mac->update(k->secret.key);
    return ok ? 0 : CSP_E_FAIL;
  });
}

CSP_EXPORT csp_bool_t CPSetHashParam(csp_prov_t prov, csp_hash_t hash, uint32_t param, const uint8_t* data,
                                     uint32_t flags) {
  return run([&]() -> uint32_t {
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    if (flags != 0) return CSP_E_BAD_FLAGS;
    std::shared_ptr<HashObject> h = Handles::instance().hash(prov, hash);
    if (!h) return CSP_E_BAD_HASH;
    // Two steps that must come in this order, as the data carries no length: first a length such
    // as 5, then a pointer to 5 bytes. CPSignHash uses the result with CSP_SIGN_EMBED_DATA.
    if (param == CSP_HP_EMBED_LENGTH || param == CSP_HP_EMBED_DATA) {
      if (h->alg != CSP_ALG_STREEBOG_256) return CSP_E_BAD_TYPE;
      if (!data) return CSP_ERROR_INVALID_PARAMETER;
      std::lock_guard hash_lock(h->mu);
      if (param == CSP_HP_EMBED_LENGTH) {
        uint32_t n = 0;
        // Copied rather than read through a cast pointer, because the caller's bytes need not be
        // aligned for a uint32_t.
        std::memcpy(&n, data, sizeof n);
        if (n > CSP_EMBED_DATA_MAX) return CSP_E_BAD_LEN;
        h->embed_length = n;
        // Data set earlier belonged to the old length, so it is dropped and must be given again
        // before signing.
        h->embed_data.reset();
        return 0;
      }
      if (!h->embed_length) return CSP_E_BAD_HASH_STATE;
      h->embed_data = Bytes(data, data + *h->embed_length);
      return 0;
    }
    if (param == CSP_HP_SIGNED_MESSAGE || param == CSP_HP_ATTRIBUTE_OID) {
      if (!data) return CSP_ERROR_INVALID_PARAMETER;
      std::lock_guard hash_lock(h->mu);
      if (param == CSP_HP_SIGNED_MESSAGE) {
        // The caller gives no length: the element's own header bounds it.
        const std::optional<size_t> size = der_element_size(data);
        if (!size) return CSP_E_BAD_DATA;
        h->signed_message = Bytes(data, data + *size);
        return 0;
      }
      const char* text = reinterpret_cast<const char*>(data);
      const size_t n = strnlen(text, CSP_ATTRIBUTE_OID_MAX);
      // No terminator was found within the limit. The longest accepted text therefore has
      // CSP_ATTRIBUTE_OID_MAX - 1 characters.
      if (n == CSP_ATTRIBUTE_OID_MAX) return CSP_E_BAD_DATA;
      std::optional<Bytes> oid = encode_oid_text(std::string_view(text, n));
      if (!oid) return CSP_E_BAD_DATA;
      h->attribute_oid = std::move(oid);
      return 0;
    }
    if (param != CSP_HP_HASHVAL) return CSP_E_BAD_TYPE;
    if (!data) return CSP_ERROR_INVALID_PARAMETER;
    // A value computed elsewhere, to be signed or checked.
    std::lock_guard hash_lock(h->mu);
    std::memcpy(h->value.data(), data, h->value.size());
    // Marking the hash as finished makes hash_value return the given value as it is, and makes the
    // calls that add data refuse the hash from now on.
    h->finished = true;
    return 0;
  });
}

// Signs with the context's current key of the given kind, in two forms: a bare signature of the
// hash value, or a whole message around data set beforehand. The key is looked up first, so even a
// size question fails when there is none.
CSP_EXPORT csp_bool_t CPSignHash(csp_prov_t prov, csp_hash_t hash, uint32_t key_spec, const uint16_t* description,
                                 uint32_t flags, uint8_t* signature, uint32_t* len) {
  return run([&]() -> uint32_t {
    if (!len) return CSP_ERROR_INVALID_PARAMETER;
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    if ((flags != 0 && flags != CSP_SIGN_EMBED_DATA) || description) return CSP_E_BAD_FLAGS;
    std::shared_ptr<HashObject> h = Handles::instance().hash(prov, hash);
    if (!h) return CSP_E_BAD_HASH;
    if (h->alg != CSP_ALG_STREEBOG_256) return CSP_E_BAD_HASH;
    uint32_t alg = (key_spec == CSP_AT_KEYEXCHANGE || key_spec == CSP_AT_SIGNATURE) ? spec_alg(key_spec) : 0;
    if (!alg) return CSP_ERROR_INVALID_PARAMETER;
    std::shared_ptr<KeyObject> own;
    if (uint32_t err = current_pair(prov, *ctx, alg, own)) return err;
    if (flags == CSP_SIGN_EMBED_DATA) {
      std::optional<Bytes> data;
      {
        // The data is copied under the lock and the lock ends with the block, so the message is
        // built from a fixed copy. The hash's own value is neither used nor finished in this form.
        std::lock_guard hash_lock(h->mu);
        data = h->embed_data;
      }
      if (!data) return CSP_E_BAD_HASH_STATE;
      if (own->rec.certificate.empty()) return CSP_E_NO_KEY;
      std::optional<Bytes> message = make_signed_message(own->rec, *data, std::time(nullptr));
      if (!message) return CSP_E_NO_KEY;
      // The size depends on the data and the certificate, so the message has to be built even to
      // answer a size question, and the call that fetches it builds it again with the time of that
      // call.
      if (!signature || *len < message->size()) return put_size(signature, len, message->size());
      return put_bytes(signature, len, message->data(), message->size());
    }
    // Answered before hash_value for the same reason as in CPGetHashParam: asking for the size
    // must leave the hash open for more data.
    if (!signature) return put_size(nullptr, len, CSP_SIGNATURE_LEN);
    if (*len < CSP_SIGNATURE_LEN) return put_size(signature, len, CSP_SIGNATURE_LEN);
    std::lock_guard hash_lock(h->mu);
    if (uint32_t err = hash_value(*h)) return err;
    std::optional<Signature> sig = ec_sign(own->rec.priv, h->value);
    if (!sig) return CSP_E_FAIL;
    return put_bytes(signature, len, sig->data(), sig->size());
  });
}

CSP_EXPORT csp_bool_t CPVerifySignature(csp_prov_t prov, csp_hash_t hash, const uint8_t* signature, uint32_t len,
                                        csp_key_t public_key, const uint16_t* description, uint32_t flags) {
  return run([&]() -> uint32_t {
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    if (flags != 0 || description) return CSP_E_BAD_FLAGS;
    std::shared_ptr<HashObject> h = Handles::instance().hash(prov, hash);
    if (!h || h->alg != CSP_ALG_STREEBOG_256) return CSP_E_BAD_HASH;
    std::shared_ptr<KeyObject> k = Handles::instance().key(prov, public_key);
    // A public key is enough, and a pair serves as well through its public half.
    if (!k || k->kind == KeyObject::Kind::Session) return CSP_E_BAD_KEY;
    // A wrong length is reported as a bad signature, and before hash_value, so the hash stays
    // open. Past this point the hash is finished whether or not the signature matches.
    if (!signature || len != CSP_SIGNATURE_LEN) return CSP_E_BAD_SIGNATURE;
    std::lock_guard hash_lock(h->mu);
    if (uint32_t err = hash_value(*h)) return err;
    Signature sig{};
    std::memcpy(sig.data(), signature, sig.size());
    return ec_verify(k->rec.pub, h->value, sig) ? 0 : CSP_E_BAD_SIGNATURE;
  });
}

// Turns a hash value into a session key with no random part, so the same hashed data gives the
// same key and IV each time. The base hash is finished by this and takes no more data.
CSP_EXPORT csp_bool_t CPDeriveKey(csp_prov_t prov, csp_alg_t alg, csp_hash_t base, uint32_t flags, csp_key_t* key) {
  return run([&]() -> uint32_t {
    if (!key) return CSP_ERROR_INVALID_PARAMETER;
    *key = 0;
    std::shared_ptr<ContextObject> ctx = Handles::instance().context(prov);
    if (!ctx) return CSP_E_BAD_UID;
    std::lock_guard lock(ctx->mu);
    if (alg != CSP_ALG_KUZNYECHIK) return CSP_E_BAD_ALGID;
    if (flags & ~CSP_EXPORTABLE) return CSP_E_BAD_FLAGS;
    std::shared_ptr<HashObject> h = Handles::instance().hash(prov, base);
    if (!h || h->alg != CSP_ALG_STREEBOG_256) return CSP_E_BAD_HASH;
    std::lock_guard hash_lock(h->mu);
    if (uint32_t err = hash_value(*h)) return err;
    // Key = the hash value; IV = the first half of the value's HMAC with "iv".
    auto obj = std::make_shared<KeyObject>();
    obj->kind = KeyObject::Kind::Session;
    obj->exportable = (flags & CSP_EXPORTABLE) != 0;
    obj->secret.key = h->value;
    // Two bytes without a terminator; a string literal would add a zero byte to the HMAC input and
    // change the IV.
    static const uint8_t label[] = {'i', 'v'};
    Digest32 iv = hmac_streebog(h->value, label);
    std::memcpy(obj->secret.iv.data(), iv.data(), obj->secret.iv.size());
    *key = Handles::instance().add_key(prov, std::move(obj));
    return *key ? 0 : CSP_E_FAIL;
  });
}

}  // extern "C"
