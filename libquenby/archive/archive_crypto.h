// The envelope and signature steps of a crypto archive, run by the CArch
// exports on a handle's context. Each gives a family result code (0, 2, 3,
// 5, 11 to 14) and leaves the callee's code in the context's detail.
#pragma once
#include <cstdint>
#include <string>

#include "archive/archive_context.h"

namespace quenby {

// Opens the key container for the own name and makes the session key and
// the archive digest.
int arch_init_crypt(CArchContext& c, const char* container, const char* own_name);
int arch_set_recipients(CArchContext& c, const char* const* names, int count);
int arch_add_recipient(CArchContext& c, const char* name);
int arch_end_recipient(CArchContext& c);
// Signs a signed archive in create mode before the writer finishes it.
int arch_sign_at_close(CArchContext& c);
// Opened archives.
int arch_decode_envelope(CArchContext& c);
int arch_recover_session_key(CArchContext& c);
int arch_sign_info(CArchContext& c, bool verify);
int arch_add_sign(CArchContext& c);
// A party name as the engines take it: DN texts in short form, other names
// through address_to_dn.
std::string arch_party_dn(const char* name);
// Settings that reach the engines' certificate stores.
void arch_apply_store_settings(CArchContext& c);

}  // namespace quenby
