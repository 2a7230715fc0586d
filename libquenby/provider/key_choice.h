// Which of a container's keys become the current exchange and signature
// keys of a freshly opened context. The archive side, the store side and
// the certificate verifier share both routines.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/csp_interface.h"

namespace quenby {

// Result codes of the key choice (ExtErrorCode values).
inline constexpr int kCspNoOwnerKey = 88;       // no key of the owner valid now
inline constexpr int kCspGetUserKeyFailed = 158;
inline constexpr int kCspKeyParamRead = 168;
inline constexpr int kCspKeyParamWrite = 169;

// A key record of list 45 with two words of our own.
struct CspKeyEntry {
  csp_key_record rec{};
  uint32_t state = 0;  // from list 51 or 52; 0 and 3 are not usable
  uint32_t kind = 0;   // 1 exchange, 2 signature, 0 unknown
};

// Reads list 45 of a context (at most a few thousand records); empty when
// the first call fails.
std::vector<CspKeyEntry> csp_read_key_list(csp_prov_t context);

// Key repair: a current exchange or signature key that is not usable is
// replaced by the last usable key of its kind with a certificate. Reports
// nothing.
void csp_select_usable_keys(csp_prov_t context);

// Owner key choice: the keys whose certificate subject is `owner_dn` and
// that are valid now become current, the latest start winning. `owner_dn`
// may be 8-bit (Windows-1251) or UTF-8 text. 0, 88, 158, 168 or 169.
int csp_select_keys_by_owner(csp_prov_t context, const char* owner_dn);

}  // namespace quenby
