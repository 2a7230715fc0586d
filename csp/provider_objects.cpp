/*
 * Maps random 32-bit handles to shared objects in one process-wide table under a single mutex. A
 * lookup checks the entry's type and owning context before it casts the untyped pointer back, and
 * hands out a shared reference that stays valid if the handle is removed meanwhile. Removing a
 * context also drops the entries it owns. The last error is kept apart from the table, one value
 * per thread.
 */
#include "csp/provider_objects.h"

#include <openssl/crypto.h>

namespace softcsp {
namespace {
thread_local uint32_t t_last_error = 0;
}

void set_last_error(uint32_t code) { t_last_error = code; }
uint32_t last_error() { return t_last_error; }

// Runs when the last shared reference goes, which can be later than the removal of the handle.
// OPENSSL_cleanse is used since a plain memset just before destruction may be optimised away.
KeyObject::~KeyObject() {
  OPENSSL_cleanse(secret.key.data(), secret.key.size());
  OPENSSL_cleanse(rec.priv.data(), rec.priv.size());
}

Handles& Handles::instance() {
  static Handles handles;
  return handles;
}

uint32_t Handles::add(Type type, uint32_t owner, std::shared_ptr<void> object) {
  std::lock_guard lock(mu_);
  for (;;) {
    uint32_t h = 0;
    if (!random_bytes({reinterpret_cast<uint8_t*>(&h), sizeof h})) return 0;
    // Zero is reserved to report failure, and a value already in use is drawn again, so a live
    // entry is never replaced.
    if (h == 0 || entries_.count(h)) continue;
    entries_.emplace(h, Entry{type, owner, std::move(object)});
    return h;
  }
}

// Contexts are stored with owner 0, which no issued handle can equal.
uint32_t Handles::add_context(std::shared_ptr<ContextObject> ctx) { return add(Type::Context, 0, std::move(ctx)); }
uint32_t Handles::add_key(uint32_t prov, std::shared_ptr<KeyObject> key) { return add(Type::Key, prov, std::move(key)); }
uint32_t Handles::add_hash(uint32_t prov, std::shared_ptr<HashObject> hash) {
  return add(Type::Hash, prov, std::move(hash));
}

std::shared_ptr<ContextObject> Handles::context(uint32_t prov) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(prov);
  if (prov == 0 || it == entries_.end() || it->second.type != Type::Context) return nullptr;
  return std::static_pointer_cast<ContextObject>(it->second.object);
}

std::shared_ptr<KeyObject> Handles::key(uint32_t prov, uint32_t handle) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(handle);
  if (handle == 0 || it == entries_.end() || it->second.type != Type::Key || it->second.owner != prov) return nullptr;
  return std::static_pointer_cast<KeyObject>(it->second.object);
}

std::shared_ptr<HashObject> Handles::hash(uint32_t prov, uint32_t handle) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(handle);
  if (handle == 0 || it == entries_.end() || it->second.type != Type::Hash || it->second.owner != prov)
    return nullptr;
  return std::static_pointer_cast<HashObject>(it->second.object);
}

bool Handles::remove_key(uint32_t prov, uint32_t handle) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(handle);
  if (handle == 0 || it == entries_.end() || it->second.type != Type::Key || it->second.owner != prov) return false;
  entries_.erase(it);
  return true;
}

bool Handles::remove_hash(uint32_t prov, uint32_t handle) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(handle);
  if (handle == 0 || it == entries_.end() || it->second.type != Type::Hash || it->second.owner != prov) return false;
  entries_.erase(it);
  return true;
}

bool Handles::remove_context(uint32_t prov) {
  // Locals are destroyed in reverse order, so this must stay declared before the lock for mu_ to
  // be released first.
  std::vector<std::shared_ptr<void>> doomed;  // destroyed outside the lock
  std::lock_guard lock(mu_);
  auto it = entries_.find(prov);
  if (prov == 0 || it == entries_.end() || it->second.type != Type::Context) return false;
  for (auto e = entries_.begin(); e != entries_.end();) {
    // With context 5, its key 7 and a key 9 owned by context 6, removing 5 takes 5 and 7 and
    // leaves 9.
    if (e->first == prov || (e->second.type != Type::Context && e->second.owner == prov)) {
      doomed.push_back(std::move(e->second.object));
      e = entries_.erase(e);
    } else {
      ++e;
    }
  }
  return true;
}

}  // namespace softcsp
