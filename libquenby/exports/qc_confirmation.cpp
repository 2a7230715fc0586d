// Signing and checking of confirmation texts through the store session.
#include <cstring>

#include "exports/qc_connection.h"
#include "session/csp_session.h"

namespace quenby {

namespace {

// The session's signed-text operations; until a session offers them, both
// fail with the session's own "cannot sign" and "no signer" codes.
template <class S>
int sign_with(S& s, const char* dn, const uint8_t* text, uint32_t len, uint8_t* out, uint32_t* out_len) {
  // The test depends on S, so the branch not chosen is never compiled and a session class without
  // SignText still builds.
  if constexpr (requires { s.SignText(dn, text, len, out, out_len); })
    return s.SignText(dn, text, len, out, out_len);
  else
    return 104;
}

template <class S>
int verify_with(S& s, const char* dn, const uint8_t* block, uint32_t len, CmsSignInfo** info) {
  // The fallback leaves `info` untouched, so a caller has to set it to null beforehand.
  if constexpr (requires { s.VerifySignedText(dn, block, len, info); })
    return s.VerifySignedText(dn, block, len, info);
  else
    return 105;
}

}  // namespace

// The buffer starts at its full allowed size, and `len` carries the capacity in and the block's
// real length out.
int qc_sign_text(TCspSession& session, const std::string& signer, const std::string& text,
                 std::vector<uint8_t>& out) {
  out.assign(QC_CONFIRM_MAX, 0);
  uint32_t len = QC_CONFIRM_MAX;
  int rc = sign_with(session, signer.c_str(), reinterpret_cast<const uint8_t*>(text.data()),
                     static_cast<uint32_t>(text.size()), out.data(), &len);
  // A length above the capacity counts as a failure even with a zero code, since the resize below
  // would then add bytes that were never signed. On failure `out` is left empty.
  if (rc != 0 || len > QC_CONFIRM_MAX) {
    out.clear();
    return rc != 0 ? rc : 104;
  }
  out.resize(len);
  return 0;
}

int qc_verify_text(TCspSession& session, const std::string& signer, const uint8_t* block, uint32_t length,
                   CmsSignInfo** info) {
  return verify_with(session, signer.c_str(), block, length, info);
}

bool qc_single_component(const char* name) {
  if (!name || !*name) return false;
  // Reading stops one byte past the limit: a name of exactly QC_PATH_MAX bytes passes, and a
  // longer one is caught without a scan to its end.
  const size_t n = ::strnlen(name, QC_PATH_MAX + 1);
  if (n > QC_PATH_MAX) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, are not taken for negative values
    // below 0x20.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c == ':' || c < 0x20) return false;
  }
  return true;
}

}  // namespace quenby
