// The provider's live objects: contexts, keys and hashes behind random
// 32-bit handles that are checked on every call, and the per-thread last
// error. A context owns its keys and hashes. The context's mutex guards its
// handles and its own state; a key's cipher state and secret, and a hash's
// running state, are guarded by the object's own mutex as well, taken after
// the context's (a key before a hash). Encryption, decryption and hashing
// let go of the context's mutex once they hold their objects, so long data
// on different objects of one context can run on different threads.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "csp/container_store.h"
#include "csp/gost_crypto.h"
#include "csp/key_blobs.h"
#include "platform/csp_interface.h"

namespace softcsp {

void set_last_error(uint32_t code);
uint32_t last_error();

struct KeyObject {
  std::mutex mu;  // secret, enc and dec
  enum class Kind { Session, Pair, Public };
  Kind kind = Kind::Session;
  // Session keys.
  SessionSecret secret;
  bool exportable = false;
  std::unique_ptr<KuznyechikCfb> enc, dec;
  // Key pairs (with their private key) and public keys.
  KeyRecord rec;  // for Public only rec.pub, rec.id and rec.alg are set
  ~KeyObject();
};

struct HashObject {
  std::mutex mu;  // digest, mac, finished, value and the embedded data
  uint32_t alg = 0;
  std::unique_ptr<StreebogHash> digest;
  std::unique_ptr<HmacStreebog> mac;
  bool finished = false;
  Digest32 value{};
  // Data for a signed message (hash parameters 28 and 29).
  std::optional<uint32_t> embed_length;
  std::optional<Bytes> embed_data;
  // A signed message and the attribute asked of it (hash parameters 20 and 23).
  std::optional<Bytes> signed_message;
  std::optional<Bytes> attribute_oid;
};

// A list parameter being walked: a snapshot taken by the first call.
template <class T>
struct Cursor {
  std::vector<T> items;
  size_t pos = 0;
  bool started = false;
};

struct ContextObject {
  std::mutex mu;
  std::unique_ptr<Container> container;  // null for a verify-only context
  CurrentKeys current;                    // this context's current keys
  std::map<KeyId, uint32_t> pair_handles; // container key -> its live handle
  std::set<KeyId> id_store;               // addresses handed out in key records
  Cursor<csp_alg_record> algs;
  Cursor<csp_key_record> keys;
  Cursor<csp_cert_record> exchange_certs, signature_certs;
  Cursor<std::string> containers;
};

class Handles {
 public:
  static Handles& instance();

  uint32_t add_context(std::shared_ptr<ContextObject> ctx);
  uint32_t add_key(uint32_t prov, std::shared_ptr<KeyObject> key);
  uint32_t add_hash(uint32_t prov, std::shared_ptr<HashObject> hash);

  std::shared_ptr<ContextObject> context(uint32_t prov);
  // Objects of the given context only.
  std::shared_ptr<KeyObject> key(uint32_t prov, uint32_t handle);
  std::shared_ptr<HashObject> hash(uint32_t prov, uint32_t handle);

  bool remove_key(uint32_t prov, uint32_t handle);
  bool remove_hash(uint32_t prov, uint32_t handle);
  // Removes the context with every key and hash it owns.
  bool remove_context(uint32_t prov);

 private:
  enum class Type { Context, Key, Hash };
  struct Entry {
    Type type;
    uint32_t owner;
    std::shared_ptr<void> object;
  };
  uint32_t add(Type type, uint32_t owner, std::shared_ptr<void> object);
  std::mutex mu_;
  std::map<uint32_t, Entry> entries_;
};

}  // namespace softcsp
