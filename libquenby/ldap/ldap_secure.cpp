/*
 * Forwards the LDAP client's TLS calls to the transport's context and socket, and runs a SASL
 * exchange through an owned TSASL object, converting between the client's byte pointers and int
 * lengths and the char pointers and unsigned lengths used there.
 */
#include "ldap/ldap_secure.h"

#include "net/sasl_binding.h"
#include "net/tls_layer.h"
#include "net/tsock.h"

namespace quenby {

int ldap_tls_context_new(std::unique_ptr<TlsContext>& context, const char* key_file, const char* certificate_file,
                         const char* ca_file, const char* ca_folder, int verify, int depth) {
  return tls_context_new(context, 0, 0, key_file, certificate_file, ca_file, ca_folder, verify, depth);
}

int ldap_tls_connect(TSOCK& socket, TlsContext* context) { return socket.ssl_connect(context); }

// The result is borrowed from the socket, which keeps ownership; it is null while the socket holds
// no session information.
const TlsSessionInfo* ldap_tls_info(TSOCK& socket) { return socket.tls_info.get(); }

// TSASL keeps this object's address for logging, so the object must stay where it is; copying is
// deleted for that reason too.
LdapSaslBinding::LdapSaslBinding() : sasl_(std::make_unique<TSASL>()) { sasl_->set_logger(this, &log_thunk); }

LdapSaslBinding::~LdapSaslBinding() = default;

void LdapSaslBinding::log_thunk(void* owner, int level, const char* text) {
  auto* self = static_cast<LdapSaslBinding*>(owner);
  // Messages that arrive before set_logger has been called are dropped, as calling an empty
  // std::function would throw.
  if (self->log_) self->log_(level, text);
}

void LdapSaslBinding::set_logger(std::function<void(int, const char*)> fn) { log_ = std::move(fn); }

int LdapSaslBinding::open_client(const char* library_folder, const char* mechanism, const char* service,
                                 const char* server_name, TSOCK& socket, const char* user, const char* password) {
  return sasl_->open_client(library_folder, mechanism, service, server_name, false, socket.handle, user, password);
}

int LdapSaslBinding::client_start(const std::uint8_t** out, int* out_length) {
  const char* o = nullptr;
  unsigned n = 0;
  // Both outputs are written whatever the result, so a failure that produces nothing gives null
  // and 0. The bytes are not copied here.
  const int r = sasl_->client_start(&o, &n);
  *out = reinterpret_cast<const std::uint8_t*>(o);
  *out_length = static_cast<int>(n);
  return r;
}

int LdapSaslBinding::client_step(const std::uint8_t* in, int in_length, const std::uint8_t** out, int* out_length) {
  const char* o = nullptr;
  unsigned n = 0;
  const int r = sasl_->client_step(reinterpret_cast<const char*>(in), static_cast<unsigned>(in_length), &o, &n);
  *out = reinterpret_cast<const std::uint8_t*>(o);
  *out_length = static_cast<int>(n);
  return r;
}

std::string LdapSaslBinding::announced_mechanism() const { return sasl_->announced_mechanism; }

void LdapSaslBinding::reset() { sasl_->reset(); }

}  // namespace quenby
