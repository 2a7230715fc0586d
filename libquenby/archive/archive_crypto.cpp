#include "archive/archive_crypto.h"

#include <cstring>

#include "asn1/dn_text.h"
#include "exports/ext_error_code.h"

namespace quenby {

namespace {

int fail(CArchContext& c, int result, int detail) {
  c.detail = static_cast<uint32_t>(detail);
  return result;
}

}  // namespace

int arch_init_crypt(CArchContext& c, const char* container, const char* own_name) {
  const std::string dn = address_to_dn(own_name);
  if (dn.empty() || dn.size() > kOwnDnMax) return 2;
  std::vector<uint8_t> exchange(c.enveloped() ? kCspBlobBufferSize : 0);
  std::vector<uint8_t> signature(c.is_signed() ? kCspBlobBufferSize : 0);
  uint32_t exchange_len = static_cast<uint32_t>(exchange.size());
  uint32_t signature_len = static_cast<uint32_t>(signature.size());
  c.crypt_ready = false;
  const int rc = c.session->OpenForOwner(container, own_name, c.enveloped() ? exchange.data() : nullptr,
                                         c.enveloped() ? &exchange_len : nullptr,
                                         c.is_signed() ? signature.data() : nullptr,
                                         c.is_signed() ? &signature_len : nullptr, true, true);
  if (rc != 0) return fail(c, 13, rc);
  c.own_dn = dn;
  c.crypt_ready = true;
  // A new session key: one imported before belongs to the old one.
  c.imported_wrapped.clear();
  return 0;
}

// The CMS engines are not part of this build yet: every step that needs
// them reports the CMS layer as missing.
int arch_set_recipients(CArchContext& c, const char* const*, int) { return fail(c, 14, kExtCmsNotLoaded); }
int arch_add_recipient(CArchContext& c, const char* name) {
  if (!name) {
    c.recipients.clear();
    return 0;
  }
  return fail(c, 14, kExtCmsNotLoaded);
}
int arch_end_recipient(CArchContext& c) {
  if (c.recipients.empty() || c.envelope_written) return 2;
  return fail(c, 14, kExtCmsNotLoaded);
}
int arch_sign_at_close(CArchContext& c) { return fail(c, 12, kExtCmsNotLoaded); }
int arch_decode_envelope(CArchContext& c) { return fail(c, 12, kExtCmsNotLoaded); }
int arch_recover_session_key(CArchContext& c) {
  if (!c.crypt_ready) return fail(c, 13, 0);
  return fail(c, 12, kExtCmsNotLoaded);
}
int arch_sign_info(CArchContext& c, bool) { return fail(c, 12, kExtCmsNotLoaded); }
int arch_add_sign(CArchContext& c) { return fail(c, 12, kExtCmsNotLoaded); }
void arch_apply_store_settings(CArchContext&) {}

}  // namespace quenby
