// Recent results of directory look-ups, kept for a limited time and shared by
// every certificate store of the process. The cache does not interpret what
// it keeps: the store decides what the key, the texts and the blocks mean.
#pragma once
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>

namespace quenby {

struct CertCacheEntry {
  static constexpr size_t kMaxKey = 128, kMaxDn = 4095, kMaxTag = 127, kMaxFirst = 1280, kMaxSecond = 4096;

  std::string key;     // the store uses a certificate's serial number
  std::string dn;      // empty when none was given
  std::string tag;     // empty when none was given
  std::string first;   // caller's data
  std::string second;  // caller's data (the store keeps the DER certificate here)
  uint32_t stored_at = 0;  // seconds since 1970 (low 32 bits)
  uint32_t sequence = 0;   // a higher number marks a newer entry
  // Whether the certificate was verified against the trust anchor when it was
  // put; a look-up that needs a verified certificate verifies it again.
  bool verified = false;
  uint64_t id = 0;  // identifies the entry for Remove
};

class TCertCache {
 public:
  explicit TCertCache(uint32_t lifetime_s);
  ~TCertCache();
  TCertCache(const TCertCache&) = delete;
  TCertCache& operator=(const TCertCache&) = delete;

  // 0 stored; 1 the entry cannot be stored (a field over its size). Expired
  // entries and entries whose key starts with the new key go first.
  int Put(std::string_view key, const char* dn, const char* tag, std::string_view first,
          std::string_view second, uint32_t sequence, bool verified);
  // 0 found and copied; 1 the cache was empty; 2 empty after dropping
  // expired entries; 3 no entry with this key. A one-byte key 0 lives a day.
  int FindByKey(std::string_view key, CertCacheEntry& out);
  // The entry of this DN (compared as names) and tag with the highest
  // sequence; on equal sequences the older one. Codes as FindByKey.
  int FindNewest(const char* dn, const char* tag, CertCacheEntry& out);
  // 0 removed; 1 not in the cache.
  int Remove(const CertCacheEntry& entry);
  void SetLifetime(uint32_t seconds);
  uint32_t lifetime() const;
  size_t count();

 private:
  // Drops entries older than the lifetime; returns how many are left.
  size_t PurgeExpired(uint32_t lifetime);

  mutable std::mutex mu_;
  uint32_t lifetime_;
  std::list<CertCacheEntry> entries_;  // oldest first
  uint64_t next_id_ = 1;
};

// The one cache of the process (3600 seconds until told otherwise).
TCertCache& process_cert_cache();
void cert_cache_set_lifetime(uint32_t seconds);

}  // namespace quenby
