#include "ldap/ldap_secure.h"

#include "net/tsock.h"

namespace quenby {

// Until the TLS layer and the SASL binding are part of the transport, the
// client reports them as not loadable (TLS 53, SASL -7).
struct LdapSaslBinding::Impl {
  std::function<void(int, const char*)> log;
  std::string mechanism;
};

int ldap_tls_context_new(void** context, const char*, const char*, const char*, const char*, int, int) {
  if (context) *context = nullptr;
  return 53;
}
void ldap_tls_context_free(void*) {}
int ldap_tls_connect(TSOCK&, void* context) { return context ? 53 : 50; }
const TlsSessionInfo* ldap_tls_info(TSOCK&) { return nullptr; }

LdapSaslBinding::LdapSaslBinding() : impl_(std::make_unique<Impl>()) {}
LdapSaslBinding::~LdapSaslBinding() = default;
void LdapSaslBinding::set_logger(std::function<void(int, const char*)> fn) { impl_->log = std::move(fn); }
int LdapSaslBinding::open_client(const char*, const char* mechanism, const char*, const char*, TSOCK&, const char*,
                                 const char*) {
  impl_->mechanism = mechanism ? mechanism : "";
  return -7;
}
int LdapSaslBinding::client_start(const std::uint8_t**, int*) { return -12; }
int LdapSaslBinding::client_step(const std::uint8_t*, int, const std::uint8_t**, int*) { return -12; }
std::string LdapSaslBinding::announced_mechanism() const { return impl_->mechanism; }
void LdapSaslBinding::reset() { impl_->mechanism.clear(); }

}  // namespace quenby
