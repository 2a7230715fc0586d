/*
 * Keeps look-up results in one list guarded by a mutex, in the order they were put. No timer runs:
 * Put and both Find methods drop expired entries before doing their own work. Results are handed
 * out as copies, so callers hold nothing inside the list, and Remove finds an entry again by the
 * id in its copy. One shared instance serves the whole process.
 */
#include "provider/cert_cache.h"

#include <atomic>
#include <cstring>

#include "x509/rd_name.h"
#include "platform/clock.h"
#include "core/unload_list.h"

namespace quenby {
namespace {

constexpr uint32_t kDayLifetime = 86400;

uint32_t now32() { return static_cast<uint32_t>(platform::now_seconds()); }

// The key field is compared as the fixed, zero-filled area it always was:
// an entry's key bytes padded with zeros, over the new key's length.
bool key_starts_with(const std::string& entry_key, std::string_view key) {
  // Missing entry bytes count as zero, so a stored "AB" matches the new keys "A" and "AB\0" but
  // not "ABC". An empty key matches every entry.
  for (size_t i = 0; i < key.size(); ++i) {
    char c = i < entry_key.size() ? entry_key[i] : '\0';
    if (c != key[i]) return false;
  }
  return true;
}

}  // namespace

TCertCache::TCertCache(uint32_t lifetime_s) : lifetime_(lifetime_s) {}

TCertCache::~TCertCache() {
  std::lock_guard<std::mutex> g(mu_);
  entries_.clear();
}

// The caller must already hold mu_, which is not recursive.
size_t TCertCache::PurgeExpired(uint32_t lifetime) {
  uint32_t now = now32();
  // The unsigned difference stays right when the 32-bit clock wraps: stored at 0xFFFFFFF0 and read
  // at 0x10 gives an age of 32. An entry exactly as old as the lifetime stays.
  entries_.remove_if([&](const CertCacheEntry& e) { return static_cast<uint32_t>(now - e.stored_at) > lifetime; });
  return entries_.size();
}

int TCertCache::Put(std::string_view key, const char* dn, const char* tag, std::string_view first,
                    std::string_view second, uint32_t sequence, bool verified) {
  std::lock_guard<std::mutex> g(mu_);
  PurgeExpired(lifetime_);
  // Runs before the size check, so a Put that returns 1 has still dropped the matching entries.
  entries_.remove_if([&](const CertCacheEntry& e) { return key_starts_with(e.key, key); });
  size_t dn_len = dn ? std::strlen(dn) : 0, tag_len = tag ? std::strlen(tag) : 0;
  if (key.size() > CertCacheEntry::kMaxKey || dn_len > CertCacheEntry::kMaxDn || tag_len > CertCacheEntry::kMaxTag ||
      first.size() > CertCacheEntry::kMaxFirst || second.size() > CertCacheEntry::kMaxSecond)
    return 1;
  CertCacheEntry e;
  e.key = key;
  e.dn.assign(dn ? dn : "", dn_len);
  e.tag.assign(tag ? tag : "", tag_len);
  e.first = first;
  e.second = second;
  e.stored_at = now32();
  e.sequence = sequence;
  e.verified = verified;
  e.id = next_id_++;
  // Appending keeps the list oldest first, which FindNewest relies on for equal sequences.
  entries_.push_back(std::move(e));
  return 0;
}

int TCertCache::FindByKey(std::string_view key, CertCacheEntry& out) {
  uint32_t lifetime = key.size() == 1 && key[0] == '\0' ? kDayLifetime : lifetime_;
  std::lock_guard<std::mutex> g(mu_);
  if (entries_.empty()) return 1;
  if (PurgeExpired(lifetime) == 0) return 2;
  for (const CertCacheEntry& e : entries_) {
    // The whole key must match here, unlike the prefix rule in Put.
    if (e.key == key) {
      out = e;
      return 0;
    }
  }
  return 3;
}

int TCertCache::FindNewest(const char* dn, const char* tag, CertCacheEntry& out) {
  std::lock_guard<std::mutex> g(mu_);
  if (entries_.empty()) return 1;
  if (PurgeExpired(lifetime_) == 0) return 2;
  const CertCacheEntry* best = nullptr;
  for (const CertCacheEntry& e : entries_) {
    // dn_equal returns 0 for a match. A null DN or tag is looked up as an empty one, which is also
    // how Put stores it.
    if (dn_equal(e.dn.c_str(), dn ? dn : "") != 0 || e.tag != (tag ? tag : "")) continue;
    // Only a strictly higher sequence replaces the candidate, so the earlier entry wins a tie.
    if (!best || e.sequence > best->sequence) best = &e;
  }
  if (!best) return 3;
  out = *best;
  return 0;
}

int TCertCache::Remove(const CertCacheEntry& entry) {
  std::lock_guard<std::mutex> g(mu_);
  size_t before = entries_.size();
  // An entry put again under the same key has a new id, so an outdated copy removes nothing and
  // gets 1.
  entries_.remove_if([&](const CertCacheEntry& e) { return e.id == entry.id; });
  return entries_.size() < before ? 0 : 1;
}

void TCertCache::SetLifetime(uint32_t seconds) {
  std::lock_guard<std::mutex> g(mu_);
  lifetime_ = seconds;
}

uint32_t TCertCache::lifetime() const {
  std::lock_guard<std::mutex> g(mu_);
  return lifetime_;
}

size_t TCertCache::count() {
  std::lock_guard<std::mutex> g(mu_);
  return entries_.size();
}

// The static local is initialised once, even if several threads make the first call together.
TCertCache& process_cert_cache() {
  // Freed when the library is unloaded, after the last export returned.
  static auto* cache = freed_at_unload(new TCertCache(3600));
  return *cache;
}

void cert_cache_set_lifetime(uint32_t seconds) { process_cert_cache().SetLifetime(seconds); }

}  // namespace quenby
